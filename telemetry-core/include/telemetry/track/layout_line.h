// A track layout line: a closed or open line of (longitude, latitude) points.
// `LayoutLine` is the stored form that the timing options carry (the line,
// its start/finish position as a fraction of the lap and an optional gate
// width); the start/finish detection reads it to lay its timing gate.
// `LayoutLineGeometry` is the working form that answers along-track questions
// quickly: distance and fractional vertex position, point and heading at a
// distance (optionally moved sideways), the projection of a GPS position with
// its signed offset, the running direction, and the same line restarted at a
// position or run the other way.
//
// Positions are fractional vertex positions: p means segment floor(p) at the
// share p - floor(p) of its length; the number of segments is the end of the
// line (on a closed line the end coincides with 0).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/records/layout_line.h"
#include "telemetry/track/metric_frame_origin.h"
#include "telemetry/track/shape.h"

namespace telemetry {

enum class LayoutCloseMode { Open, Closed, Auto };

struct LayoutLineGeometry {
  std::vector<std::pair<double, double>> coordinates;  // (longitude, latitude), n >= 2
  std::vector<double> cumulative_m;                    // haversine, one entry per segment + 1
  std::vector<PlanarPoint> planar;
  FrameOrigin frame;
  bool closed = false;
  // The segments of `planar` on a grid, shared by copies of the geometry, so
  // that a projection looks at the segments near the query only.
  std::shared_ptr<const PolylineGrid> grid;
  PlanarPoint box_min, box_max;  // bounding box of `planar`

  std::size_t segment_count() const { return cumulative_m.empty() ? 0 : cumulative_m.size() - 1; }
  double length_m() const { return cumulative_m.empty() ? 0.0 : cumulative_m.back(); }
};

struct LayoutPointAt {
  double longitude = 0.0;
  double latitude = 0.0;
  double heading_deg = 0.0;  // clockwise from north, [0, 360)
};

struct LayoutProjection {
  double longitude = 0.0;  // the nearest point of the line
  double latitude = 0.0;
  double position = 0.0;
  double distance_m = 0.0;       // along the line from the first vertex
  double fraction = 0.0;         // of the line's length, [0, 1]
  double signed_offset_m = 0.0;  // positive right of the direction of travel
  double offset_m = 0.0;
};

struct LayoutDistance {
  double distance_m = 0.0;
  double fraction = 0.0;  // within the segment
};

// None for a non-finite coordinate, |latitude| > 90, fewer than 2 points, or
// points that all lie within 1e-6 m of the first.
std::optional<LayoutLineGeometry> build_layout_line(
    std::span<const std::pair<double, double>> lonlat, LayoutCloseMode mode);
double layout_position_at_distance(const LayoutLineGeometry& g, double distance_m);
LayoutDistance layout_distance_at_position(const LayoutLineGeometry& g, double position);
LayoutPointAt layout_point_at_distance(const LayoutLineGeometry& g, double distance_m,
                                       double offset_m);
double layout_heading_at_distance(const LayoutLineGeometry& g, double distance_m);
std::optional<LayoutProjection> project_onto_layout_line(const LayoutLineGeometry& g,
                                                         double latitude, double longitude);
// The closed line restarted at `position`; open lines are returned unchanged.
LayoutLineGeometry rotate_layout_line(const LayoutLineGeometry& g, double position);
LayoutLineGeometry reverse_layout_line(const LayoutLineGeometry& g);
std::optional<bool> layout_is_counter_clockwise(const LayoutLineGeometry& g);
double layout_fraction_at_planar_fraction(const LayoutLineGeometry& g, double fraction);

}  // namespace telemetry
