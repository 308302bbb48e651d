// A lap's channels handed back in the stored-lap shape after channels were
// assigned to targets: once at source level (the chosen source published
// under the target's names, speed brought to mph) and once after conversion
// (the converted role samples published with their units). Also the series
// sampling at point times both builders share.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/analysis/channel_assignment.h"
#include "telemetry/analysis/lap_channels.h"

namespace telemetry {

// One descriptor of a set: the lap's own object at that position, or a new one.
struct DescriptorSlot {
  json::AnyValue value;
  bool is_new = false;
  friend bool operator==(const DescriptorSlot&, const DescriptorSlot&) = default;
};

using PointValues = json::KeyedMap<std::optional<double>>;

struct LapChannelSet {
  json::KeyedMap<ChannelEntry> raw_channels;
  std::vector<std::string> native_channel_keys;
  std::optional<json::KeyedMap<std::string>> channel_alias_sources;  // converted sets only
  std::optional<json::KeyedMap<std::optional<std::string>>> channel_units;
  std::optional<std::vector<PointValues>> points;
  std::optional<std::vector<DescriptorSlot>> channel_descriptors;
  friend bool operator==(const LapChannelSet&, const LapChannelSet&) = default;
};

// Samples sorted by time (stable) with the gap beyond which they are not
// interpolated: 3 × the lower median of the positive finite steps of the
// input in its own order (0 without any).
struct PreparedChannelSeries {
  std::vector<ChannelSample> samples;
  double gap_limit = 0.0;
};
PreparedChannelSeries prepare_channel_series(std::span<const ChannelSample> samples);

// The series' value at `t`: an exact sample (within 1e-7 ms), else the step
// or linear value between neighbours no further apart than the gap limit (the
// descriptor's 3 × samplePeriodUs when positive); absent outside the series,
// for a non-finite t or neighbour, or an "unsupported" descriptor.
std::optional<double> sample_raw_channel_at(const PreparedChannelSeries& series,
                                            const DescriptorFields* descriptor, double t);

// Each text at its first occurrence, in order.
std::vector<std::string> distinct_names(std::span<const std::string> names);

// An object whose first `key` member is a text equal to `name`.
bool descriptor_key_equals(const json::AnyValue& value, std::string_view name);

// Sets `unit` (the text, or null) on every descriptor whose key has an entry;
// a descriptor that is no object becomes {"unit": …}. A descriptor without a
// text key is looked up under "".
std::vector<DescriptorSlot> set_descriptor_units(
    std::vector<DescriptorSlot> descriptors,
    const json::KeyedMap<std::optional<std::string>>& units);

template <class T>
void remove_keyed(json::KeyedMap<T>& list, std::string_view name) {
  if (list.find(name) == nullptr) return;
  json::KeyedMap<T> kept;
  for (const auto& e : list) {
    if (e.key != name) kept.insert_or_replace(e.key, e.value);
  }
  list = std::move(kept);
}

using AssignmentList = json::KeyedMap<std::optional<std::string>>;  // target → source
using UnitList = json::KeyedMap<std::optional<std::string>>;        // target → unit

struct SourceLevelSets {
  std::vector<std::optional<LapChannelSet>> laps;
  bool no_overrides = true;
};

SourceLevelSets apply_overrides_to_laps(std::span<const MappingLap> laps,
                                        const AssignmentList* assignments, const UnitList* units);
std::optional<LapChannelSet> apply_overrides_to_lap(const LapContext& ctx,
                                                    std::span<const ExplicitAssignment> overrides,
                                                    const UnitList* units);
LapChannelSet build_lap_channel_set(const LapContext& ctx, const LapChannelSet* source_level,
                                    std::span<const RoleEntry> entries,
                                    const AssignmentList* assignments);

}  // namespace telemetry
