// The layout model of the balance snapshot: for the session's laps and the
// chosen layout, the representative track length, the model reference lap,
// the GPS offset, every lap's alignment to the layout and every lap's
// coaching turn windows with the host's corner priority overrides applied.
// Alignment and windows come from the layout analyses; this stage builds
// their requests and combines their answers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/analysis/balance/snapshot_records.h"
#include "telemetry/json/value.h"
#include "telemetry/track/layout_match.h"

namespace telemetry {

inline constexpr std::string_view kNoModelLapsText = "Cannot build analysis cockpit without laps";

// The stage's view of one snapshot lap of at least two points.
struct ModelLap {
  std::vector<SnapshotPoint> points{};  // by distance; points without one first
  double lap_number = 0.0;              // NaN when absent
  double lap_time_ms = 0.0;             // NaN when absent
  bool valid = true;
  double last_distance = 0.0;  // NaN when the last point has none
};

struct PriorityOverride {
  double turn_ref = 0.0;  // finite; -0 held as 0
  std::int64_t priority = 0;
};

std::vector<ModelLap> model_laps(std::span<const SnapshotLap> laps);
// The earliest lap with the smallest lap time, NaN times passed over; the
// first lap when no time is a number. `laps` is not empty.
std::size_t fastest_model_lap(std::span<const ModelLap* const> laps);
// The longest lap length not above 1.2 times the upper median of the
// positive finite lengths; 0 without one.
double representative_track_length(std::span<const ModelLap> laps);
std::vector<PriorityOverride> priority_overrides(
    const std::optional<json::KeyedMap<json::Value>>& by_ref);
// One object per window, members in the window's order, "priority_override"
// set from the first override of the same turn reference.
std::vector<json::Value> apply_priority_overrides(std::span<const json::Value> windows,
                                                  std::span<const PriorityOverride> overrides);
// The stored entry of the layout (same "id", or the first without one when
// the layout has none) says "isDefault": true.
bool layout_is_default(std::span<const json::Value> track_layouts, const json::Value& layout);

std::expected<BalanceSnapshotModel, std::string> balance_snapshot_model(
    const BalanceSnapshotRequest& request, std::span<const json::Value> resolved_layouts,
    const std::optional<LayoutMatch>& match, std::optional<double> requested_ref_lap);

}  // namespace telemetry
