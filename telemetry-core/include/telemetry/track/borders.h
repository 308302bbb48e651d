// The two sides of a track around its centreline: border lines drawn at
// given half widths, half widths measured from recorded edge lines, and
// whether edge lines lie near a line on each side. All work in the
// centreline's local metric frame and answer nothing when no frame can be
// built (no point, a non-finite coordinate, fewer than 2 distinct points).
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/track/local_metric_frame.h"

namespace telemetry {

struct TrackBorders {
  std::vector<LonLat> left;
  std::vector<LonLat> right;
  bool closed = false;  // each closed border ends with a copy of its first point
};

struct HalfWidths {
  std::vector<double> left;  // metres, one per given centreline point
  std::vector<double> right;
};

using EdgeLines = std::vector<std::vector<LonLat>>;

// A side without widths lies 5.5 m out; one width holds everywhere; a short
// list repeats its last value; a width that is not finite and positive is 0.
std::optional<TrackBorders> build_track_borders(std::span<const LonLat> centreline,
                                                std::span<const double> left_widths,
                                                std::span<const double> right_widths,
                                                std::optional<bool> closed);

// The nearest edge within 30 m on each side of every centreline vertex; gaps
// are interpolated along the line, a side without any edge takes the default.
std::optional<HalfWidths> measure_half_widths(std::span<const LonLat> centreline,
                                              const EdgeLines& left_edges,
                                              const EdgeLines& right_edges, double default_width_m);

// Per given point of the (open) line: whether an edge segment lies within
// 30 m on the left, and on the right.
std::optional<std::pair<std::vector<bool>, std::vector<bool>>> edge_coverage(
    std::span<const LonLat> line, const EdgeLines& left_edges, const EdgeLines& right_edges);

// How far the loop cutting of `points` border points searches ahead: four
// points per metre of the widest half width plus 20, at most 2,020 (a half
// width of 500 m), and at most 400,000,000 segment tests in all.
std::size_t border_loop_reach(double widest_half_width_m, std::size_t points);
std::vector<PlanarPoint> cut_border_loops(std::span<const PlanarPoint> points, std::size_t reach);

}  // namespace telemetry
