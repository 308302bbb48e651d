/*
 * Works out track borders from a centreline and its half widths and, the other way round, half
 * widths or coverage flags from edge lines. Each of these jobs first projects the lon/lat input
 * into a local metric frame and returns nothing when no frame can be made. Building a border
 * resamples the centreline, offsets each point along its left normal, cuts the loops, then
 * simplifies and unprojects. Measuring looks from each frame vertex to the edges on one side and
 * spreads the answers back over the points as given, because the frame may hold fewer. Side +1 is
 * left and -1 is right throughout.
 */
#include "telemetry/track/borders.h"

#include "track/borders_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace telemetry {
namespace {

constexpr double kDefaultHalfWidthM = 5.5;
constexpr double kEdgeCellM = 25.0;
// A longer centreline would need more than this many 1 m border points.
constexpr double kMaxCentrelineLengthM = 2'000'000.0;

// An empty list means the default width, a single entry holds everywhere, and a short list repeats
// its last: {1, 4} at index 7 gives 4. NaN, infinite, zero and negative widths become 0, which
// puts the border on the centreline itself.
double half_width_at(std::span<const double> v, std::size_t i) {
  double w = kDefaultHalfWidthM;
  if (v.size() == 1)
    w = v[0];
  else if (v.size() > 1)
    w = v[std::min(i, v.size() - 1)];
  return std::isfinite(w) && w > 0.0 ? w : 0.0;
}

// Vertex of every given point: the one with the largest source index not
// above it; a dropped closing repeat takes vertex 0.
std::vector<std::size_t> given_point_map(const MetricFrame& frame, std::size_t given) {
  // With source_index {0, 2, 3} and five given points the map is {0, 0, 1, 2, 2}: k moves forward
  // along with i, so one pass is enough, provided source_index ascends.
  std::vector<std::size_t> map(given, 0);
  std::size_t k = 0;
  for (std::size_t i = 0; i < given; ++i) {
    while (k + 1 < frame.source_index.size() && frame.source_index[k + 1] <= i) ++k;
    map[i] = k;
  }
  if (frame.closed && frame.dropped_closing_repeat && given > 0) map[given - 1] = 0;
  return map;
}

std::vector<PlanarPoint> project_line(const MetricFrame& frame, const std::vector<LonLat>& line) {
  std::vector<PlanarPoint> out;
  out.reserve(line.size());
  // LonLat pairs hold longitude first, while project_to_frame takes latitude first.
  for (const auto& p : line) out.push_back(project_to_frame(frame, p.second, p.first));
  return out;
}

double turn_at(std::span<const PlanarPoint> r, std::size_t k) {
  const std::size_t n = r.size();
  const PlanarPoint prev = r[(k + n - 1) % n], cur = r[k], next = r[(k + 1) % n];
  double a = std::fabs(std::atan2(next.y - cur.y, next.x - cur.x) -
                       std::atan2(cur.y - prev.y, cur.x - prev.x));
  // The two headings can differ by up to a full turn: 170° and -170° are 340° apart, which folds
  // to the real turn of 20°. The result lies between 0 and pi, with left and right bends counting
  // alike.
  if (a > std::numbers::pi) a = 2.0 * std::numbers::pi - a;
  return a;
}

std::vector<LonLat> finish_border_side(const MetricFrame& frame, std::vector<PlanarPoint> pts,
                                       std::size_t reach) {
  // The loop search treats its input as an open line and keeps the first and last points, so it
  // cannot cut a loop that spans the seam. The ring is therefore rotated to start where the border
  // bends least, summed over a vertex and five neighbours each way. Among equal sums the first
  // vertex wins.
  if (frame.closed && !pts.empty()) {
    const std::size_t r = pts.size();
    std::vector<double> turn(r);
    for (std::size_t k = 0; k < r; ++k) turn[k] = turn_at(pts, k);
    std::size_t seam = 0;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t e = 0; e < r; ++e) {
      double sum = 0.0;
      for (std::int64_t i = -5; i <= 5; ++i) {
        // Signed arithmetic, because e + i can be negative. With 100 points, e = 0 and i = -5 give
        // 95; adding r before the last modulo also covers rings with fewer than five points.
        const auto idx = static_cast<std::size_t>(
            ((static_cast<std::int64_t>(e) + i) % static_cast<std::int64_t>(r) +
             static_cast<std::int64_t>(r)) %
            static_cast<std::int64_t>(r));
        sum += turn[idx];
      }
      if (sum < best) {
        best = sum;
        seam = e;
      }
    }
    std::rotate(pts.begin(), pts.begin() + static_cast<std::ptrdiff_t>(seam), pts.end());
    pts.push_back(pts.front());
    pts = cut_border_loops(pts, reach);
    pts.back() = pts.front();
  } else {
    pts = cut_border_loops(pts, reach);
  }
  std::vector<LonLat> out;
  for (const std::size_t i : simplify_indices(pts, 0.05)) {
    const auto [lon, lat] = unproject_from_frame(frame, pts[i]);
    out.push_back({lon, lat});
  }
  return out;
}

