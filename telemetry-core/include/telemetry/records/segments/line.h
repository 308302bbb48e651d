// The records of the segment racing-line analysis as they travel in JSON:
// the line of one traversal (`TraversalLine` with its three `LinePoint`s),
// the segment-wide figures (`CornerLineGeometry`, `LineThresholds`,
// `LinePointValues`) and the line comparison request. The library reads
// them and writes none of them itself; the analysis belongs beside them.
// Distances in metres, positions in the segment's local metric frame.
// The JSON schemas and codecs of these records: records/segments/line_json.h.
#pragma once

#include "telemetry/records/line_unavailable_reason.h"
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "telemetry/records/segments/apex_timing.h"

namespace telemetry {

enum class LinePointSource : std::uint8_t { Steering, LateralG, GpsCurvature, Centerline };
enum class EdgeUsage : std::uint8_t { AtEdge, RoomLeft, Close, Unclear };
// The racing line's corner direction ("left", "right", "kink"); distinct
// from the coaching CornerDirection ("Left", "Right") of records/coaching.h.
enum class LineCornerDirection : std::uint8_t { Left, Right, Kink };
enum class LateralOffsetBasis : std::uint8_t { ReferenceLap, Centerline };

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
  friend bool operator==(const LinePoint&, const LinePoint&) = default;
};

struct TraversalLine {
  std::optional<LinePoint> turn_in;
  std::optional<LinePoint> apex;
  std::optional<LinePoint> track_out;
  std::optional<LinePointSource> turn_in_source;
  std::optional<LinePointSource> apex_source;
  bool apex_held = false;
  std::optional<ApexTiming> apex_timing;
  bool baseline = false;
  std::optional<LineUnavailableReason> unavailable;
  std::optional<std::array<double, 2>> drift_correction_m;         // (east, north)
  std::optional<std::array<double, 2>> registration_correction_m;  // (east, north)
  friend bool operator==(const TraversalLine&, const TraversalLine&) = default;
};

struct LinePointValues {
  std::optional<double> turn_in;
  std::optional<double> apex;
  std::optional<double> track_out;
  friend bool operator==(const LinePointValues&, const LinePointValues&) = default;
};

struct CornerLineGeometry {
  LineCornerDirection direction = LineCornerDirection::Left;
  double turn_angle_deg = 0.0;
  std::optional<double> mid_heading_progress;
  bool compound = false;
  friend bool operator==(const CornerLineGeometry&, const CornerLineGeometry&) = default;
};

struct LineThresholds {
  std::optional<CornerLineGeometry> line_geometry;
  std::optional<double> line_threshold_m;
  std::optional<double> line_pair_threshold_m;
  std::optional<double> line_along_threshold_m;
  friend bool operator==(const LineThresholds&, const LineThresholds&) = default;
};

struct LineComparisonSide {
  std::optional<TraversalLine> line;
  friend bool operator==(const LineComparisonSide&, const LineComparisonSide&) = default;
};

struct LineComparisonRequest {
  LineComparisonSide a;
  LineComparisonSide b;
  LineThresholds segment;
  friend bool operator==(const LineComparisonRequest&, const LineComparisonRequest&) = default;
};

}  // namespace telemetry
