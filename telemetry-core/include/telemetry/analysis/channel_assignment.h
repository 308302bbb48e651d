// The vocabulary of channel-role assignment: the eleven assignable targets a
// user or host may point at a logged channel (with their alias names and the
// per-point field each fills), the nine roles that carry converted samples
// with the channel kinds each accepts, the speed-unit rules, the per-lap
// converted entry (`RoleEntry`) and the diagnostic (`RoleDiagnostic`, codes
// "no_samples", "unit_mismatch", "gps_derived_source",
// "unknown_origin_source"), and lap-banded time, which treats all laps of a
// session as one series: lap i's sample at t ms has the time i × 1e9 + t, and
// the lap of a time T is floor(T / 1e9 + 0.5).
//
// Lookups of keys and kind names are exact and case-sensitive.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/channels/units.h"
#include "telemetry/records/capture.h"

namespace telemetry {

struct AssignableTarget {
  std::string_view key;
  std::span<const std::string_view>
      aliases;  // the first is the canonical channel name of the target
  std::optional<std::string_view> point_field;
};

struct AssignableRole {
  std::string_view key;
  std::span<const ChannelKind> kinds;  // in the order tried
  std::string_view point_field;        // also the key of its converted samples per lap
};

// The eleven targets in table order: speed, throttle, brake, latG, longG,
// gear, rpm, heading, steeringAngle, brake pressure, yawRate.
std::span<const AssignableTarget> assignable_targets();
const AssignableTarget* assignable_target(std::string_view key);

// The nine role keys (every target but "speed" and "heading").
const AssignableRole* parse_assignable_role(std::string_view key);

// The role of a target key that must be one; any other key is a programming
// error and stops the process ("an assignable role").
const AssignableRole& required_assignable_role(std::string_view key);

// Every alias of every target, target by target (18 texts).
std::span<const std::string_view> all_target_aliases();

// The alias list of a standard channel key, empty when it is not one.
std::span<const std::string_view> standard_aliases(std::string_view standard_key);

// The kind spelled exactly `key` ("brake_pressure", "yaw_rate"…), else absent.
std::optional<ChannelKind> channel_kind_from_key(std::string_view key);
// The same for a name that must be a kind; any other stops the process
// ("an assignable kind").
ChannelKind required_channel_kind(std::string_view key);

// "m/s", "km/h", "mph" or "knots" for a trimmed, lowercased unit text
// ("kn", "kts", "knot", "knots"; "m/s", "mps"; "kmh", "kph", "km/h"; "mph").
std::optional<std::string_view> canonical_speed_unit(std::optional<std::string_view> unit);

// A speed value in a canonical speed unit converted to mph (multiply first,
// then divide, so that results agree to the last bit).
double speed_value_to_mph(double value, std::string_view canonical_unit);

// One sample of a lap in its own time (ms).
struct RoleSample {
  double time = 0.0;
  double value = 0.0;
  friend bool operator==(const RoleSample&, const RoleSample&) = default;
};

// The sample in m/s, or absent when its time or value is not finite. Only the
// channel "speed_mps" with a unit exactly "knots", "km/h" or "mph" is scaled.
std::optional<RoleSample> speed_sample_to_mps(const RoleSample& sample,
                                              std::string_view channel_name,
                                              std::optional<std::string_view> unit);

// Present, finite, and floor(value + 0.5) within 0..25000.
bool is_plausible_rpm(std::optional<double> value);

inline constexpr double kLapBand = 1e9;  // ms between the time bases of consecutive laps

// floor(T / 1e9 + 0.5) saturated to an unsigned index; absent when negative or NaN.
std::optional<std::uint64_t> lap_of_banded_time(double banded_time);

// The sample in lap `lap`'s own time: T as a double minus lap × 1e9.
RoleSample rebase_lap_coded_time(const TimedSample& banded, std::uint64_t lap);

// Exactly `lap_count` lists, each sample of the banded series in its lap's own
// time; samples of no lap or of a lap ≥ lap_count are dropped.
std::vector<std::vector<RoleSample>> split_lap_banded_samples(std::span<const TimedSample> banded,
                                                              std::size_t lap_count);

// A lap's converted samples for one role.
struct RoleEntry {
  std::string_view key;  // the role's point field
  std::string target;    // the target as the caller wrote it
  std::vector<RoleSample> samples;
  std::optional<std::string> unit;
  friend bool operator==(const RoleEntry&, const RoleEntry&) = default;
};

// Replaces the entry with an equal key where it stands, else appends.
void upsert_role_entry(std::vector<RoleEntry>& entries, std::string_view key, RoleEntry entry);

// "%" when the result has a percent series, else its unit; absent without a result.
std::optional<std::string> role_entry_unit(const ConvertedChannel* result);

struct RoleDiagnostic {
  std::string target;
  std::string source;
  std::optional<std::string> detail;  // the unit text of "unit_mismatch", when known
  std::string code;
  friend bool operator==(const RoleDiagnostic&, const RoleDiagnostic&) = default;
};

inline constexpr std::string_view kNoSamplesCode = "no_samples";
inline constexpr std::string_view kUnitMismatchCode = "unit_mismatch";
inline constexpr std::string_view kGpsDerivedSourceCode = "gps_derived_source";
inline constexpr std::string_view kUnknownOriginSourceCode = "unknown_origin_source";

RoleDiagnostic diagnostic_for_failure(std::string_view target, std::string_view source,
                                      const ConversionFailure& failure);
RoleDiagnostic diagnostic_with_code(std::string_view target, std::string_view source,
                                    std::string_view code);

// A (target, source) pair of a channel mapping.
struct RolePair {
  std::string target;
  std::optional<std::string> source;
  friend bool operator==(const RolePair&, const RolePair&) = default;
};
using ExplicitAssignment = std::pair<std::string, std::string>;  // (target, source)

// The pair when the source is present and not empty and the target is one of
// the nine role keys.
std::optional<ExplicitAssignment> explicit_assignment(std::string_view target,
                                                      std::optional<std::string_view> source);
// The pair when the source is present and not empty and the target is one of
// the eleven target keys.
std::optional<ExplicitAssignment> assignable_role_pair(const RolePair& pair);
inline std::optional<ExplicitAssignment> assignable_target_mapping(const RolePair& pair) {
  return assignable_role_pair(pair);
}
inline std::optional<ExplicitAssignment> assignable_role_mapping(const RolePair& pair) {
  return explicit_assignment(pair.target, pair.source);
}

// The first pair in order with a non-empty source and an assignable target.
std::optional<ExplicitAssignment> first_assignable_override(std::span<const RolePair> assignments);

// Stable: every assignment whose target is exactly "brake pressure" moves
// behind all others, so a pressure channel only fills laps that "brake" left
// without samples.
void order_explicit_assignments(std::vector<ExplicitAssignment>& assignments);

// is_brake_channel_name with the same extra names for every name.
bool brake_named_channels(std::string_view name, std::span<const std::string> standard_names);

}  // namespace telemetry
