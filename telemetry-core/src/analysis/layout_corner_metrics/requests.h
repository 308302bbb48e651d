// The request records of the layout analyses: turn bounds, distance map and
// coaching turn windows. Layouts and alignments travel inside them as unread
// JSON value trees; the layout readers decide what they mean. Numbers are not
// range-checked here. The records live in their own namespace because two of
// their names (`Lap`, `LayoutOffset`) also name other records of the library.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/schema.h"
#include "json/value.h"

namespace telemetry::layout_metrics {

// A point needs d and nothing else; the other members stay empty when their keys are missing.
// Absent and zero can thus be told apart.
struct LapPoint {
  std::optional<double> t;  // ms
  double d = 0.0;           // metres along the lap; null reads as NaN
  std::optional<double> lat;
  std::optional<double> lon;
  // A NaN member is unequal to itself, so a point decoded from a null d does not equal its own
  // copy.
  friend bool operator==(const LapPoint&, const LapPoint&) = default;
};

// Both deltas are required, so half an offset fails the request instead of shifting along one
// axis.
struct LayoutOffset {
  double delta_lat = 0.0;
  double delta_lon = 0.0;
  friend bool operator==(const LayoutOffset&, const LayoutOffset&) = default;
};

// points may be omitted, which leaves it empty, but it is no optional and a null is refused.
struct Lap {
  double lap_number = 0.0;
  std::optional<double> track_length_meters;
  std::vector<LapPoint> points;
  friend bool operator==(const Lap&, const Lap&) = default;
};

// Needs laps and nothing else. The three layout trees are optional, and a null for one of them
// reads as empty, so readers need to test for presence rather than for a null value.
struct LayoutTurnBoundsRequest {
  std::vector<Lap> laps;
  std::optional<LayoutOffset> layout_offset;
  std::optional<json::Value> stored_layout;
  std::optional<json::Value> resolved_layout;
  std::optional<json::Value> alignments;
  std::optional<double> ref_lap;
  std::optional<double> representative_length_meters;
  friend bool operator==(const LayoutTurnBoundsRequest&, const LayoutTurnBoundsRequest&) = default;
};

// The anchors stay raw JSON, and from is taken as any string, for instance "lapM"; decoding does
// not check it against a list of names.
struct StretchRequest {
  std::vector<json::Value> anchors;
  std::string from;
  double from_length = 0.0;
  double to_length = 0.0;
  std::vector<double> values;
  friend bool operator==(const StretchRequest&, const StretchRequest&) = default;
};

// The two lengths must be present but may be null, which gives NaN. The 0.0 initialisers therefore
// matter to records built in code, not to decoded ones.
struct LayoutDistanceMapRequest {
  double reference_length_meters = 0.0;
  std::optional<double> start_finish_position;
  double lap_length_meters = 0.0;
  std::optional<json::Value> alignment;
  // Null items become NaN in place: [10, null, 30] gives three values, so results can be matched
  // by index.
  std::vector<double> reference_distances;
  std::vector<double> lap_distances;
  std::optional<StretchRequest> stretch;
  friend bool operator==(const LayoutDistanceMapRequest&,
                         const LayoutDistanceMapRequest&) = default;
};

struct CoachingWindowLap {
  double lap_length_meters = 0.0;
  std::optional<json::Value> alignment;
  friend bool operator==(const CoachingWindowLap&, const CoachingWindowLap&) = default;
};

// resolved_layout is a plain value and not an optional: its key must be present, and a null is
// kept as a null value.
struct CoachingTurnWindowsRequest {
  json::Value resolved_layout;
  std::vector<CoachingWindowLap> laps;
  friend bool operator==(const CoachingTurnWindowsRequest&,
                         const CoachingTurnWindowsRequest&) = default;
};

}  // namespace telemetry::layout_metrics

