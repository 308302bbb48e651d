// The records of the balance snapshot: the host's request (its laps with
// their points, the stored track layouts of the circuit, the selections and
// overrides it holds) and the snapshot it gets back (lap ranking, automatic
// reference lap, resolved layouts, layout match and the layout model the
// balance request takes). Layout values travel as unread JSON value trees.
// The JSON schemas and codecs of these records: analysis/balance/snapshot_records_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/json/core.h"
#include "telemetry/json/keyed_map.h"
#include "telemetry/json/value.h"
#include "telemetry/track/layout_match.h"

namespace telemetry {

struct SnapshotPoint {
  std::optional<double> t{};      // ms
  std::optional<double> d{};      // metres along the lap
  std::optional<double> lat{};    // degrees
  std::optional<double> lon{};    // degrees
  std::optional<double> speed{};  // mph, passed on unconverted
  friend bool operator==(const SnapshotPoint&, const SnapshotPoint&) = default;
};

struct SnapshotLap {
  std::optional<double> lap_number;
  std::optional<double> lap_time_ms;
  std::optional<bool> is_valid;  // absent counts as valid
  std::vector<SnapshotPoint> points;
  friend bool operator==(const SnapshotLap&, const SnapshotLap&) = default;
};

struct BalanceSnapshotRequest {
  std::vector<SnapshotLap> laps;
  std::vector<json::Value> track_layouts;
  std::optional<std::string> selected_track_layout_id;
  std::optional<double> ref_lap;
  std::optional<std::string> ref_lap_source;
  std::optional<std::vector<std::optional<double>>> selected_laps;
  // Turn reference texts to priority classes, in member order; a name given
  // twice keeps its first place and takes the later value.
  std::optional<json::KeyedMap<json::Value>> corner_type_overrides_by_ref;
  std::optional<std::string> steps;
  std::optional<LayoutMatch> layout_match;
  friend bool operator==(const BalanceSnapshotRequest&, const BalanceSnapshotRequest&) = default;
};

struct SnapshotOffset {
  double delta_lat = 0.0;  // degrees
  double delta_lon = 0.0;  // degrees
  double distance_m = 0.0;
  std::uint64_t laps_used = 0;
  std::uint64_t laps_considered = 0;
  friend bool operator==(const SnapshotOffset&, const SnapshotOffset&) = default;
};

struct BalanceSnapshotModel {
  std::optional<std::uint64_t> selected_layout_index;
  double model_ref_lap = 0.0;  // NaN: the lap has no number (written null)
  double track_length_meters = 0.0;
  std::optional<SnapshotOffset> offset;
  json::Value representative;  // an object, members in the order built
  json::Value alignment;       // an object
  json::Value lap_alignments;  // any value; {} when the layout analysis gave none
  std::vector<json::Value> coaching_turn_windows;
  json::KeyedMap<std::vector<json::Value>> coaching_turn_windows_by_lap;
  friend bool operator==(const BalanceSnapshotModel&, const BalanceSnapshotModel&) = default;
};

struct BalanceSnapshot {
  std::optional<std::vector<std::uint16_t>> order;
  std::optional<std::uint16_t> reference_lap;
  std::optional<std::vector<double>> reference_selected_laps;  // NaN entries stand for null entries
  std::optional<LayoutMatch> match;
  std::vector<json::Value> resolved_layouts;
  std::optional<BalanceSnapshotModel> model;
  friend bool operator==(const BalanceSnapshot&, const BalanceSnapshot&) = default;
};

json::Result<BalanceSnapshotRequest> deserialize_balance_snapshot_request(std::string_view text);
json::Result<SnapshotLap> deserialize_snapshot_lap(std::string_view text);
json::Result<SnapshotPoint> deserialize_snapshot_point(std::string_view text);

}  // namespace telemetry