// Every vertex that was not measured takes the value interpolated along the
// line between the measured vertices either side of it (round the closing
// point of a closed line; the nearest measured vertex at the ends of an open
// one). `measured` ascends and is not empty; `cum` has one entry per vertex
// (and the closing length last on a closed line).
void fill_width_gaps(std::vector<double>& v, const std::vector<std::size_t>& measured,
                     const std::vector<double>& cum, bool closed) {
  const std::size_t n = v.size();
  const double total = closed ? cum[n] : cum[n - 1];
  std::size_t m = 0;  // the first measured vertex above k
  for (std::size_t k = 0; k < n; ++k) {
    while (m < measured.size() && measured[m] <= k) ++m;
    // Measured vertices are skipped and the rest read from measured ones, so a filled value never
    // feeds another and the order of filling does not matter.
    if (m > 0 && measured[m - 1] == k) continue;
    std::size_t prev = 0, next = 0;
    if (m == 0) {
      prev = closed ? measured.back() : measured.front();
      next = closed ? measured.front() : prev;
    } else if (m == measured.size()) {
      next = closed ? measured.front() : measured.back();
      prev = closed ? measured.back() : next;
    } else {
      prev = measured[m - 1];
      next = measured[m];
    }
    double span = cum[next] - cum[prev];
    // A gap across the closing point has prev after next. On a closed line of 100 m with measured
    // vertices at 90 m (4 m wide) and 10 m (6 m wide), span is -80 + 100 = 20. The vertex at 5 m
    // has along = -85 + 100 = 15, so it gets 4 + 0.75 * 2 = 5.5.
    if (span < 0.0) span += total;
    double along = cum[k] - cum[prev];
    if (along < 0.0) along += total;
    // prev equals next at the ends of an open line and when a closed line has a single measured
    // vertex; the measured value is then copied unchanged.
    const double frac = (prev == next || span <= 0.0) ? 0.0 : along / span;
    v[k] = v[prev] + frac * (v[next] - v[prev]);
  }
}

std::vector<double> measure_side_half_widths(const MetricFrame& frame,
                                             const std::vector<PlanarPoint>& normals,
                                             const std::vector<double>& cum, const EdgeLines& edges,
                                             double side, double default_width) {
  std::vector<std::vector<PlanarPoint>> projected;
  for (const auto& line : edges)
    if (line.size() >= 2) projected.push_back(project_line(frame, line));
  std::vector<PolylineGrid> grids;
  for (const auto& p : projected)
    grids.push_back(build_polyline_grid(p, false, kEdgeCellM, std::nullopt, false));
  const auto dist = nearest_on_side_distances(frame.points, normals, side, grids);
  const std::size_t n = frame.points.size();
  std::vector<std::size_t> measured;
  for (std::size_t k = 0; k < n; ++k)
    if (dist[k]) measured.push_back(k);
  std::vector<double> v(n, default_width);
  // The default holds just when no vertex on this side found an edge. One measured vertex is
  // enough to replace it everywhere, through the gap filling.
  if (measured.empty()) return v;
  for (const std::size_t k : measured) v[k] = *dist[k];
  fill_width_gaps(v, measured, cum, frame.closed);
  return v;
}

// Answers yes or no per frame vertex. Unlike the width measurement there is no gap filling: a
// vertex without an edge in range stays false even between two covered ones.
std::vector<bool> edge_coverage_for_side(const MetricFrame& frame,
                                         const std::vector<PlanarPoint>& normals,
                                         const EdgeLines& edges, double side) {
  std::vector<std::vector<PlanarPoint>> projected;
  for (const auto& line : edges)
    if (line.size() >= 2) projected.push_back(project_line(frame, line));
  std::vector<PolylineGrid> grids;
  for (const auto& p : projected)
    grids.push_back(build_polyline_grid_for_queries(p, kEdgeCellM, frame.points, kSideRadiusM));
  return any_on_side_flags(frame.points, normals, side, grids);
}

}  // namespace

