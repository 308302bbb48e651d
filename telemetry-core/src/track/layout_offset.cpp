/*
 * Estimates how far a stored layout lies from the laps driven on it and how well the two agree. A
 * lap is first moved so that its bounding box centre meets the layout's; if its shape then follows
 * the path, its centre counts towards the mean offset. layout_fit builds the path and one segment
 * index, asks for that offset, and keeps it only if it is plausible and brings the reference fixes
 * closer. Laps and layout must share one longitude reference, because their coordinates are
 * subtracted directly.
 */
#include "telemetry/track/layout_offset.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "telemetry/track/shape.h"

namespace telemetry {

namespace {

constexpr double kNearLayoutM = 20.0;
constexpr double kStandingStepM = 0.5;
constexpr double kHeadingToleranceDeg = 20.0;
constexpr std::size_t kSegmentWindow = 32;
constexpr double kMinOffsetM = 0.5;
constexpr double kMaxOffsetM = 30.0;
constexpr std::size_t kDistanceSamples = 200;

// Gives the smaller angle between two bearings, from 0 to 180. For 350 and 10 the difference of
// 340 becomes -20 and is returned as 20.
double heading_difference(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d < 0.0) d += 360.0;
  if (d > 180.0) d -= 360.0;
  return std::fabs(d);
}

// Whether a fix whose nearest segment is `match` passes the shape test.
bool follows(const SegmentMatch& match, PlanePoint previous, PlanePoint current) {
  // The tests run from cheap to strict: a fix within 20 m passes whatever its direction, and one
  // that moved less than 0.5 m passes because so short a step gives no reliable bearing. Only the
  // rest must head within 20 degrees of the segment.
  if (match.distance_m <= kNearLayoutM) return true;
  const double dx = current.x - previous.x, dy = current.y - previous.y;
  if (std::hypot(dx, dy) < kStandingStepM) return true;
  return heading_difference(bearing_of(dx, dy), match.bearing_deg) < kHeadingToleranceDeg;
}

constexpr double kIndexCellM = 25.0;

}  // namespace

struct PathSegmentIndex::Grid {
  PolylineGrid grid;
  std::size_t segments = 0;
};

// Leaves the index without a grid when there are fewer than two points or a coordinate is not
// finite; nearest() then scans the path instead.
PathSegmentIndex::PathSegmentIndex(std::span<const PlanePoint> points) : points_(points) {
  if (points.size() < 2) return;
  std::vector<PlanarPoint> planar;
  planar.reserve(points.size());
  double extent = 0.0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return;
    if (i > 0) {
      // Tracks the largest step along x or y between neighbouring points, which decides the cell
      // size below.
      extent = std::max({extent, std::fabs(points[i].x - points[i - 1].x),
                         std::fabs(points[i].y - points[i - 1].y)});
    }
    planar.push_back({points[i].x, points[i].y});
  }
  // Every segment must be indexed (the builder leaves out segments longer
  // than 1000 cells), so a long segment widens the cells.
  const double cell = std::max(kIndexCellM, extent / 500.0);
  auto g = build_validated_polyline_grid(std::move(planar), cell);
  if (!g) return;
  grid_ = new Grid{std::move(*g), points.size() - 1};
}

PathSegmentIndex::~PathSegmentIndex() { delete grid_; }

// Searches the grid in growing squares and falls back to a full scan, so the grid changes the cost
// but not the answer.
SegmentMatch PathSegmentIndex::nearest(double px, double py) const {
  const std::size_t segments = points_.empty() ? 0 : points_.size() - 1;
  if (!grid_ || !std::isfinite(px) || !std::isfinite(py))
    return nearest_segment(points_, px, py, segments);
  const double cell = grid_->grid.cell_size;
  // With 25 m cells the radius goes 100 m, 400 m, 1600 m. The first needs 81 cells and is tried
  // from 17 segments up; the second needs 1089 and is tried from 1025 up.
  for (double radius = 4.0 * cell;; radius *= 4.0) {
    // Past this square the cells would outnumber the segments.
    const double k = std::ceil(radius / cell);
    if ((2.0 * k + 1.0) * (2.0 * k + 1.0) > static_cast<double>(segments) + 64.0) break;
    // Starting at the largest double means that an empty candidate list exceeds the radius and
    // widens the search.
    SegmentMatch best{std::numeric_limits<double>::max(), 0.0, 0};
    for (std::size_t j : grid_candidates(grid_->grid, {px, py}, radius)) {
      const SegmentMatch m = nearest_segment_in(points_, px, py, j, j + 1);
      if (m.distance_m < best.distance_m) best = m;
    }
    // Every segment within the radius is a candidate, so a best hit within
    // it is the best of all segments (ties included: candidates ascend).
    if (best.distance_m <= radius) return best;
  }
  return nearest_segment(points_, px, py, segments);
}

std::optional<LayoutOffset> estimate_layout_offset(std::span<const std::vector<TimedPosition>> laps,
                                                   const ProjectedPath& layout) {
  return estimate_layout_offset(laps, layout, PathSegmentIndex(layout.points));
}

