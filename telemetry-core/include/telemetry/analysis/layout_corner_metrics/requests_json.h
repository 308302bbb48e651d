// The JSON form of the records in requests.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/analysis/layout_corner_metrics/requests.h"
#include "telemetry/json/schema.h"

namespace telemetry::json {

// A list of numbers where a null item stands for NaN.
using NumberListOrNan = ListCodec<double, NullAsNan>;

// A position may lack its time or coordinates, but the distance key must be there, even if null.
// For example {"t": 1000, "d": null} gives t = 1000, d = NaN and empty lat and lon, so code that
// reads d has to allow for NaN.
template <>
struct Schema<layout_metrics::LapPoint> {
  using R = layout_metrics::LapPoint;
  static constexpr std::string_view name = "LapPoint";
  static constexpr auto fields =
      field_list(field<&R::t>("t", kDefaulted), field<&R::d, NullAsNan>("d", kRequired),
                 field<&R::lat>("lat", kDefaulted), field<&R::lon>("lon", kDefaulted));
};

template <>
struct Schema<layout_metrics::LayoutOffset> {
  using R = layout_metrics::LayoutOffset;
  static constexpr std::string_view name = "LayoutOffset";
  // Both deltas are required, so an offset is given whole or, as an optional member of the turn
  // bounds request, not at all.
  static constexpr auto fields = field_list(field<&R::delta_lat>("deltaLat", kRequired),
                                            field<&R::delta_lon>("deltaLon", kRequired));
};

template <>
struct Schema<layout_metrics::Lap> {
  using R = layout_metrics::Lap;
  // The bare name lacks the namespace, and other records of the library are also called Lap, so
  // this text alone does not tell which one is meant.
  static constexpr std::string_view name = "Lap";
  static constexpr auto fields =
      field_list(field<&R::lap_number>("lapNumber", kRequired),
                 field<&R::track_length_meters>("trackLengthMeters", kDefaulted),
                 field<&R::points>("points", kDefaulted));
};

template <>
struct Schema<layout_metrics::LayoutTurnBoundsRequest> {
  using R = layout_metrics::LayoutTurnBoundsRequest;
  static constexpr std::string_view name = "LayoutTurnBoundsRequest";
  // Only laps is required. A request with neither storedLayout nor resolvedLayout, or with both,
  // still fits this table; choosing between them is left to the analysis.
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
  // A null in values becomes NaN in its own place, so [1, null, 3] reads as 1, NaN, 3 and later
  // items keep their index. The text of from is not checked against any set of choices here.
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
  // The two lengths must be present but may be null, which gives NaN; an absent start/finish stays
  // an empty optional instead. The keys required inside stretch matter only when a stretch is
  // given.
  static constexpr auto fields =
      field_list(field<&R::reference_length_meters, NullAsNan>("referenceLengthMeters", kRequired),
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
  // A null length decodes to NaN instead of failing the whole request; lap_turn_windows then gives
  // no windows for a length that is not finite and above 0.
  static constexpr auto fields =
      field_list(field<&R::lap_length_meters, NullAsNan>("lapLengthMeters", kRequired),
                 field<&R::alignment>("alignment", kDefaulted));
};

template <>
struct Schema<layout_metrics::CoachingTurnWindowsRequest> {
  using R = layout_metrics::CoachingTurnWindowsRequest;
  static constexpr std::string_view name = "CoachingTurnWindowsRequest";
  // The layout is required but kept as an unread value, so a malformed one is not caught by this
  // table.
  static constexpr auto fields = field_list(field<&R::resolved_layout>("resolvedLayout", kRequired),
                                            field<&R::laps>("laps", kRequired));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_ANALYSIS_LAYOUT_CORNER_METRICS_REQUESTS_JSON_RECORDS(X) \
  X(layout_metrics::LapPoint)                                             \
  X(layout_metrics::LayoutOffset)                                         \
  X(layout_metrics::Lap)                                                  \
  X(layout_metrics::LayoutTurnBoundsRequest)                              \
  X(layout_metrics::StretchRequest)                                       \
  X(layout_metrics::LayoutDistanceMapRequest)                             \
  X(layout_metrics::CoachingWindowLap)                                    \
  X(layout_metrics::CoachingTurnWindowsRequest)
// The names in the list carry layout_metrics:: because the macro expands here in telemetry::json,
// where the bare names would not be found.
TELEMETRY_ANALYSIS_LAYOUT_CORNER_METRICS_REQUESTS_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
