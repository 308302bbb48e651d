/*
 * Moves each centreline vertex to the midpoint between the nearest points of a left and a right
 * edge. Both edges and the centreline are projected into one planar frame in metres, and each side
 * gets its own tracker of segments, start offsets and a search grid. The trackers remember the
 * segment found last, so vertices have to be fed in order along the line. A result comes back only
 * if enough vertices found both sides; vertices that did not keep their input position.
 */
#include "telemetry/track/edges.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "telemetry/track/metric_frame_origin.h"

namespace telemetry {

namespace {

constexpr double kFindRadiusM = 30.0;
constexpr double kWindowAheadM = 250.0;
constexpr double kWindowPerMissM = 50.0;
constexpr double kEdgeGridCellM = 25.0;
constexpr std::size_t kNoSegment = std::numeric_limits<std::size_t>::max();

// Pairs hold longitude first, while the projection takes latitude first, hence the swap.
PlanarPoint project_lonlat(const FrameOrigin& frame, std::pair<double, double> lonlat) {
  return project_to_frame(frame, lonlat.second, lonlat.first);
}

}  // namespace

// Lines with fewer than two points add nothing. No segment spans the gap between two lines, so
// neighbours in the result need not touch.
std::vector<EdgeSegment> project_polylines_to_segments(const FrameOrigin& frame,
                                                       std::span<const LonLatLine> lines) {
  std::vector<EdgeSegment> out;
  for (const LonLatLine& line : lines) {
    if (line.size() < 2) continue;
    PlanarPoint a = project_lonlat(frame, line[0]);
    for (std::size_t i = 1; i < line.size(); ++i) {
      const PlanarPoint b = project_lonlat(frame, line[i]);
      out.push_back({a.x, a.y, b.x, b.y});
      a = b;
    }
  }
  return out;
}

// Offsets count segment lengths only, not gaps between lines: lengths 3 and 4 give {0, 3} and a
// total of 7. They never decrease, which the binary searches in track_edge_point rely on.
std::vector<double> segment_start_offsets(std::span<const EdgeSegment> segments, double* total) {
  std::vector<double> out;
  out.reserve(segments.size());
  double running = 0.0;
  for (const EdgeSegment& s : segments) {
    out.push_back(running);
    running += planar_distance({s[0], s[1]}, {s[2], s[3]});
  }
  if (total != nullptr) *total = running;
  return out;
}

namespace {

EdgeTracker make_tracker(const FrameOrigin& frame, std::span<const LonLatLine> lines) {
  EdgeTracker t;
  // The grid indexes one polyline of all points; joins between polylines are
  // mapped to no segment.
  std::vector<PlanarPoint> chain;
  t.segments = project_polylines_to_segments(frame, lines);
  t.starts = segment_start_offsets(t.segments, &t.total);
  // The side counts as a loop when its last end lies within 1 m of its first start, even if
  // several lines make it up.
  if (t.segments.size() > 2) {
    const auto& first = t.segments.front();
    const auto& last = t.segments.back();
    t.closed = planar_distance({first[0], first[1]}, {last[2], last[3]}) < 1.0;
  }
  for (std::size_t s = 0; s < t.segments.size(); ++s) {
    const auto& seg = t.segments[s];
    const PlanarPoint a{seg[0], seg[1]}, b{seg[2], seg[3]};
    // Exact equality is enough here, since within a line each segment starts with a copy of the
    // previous end. grid_segment gets one entry per chain link: separate lines A-B and C-D give
    // the chain A, B, C, D and the entries {0, kNoSegment, 1}.
    if (chain.empty() || !(chain.back() == a)) {
      if (!chain.empty()) t.grid_segment.push_back(kNoSegment);  // the join
      chain.push_back(a);
    }
    chain.push_back(b);
    t.grid_segment.push_back(s);
  }
  t.grid = build_polyline_grid(chain, false, kEdgeGridCellM, std::nullopt, false);
  return t;
}

struct EdgeCandidate {
  std::size_t segment = 0;
  PlanarPoint q;
  double d2 = 0.0;
};

}  // namespace

// Takes the chord between the two neighbours, or the single adjoining segment at either end.
// Coinciding neighbours give no direction; k must be below the point count.
std::optional<PlanarPoint> vertex_direction(std::span<const PlanarPoint> points, std::size_t k) {
  const std::size_t n = points.size();
  if (n == 0) return std::nullopt;
  const PlanarPoint a = points[k > 0 ? k - 1 : 0];
  const PlanarPoint b = points[std::min(k + 1, n - 1)];
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len = std::hypot(dx, dy);
  if (!(len > 1e-6)) return std::nullopt;
  return PlanarPoint{dx / len, dy / len};
}

std::optional<PlanarPoint> track_edge_point(EdgeTracker& t, PlanarPoint p,
                                            std::optional<PlanarPoint> direction) {
  std::optional<EdgeCandidate> best;
  auto consider = [&](std::size_t s) {
    const auto& seg = t.segments[s];
    const PlanarPoint a{seg[0], seg[1]}, b{seg[2], seg[3]};
    // A negative dot product means the segment runs against the travel direction, as on the other
    // leg of a hairpin. Without a direction every segment qualifies.
    if (direction && (b.x - a.x) * direction->x + (b.y - a.y) * direction->y < 0.0) return;
    const SegmentPoint c = closest_point_on_segment(p, a, b);
    const double dx = p.x - c.point.x, dy = p.y - c.point.y;
    const double d2 = dx * dx + dy * dy;
    if (!best || d2 < best->d2) best = EdgeCandidate{s, c.point, d2};
  };
  const std::size_t count = t.segments.size();
  // After a hit the search stays local, which keeps it from jumping to a nearby stretch of the
  // same edge. One miss widens the reach from 250 m to 300 m; a second one hands over to the grid
  // until something is found.
  if (t.has_previous && t.misses < 2) {
    const double v =
        t.starts[t.previous] + kWindowAheadM + kWindowPerMissM * static_cast<double>(t.misses);
    const std::size_t u = static_cast<std::size_t>(
        std::upper_bound(t.starts.begin(), t.starts.end(), v) - t.starts.begin());
    // Starting one segment back tolerates a small step backwards.
    const std::size_t from = t.previous > 0 ? t.previous - 1 : 0;
    const std::size_t to = std::max(u, t.previous + 1);
    for (std::size_t s = from; s < to && s < count; ++s) consider(s);
    // On a loop the window continues past the end: with a total of 1000 m and a previous start at
    // 900 m, v is 1150, so segments starting up to 150 m are tried too. Stopping at `from` avoids
    // testing any twice.
    if (t.closed && v > t.total) {
      const std::size_t c = static_cast<std::size_t>(
          std::upper_bound(t.starts.begin(), t.starts.end(), v - t.total) - t.starts.begin());
      for (std::size_t s = 0; s < c && s < from; ++s) consider(s);
    }
  } else if (t.grid) {
    // The whole side: only segments within the find radius can be found, so
    // the grid's candidates in that radius stand for every segment.
    for (std::size_t g : grid_candidates(*t.grid, p, kFindRadiusM)) {
      if (g < t.grid_segment.size() && t.grid_segment[g] != kNoSegment) consider(t.grid_segment[g]);
    }
  }
  if (best && best->d2 <= kFindRadiusM * kFindRadiusM) {
    t.has_previous = true;
    t.previous = best->segment;
    t.misses = 0;
    return best->q;
  }
  // A miss keeps the previous segment, so the next local search starts from the same place.
  if (t.has_previous) ++t.misses;
  return std::nullopt;
}

std::optional<LonLatLine> centre_between_edges(
    std::span<const std::pair<double, double>> centreline, std::span<const LonLatLine> left,
    std::span<const LonLatLine> right) {
  if (centreline.size() < 2) return std::nullopt;
  auto finite = [](const std::pair<double, double>& p) {
    return std::isfinite(p.first) && std::isfinite(p.second);
  };
  for (const auto& p : centreline) {
    if (!finite(p)) return std::nullopt;
  }
  for (auto side : {left, right}) {
    for (const LonLatLine& line : side) {
      for (const auto& p : line) {
        if (!finite(p)) return std::nullopt;
      }
    }
  }
  FrameCentre centre;
  for (const auto& [lon, lat] : centreline) centre.add(lat, lon);
  const FrameOrigin frame = centre.origin();
  const double n = static_cast<double>(centreline.size());
  EdgeTracker lt = make_tracker(frame, left), rt = make_tracker(frame, right);
  if (lt.segments.empty() || rt.segments.empty()) return std::nullopt;
  std::vector<PlanarPoint> pts;
  pts.reserve(centreline.size());
  for (const auto& p : centreline) pts.push_back(project_lonlat(frame, p));
  LonLatLine out;
  out.reserve(centreline.size());
  std::size_t moved = 0;
  for (std::size_t k = 0; k < pts.size(); ++k) {
    const auto d = vertex_direction(pts, k);
    // Both sides are queried before either result is tested, so each tracker advances even when
    // the other misses.
    const auto a = track_edge_point(lt, pts[k], d);
    const auto b = track_edge_point(rt, pts[k], d);
    if (a && b) {
      out.push_back(unproject_from_frame(frame, {(a->x + b->x) / 2.0, (a->y + b->y) / 2.0}));
      ++moved;
    } else {
      out.push_back(centreline[k]);
    }
  }
  // With 100 vertices, 90 moved ones pass and 89 do not.
  if (static_cast<double>(moved) / n < 0.9) return std::nullopt;
  return out;
}

}  // namespace telemetry