namespace telemetry::json {

// A list of numbers where a null item stands for NaN.
using NumberListOrNan = ListCodec<double, NullAsNan>;

// The order of the fields is part of the format, because a record may also come as an array:
// [null, 12.5] leaves t empty and sets d to 12.5. Moving a field would change what such arrays
// mean.
template <>
struct Schema<layout_metrics::LapPoint> {
  using R = layout_metrics::LapPoint;
  // The name shows up in decoding errors, as in "struct LapPoint with 4 elements", so renaming it
  // changes messages that tests look for.
  static constexpr std::string_view name = "LapPoint";
  static constexpr auto fields =
      field_list(field<&R::t>("t", kDefaulted), field<&R::d, NullAsNan>("d", kRequired),
                      field<&R::lat>("lat", kDefaulted), field<&R::lon>("lon", kDefaulted));
};

template <>
struct Schema<layout_metrics::LayoutOffset> {
  using R = layout_metrics::LayoutOffset;
  static constexpr std::string_view name = "LayoutOffset";
  static constexpr auto fields = field_list(field<&R::delta_lat>("deltaLat", kRequired),
                                                 field<&R::delta_lon>("deltaLon", kRequired));
};

template <>
struct Schema<layout_metrics::Lap> {
  using R = layout_metrics::Lap;
  static constexpr std::string_view name = "Lap";
  // kDefaulted lets a key be missing but does not by itself make null acceptable; that comes from
  // the member being an optional.
  static constexpr auto fields =
      field_list(field<&R::lap_number>("lapNumber", kRequired),
                      field<&R::track_length_meters>("trackLengthMeters", kDefaulted),
                      field<&R::points>("points", kDefaulted));
};

template <>
struct Schema<layout_metrics::LayoutTurnBoundsRequest> {
  using R = layout_metrics::LayoutTurnBoundsRequest;
  static constexpr std::string_view name = "LayoutTurnBoundsRequest";
  static constexpr auto fields = field_list(
      field<&R::laps>("laps", kRequired), field<&R::layout_offset>("layoutOffset", kDefaulted),
      field<&R::stored_layout>("storedLayout", kDefaulted),
      field<&R::resolved_layout>("resolvedLayout", kDefaulted),
      field<&R::alignments>("alignments", kDefaulted), field<&R::ref_lap>("refLap", kDefaulted),
      field<&R::representative_length_meters>("representativeLengthMeters", kDefaulted));
};

template <>
struct Schema<layout_metrics::StretchRequest> {
  using R = layout_metrics::StretchRequest;
  static constexpr std::string_view name = "StretchRequest";
  // Lengths and values take null as NaN, but each through its own codec: NullAsNan for a single
  // number, NumberListOrNan for the items of a list.
  static constexpr auto fields =
      field_list(field<&R::anchors>("anchors", kDefaulted), field<&R::from>("from", kRequired),
                      field<&R::from_length, NullAsNan>("fromLength", kRequired),
                      field<&R::to_length, NullAsNan>("toLength", kRequired),
                      field<&R::values, NumberListOrNan>("values", kRequired));
};

template <>
struct Schema<layout_metrics::LayoutDistanceMapRequest> {
  using R = layout_metrics::LayoutDistanceMapRequest;
  static constexpr std::string_view name = "LayoutDistanceMapRequest";
  // Both distance lists may be left out and are then empty, so a request can ask for one
  // direction, or for the stretch alone.
  static constexpr auto fields = field_list(
      field<&R::reference_length_meters, NullAsNan>("referenceLengthMeters", kRequired),
      field<&R::start_finish_position>("startFinishPosition", kDefaulted),
      field<&R::lap_length_meters, NullAsNan>("lapLengthMeters", kRequired),
      field<&R::alignment>("alignment", kDefaulted),
      field<&R::reference_distances, NumberListOrNan>("referenceDistances", kDefaulted),
      field<&R::lap_distances, NumberListOrNan>("lapDistances", kDefaulted),
      field<&R::stretch>("stretch", kDefaulted));
};

template <>
struct Schema<layout_metrics::CoachingWindowLap> {
  using R = layout_metrics::CoachingWindowLap;
  static constexpr std::string_view name = "CoachingWindowLap";
  static constexpr auto fields =
      field_list(field<&R::lap_length_meters, NullAsNan>("lapLengthMeters", kRequired),
                      field<&R::alignment>("alignment", kDefaulted));
};

template <>
struct Schema<layout_metrics::CoachingTurnWindowsRequest> {
  using R = layout_metrics::CoachingTurnWindowsRequest;
  static constexpr std::string_view name = "CoachingTurnWindowsRequest";
  // With both keys required, a request without a layout has to say so with an explicit null.
  static constexpr auto fields = field_list(
      field<&R::resolved_layout>("resolvedLayout", kRequired), field<&R::laps>("laps", kRequired));
};

}  // namespace telemetry::json