std::vector<PlanarPoint> vertex_normals(std::span<const PlanarPoint> points, bool closed) {
  const std::size_t n = points.size();
  std::vector<PlanarPoint> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    // The direction at a vertex runs from its previous to its next neighbour, which halves a
    // corner between the two segments. The ends of an open line fall back on their one segment; a
    // closed line wraps round.
    const PlanarPoint prev = k > 0 ? points[k - 1] : (closed ? points[n - 1] : points[k]);
    const PlanarPoint next = k + 1 < n ? points[k + 1] : (closed ? points[0] : points[k]);
    const double dx = next.x - prev.x, dy = next.y - prev.y;
    const double len = std::hypot(dx, dy);
    // A quarter turn to the left: travel due east (1, 0) gives (0, 1), north. Where both
    // neighbours coincide there is no direction, and the zero normal leaves the border point on
    // the centreline.
    out[k] = len == 0.0 ? PlanarPoint{0.0, 0.0} : PlanarPoint{-dy / len, dx / len};
  }
  return out;
}

std::size_t border_loop_reach(double widest_half_width_m, std::size_t points) {
  // Four points per metre of the widest half width, plus 20: a fold of the
  // border round a hairpin spans no more. Widths beyond any track (and a
  // product of reach and points beyond the budget) would make the search
  // quadratic, so the reach stops there.
  constexpr double kMaxReach = 4.0 * 500.0 + 20.0;
  constexpr double kMinReach = 20.0;
  constexpr double kMaxLoopTests = 400'000'000.0;
  // std::max would return a NaN first argument as it is, and converting that to an integer at the
  // end would be undefined, hence the separate test.
  const double widest = std::isnan(widest_half_width_m) ? 0.0 : std::max(widest_half_width_m, 0.0);
  double reach = std::min(std::ceil(4.0 * widest + 20.0), kMaxReach);
  // For 200,000 points the budget allows 400,000,000 / 200,000 = 2000 points ahead, below the 2020
  // that a 500 m width asks for. At 100 million points it would allow 4, and the minimum of 20
  // takes over.
  if (points > 0)
    reach = std::min(reach,
                     std::max(kMinReach, std::floor(kMaxLoopTests / static_cast<double>(points))));
  return static_cast<std::size_t>(reach);
}

std::vector<PlanarPoint> cut_border_loops(std::span<const PlanarPoint> pts, std::size_t reach) {
  const std::size_t m = pts.size();
  // Up to three points make at most two segments, and these share a point, so there is no loop to
  // cut.
  if (m <= 3) return {pts.begin(), pts.end()};
  std::vector<PlanarPoint> out{pts[0]};
  std::size_t p = 0;
  while (p + 1 < m) {
    PlanarPoint c = pts[p + 1];
    const PlanarPoint f = out.back();
    // Testing reach against m first keeps p + 2 + reach from overflowing for a huge reach.
    const std::size_t b = reach >= m ? m - 1 : std::min(p + 2 + reach, m - 1);
    std::size_t next_p = p + 1;
    // The farthest segment is tried first, so the largest loop within reach goes in one cut. The
    // segment starting at p + 1 is left out because it touches the current one anyway. For (0,0),
    // (10,0), (10,2.5), (5,2.5), (5,-7.5) the last segment crosses the first at t = 0.5 and u =
    // 0.25, so the line becomes (0,0), (5,0), (5,-7.5).
    for (std::size_t s = b; s >= p + 3 && s <= b; --s) {
      const PlanarPoint a = pts[s - 1], e = pts[s];
      const double d1x = c.x - f.x, d1y = c.y - f.y, d2x = e.x - a.x, d2y = e.y - a.y;
      const double cross = d1x * d2y - d1y * d2x;
      // Parallel segments have no single crossing; written as a negation, the test also skips a
      // NaN cross product.
      if (!(std::fabs(cross) >= 1e-12)) continue;
      const double wx = a.x - f.x, wy = a.y - f.y;
      const double t = (wx * d2y - wy * d2x) / cross;
      const double u = (wx * d1y - wy * d1x) / cross;
      if (t >= 0.0 && t <= 1.0 && u >= 0.0 && u <= 1.0) {
        c = {f.x + t * d1x, f.y + t * d1y};
        // The walk resumes on the crossed segment: the next target is pts[s], while the starting
        // point is the crossing now at the back of out.
        next_p = s - 1;
        break;
      }
    }
    p = next_p;
    out.push_back(c);
  }
  return out;
}

