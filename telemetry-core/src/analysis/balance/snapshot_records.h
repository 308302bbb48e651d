// The records of the balance snapshot: the host's request (its laps with
// their points, the stored track layouts of the circuit, the selections and
// overrides it holds) and the snapshot it gets back (lap ranking, automatic
// reference lap, resolved layouts, layout match and the layout model the
// balance request takes). Layout values travel as unread JSON value trees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "track/layout_match.h"
#include "json/keyed_map.h"
#include "json/schema.h"
#include "json/value.h"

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

namespace telemetry::json {

template <>
struct Schema<SnapshotPoint> {
  using R = SnapshotPoint;
  static constexpr std::string_view name = "SnapshotPoint";
  static constexpr auto fields =
      field_list(field<&R::t>("t", kDefaulted), field<&R::d>("d", kDefaulted),
                      field<&R::lat>("lat", kDefaulted), field<&R::lon>("lon", kDefaulted),
                      field<&R::speed>("speed", kDefaulted));
};

template <>
struct Schema<SnapshotLap> {
  using R = SnapshotLap;
  static constexpr std::string_view name = "SnapshotLap";
  static constexpr auto fields = field_list(field<&R::lap_number>("lapNumber", kDefaulted),
                                                 field<&R::lap_time_ms>("lapTimeMs", kDefaulted),
                                                 field<&R::is_valid>("isValid", kDefaulted),
                                                 field<&R::points>("points", kDefaulted));
};

template <>
struct Schema<BalanceSnapshotRequest> {
  using R = BalanceSnapshotRequest;
  static constexpr std::string_view name = "BalanceSnapshotRequest";
  static constexpr auto fields = field_list(
      field<&R::laps>("laps", kRequired), field<&R::track_layouts>("trackLayouts", kDefaulted),
      field<&R::selected_track_layout_id>("selectedTrackLayoutId", kDefaulted),
      field<&R::ref_lap>("refLap", kDefaulted),
      field<&R::ref_lap_source>("refLapSource", kDefaulted),
      field<&R::selected_laps>("selectedLaps", kDefaulted),
      field<&R::corner_type_overrides_by_ref>("cornerTypeOverridesByRef", kDefaulted),
      field<&R::steps>("steps", kDefaulted), field<&R::layout_match>("layoutMatch", kDefaulted));
};

template <>
struct Schema<SnapshotOffset> {
  using R = SnapshotOffset;
  static constexpr std::string_view name = "SnapshotOffset";
  static constexpr auto fields = field_list(
      field<&R::delta_lat>("deltaLat", kRequired), field<&R::delta_lon>("deltaLon", kRequired),
      field<&R::distance_m>("distanceM", kRequired), field<&R::laps_used>("lapsUsed", kRequired),
      field<&R::laps_considered>("lapsConsidered", kRequired));
};

template <>
struct Schema<BalanceSnapshotModel> {
  using R = BalanceSnapshotModel;
  static constexpr std::string_view name = "BalanceSnapshotModel";
  static constexpr auto fields = field_list(
      field<&R::selected_layout_index>("selectedLayoutIndex", kRequired),
      field<&R::model_ref_lap>("modelRefLap", kRequired),
      field<&R::track_length_meters>("trackLengthMeters", kRequired),
      field<&R::offset>("offset", kRequired),
      field<&R::representative>("representative", kRequired),
      field<&R::alignment>("alignment", kRequired),
      field<&R::lap_alignments>("lapAlignments", kRequired),
      field<&R::coaching_turn_windows>("coachingTurnWindows", kRequired),
      field<&R::coaching_turn_windows_by_lap>("coachingTurnWindowsByLap", kRequired));
};

template <>
struct Schema<BalanceSnapshot> {
  using R = BalanceSnapshot;
  static constexpr std::string_view name = "BalanceSnapshot";
  static constexpr auto fields = field_list(
      field<&R::order>("order", kRequired), field<&R::reference_lap>("referenceLap", kRequired),
      field<&R::reference_selected_laps>("referenceSelectedLaps", kRequired),
      field<&R::match>("match", kRequired),
      field<&R::resolved_layouts>("resolvedLayouts", kRequired),
      field<&R::model>("model", kRequired));
};

}  // namespace telemetry::json
