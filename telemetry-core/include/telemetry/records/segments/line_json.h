// The JSON form of the records in line.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/records/line_unavailable_reason_json.h"
#include "telemetry/records/segments/apex_timing_json.h"
#include "telemetry/json/schema.h"
#include "telemetry/records/segments/line.h"

namespace telemetry::json {

// Describes the segment racing-line records to the JSON code, from single line points up to the
// comparison request that nests them. Enums are tied to their texts by position, so each text list
// must follow the enumerator order in line.h: GpsCurvature, third there, is "gps_curvature", third
// here. Few keys are required, and an absent measurement stays an empty optional, distinct from a
// measured zero. Requirements apply at each level: an optional object may be left out, but once
// given it must hold its own required keys.
TELEMETRY_JSON_ENUM(LinePointSource, "steering", "lateral_g", "gps_curvature", "centerline");
TELEMETRY_JSON_ENUM(EdgeUsage, "at_edge", "room_left", "close", "unclear");
// "centerline" is also a text of LinePointSource, at position 3 there and 1 here; a text has
// meaning only together with its enum type.
TELEMETRY_JSON_ENUM(LateralOffsetBasis, "reference_lap", "centerline");

// Written out instead of using TELEMETRY_JSON_ENUM because the schema name, "CornerDirection",
// differs from the C++ type name, and the macro is given only the type and the texts. The coaching
// CornerDirection is another type with capitalised texts, so the two cannot be exchanged.
template <>
struct EnumSchema<LineCornerDirection> {
  static constexpr std::string_view name = "CornerDirection";
  static constexpr std::array<std::string_view, 3> texts = {"left", "right", "kink"};
};

template <>
struct Schema<LinePoint> {
  using R = LinePoint;
  static constexpr std::string_view name = "LinePoint";
  // {"progress":0.42} is a whole point whose nine other members stay empty.
  static constexpr auto fields =
      field_list(field<&R::progress>("progress", kRequired),
                 field<&R::along_vs_baseline_m>("along_vs_baseline_m", kDefaulted),
                 field<&R::across_vs_baseline_m>("across_vs_baseline_m", kDefaulted),
                 field<&R::across_threshold_m>("across_threshold_m", kDefaulted),
                 field<&R::across_pair_threshold_m>("across_pair_threshold_m", kDefaulted),
                 field<&R::along_threshold_m>("along_threshold_m", kDefaulted),
                 field<&R::edge_margin_m>("edge_margin_m", kDefaulted),
                 field<&R::edge_margin_uncertainty_m>("edge_margin_uncertainty_m", kDefaulted),
                 field<&R::usage>("usage", kDefaulted),
                 field<&R::centerline_offset_m>("centerline_offset_m", kDefaulted));
};

template <>
struct Schema<TraversalLine> {
  using R = TraversalLine;
  static constexpr std::string_view name = "TraversalLine";
  // {} reads as a line with no points and with apex_held and baseline false. {"turn_in":{}} fails,
  // because a point needs progress, and an apex_timing object likewise needs its "class". The two
  // corrections are fixed pairs, east first: [1.5,-0.3] means 1.5 m east and 0.3 m south.
  static constexpr auto fields =
      field_list(field<&R::turn_in>("turn_in", kDefaulted), field<&R::apex>("apex", kDefaulted),
                 field<&R::track_out>("track_out", kDefaulted),
                 field<&R::turn_in_source>("turn_in_source", kDefaulted),
                 field<&R::apex_source>("apex_source", kDefaulted),
                 field<&R::apex_held>("apex_held", kDefaulted),
                 field<&R::apex_timing>("apex_timing", kDefaulted),
                 field<&R::baseline>("baseline", kDefaulted),
                 field<&R::unavailable>("unavailable", kDefaulted),
                 field<&R::drift_correction_m>("drift_correction_m", kDefaulted),
                 field<&R::registration_correction_m>("registration_correction_m", kDefaulted));
};

template <>
struct Schema<LinePointValues> {
  using R = LinePointValues;
  static constexpr std::string_view name = "LinePointValues";
  // The keys match the three points of TraversalLine, but here each holds a plain number, not a
  // point object.
  static constexpr auto fields =
      field_list(field<&R::turn_in>("turn_in", kDefaulted), field<&R::apex>("apex", kDefaulted),
                 field<&R::track_out>("track_out", kDefaulted));
};

template <>
struct Schema<CornerLineGeometry> {
  using R = CornerLineGeometry;
  static constexpr std::string_view name = "CornerLineGeometry";
  // direction and turn_angle_deg are required although the struct gives them defaults; otherwise a
  // missing direction would silently read as a left-hand corner of 0 degrees.
  static constexpr auto fields =
      field_list(field<&R::direction>("direction", kRequired),
                 field<&R::turn_angle_deg>("turn_angle_deg", kRequired),
                 field<&R::mid_heading_progress>("mid_heading_progress", kDefaulted),
                 field<&R::compound>("compound", kDefaulted));
};

template <>
struct Schema<LineThresholds> {
  using R = LineThresholds;
  static constexpr std::string_view name = "LineThresholds";
  static constexpr auto fields =
      field_list(field<&R::line_geometry>("line_geometry", kDefaulted),
                 field<&R::line_threshold_m>("line_threshold_m", kDefaulted),
                 field<&R::line_pair_threshold_m>("line_pair_threshold_m", kDefaulted),
                 field<&R::line_along_threshold_m>("line_along_threshold_m", kDefaulted));
};

template <>
struct Schema<LineComparisonSide> {
  using R = LineComparisonSide;
  static constexpr std::string_view name = "LineComparisonSide";
  // {} is a side without a line, while {"line":{}} is a side with a line in which nothing is set;
  // the optional keeps the two apart.
  static constexpr auto fields = field_list(field<&R::line>("line", kDefaulted));
};

template <>
struct Schema<LineComparisonRequest> {
  using R = LineComparisonRequest;
  static constexpr std::string_view name = "LineComparisonRequest";
  // All three keys must be present, yet each may be an empty object: {"a":{},"b":{},"segment":{}}
  // is the smallest request that reads.
  static constexpr auto fields =
      field_list(field<&R::a>("a", kRequired), field<&R::b>("b", kRequired),
                 field<&R::segment>("segment", kRequired));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_RECORDS_SEGMENTS_LINE_JSON_RECORDS(X) \
  X(LinePoint)                                          \
  X(TraversalLine)                                      \
  X(LinePointValues)                                    \
  X(CornerLineGeometry)                                 \
  X(LineThresholds)                                     \
  X(LineComparisonSide)                                 \
  X(LineComparisonRequest)
// ApexTiming is nested in TraversalLine but is listed in apex_timing_json.h, so it must not be
// repeated here.
TELEMETRY_RECORDS_SEGMENTS_LINE_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
