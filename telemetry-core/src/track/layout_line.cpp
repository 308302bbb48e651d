/*
 * Builds a track line from longitude-latitude points and converts between distance along it,
 * segment position, fraction and place on the map. build_layout_line checks the points and
 * prepares cumulative haversine distances, a planar copy around a common centre, and a search
 * grid; the other functions read these and do not change them. A position is a segment index plus
 * the share of that segment covered, and it links the distance table to the planar points.
 * Rotating and reversing reorder the coordinates and build a new line, so the derived data always
 * matches them.
 */
#include "telemetry/track/layout_line.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "track/layout_line_internal.h"
#include "track/stitch.h"

namespace telemetry {

namespace {

constexpr double kAutoCloseM = 50.0;

// A cell size that leaves no segment out of the grid (at most 500 cells along
// any segment) and is never below 10 m.
double grid_cell_for(std::span<const PlanarPoint> pts, bool closed) {
  // The open count n - 1 is unsigned and needs at least one point; build_layout_line has already
  // refused fewer than two. A longest axis extent of 8000 m gives 16 m cells.
  double extent = 0.0;
  const std::size_t n = pts.size();
  const std::size_t segs = closed ? n : n - 1;
  for (std::size_t i = 0; i < segs; ++i) {
    const PlanarPoint a = pts[i], b = pts[(i + 1) % n];
    extent = std::max({extent, std::fabs(a.x - b.x), std::fabs(a.y - b.y)});
  }
  return std::max(10.0, extent / 500.0);
}

// A closed line wraps, so on 1000 m a distance of -50 gives 0.95 and the full length gives 0. An
// open line clamps, so its full length gives 1.
double line_position_to_fraction(const LayoutLineGeometry& g, double d) {
  const double total = g.length_m();
  if (!(total > 0.0)) return 0.0;
  if (std::isnan(d)) return 0.0;
  if (g.closed) {
    d = std::fmod(d, total);
    if (d < 0.0) d += total;
  } else {
    d = std::clamp(d, 0.0, total);
  }
  return d / total;
}

// Positions reduced as the distance-at-position rule does.
double reduce_position(const LayoutLineGeometry& g, double p) {
  const double s = static_cast<double>(g.segment_count());
  if (std::isnan(p)) return 0.0;
  if (g.closed && std::isfinite(p)) {
    p = std::fmod(p, s);
    if (p < 0.0) p += s;
    // A tiny negative p plus s can round up to s itself, which would be one past the last segment,
    // so it becomes 0.
    if (!(p < s)) p = 0.0;
    return p;
  }
  return std::clamp(p, 0.0, s);
}

}  // namespace

std::optional<LayoutLineGeometry> build_layout_line(
    std::span<const std::pair<double, double>> lonlat, LayoutCloseMode mode) {
  for (const auto& [lon, lat] : lonlat) {
    if (!std::isfinite(lon) || !std::isfinite(lat) || std::fabs(lat) > 90.0) return std::nullopt;
  }
  const std::size_t n = lonlat.size();
  if (n < 2) return std::nullopt;
  // At least one point must lie away from the first. This guarantees a total length above zero,
  // which later divisions and fmod calls rely on.
  bool spread = false;
  for (std::size_t i = 1; i < n && !spread; ++i)
    spread = haversine_between(lonlat[0], lonlat[i]) > 1e-6;
  if (!spread) return std::nullopt;

  LayoutLineGeometry g;
  g.coordinates.assign(lonlat.begin(), lonlat.end());
  switch (mode) {
    case LayoutCloseMode::Open:
      g.closed = false;
      break;
    case LayoutCloseMode::Closed:
      // Two points cannot enclose anything, so they stay an open line even when a closed one is
      // requested.
      g.closed = n > 2;
      break;
    case LayoutCloseMode::Auto:
      g.closed = n > 2 && haversine_between(lonlat[n - 1], lonlat[0]) <= kAutoCloseM;
      break;
  }
  // A closed line has an extra segment back to point 0, reached through k % n below. Four closed
  // points give four segments and five distances, the last being the lap length.
  const std::size_t segments = g.closed ? n : n - 1;
  g.cumulative_m.reserve(segments + 1);
  g.cumulative_m.push_back(0.0);
  for (std::size_t k = 1; k <= segments; ++k) {
    g.cumulative_m.push_back(g.cumulative_m.back() +
                             haversine_between(lonlat[k - 1], lonlat[k % n]));
  }
  // All planar points share this one frame, so anything compared with them, such as a query point,
  // must be projected with g.frame too.
  FrameCentre centre;
  for (const auto& [lon, lat] : lonlat) centre.add(lat, lon);
  g.frame = centre.origin();
  g.planar.reserve(n);
  for (const auto& [lon, lat] : lonlat) g.planar.push_back(project_to_frame(g.frame, lat, lon));
  g.box_min = g.box_max = g.planar[0];
  for (const PlanarPoint& p : g.planar) {
    g.box_min = {std::min(g.box_min.x, p.x), std::min(g.box_min.y, p.y)};
    g.box_max = {std::max(g.box_max.x, p.x), std::max(g.box_max.y, p.y)};
  }
  // The grid is shared and const, so copies of the geometry use the same one without rebuilding
  // it.
  g.grid = std::make_shared<const PolylineGrid>(
      build_boxed_polyline_grid(g.planar, g.closed, grid_cell_for(g.planar, g.closed)));
  return g;
}

double layout_position_at_distance(const LayoutLineGeometry& g, double d) {
  const std::vector<double>& c = g.cumulative_m;
  const std::size_t m = c.size();
  if (m < 2) return 0.0;
  const double total = c.back();
  if (std::isnan(d) || total <= 0.0) d = 0.0;
  if (g.closed && std::isfinite(d)) {
    d = std::fmod(d, total);
    if (d < 0.0) d += std::fabs(total);
  } else {
    d = std::clamp(d, 0.0, total);
  }
  // Finds the first boundary at or beyond d; the clamp makes d = 0 use the first segment. With
  // boundaries 0, 100 and 300, d = 200 finds index 2 and gives position 1 + 100 / 200 = 1.5.
  const std::size_t p =
      static_cast<std::size_t>(std::lower_bound(c.begin(), c.end(), d) - c.begin());
  const std::size_t i = std::clamp<std::size_t>(p, 1, m - 1);
  // A segment of zero length would divide by zero, so its share is 0.
  const double f = c[i] > c[i - 1] ? std::clamp((d - c[i - 1]) / (c[i] - c[i - 1]), 0.0, 1.0) : 0.0;
  return static_cast<double>(i - 1) + f;
}

LayoutDistance layout_distance_at_position(const LayoutLineGeometry& g, double position) {
  const std::size_t s = g.segment_count();
  if (s == 0) return {};
  const double p = reduce_position(g, position);
  // The end of an open line is position s, which has no segment of its own. It is read as the last
  // segment with a share of 1.
  const std::size_t k = std::min(static_cast<std::size_t>(std::floor(p)), s - 1);
  const double f = std::clamp(p - static_cast<double>(k), 0.0, 1.0);
  const std::vector<double>& c = g.cumulative_m;
  return {c[k] + f * (c[k + 1] - c[k]), f};
}

LayoutPointAt layout_point_at_distance(const LayoutLineGeometry& g, double distance_m,
                                       double offset_m) {
  const std::size_t s = g.segment_count();
  const std::size_t n = g.planar.size();
  if (s == 0 || n == 0) return {};
  const double p = layout_position_at_distance(g, distance_m);
  const std::size_t k = std::min(static_cast<std::size_t>(std::floor(p)), s - 1);
  const double f = p - static_cast<double>(k);
  auto seg = [&](std::size_t i) {
    const PlanarPoint a = g.planar[i], b = g.planar[(i + 1) % n];
    return PlanarPoint{b.x - a.x, b.y - a.y};
  };
  // A zero-length segment has no direction, so the next one with length is used, wrapping on a
  // closed line. An open line looks ahead first and then back from k. With none at all the
  // direction is north.
  std::optional<PlanarPoint> dir;
  auto try_seg = [&](std::size_t i) {
    const PlanarPoint d = seg(i);
    const double len = std::hypot(d.x, d.y);
    if (len > 0.0) dir = PlanarPoint{d.x / len, d.y / len};
    return dir.has_value();
  };
  if (g.closed) {
    for (std::size_t j = 0; j < s && !dir; ++j) try_seg((k + j) % s);
  } else {
    for (std::size_t i = k; i < s && !dir; ++i) try_seg(i);
    for (std::size_t i = k; i-- > 0 && !dir;) try_seg(i);
  }
  const PlanarPoint u = dir.value_or(PlanarPoint{0.0, 1.0});
  const double off = std::isfinite(offset_m) ? offset_m : 0.0;
  const PlanarPoint a = g.planar[k], b = g.planar[(k + 1) % n];
  // A positive offset moves to the right of travel: heading east, u is (1, 0) and y drops by off.
  const PlanarPoint q{a.x + f * (b.x - a.x) + off * u.y, a.y + f * (b.y - a.y) - off * u.x};
  const auto [lon, lat] = unproject_from_frame(g.frame, q);
  // With x passed first, the angle runs clockwise from north. Adding 360 to a tiny negative angle
  // can round to 360 itself, hence the last check below.
  double heading = std::fmod(std::atan2(u.x, u.y) * kDegreesPerRadian, 360.0);
  if (heading < 0.0) heading += 360.0;
  if (heading >= 360.0) heading -= 360.0;
  return {lon, lat, heading};
}

double layout_heading_at_distance(const LayoutLineGeometry& g, double distance_m) {
  return layout_point_at_distance(g, distance_m, 0.0).heading_deg;
}

std::optional<LayoutProjection> project_onto_layout_line(const LayoutLineGeometry& g,
                                                         double latitude, double longitude) {
  if (!std::isfinite(latitude) || !std::isfinite(longitude)) return std::nullopt;
  if (g.cumulative_m.size() < 2 || !g.grid) return std::nullopt;
  const PlanarPoint q = project_to_frame(g.frame, latitude, longitude);
  // Widen the search until a segment turns up; the last radius reaches past
  // every point of the line, so the nearest segment of the whole line wins.
  std::optional<SegmentHit> hit;
  // The distance to the farthest corner of the bounding box, which no point of the line can
  // exceed.
  const double reach =
      std::hypot(std::max(std::fabs(q.x - g.box_min.x), std::fabs(q.x - g.box_max.x)),
                 std::max(std::fabs(q.y - g.box_min.y), std::fabs(q.y - g.box_max.y)));
  for (double radius = 4.0 * g.grid->cell_size;; radius *= 8.0) {
    const double r = std::min(radius, reach + g.grid->cell_size);
    if (const auto ring = ring_search_for(*g.grid, q, r))
      hit = grid_nearest_segment(*g.grid, q, r, *ring, nullptr);
    if (hit || !(radius < reach)) break;
  }
  if (!hit) return std::nullopt;
  const PlanarPoint a = g.planar[hit->segment];
  const PlanarPoint b = g.planar[(hit->segment + 1) % g.planar.size()];
  // The cross product is positive when the point lies left of the segment's direction. Left
  // offsets are negative, and a point exactly on the line counts as right.
  const bool left = (q.y - a.y) * (b.x - a.x) > (q.x - a.x) * (b.y - a.y);
  LayoutProjection out;
  out.position = static_cast<double>(hit->segment) + hit->t;
  out.distance_m = layout_distance_at_position(g, out.position).distance_m;
  const auto [lon, lat] = unproject_from_frame(g.frame, hit->point);
  out.longitude = lon;
  out.latitude = lat;
  out.offset_m = haversine_between({longitude, latitude}, {lon, lat});
  out.signed_offset_m = left ? -out.offset_m : out.offset_m;
  out.fraction = line_position_to_fraction(g, out.distance_m);
  return out;
}

LayoutLineGeometry rotate_layout_line(const LayoutLineGeometry& g, double position) {
  if (!g.closed) return g;
  const std::size_t n = g.coordinates.size();
  const double p = reduce_position(g, position);
  const LayoutPointAt first =
      layout_point_at_distance(g, layout_distance_at_position(g, p).distance_m, 0.0);
  std::vector<std::pair<double, double>> pts{{first.longitude, first.latitude}};
  const std::size_t k = static_cast<std::size_t>(std::floor(p)) % n;
  // A start inside a segment becomes a new vertex and all n old points follow: with four points,
  // 1.5 continues with 2, 3, 0, 1. A start on a vertex must not list that vertex twice, so only n
  // - 1 follow.
  if (p != std::floor(p)) {
    for (std::size_t j = 1; j <= n; ++j) pts.push_back(g.coordinates[(k + j) % n]);
  } else {
    for (std::size_t j = 1; j < n; ++j) pts.push_back(g.coordinates[(k + j) % n]);
  }
  if (auto r = build_layout_line(pts, LayoutCloseMode::Closed)) return *r;
  return g;
}

LayoutLineGeometry reverse_layout_line(const LayoutLineGeometry& g) {
  std::vector<std::pair<double, double>> pts = g.coordinates;
  // A closed line keeps its first point so that the lap still starts there: 0, 1, 2, 3 becomes 0,
  // 3, 2, 1. The mode is passed on explicitly, so the 50 m rule cannot change whether the line is
  // closed.
  if (g.closed && !pts.empty()) {
    std::reverse(pts.begin() + 1, pts.end());
  } else {
    std::reverse(pts.begin(), pts.end());
  }
  if (auto r = build_layout_line(pts, g.closed ? LayoutCloseMode::Closed : LayoutCloseMode::Open))
    return *r;
  return g;
}

std::optional<bool> layout_is_counter_clockwise(const LayoutLineGeometry& g) {
  if (!g.closed) return std::nullopt;
  // An area of exactly zero counts as counter-clockwise.
  return signed_area(g.planar) >= 0.0;
}

// These lengths use a flat scale with the cosine of the mean latitude, so they differ slightly
// from the haversine lengths in cumulative_m.
std::vector<double> equirectangular_segment_lengths(const LayoutLineGeometry& g) {
  std::vector<double> out;
  const std::size_t n = g.coordinates.size();
  const std::size_t s = g.segment_count();
  out.reserve(s);
  for (std::size_t k = 0; k < s; ++k) {
    const auto [l1, p1] = g.coordinates[k];
    const auto [l2, p2] = g.coordinates[(k + 1) % n];
    out.push_back(std::hypot(std::cos((p1 + p2) / 2.0 * kRadiansPerDegree) * (l2 - l1) * 111320.0,
                             (p2 - p1) * 111320.0));
  }
  return out;
}

// Converts a fraction measured in equirectangular lengths to one measured in haversine lengths. It
// finds the segment by the first and carries the share within it over to the second. For lengths
// 100 and 300, fraction 0.5 leaves 100 in the second segment, which is position 1.333.
double layout_fraction_at_planar_fraction(const LayoutLineGeometry& g, double fraction) {
  const std::vector<double> lengths = equirectangular_segment_lengths(g);
  double total = 0.0;
  for (double l : lengths) total += l;
  if (std::isnan(fraction) || !(total > 0.0) || lengths.empty()) return 0.0;
  double f = fraction;
  if (g.closed) {
    f = std::fmod(f, 1.0);
    if (f < 0.0) f += 1.0;
    if (f >= 1.0) f = 0.0;
  } else {
    f = std::clamp(f, 0.0, 1.0);
  }
  double target = total * f;
  for (std::size_t j = 0; j < lengths.size(); ++j) {
    // The last segment takes whatever is left, so rounding in the subtractions cannot run past the
    // end.
    if (j + 1 == lengths.size() || target <= lengths[j]) {
      const double gj = lengths[j] > 0.0 ? std::clamp(target / lengths[j], 0.0, 1.0) : 0.0;
      const double h = layout_distance_at_position(g, static_cast<double>(j) + gj).distance_m;
      return line_position_to_fraction(g, h);
    }
    target -= lengths[j];
  }
  return 0.0;
}

}  // namespace telemetry