// Each lap is judged by shape alone, since centring it removes its displacement first; the
// displacement is then recovered from the centres of the laps that passed.
std::optional<LayoutOffset> estimate_layout_offset(std::span<const std::vector<TimedPosition>> laps,
                                                   const ProjectedPath& layout,
                                                   const PathSegmentIndex& index) {
  const std::span<const PlanePoint> path(layout.points);
  double sum_lat = 0.0, sum_lon = 0.0, first_centre_lon = 0.0;
  std::uint64_t used = 0;
  std::vector<PlanePoint> projected;
  for (const std::vector<TimedPosition>& lap : laps) {
    // A lap this short is skipped but still counts in laps_considered.
    if (lap.size() < 3) continue;
    double min_lat = std::numeric_limits<double>::infinity(), max_lat = -min_lat, min_lon = min_lat,
           max_lon = -min_lat;
    // Longitudes are boxed as the short way round from the lap's first: a
    // lap across ±180° has its box there, not round the world.
    const double first_lon = lap.front().longitude;
    for (const TimedPosition& p : lap) {
      min_lat = std::min(min_lat, p.latitude);
      max_lat = std::max(max_lat, p.latitude);
      // If the first longitude is 179.9, a fix at -179.9 is boxed at 180.1, 0.2 degrees away.
      const double lon = first_lon + wrap_longitude_beyond_180(p.longitude - first_lon);
      min_lon = std::min(min_lon, lon);
      max_lon = std::max(max_lon, lon);
    }
    const double centre_lat = (min_lat + max_lat) / 2.0,
                 centre_lon = wrap_longitude_beyond_180((min_lon + max_lon) / 2.0);
    const double shift_lat = layout.centre_latitude - centre_lat,
                 shift_lon = wrap_longitude_beyond_180(layout.centre_longitude - centre_lon);
    projected.clear();
    for (const TimedPosition& p : lap) {
      projected.push_back(
          layout.projection.project(p.latitude + shift_lat, p.longitude + shift_lon));
    }
    // Starts at the second fix, because the heading test needs a previous one.
    SegmentMatch first = index.nearest(projected[1].x, projected[1].y);
    bool ok = follows(first, projected[0], projected[1]);
    std::size_t w = first.index;
    for (std::size_t k = 2; ok && k < projected.size(); ++k) {
      // Looks at most 32 segments to either side of the last match, which is cheap and keeps to
      // the same stretch where the path passes close to itself. The test before the subtraction
      // stops the unsigned index from wrapping below zero.
      const std::size_t lo = w > kSegmentWindow ? w - kSegmentWindow : 0;
      const SegmentMatch near =
          nearest_segment_in(path, projected[k].x, projected[k].y, lo, w + kSegmentWindow + 1);
      if (near.distance_m <= kNearLayoutM) {
        w = near.index;
        continue;
      }
      // The window had nothing within 20 m, so the whole path is searched. The window moves to
      // that match, and the fix must now pass the shape test.
      const SegmentMatch full = index.nearest(projected[k].x, projected[k].y);
      w = full.index;
      ok = follows(full, projected[k - 1], projected[k]);
    }
    // A single failing fix drops the whole lap.
    if (!ok) continue;
    sum_lat += centre_lat;
    // The laps' centres are summed the short way round from the first's.
    if (used == 0) first_centre_lon = centre_lon;
    // Centres at 179.9 and -179.9 are summed as 179.9 and 180.1, giving a mean of 180 instead of
    // 0.
    sum_lon += first_centre_lon + wrap_longitude_beyond_180(centre_lon - first_centre_lon);
    ++used;
  }
  if (used == 0) return std::nullopt;
  LayoutOffset offset;
  // The offset is layout minus laps, so adding it to a fix moves the fix onto the layout.
  offset.delta_lat = layout.centre_latitude - sum_lat / static_cast<double>(used);
  offset.delta_lon =
      wrap_longitude_beyond_180(layout.centre_longitude - sum_lon / static_cast<double>(used));
  offset.distance_m = std::hypot(offset.delta_lat * layout.projection.metres_per_degree_latitude,
                                 offset.delta_lon * layout.projection.metres_per_degree_longitude);
  offset.laps_used = used;
  offset.laps_considered = laps.size();
  return offset;
}

std::optional<LayoutOffset> layout_offset_for_windows(
    std::span<const std::pair<double, double>> windows, std::span<const TimedPosition> fixes,
    const ProjectedPath& layout) {
  std::vector<std::vector<TimedPosition>> laps;
  laps.reserve(windows.size());
  for (const auto& [start, end] : windows) {
    std::vector<TimedPosition> lap;
    for (const TimedPosition& f : fixes) {
      // Both ends are inclusive, so a fix exactly on a boundary shared by two windows belongs to
      // both laps.
      if (start <= f.time_ms && f.time_ms <= end) lap.push_back(f);
    }
    // An empty lap is added too, which keeps laps_considered equal to the number of windows.
    laps.push_back(std::move(lap));
  }
  return estimate_layout_offset(laps, layout);
}

