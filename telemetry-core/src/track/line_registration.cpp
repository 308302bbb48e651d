/*
 * Finds the small shift that moves a lap's points back inside the track's edge lines, along with
 * how uncertain that shift is. Polylines are first cut into short segments with unit normals and a
 * search grid. Each lap point then takes the normal of its reference line there to tell left from
 * right, and measures its signed room to the nearer edge. register_line fits one shift to those
 * measurements, measures the shifted points again and refuses the fit if too many still lie
 * outside. The remaining functions judge or apply a finished registration, or measure a polyline.
 */
#include "telemetry/track/line_registration.h"

#include <cmath>

#include "telemetry/track/gps_quality.h"
#include "track/line_registration_internal.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

// Serves both as the longest piece a densified segment is cut into and as the cell size of the
// search grid.
constexpr double kCellM = 5.0;
constexpr double kRadiusM = 30.0;
// Taken off every edge offset, so a clearance of 0 means the point is 0.9 m inside the edge line.
constexpr double kEdgeMarginM = 0.9;
// Clearance the fit aims for. With the margin above, points are pushed until they are about 1.2 m
// inside the edge.
constexpr double kKeepClearanceM = 0.3;
// Weight that pulls the shift towards zero. It also keeps the 2 x 2 system solvable when no point,
// or only points with parallel normals, constrain the shift.
constexpr double kRidge = 0.125;
constexpr int kNewtonSteps = 10;
constexpr double kAxisLimitM = 5000.0;

double planar_dot(PlanarPoint a, PlanarPoint b) { return a.x * b.x + a.y * b.y; }

// Nearest segment of the line within kRadiusM, or nothing. The visited scratch comes from the
// caller, so one instance serves a whole lap.
std::optional<SegmentHit> ring_hit(const RegistrationLine& line, PlanarPoint p,
                                   VisitedSegments& visited) {
  const auto ring = ring_search_for(line.grid, p, kRadiusM);
  if (!ring) return std::nullopt;
  return grid_nearest_segment(line.grid, p, kRadiusM, *ring, &visited);
}

// The registration-line hit of the reference line with a valid frame.
std::optional<SegmentFrame> reference_frame(const RegistrationLine& reference, PlanarPoint p,
                                            VisitedSegments& visited) {
  const auto hit = ring_hit(reference, p, visited);
  if (!hit || hit->segment >= reference.frames.size()) return std::nullopt;
  const SegmentFrame& f = reference.frames[hit->segment];
  if (!f.valid) return std::nullopt;
  return f;
}

}  // namespace

// Entry i belongs to the segment from point i to point i + 1, so the result is one shorter than
// the points. The normal points to the right of travel: a step north (0, 1) gives (1, 0).
std::vector<SegmentFrame> segment_frames(std::span<const PlanarPoint> points) {
  std::vector<SegmentFrame> out;
  if (points.size() < 2) return out;
  out.reserve(points.size() - 1);
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const double dx = points[i + 1].x - points[i].x, dy = points[i + 1].y - points[i].y;
    const double len = std::hypot(dx, dy);
    // A repeated point divides by zero here, so the normal is unusable and valid is false. The
    // entry is still pushed to keep the indices aligned with the points.
    out.push_back({len > 1e-9, len, {dy / len, -dx / len}});
  }
  return out;
}

// Appends points first to end - 1 of the segment cut into equal pieces. Point b would be j =
// pieces, so a caller that passes end = pieces leaves b out.
void densify_segment_points(PlanarPoint a, PlanarPoint b, std::uint64_t pieces, std::uint64_t first,
                            std::uint64_t end, std::vector<PlanarPoint>& out) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  for (std::uint64_t j = first; j < end; ++j) {
    const double f = static_cast<double>(j) / static_cast<double>(pieces);
    out.push_back({a.x + f * dx, a.y + f * dy});
  }
}

