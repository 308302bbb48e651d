// A centreline moved to the middle between the recorded left and right edges
// of a track: each point takes the midpoint of the nearest points on the two
// sides, each side followed along its edges from one centreline point to the
// next and only where the edge runs the same way as the centreline. Fewer than
// 90 % of points finding both edges within 30 m gives no result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/track/metric_frame_origin.h"
#include "telemetry/track/shape.h"

namespace telemetry {

using LonLatLine = std::vector<std::pair<double, double>>;  // (longitude, latitude)
using EdgeSegment = std::array<double, 4>;                  // (x0, y0, x1, y1)

// One side's edges, followed along from find to find.
struct EdgeTracker {
  bool has_previous = false;
  std::size_t previous = 0;
  std::vector<EdgeSegment> segments;  // polylines one after another
  std::vector<double> starts;         // length of all segments before each
  double total = 0.0;
  std::uint64_t misses = 0;
  bool closed = false;
  // Every segment on a grid, for the searches over the whole side.
  std::optional<PolylineGrid> grid;
  std::vector<std::size_t> grid_segment;  // grid segment index -> tracker segment (or npos)
};

// Every polyline projected into the frame and cut into its consecutive
// segments, the polylines one after another; one of fewer than two points
// gives none.
std::vector<EdgeSegment> project_polylines_to_segments(const FrameOrigin& frame,
                                                       std::span<const LonLatLine> lines);
// The distance along the chain at which each segment starts (0 for the
// first); `total`, when given, receives the length of all of them.
std::vector<double> segment_start_offsets(std::span<const EdgeSegment> segments,
                                          double* total = nullptr);

// Moves every point of a centreline (lon, lat) to the middle between the
// nearest point of the left edges and the nearest point of the right edges,
// each side followed along its edges by its own tracker; a point that does
// not find both stays. None for fewer than two points, a non-finite
// coordinate, a side without segments, or fewer than 90 % of the points moved.
std::optional<LonLatLine> centre_between_edges(
    std::span<const std::pair<double, double>> centreline, std::span<const LonLatLine> left,
    std::span<const LonLatLine> right);
// The same operation under its other name: the centreline re-centred between
// the edges.
inline std::optional<LonLatLine> recentre_between_edges(
    std::span<const std::pair<double, double>> centreline, std::span<const LonLatLine> left,
    std::span<const LonLatLine> right) {
  return centre_between_edges(centreline, left, right);
}
std::optional<PlanarPoint> track_edge_point(EdgeTracker& tracker, PlanarPoint p,
                                            std::optional<PlanarPoint> direction);
std::optional<PlanarPoint> vertex_direction(std::span<const PlanarPoint> points, std::size_t k);

}  // namespace telemetry
