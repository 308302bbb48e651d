// The balance snapshot: from the laps of one session and the layouts stored
// for its circuit, everything the handling-balance analysis needs to know
// about the layout before it runs: the automatic reference lap and the lap
// ranking, the stored layouts that resolve into usable layouts, how well the
// session's traces fit each of them, and the layout model (track length,
// model reference lap, GPS offset, lap alignments and coaching turn windows).
// The request's `steps` runs one stage alone or all of them. Keeps no state.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/analysis/balance/snapshot_records.h"
#include "telemetry/json/value.h"
#include "telemetry/records/lap_telemetry.h"
#include "telemetry/track/layout_match.h"

namespace telemetry {

// "Invalid balance snapshot request: " and the reader's message for a text
// that does not decode; the model stage's error text unchanged.
std::expected<std::string, std::string> balance_snapshot_json(std::string_view request_text);
std::expected<BalanceSnapshot, std::string> balance_snapshot(const BalanceSnapshotRequest& request);

// The lap as the reference lap choice reads it; absent when its time or a
// point time cannot be held as a 64-bit integer of milliseconds.
std::optional<LapTelemetryData> snapshot_lap_telemetry(const SnapshotLap& lap);
// Each value truncated toward zero; fails when one is not finite or lies
// outside the signed 64-bit range.
std::optional<std::vector<std::int64_t>> convert_f64s_to_i64(std::span<const double> values);
std::vector<const json::Value*> layouts_with_id(std::span<const json::Value> layouts,
                                                const std::optional<std::string>& id);
// (latitude, longitude) of the centreline, closed by its first point when it
// stops short of the layout's length.
std::vector<std::pair<double, double>> layout_centerline_points(const json::Value& layout);
std::vector<LayoutCandidate> layout_candidates(std::span<const json::Value* const> layouts,
                                               std::span<const json::Value> track_layouts);
// Fails when a lap number reaches 2^63 after truncation.
std::optional<std::vector<MatchLap>> snapshot_match_laps(std::span<const SnapshotLap> laps);

}  // namespace telemetry