RegistrationLine densify_polyline(std::vector<PlanarPoint> points) {
  RegistrationLine line;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const PlanarPoint a = points[i], b = points[i + 1];
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len = std::hypot(dx, dy);
    std::uint64_t k = 1;
    // Segments up to 20 m, or beyond 5000 m along either axis, stay whole. A 22 m segment gets
    // ceil(22 / 5) = 5 pieces of 4.4 m.
    if (len > 20.0 && std::max(std::fabs(dx), std::fabs(dy)) <= kAxisLimitM) {
      k = std::max<std::uint64_t>(1, round_to<std::uint64_t>(std::ceil(len / kCellM)));
    }
    // Leaves out b because the next segment starts with it; the last point of the line is added
    // once after the loop.
    densify_segment_points(a, b, k, 0, k, line.points);
  }
  if (!points.empty()) line.points.push_back(points.back());
  line.frames = segment_frames(line.points);
  line.grid = build_polyline_grid(line.points, false, kCellM, std::nullopt, true);
  return line;
}

// The normal is turned to agree with direction, and the offset is measured from p to the line
// along it. With direction pointing out of the track, a positive offset means p is inside the edge
// and a negative one that it is beyond it.
std::optional<EdgeOffset> project_onto_registration_line(PlanarPoint p, PlanarPoint direction,
                                                         const RegistrationLine& line,
                                                         VisitedSegments& visited) {
  auto hit = ring_hit(line, p, visited);
  if (!hit) return std::nullopt;
  const std::size_t n_pts = line.points.size();
  // Position of the foot along segment i as a fraction of its length, left unclamped so that
  // values below 0 or above 1 show a point past an end.
  auto unclamped_t = [&](std::size_t i) {
    const PlanarPoint a = line.points[i], b = line.points[i + 1];
    const double len = line.frames[i].length_m;
    return planar_dot({p.x - a.x, p.y - a.y}, {b.x - a.x, b.y - a.y}) / (len * len);
  };
  const std::size_t i = hit->segment;
  if (i + 1 >= n_pts) return std::nullopt;
  const double t = unclamped_t(i);
  // Only the two outer ends of the line are tested; past an inner joint the clamped hit stands.
  // For an edge starting at y = 50 with 5 m pieces, a point at y = 45 has t = -1 on segment 0.
  if ((i == 0 && t < 0.0) || (i + 2 == n_pts && t > 1.0)) {
    // The point lies beyond an end of the line: only a segment whose
    // perpendicular foot lies within it counts.
    std::optional<SegmentHit> inside;
    for (std::size_t j : grid_candidates(line.grid, p, kRadiusM)) {
      if (j + 1 >= n_pts || !line.frames[j].valid) continue;
      const double tj = unclamped_t(j);
      if (!(tj >= 0.0 && tj <= 1.0)) continue;
      const SegmentFoot f = project_point_on_segment(p, line.points[j], line.points[j + 1]);
      if (!(f.distance <= kRadiusM)) continue;
      if (!inside || less_total(f.distance, inside->distance_m))
        inside = SegmentHit{f.point, j, f.t, f.distance};
    }
    if (!inside) return std::nullopt;
    hit = inside;
  }
  const SegmentFrame& f = line.frames[hit->segment];
  if (!f.valid) return std::nullopt;
  const PlanarPoint n =
      planar_dot(f.normal, direction) < 0.0 ? PlanarPoint{-f.normal.x, -f.normal.y} : f.normal;
  return EdgeOffset{hit->distance_m, planar_dot({hit->point.x - p.x, hit->point.y - p.y}, n), n};
}

// The nearest line is chosen by unsigned distance, but the signed offset is returned. The normal
// passed in is the reference line's right normal, so it is reversed for the left side to point
// outwards.
std::optional<SideOffset> nearest_edge_offset(const EdgeReferences& edges, PlanarPoint p,
                                              PlanarPoint normal, EdgeSide side,
                                              VisitedSegments& visited) {
  const bool left = side == EdgeSide::Left;
  const PlanarPoint direction = left ? PlanarPoint{-normal.x, -normal.y} : normal;
  std::optional<EdgeOffset> best;
  for (const RegistrationLine& line : left ? edges.left : edges.right) {
    const auto hit = project_onto_registration_line(p, direction, line, visited);
    if (hit && (!best || less_total(hit->distance_m, best->distance_m))) best = hit;
  }
  if (!best) return std::nullopt;
  return SideOffset{best->offset_m, best->normal};
}