std::optional<TrackBorders> build_track_borders(std::span<const LonLat> centreline,
                                                std::span<const double> left_widths,
                                                std::span<const double> right_widths,
                                                std::optional<bool> closed) {
  const auto frame = local_metric_frame(centreline, closed);
  if (!frame) return std::nullopt;
  const auto& v = frame->points;
  const std::size_t n = v.size();
  const auto cum = cumulative_lengths(v, frame->closed);
  // The negated comparison turns away a NaN length as well as one over the limit, before
  // resampling allocates its points.
  if (!(cum.back() <= kMaxCentrelineLengthM)) return std::nullopt;
  std::vector<double> wl(n), wr(n);
  double widest = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    // Widths belong to the points as given, so they are looked up by source index; a dropped point
    // must not shift the widths after it.
    wl[k] = half_width_at(left_widths, frame->source_index[k]);
    wr[k] = half_width_at(right_widths, frame->source_index[k]);
    widest = std::max({widest, wl[k], wr[k]});
  }
  const auto resampled = resample_polyline(v, frame->closed, 1.0);
  const auto rcum = cumulative_lengths(resampled, frame->closed);
  const auto normals = vertex_normals(resampled, frame->closed);
  const std::size_t reach = border_loop_reach(widest, resampled.size());
  const std::size_t c = cum.size();
  TrackBorders out;
  out.closed = frame->closed;
  for (const double side : {1.0, -1.0}) {
    const auto& w = side > 0 ? wl : wr;
    std::vector<PlanarPoint> pts;
    pts.reserve(resampled.size());
    for (std::size_t j = 0; j < resampled.size(); ++j) {
      const double pos = rcum[j];
      const auto u =
          static_cast<std::size_t>(std::upper_bound(cum.begin(), cum.end(), pos) - cum.begin());
      // d is the end of the centreline segment that holds pos, kept within 1 and c - 1 so that d -
      // 1 exists and the last position stays on the last segment. With cum {0, 10, 20}, widths {3,
      // 4, 6} and pos 12, d is 2, t is 0.2 and the width 4.4. On a closed line the last cum entry
      // is the closing length, and d % n takes it to vertex 0.
      const std::size_t d = std::min(std::max<std::size_t>(u, 1), c - 1);
      const double denom = cum[d] - cum[d - 1];
      const double t = denom > 0.0 ? (pos - cum[d - 1]) / denom : 0.0;
      const double width = w[d - 1] + t * (w[d % n] - w[d - 1]);
      pts.push_back({resampled[j].x + normals[j].x * side * width,
                     resampled[j].y + normals[j].y * side * width});
    }
    (side > 0 ? out.left : out.right) = finish_border_side(*frame, std::move(pts), reach);
  }
  return out;
}

std::optional<HalfWidths> measure_half_widths(std::span<const LonLat> centreline,
                                              const EdgeLines& left_edges,
                                              const EdgeLines& right_edges,
                                              double default_width_m) {
  const auto frame = local_metric_frame(centreline, std::nullopt);
  if (!frame) return std::nullopt;
  const auto cum = cumulative_lengths(frame->points, frame->closed);
  const auto normals = vertex_normals(frame->points, frame->closed);
  const auto map = given_point_map(*frame, centreline.size());
  HalfWidths out;
  for (const double side : {1.0, -1.0}) {
    const auto v = measure_side_half_widths(
        *frame, normals, cum, side > 0 ? left_edges : right_edges, side, default_width_m);
    auto& dst = side > 0 ? out.left : out.right;
    // One value per given point, so both lists line up with the caller's centreline whatever the
    // frame dropped.
    for (const std::size_t k : map) dst.push_back(v[k]);
  }
  return out;
}

std::optional<std::pair<std::vector<bool>, std::vector<bool>>> edge_coverage(
    std::span<const LonLat> line, const EdgeLines& left_edges, const EdgeLines& right_edges) {
  // The line is taken as open even if its ends meet, so the normals at both ends come from their
  // own segment.
  const auto frame = local_metric_frame(line, false);
  if (!frame) return std::nullopt;
  const auto normals = vertex_normals(frame->points, false);
  const auto map = given_point_map(*frame, line.size());
  std::pair<std::vector<bool>, std::vector<bool>> out;
  const auto left = edge_coverage_for_side(*frame, normals, left_edges, 1.0);
  const auto right = edge_coverage_for_side(*frame, normals, right_edges, -1.0);
  for (const std::size_t k : map) {
    out.first.push_back(left[k]);
    out.second.push_back(right[k]);
  }
  return out;
}

}  // namespace telemetry
