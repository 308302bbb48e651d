// The records of the segment racing-line analysis as they travel in JSON:
// the line of one traversal (`TraversalLine` with its three `LinePoint`s),
// the segment-wide figures (`CornerLineGeometry`, `LineThresholds`,
// `LinePointValues`) and the line comparison request. The library reads
// them and writes none of them itself; the analysis belongs beside them.
// Distances in metres, positions in the segment's local metric frame.
#pragma once

#include "records/line_unavailable_reason.h"
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "records/segments/apex_timing.h"
#include "json/schema.h"

namespace telemetry {

// The JSON texts further down are listed in enumerator order, so a new or moved enumerator needs
// the same change there.
enum class LinePointSource : std::uint8_t { Steering, LateralG, GpsCurvature, Centerline };
// `Unclear` is a stated value; a point whose usage was not given has an empty `usage` instead.
enum class EdgeUsage : std::uint8_t { AtEdge, RoomLeft, Close, Unclear };
// The racing line's corner direction ("left", "right", "kink"); distinct
// from the coaching CornerDirection ("Left", "Right") of records/coaching.h.
enum class LineCornerDirection : std::uint8_t { Left, Right, Kink };
enum class LateralOffsetBasis : std::uint8_t { ReferenceLap, Centerline };

// Only `progress` is required: `{"progress":0.4}` reads as a point with all nine optionals empty.
// Empty means not given and differs from 0.0, so test an optional before using its value.
struct LinePoint {
  double progress = 0.0;
  std::optional<double> along_vs_baseline_m;
  std::optional<double> across_vs_baseline_m;
  std::optional<double> across_threshold_m;
  std::optional<double> across_pair_threshold_m;
  std::optional<double> along_threshold_m;
  std::optional<double> edge_margin_m;
  std::optional<double> edge_margin_uncertainty_m;
  std::optional<EdgeUsage> usage;
  std::optional<double> centerline_offset_m;
  // Doubles compare exactly and two empty optionals are equal; a NaN in any field makes a point
  // unequal even to its own copy.
  friend bool operator==(const LinePoint&, const LinePoint&) = default;
};

// Every field is defaulted, so `{}` is a valid line with no points. Each point stands alone: a
// line may have an apex but no turn-in, and the type does not tie a source to the presence of its
// point.
struct TraversalLine {
  std::optional<LinePoint> turn_in;
  std::optional<LinePoint> apex;
  std::optional<LinePoint> track_out;
  std::optional<LinePointSource> turn_in_source;
  std::optional<LinePointSource> apex_source;
  // A plain bool, unlike its neighbours: a missing key reads as false and cannot be told from an
  // explicit false.
  bool apex_held = false;
  std::optional<ApexTiming> apex_timing;
  bool baseline = false;
  // Nothing in the type or schema makes this exclude the points, so a reader of the record must
  // not infer one from the other.
  std::optional<LineUnavailableReason> unavailable;
  // Present as a whole pair or not at all. Both elements are plain doubles, so swapping east and
  // north would still compile.
  std::optional<std::array<double, 2>> drift_correction_m;         // (east, north)
  std::optional<std::array<double, 2>> registration_correction_m;  // (east, north)
  friend bool operator==(const TraversalLine&, const TraversalLine&) = default;
};

// Uses the same three keys as the points of `TraversalLine`, but each holds a bare number, not a
// `LinePoint` object.
struct LinePointValues {
  std::optional<double> turn_in;
  std::optional<double> apex;
  std::optional<double> track_out;
  friend bool operator==(const LinePointValues&, const LinePointValues&) = default;
};

// Direction and angle are required once a geometry is given, so the `Left` and 0.0 defaults show
// only in records built in code, never in parsed ones.
struct CornerLineGeometry {
  LineCornerDirection direction = LineCornerDirection::Left;
  double turn_angle_deg = 0.0;
  std::optional<double> mid_heading_progress;
  bool compound = false;
  friend bool operator==(const CornerLineGeometry&, const CornerLineGeometry&) = default;
};

// A missing `line_geometry` leaves it empty, but `{"line_geometry":{"direction":"left"}}` fails
// the whole read, since the nested record lacks its required angle.
struct LineThresholds {
  std::optional<CornerLineGeometry> line_geometry;
  std::optional<double> line_threshold_m;
  std::optional<double> line_pair_threshold_m;
  std::optional<double> line_along_threshold_m;
  friend bool operator==(const LineThresholds&, const LineThresholds&) = default;
};

// Keeps "no line" apart from "a line with nothing in it": `{}` leaves `line` empty, while
// `{"line":{}}` gives a `TraversalLine` at its defaults.
struct LineComparisonSide {
  std::optional<TraversalLine> line;
  friend bool operator==(const LineComparisonSide&, const LineComparisonSide&) = default;
};

// All three keys must be present, though each may be empty: `{"a":{},"b":{},"segment":{}}` is
// accepted. Code using a request therefore has to cope with a side that has no line and with
// missing thresholds.
struct LineComparisonRequest {
  LineComparisonSide a;
  LineComparisonSide b;
  LineThresholds segment;
  friend bool operator==(const LineComparisonRequest&, const LineComparisonRequest&) = default;
};

}  // namespace telemetry

namespace telemetry::json {

TELEMETRY_JSON_ENUM(LinePointSource, "steering", "lateral_g", "gps_curvature", "centerline");
TELEMETRY_JSON_ENUM(EdgeUsage, "at_edge", "room_left", "close", "unclear");
TELEMETRY_JSON_ENUM(LateralOffsetBasis, "reference_lap", "centerline");

template <>
struct EnumSchema<LineCornerDirection> {
  // The schema name differs from the C++ type name.
  static constexpr std::string_view name = "CornerDirection";
  // Texts stand in enumerator order: `Kink` has value 2 and takes the third. The size must grow
  // with the enum; a size raised without a new text would leave an empty string in the last place.
  static constexpr std::array<std::string_view, 3> texts = {"left", "right", "kink"};
};

template <>
struct Schema<LinePoint> {
  using R = LinePoint;
  static constexpr std::string_view name = "LinePoint";
  // This order is also the order of the array form: `[0.4,1.5]` puts 1.5 in `along_vs_baseline_m`.
  // Swapping two optional doubles here would misread such arrays without any error, so add new
  // fields at the end.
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
  // The points come first, so `[]` gives an empty line and a one-element array sets `turn_in`
  // alone.
  static constexpr auto fields = field_list(
      field<&R::turn_in>("turn_in", kDefaulted), field<&R::apex>("apex", kDefaulted),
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
  static constexpr auto fields = field_list(field<&R::turn_in>("turn_in", kDefaulted),
                                                 field<&R::apex>("apex", kDefaulted),
                                                 field<&R::track_out>("track_out", kDefaulted));
};

template <>
struct Schema<CornerLineGeometry> {
  using R = CornerLineGeometry;
  static constexpr std::string_view name = "CornerLineGeometry";
  // The two required fields lead, which lets the array form stop after them: `["left",90]` leaves
  // `mid_heading_progress` empty and `compound` false.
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
  static constexpr auto fields = field_list(field<&R::line>("line", kDefaulted));
};

template <>
struct Schema<LineComparisonRequest> {
  using R = LineComparisonRequest;
  static constexpr std::string_view name = "LineComparisonRequest";
  // In the array form the first element is side `a`, the second side `b`; both have the same type,
  // so a swap would go unnoticed.
  static constexpr auto fields =
      field_list(field<&R::a>("a", kRequired), field<&R::b>("b", kRequired),
                      field<&R::segment>("segment", kRequired));
};

}  // namespace telemetry::json