// Positive to the right of the line, negative to the left. The difference runs from the line to p,
// opposite to project_onto_registration_line, and no end rule applies.
std::optional<SideOffset> signed_offset_from_line(const RegistrationLine& line, PlanarPoint p,
                                                  VisitedSegments& visited) {
  const auto hit = ring_hit(line, p, visited);
  if (!hit || hit->segment >= line.frames.size() || !line.frames[hit->segment].valid)
    return std::nullopt;
  const PlanarPoint n = line.frames[hit->segment].normal;
  return SideOffset{planar_dot({p.x - hit->point.x, p.y - hit->point.y}, n), n};
}

std::optional<EdgeClearance> edge_clearance_on_side(const RegistrationLine& reference,
                                                    const EdgeReferences& edges, PlanarPoint p,
                                                    EdgeSide side, VisitedSegments& visited) {
  const auto f = reference_frame(reference, p, visited);
  if (!f) return std::nullopt;
  const auto off = nearest_edge_offset(edges, p, f->normal, side, visited);
  if (!off) return std::nullopt;
  return EdgeClearance{off->offset_m - kEdgeMarginM, off->normal};
}

// Takes the side with the smaller signed offset, so an edge already crossed wins: 2 m beyond the
// left of a 10 m track gives -2 against 12. One side alone is enough.
std::optional<EdgeClearance> edge_clearance(const RegistrationLine& reference,
                                            const EdgeReferences& edges, PlanarPoint p,
                                            VisitedSegments& visited) {
  const auto f = reference_frame(reference, p, visited);
  if (!f) return std::nullopt;
  const auto left = nearest_edge_offset(edges, p, f->normal, EdgeSide::Left, visited);
  const auto right = nearest_edge_offset(edges, p, f->normal, EdgeSide::Right, visited);
  std::optional<SideOffset> win;
  if (left && right) {
    // The strict comparison gives a tie to the right edge.
    win = left->offset_m < right->offset_m ? left : right;
  } else {
    win = left ? left : right;
  }
  if (!win) return std::nullopt;
  return EdgeClearance{win->offset_m - kEdgeMarginM, win->normal};
}

// Points without a clearance are dropped, so entries don't line up with the lap's indices;
// register_line detects the loss by comparing sizes.
std::vector<EdgeClearance> edge_clearances(std::span<const RegistrationLine> references,
                                           const EdgeReferences& edges,
                                           std::span<const LapLinePoint> lap,
                                           VisitedSegments& visited) {
  std::vector<EdgeClearance> out;
  out.reserve(lap.size());
  for (const LapLinePoint& q : lap) {
    if (q.reference >= references.size()) continue;
    if (auto c = edge_clearance(references[q.reference], edges, {q.x, q.y}, visited))
      out.push_back(*c);
  }
  return out;
}