// Takes (lon, lat) and returns (lat, lon), with the reference longitude placed at 90: for
// reference 8, a longitude of 8.5 becomes 90.5. The laps given to layout_fit must be re-expressed
// by the same formula, or the two would not line up.
std::vector<std::pair<double, double>> layout_points_relative(
    std::span<const std::pair<double, double>> lonlat, double reference_longitude) {
  std::vector<std::pair<double, double>> out;
  out.reserve(lonlat.size());
  for (const auto& [lon, lat] : lonlat) {
    if (!std::isfinite(lon) || !std::isfinite(lat)) continue;
    double r = std::fmod(lon - reference_longitude + 270.0, 360.0);
    if (r < 0.0) r += 360.0;
    out.emplace_back(lat, r - 180.0);
  }
  return out;
}

namespace {

// The distance of a fix, shifted, to the path's nearest segment; none when
// no segment gives a finite distance (a path of fewer than 2 points, a fix
// or a path with non-finite coordinates).
std::optional<double> shifted_fix_distance(const ProjectedPath& path, const PathSegmentIndex& index,
                                           const TimedPosition& fix, double shift_lat,
                                           double shift_lon) {
  const PlanePoint p = path.projection.project(fix.latitude + shift_lat, fix.longitude + shift_lon);
  const double d = index.nearest(p.x, p.y).distance_m;
  // The largest double is what a search returns when no segment gave a distance, so it must not
  // enter a mean.
  if (!std::isfinite(d) || d == std::numeric_limits<double>::max()) return std::nullopt;
  return d;
}

std::optional<double> mean_distance(const ProjectedPath& path, const PathSegmentIndex& index,
                                    std::span<const TimedPosition> fixes, double shift_lat,
                                    double shift_lon) {
  const std::size_t n = fixes.size();
  // Integer division sets the stride: 1000 fixes give 5 and so 200 samples, while 399 give 1 and
  // are all measured.
  const std::size_t k = std::max<std::size_t>(n / kDistanceSamples, 1);
  // This check visits the same fixes with the same stride as the loop below, so count is at least
  // 1 at the division.
  if (!first_point_on_reference_path(fixes, k, shift_lat, shift_lon, path, index))
    return std::nullopt;
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; i += k) {
    const auto d = shifted_fix_distance(path, index, fixes[i], shift_lat, shift_lon);
    if (!d) continue;
    sum += *d;
    ++count;
  }
  return sum / static_cast<double>(count);
}

}  // namespace

bool first_point_on_reference_path(std::span<const TimedPosition> fixes, std::size_t stride,
                                   double shift_lat, double shift_lon, const ProjectedPath& path,
                                   const PathSegmentIndex& index) {
  // A stride of 0 would never advance, so it is raised to 1.
  const std::size_t k = std::max<std::size_t>(stride, 1);
  for (std::size_t i = 0; i < fixes.size(); i += k) {
    if (shifted_fix_distance(path, index, fixes[i], shift_lat, shift_lon)) return true;
  }
  return false;
}

// Without a usable path only the id is filled in. Otherwise the mean distance belongs to the state
// reported: shifted when an offset is kept, unshifted when not.
LayoutFit layout_fit(const LayoutCandidate& candidate,
                     std::span<const std::vector<TimedPosition>> laps,
                     std::optional<std::span<const TimedPosition>> fixes,
                     double reference_longitude) {
  LayoutFit fit;
  fit.id = candidate.id;
  std::vector<std::pair<double, double>> lonlat;
  lonlat.reserve(candidate.coordinates.size());
  for (const auto& [lat, lon] : candidate.coordinates) lonlat.emplace_back(lon, lat);
  const auto path = project_latlon_points(layout_points_relative(lonlat, reference_longitude));
  if (!path) return fit;
  // Built once and shared by the offset estimate and both mean distances.
  const PathSegmentIndex index(path->points);
  std::optional<LayoutOffset> offset = estimate_layout_offset(laps, *path, index);
  // Writing the range test as a negation also drops a distance that is not a number, since it
  // fails both comparisons.
  if (offset && !(offset->distance_m >= kMinOffsetM && offset->distance_m <= kMaxOffsetM))
    offset.reset();
  std::optional<double> unshifted;
  if (fixes) unshifted = mean_distance(*path, index, *fixes, 0.0, 0.0);
  if (!offset) {
    fit.mean_distance_m = unshifted;
    return fit;
  }
  // With no fixes to measure, a plausible offset is kept without a mean distance.
  if (!fixes) {
    fit.offset = offset;
    return fit;
  }
  const std::optional<double> shifted =
      mean_distance(*path, index, *fixes, offset->delta_lat, offset->delta_lon);
  // An offset that leaves the mean equal or larger is dropped. This happens when the reference
  // fixes already lie on the line while the other laps pull the offset away.
  if (unshifted && shifted && *shifted >= *unshifted) {
    fit.mean_distance_m = unshifted;
  } else {
    fit.offset = offset;
    fit.mean_distance_m = shifted;
  }
  return fit;
}

}  // namespace telemetry