// The correction is to be subtracted from lap points. Every point must have a clearance before the
// fit, otherwise the lap is refused.
std::expected<LineRegistration, LineUnavailableReason> register_line(
    std::span<const RegistrationLine> references, const EdgeReferences& edges,
    std::span<const LapLinePoint> lap) {
  const std::size_t n = lap.size();
  if (n == 0) return std::unexpected(LineUnavailableReason::Registration);
  VisitedSegments visited;
  const std::vector<EdgeClearance> clearances = edge_clearances(references, edges, lap, visited);
  if (clearances.size() < n) return std::unexpected(LineUnavailableReason::Registration);

  // Minimise 0.125/2 |e|² + 1/2 Σ max(0, 0.3 - w - e·n)² by Newton steps.
  double ex = 0.0, ey = 0.0;
  // Clearances and normals stay as measured at zero shift; only the set of points still short of
  // room changes between steps. For 40 points at clearance -0.4 with normal (1, 0), each lacks
  // 0.7, so the first step gives 40 * 0.7 / 40.125 = 0.698 and later steps leave it there.
  for (int step = 0; step < kNewtonSteps; ++step) {
    double hxx = kRidge, hxy = 0.0, hyy = kRidge;
    // This is the negative gradient, which is why the solved step is added to the shift.
    double gx = -kRidge * ex, gy = -kRidge * ey;
    for (const EdgeClearance& c : clearances) {
      const double m = kKeepClearanceM - c.clearance_m - (ex * c.normal.x + ey * c.normal.y);
      if (!(m > 0.0)) continue;
      hxx += c.normal.x * c.normal.x;
      hxy += c.normal.x * c.normal.y;
      hyy += c.normal.y * c.normal.y;
      gx += m * c.normal.x;
      gy += m * c.normal.y;
    }
    const double det = hxx * hyy - hxy * hxy;
    ex += (hyy * gx - hxy * gy) / det;
    ey += (hxx * gy - hxy * gx) / det;
  }

  // Measures again against the real lines, since the fit used fixed normals. A point is bad if it
  // lies more than 0.5 m beyond an edge or no longer finds one.
  std::size_t bad = 0;
  for (const LapLinePoint& q : lap) {
    std::optional<EdgeClearance> c;
    if (q.reference < references.size())
      c = edge_clearance(references[q.reference], edges, {q.x - ex, q.y - ey}, visited);
    if (!c || c->clearance_m + kEdgeMarginM < -0.5) ++bad;
  }
  const double ratio = static_cast<double>(bad) / static_cast<double>(n);
  // The larger share must be tested first. 6 bad of 50 (12 %) means the edges disagree, while 4 of
  // 40 (exactly 10 %) falls through to the next test.
  if (ratio > 0.1) return std::unexpected(LineUnavailableReason::EdgesDisagree);
  // The negated comparison also refuses a shift that is not a number.
  if (ratio > 0.03 || !(std::hypot(ex, ey) <= 4.0))
    return std::unexpected(LineUnavailableReason::Registration);

  // Rebuilds the matrix at the final shift; half its inverse is the covariance, stored as xx, xy,
  // yy. With no point short of room it is 0.5 / 0.125 = 4 on both axes. With 40 normals along x,
  // xx shrinks to about 0.0125 while yy stays 4.
  double gxx = kRidge, gyy = kRidge, gxy = 0.0;
  for (const EdgeClearance& c : clearances) {
    if (!(kKeepClearanceM - c.clearance_m - (ex * c.normal.x + ey * c.normal.y) > 0.0)) continue;
    gxx += c.normal.x * c.normal.x;
    gyy += c.normal.y * c.normal.y;
    gxy += c.normal.x * c.normal.y;
  }
  const double det = gxx * gyy - gxy * gxy;
  return LineRegistration{{ex, ey}, {0.5 * gyy / det, -0.5 * gxy / det, 0.5 * gxx / det}};
}

// Largest standard deviation of the shift at right angles to any segment, whatever the segment's
// length. Without a usable segment it is 0, which registration_within_one_metre accepts.
double registration_sigma_across(std::span<const PlanarPoint> polyline,
                                 const LineRegistration& registration) {
  const auto [xx, xy, yy] = registration.covariance_m2;
  double best = 0.0;
  for (std::size_t i = 0; i + 1 < polyline.size(); ++i) {
    const double dx = polyline[i + 1].x - polyline[i].x, dy = polyline[i + 1].y - polyline[i].y;
    const double len = std::hypot(dx, dy);
    if (!(len > 0.0)) continue;
    const double nx = dy / len, ny = -dx / len;
    // Rounding can leave a tiny negative variance, so it is clamped before the root.
    const double sigma = std::sqrt(std::max(0.0, nx * nx * xx + 2.0 * nx * ny * xy + ny * ny * yy));
    if (sigma > best) best = sigma;
  }
  return best;
}

bool registration_within_one_metre(std::span<const PlanarPoint> polyline,
                                   const LineRegistration& registration) {
  return registration_sigma_across(polyline, registration) <= 1.0;
}

// Keeps or zeroes the whole vector, never shortens it. A 0.6 m shift is kept for GpsClass::High
// and dropped for other classes; a length equal to the limit is dropped too.
std::array<double, 2> significant_correction(std::array<double, 2> v, GpsClass gps_class) {
  const double limit = gps_class == GpsClass::High ? 0.5 : 0.8;
  if (std::hypot(v[0], v[1]) > limit) return v;
  return {0.0, 0.0};
}

double guarded_polyline_length(std::span<const PlanarPoint> polyline) {
  double total = 0.0;
  for (std::size_t i = 0; i + 1 < polyline.size(); ++i) {
    const double dx = polyline[i + 1].x - polyline[i].x, dy = polyline[i + 1].y - polyline[i].y;
    // Written as negated comparisons so that a step that is not a number is skipped along with
    // jumps over 5000 m. The points after a jump still count.
    if (!(std::fabs(dx) <= kAxisLimitM) || !(std::fabs(dy) <= kAxisLimitM)) continue;
    total += std::hypot(dx, dy);
  }
  return total;
}

}  // namespace telemetry
