/*
 * Measures ground distance along timed position fixes, and projects latitude/longitude paths into
 * a flat metre frame for nearest-segment and position lookups. A time window is cut with
 * interpolated ends, then its steps are summed, taking for each the chord, the integral of
 * measured speed, or a speed estimated around a gap. Whether the series is dense is settled before
 * summing and picks between two candidate values per step. The path side finds the centre of the
 * points' box, projects about it and stores running planar lengths that later lookups search. Time
 * lookups are binary searches, so fixes must be in time order.
 */
#include "telemetry/gps/lap_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "gps/fix_rules.h"
#include "telemetry/records/capture.h"
#include "util/large_pages.h"

namespace telemetry {

namespace {

constexpr double kDenseStepMs = 500.0;
constexpr double kLongStepMs = 1000.0;
// The speed integral stands in for the chord when it reaches this share of it, so slightly low
// speeds are still accepted but clearly low ones are not.
constexpr double kSpeedShareOfChord = 0.8;
constexpr double kEstimateSpanMs = 1000.0;
constexpr double kMaxEstimatedSpeed = 120.0;
constexpr double kGapMinMs = 1500.0;
constexpr double kGapMaxMs = 60000.0;
// In metres per second. Below this a gap keeps its chord, as with 4 m/s on both sides of it.
constexpr double kBridgeMinSpeed = 5.0;

// The metres per degree of latitude, and the radius in metres of the
// parallel, at one latitude: both series from a single cosine (cos 2φ, cos 3φ
// and cos 4φ written in cos φ).
struct GroundScale {
  double north = 0.0;        // metres per degree of latitude
  double root_radius = 0.0;  // square root of the distance from the polar axis
};

GroundScale ground_scale(double lat_deg) {
  const double c = std::cos(lat_deg * kRadiansPerDegree);
  const double c2 = 2.0 * c * c - 1.0;
  const double north = 111132.954 - 559.822 * c2 + 1.175 * (2.0 * c2 * c2 - 1.0);
  // The root of the radius is stored, not the radius, so that multiplying two fixes' roots gives
  // the root of r1 r2 directly.
  const double east = 111412.84 * c - 93.5 * (4.0 * c * c - 3.0) * c;
  // A latitude beyond a pole mirrors back instead of turning the radius
  // negative.
  return {north, std::sqrt(std::fabs(east) * kDegreesPerRadian)};
}

// The straight-line length of one step where it lies: the chord between two
// points on the surface the two series describe. Along the meridian the
// step takes the mean of its ends' metres per degree; across the meridians,
// two parallels of radii r1 and r2 that lie Δλ apart add 4 r1 r2 sin²(Δλ/2).
// No flat frame is involved, so no step is cut by a frame's seam 180° from
// its origin, and a step next to a pole (or across it, Δλ near 180°) is as
// short as it is on the ground.
double ground_step(double lat1, double lon1, const GroundScale& s1, double lat2, double lon2,
                   const GroundScale& s2) {
  const double along = (lat2 - lat1) * (s1.north + s2.north) / 2.0;
  // Squared, this is the 4 r1 r2 sin²(Δλ/2) term. The absolute sine also absorbs a 360° jump in
  // longitude: differences of 359.8° and -0.2° give the same length, so no wrapping is needed
  // here.
  const double across = 2.0 * s1.root_radius * s2.root_radius *
                        std::fabs(std::sin((lon2 - lon1) * kRadiansPerDegree / 2.0));
  const double squares = along * along + across * across;
  // hypot only where the squares overflow (latitudes far out of range).
  return std::isfinite(squares) ? std::sqrt(squares) : std::hypot(along, across);
}

double ground_step(double lat1, double lon1, double lat2, double lon2) {
  return ground_step(lat1, lon1, ground_scale(lat1), lat2, lon2, ground_scale(lat2));
}

double step_length(const TimedPosition& a, const TimedPosition& b) {
  return ground_step(a.latitude, a.longitude, b.latitude, b.longitude);
}

}  // namespace

double metres_per_degree_latitude(double lat_deg) {
  const double phi = lat_deg * kRadiansPerDegree;
  return 111132.954 - 559.822 * std::cos(2.0 * phi) + 1.175 * std::cos(4.0 * phi);
}

double metres_per_degree_longitude(double lat_deg) {
  const double phi = lat_deg * kRadiansPerDegree;
  return 111412.84 * std::cos(phi) - 93.5 * std::cos(3.0 * phi);
}

// Both scales are fixed at the origin's latitude, so the frame suits points near it and loses
// accuracy with distance north or south.
LocalProjection LocalProjection::at(double latitude, double longitude) {
  return {latitude, longitude, telemetry::metres_per_degree_latitude(latitude),
          telemetry::metres_per_degree_longitude(latitude)};
}

double bearing_of(double east, double north) {
  // East goes first, which measures the angle clockwise from north. West, (-1, 0), comes out as
  // -90 and is lifted to 270; a zero vector gives 0.
  double b = std::fmod(std::atan2(east, north) * kDegreesPerRadian, 360.0);
  if (b < 0.0) b += 360.0;
  return b;
}

// Needs times in ascending order. Gives nothing outside the series, so positions are not
// extrapolated; a NaN t ends up in the b == 0 branch and gives nothing too.
std::optional<TimedPosition> interpolate_fix_at(std::span<const TimedPosition> points, double t) {
  // b = number of points strictly earlier than t (NaN compares false).
  const std::size_t b = static_cast<std::size_t>(
      std::partition_point(points.begin(), points.end(),
                           [t](const TimedPosition& p) { return p.time_ms < t; }) -
      points.begin());
  // Covers an empty series as well as a t after the last fix, and must come before points[0] is
  // read below.
  if (b == points.size()) return std::nullopt;
  if (b == 0) {
    if (points[0].time_ms == t) return points[0];
    return std::nullopt;
  }
  const TimedPosition& p0 = points[b - 1];
  const TimedPosition& p1 = points[b];
  const double span = p1.time_ms - p0.time_ms;
  // For fixes at 1000 and 2000 ms, t = 1500 gives f = 0.5. A t equal to p1's time gives f = 1, and
  // where fixes share that time p1 is the first of them. A NaN time in p1 makes the span NaN and f
  // 0.
  const double f = span > 0.0 ? (t - p0.time_ms) / span : 0.0;
  TimedPosition out;
  out.latitude = p0.latitude + (p1.latitude - p0.latitude) * f;
  // The short way round: between 179.9° and -179.9° lies 180°, not 0°.
  out.longitude = wrap_longitude_beyond_180(
      p0.longitude + wrap_longitude_beyond_180(p1.longitude - p0.longitude) * f);
  out.time_ms = t;
  // Speed needs both neighbours, even when t falls exactly on p1. A negative blend is dropped: -4
  // and 2 at f = 0.1 give -3.4, hence no speed.
  if (p0.speed && p1.speed) {
    const double s = *p0.speed + (*p1.speed - *p0.speed) * f;
    if (std::isfinite(s) && !(s < 0.0)) out.speed = s;
  }
  return out;
}

std::vector<TimedPosition> fix_window(std::span<const TimedPosition> points, double t0, double t1) {
  std::vector<TimedPosition> out;
  fix_window_into(points, t0, t1, out);
  return out;
}

void fix_window_into(std::span<const TimedPosition> points, double t0, double t1,
                     std::vector<TimedPosition>& out) {
  // Clearing first keeps the buffer reusable across calls, but means points must not be a view of
  // out.
  out.clear();
  if (auto a = interpolate_fix_at(points, t0)) out.push_back(*a);
  // Fixes exactly at t0 or t1 are excluded from the middle, because the interpolated ends already
  // stand for them. A window end outside the series adds no point.
  const auto first = std::partition_point(
      points.begin(), points.end(), [t0](const TimedPosition& p) { return !(p.time_ms > t0); });
  const auto last = std::partition_point(points.begin(), points.end(),
                                         [t1](const TimedPosition& p) { return p.time_ms < t1; });
  // With t0 == t1 on a fix, first lies past that fix and last before it, so the range would be
  // reversed without this test.
  if (first < last) out.insert(out.end(), first, last);
  if (auto b = interpolate_fix_at(points, t1)) out.push_back(*b);
}

double distance_between_times(std::span<const TimedPosition> points, double t0, double t1) {
  // The dense mode is decided on the window's own steps, cut ends included, so a window can be
  // summed differently from the same stretch within the whole series. Where the window reaches
  // past the series, the covered part is measured.
  const std::vector<TimedPosition> w = fix_window(points, t0, t1);
  if (w.empty()) return 0.0;
  return cumulative_length(w);
}

double distance_between_times(std::span<const GPSPoint> points, double t0, double t1) {
  std::vector<TimedPosition> fixes;
  fixes.reserve(points.size());
  for (const GPSPoint& p : points) {
    // A rejected fix leaves one longer step between its neighbours, which may then be treated as a
    // gap.
    if (is_usable_gps_fix(p)) fixes.push_back(timed_point_from_fix(p));
  }
  return distance_between_times(std::span<const TimedPosition>(fixes), t0, t1);
}

bool cumulative_dense_mode(std::span<const TimedPosition> points) {
  if (points.size() < 2) return false;
  std::size_t short_steps = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (points[i].time_ms - points[i - 1].time_ms < kDenseStepMs) ++short_steps;
  }
  // Strictly more than half: of 4 steps, 3 must be short, since 4 / 2 = 2 is not enough; of 5
  // steps, also 3.
  return short_steps > (points.size() - 1) / 2;
}

namespace {

// Step i's values, `g` its length on the ground.
CumulativeStep step_values(std::span<const TimedPosition> points, std::size_t i, double g) {
  const TimedPosition& a = points[i - 1];
  const TimedPosition& b = points[i];
  const double dt = b.time_ms - a.time_ms;
  CumulativeStep step;
  step.short_step = dt < kDenseStepMs;
  if (a.speed && b.speed && dt > 0.0) {
    const double v = (*a.speed + *b.speed) / 2.0 * dt / 1000.0;
    // A dense series keeps the chord for steps up to one second. Over that, the longer value wins:
    // 10 m/s for 2 s against a 5 m chord gives 20 m.
    const double dense_value = dt > kLongStepMs ? std::fmax(v, g) : g;
    step.dense = dense_value;
    // At 10 m/s for 1 s the integral is 10 m: a 9 m chord needs 7.2, so 10 is taken, while a 40 m
    // chord needs 32, so the chord stands. A negative integral fails this test as well.
    step.normal = v >= kSpeedShareOfChord * g ? v : dense_value;
  } else {
    const GapBridge bridge = gap_bridged_by_speed(points, i);
    // The bridge can lengthen a step but not shorten it below its chord.
    const double value = bridge.bridged ? std::fmax(g, dt * bridge.speed_mps / 1000.0) : g;
    step.dense = value;
    step.normal = value;
  }
  return step;
}

}  // namespace

// Requires 1 <= i < points.size(), as the fix before i is read unchecked.
CumulativeStep cumulative_step_values(std::span<const TimedPosition> points, std::size_t i) {
  return step_values(points, i, step_length(points[i - 1], points[i]));
}

namespace {

// The running sums of the steps' values, each handed to `put` in order.
template <class Put>
void cumulative_walk(std::span<const TimedPosition> points, Put&& put) {
  double sum = 0.0;
  // The leading zero belongs to the first fix, giving one sum per fix. It is put even for an empty
  // series, so callers test for that beforehand.
  put(sum);
  const bool dense = cumulative_dense_mode(points);
  // Each fix's scale is taken once, for both steps it ends.
  GroundScale before = points.empty() ? GroundScale{} : ground_scale(points[0].latitude);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const TimedPosition& a = points[i - 1];
    const TimedPosition& b = points[i];
    const GroundScale here = ground_scale(b.latitude);
    const double g = ground_step(a.latitude, a.longitude, before, b.latitude, b.longitude, here);
    before = here;
    const CumulativeStep step = step_values(points, i, g);
    sum = sum + (dense ? step.dense : step.normal);
    put(sum);
  }
}

}  // namespace

std::vector<double> cumulative_distances(std::span<const TimedPosition> points) {
  std::vector<double> out;
  if (points.empty()) return out;
  reserve_prefaulted(out, points.size());
  cumulative_walk(points, [&](double d) { out.push_back(d); });
  return out;
}

double cumulative_length(std::span<const TimedPosition> points) {
  double last = 0.0;
  if (!points.empty()) cumulative_walk(points, [&](double d) { last = d; });
  return last;
}

// Takes the median chord speed over about a second of steps leading away from fix k. Needs a full
// second of fixes in that direction, unless an unusable step ends the walk earlier.
std::optional<double> estimate_speed_near(std::span<const TimedPosition> points, std::size_t k,
                                          WalkDirection direction) {
  if (k >= points.size()) return std::nullopt;
  std::vector<double> samples;
  double elapsed = 0.0;
  std::size_t current = k;
  while (true) {
    std::size_t next;
    if (direction == WalkDirection::Forward) {
      // Running out of series gives no estimate, even with samples in hand: 600 ms of fixes is too
      // little. Since the elapsed time is tested at the end of the loop, reaching exactly 1000 ms
      // on the last fix still succeeds.
      if (current + 1 >= points.size()) return std::nullopt;
      next = current + 1;
    } else {
      if (current == 0) return std::nullopt;
      next = current - 1;
    }
    const TimedPosition& earlier = points[std::min(current, next)];
    const TimedPosition& later = points[std::max(current, next)];
    const double dt = later.time_ms - earlier.time_ms;
    // A repeated or backward time would divide by zero or turn the speed negative, and a long step
    // says little about speed near k. Samples gathered before it are kept.
    if (dt <= 0.0 || dt > kEstimateSpanMs) break;
    samples.push_back(step_length(earlier, later) / (dt / 1000.0));
    elapsed += dt;
    current = next;
    if (elapsed >= kEstimateSpanMs) break;
  }
  if (samples.empty()) return std::nullopt;
  std::sort(samples.begin(), samples.end(), total_order_less);
  // With an even count this is the upper of the two middle samples, e.g. the sixth smallest of 10.
  // A NaN median fails the comparison below and gives no estimate.
  const double m = samples[samples.size() / 2];
  if (m <= kMaxEstimatedSpeed) return m;
  return std::nullopt;
}

GapBridge gap_bridged_by_speed(std::span<const TimedPosition> points, std::size_t i) {
  if (i == 0 || i >= points.size()) return {};
  const double dt = points[i].time_ms - points[i - 1].time_ms;
  // Written as a negation so that a NaN step is rejected too. Exactly 1500 ms is no gap, exactly
  // 60000 ms still is one.
  if (!(dt > kGapMinMs && dt <= kGapMaxMs)) return {};
  std::optional<double> before;
  if (points[i - 1].speed) {
    if (points[i].speed) return {};  // the speed integral covers this step
    before = points[i - 1].speed;
  } else {
    // The walk goes backward from the fix before the gap, and the one below forward from the fix
    // after it, so neither estimate includes the gap itself.
    before = estimate_speed_near(points, i - 1, WalkDirection::Backward);
  }
  std::optional<double> after = points[i].speed;
  if (!after) after = estimate_speed_near(points, i, WalkDirection::Forward);
  if (!before || !after) return {};
  // The slower side is used, to keep the bridge cautious: 20 and 25 m/s over 10 s give 200 m,
  // which replaces a 150 m chord.
  const double m = std::fmin(*before, *after);
  if (m >= kBridgeMinSpeed) return {true, m};
  return {};
}

bool series_has_gap(std::span<const TimedPosition> points) {
  if (points.size() < 2) return false;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const TimedPosition& a = points[i - 1];
    const TimedPosition& b = points[i];
    if (b.time_ms - a.time_ms > kGapMinMs && step_length(a, b) > 50.0) return true;
    // Catches gaps with a short chord, such as a 40 m one with 20 m/s before it and 25 after.
    if (gap_bridged_by_speed(points, i).bridged) return true;
  }
  return false;
}

void PositionBox::add(double latitude, double given_longitude) {
  if (!std::isnan(latitude)) {
    min_lat_ = std::min(min_lat_, latitude);
    max_lat_ = std::max(max_lat_, latitude);
  }
  if (std::isnan(given_longitude)) return;
  if (!first_lon_) first_lon_ = given_longitude;
  // Longitudes are kept within 180° of the first one, so the box may run past ±180: after 179.9, a
  // given -179.9 is stored as 180.1. Otherwise the box would span nearly the whole globe.
  const double longitude =
      std::fabs(given_longitude - *first_lon_) <= 180.0
          ? given_longitude
          : *first_lon_ + wrap_longitude_beyond_180(given_longitude - *first_lon_);
  min_lon_ = std::min(min_lon_, longitude);
  max_lon_ = std::max(max_lon_, longitude);
}

double PositionBox::centre_longitude() const {
  // The bounds may lie past ±180, so their mean is brought back into the usual range.
  return wrap_longitude_beyond_180((min_lon_ + max_lon_) / 2.0);
}

std::optional<ProjectedPath> project_latlon_points(
    std::span<const std::pair<double, double>> latlon) {
  if (latlon.size() < 2) return std::nullopt;
  PositionBox box;
  // The frame needs the centre of all points, hence one pass for the box and a second to project.
  for (const auto& [lat, lon] : latlon) box.add(lat, lon);
  const double centre_lat = box.centre_latitude();
  const double centre_lon = box.centre_longitude();
  ProjectedPath path;
  path.projection = LocalProjection::at(centre_lat, centre_lon);
  path.centre_latitude = centre_lat;
  path.centre_longitude = centre_lon;
  path.points.reserve(latlon.size());
  path.cumulative.reserve(latlon.size());
  for (const auto& [lat, lon] : latlon) {
    const PlanePoint p = path.projection.project(lat, lon);
    // Must run before the push below, while points.back() is still the previous point.
    path.cumulative.push_back(path.points.empty() ? 0.0
                                                  : path.cumulative.back() +
                                                        planar_distance(path.points.back(), p));
    path.points.push_back(p);
  }
  // Rejects paths whose points coincide, and NaN lengths, which fail the comparison as well.
  if (!(path.cumulative.back() > 0.0)) return std::nullopt;
  return path;
}

// Searches segments first up to but not including end, where segment j joins points j and j + 1.
// If none has length, the distance stays at the largest double with bearing and index 0.
SegmentMatch nearest_segment_in(std::span<const PlanePoint> points, double px, double py,
                                std::size_t first, std::size_t end) {
  SegmentMatch best{std::numeric_limits<double>::max(), 0.0, 0};
  if (points.size() < 2) return best;
  // The size test above must come first, since size() - 1 would wrap round on an empty span.
  end = std::min(end, points.size() - 1);
  for (std::size_t j = first; j < end; ++j) {
    const double dx = points[j + 1].x - points[j].x;
    const double dy = points[j + 1].y - points[j].y;
    const double len2 = dx * dx + dy * dy;
    // Repeated points would divide by zero below and have no bearing.
    if (len2 == 0.0) continue;
    // Clamping keeps the foot of the perpendicular on the segment. For (0, 0) to (10, 0) and the
    // point (5, 3), u = 50 / 100 = 0.5 and the distance is 3.
    const double u =
        std::clamp(((px - points[j].x) * dx + (py - points[j].y) * dy) / len2, 0.0, 1.0);
    const double d = std::hypot(px - (points[j].x + u * dx), py - (points[j].y + u * dy));
    // The strict comparison lets the earliest segment win a tie.
    if (d < best.distance_m) best = {d, bearing_of(dx, dy), j};
  }
  return best;
}

SegmentMatch nearest_segment(std::span<const PlanePoint> points, double px, double py,
                             std::size_t count) {
  return nearest_segment_in(points, px, py, 0, count);
}

double distance_to_path(const ProjectedPath& path, double latitude, double longitude) {
  const PlanePoint p = path.projection.project(latitude, longitude);
  return nearest_segment(path.points, p.x, p.y, path.points.size() - 1).distance_m;
}

PathPosition position_at_distance(const ProjectedPath& path, double distance_m) {
  const std::size_t n = path.points.size();
  if (n == 0) return {};
  if (n == 1) {
    const auto [lat, lon] = path.projection.unproject(path.points[0]);
    return {lat, lon, 0.0};
  }
  const double total = path.total_length();
  // NaN is handled apart because clamp would pass it through; it is treated as the start of the
  // path.
  double d = std::isnan(distance_m) ? 0.0 : std::clamp(distance_m, 0.0, total);
  // Last cumulative value not greater than d.
  std::size_t j =
      static_cast<std::size_t>(std::partition_point(path.cumulative.begin(), path.cumulative.end(),
                                                    [d](double c) { return c <= d; }) -
                               path.cumulative.begin());
  j = j == 0 ? 0 : j - 1;
  // At the full length j would be the last point, which starts no segment. For sums 0, 100, 200
  // and d = 200, j drops from 2 to 1 and f becomes 1.
  j = std::min(j, n - 2);
  const double span = path.cumulative[j + 1] - path.cumulative[j];
  const double f = span > 0.0 ? (d - path.cumulative[j]) / span : 0.0;
  const PlanePoint a = path.points[j];
  const PlanePoint b = path.points[j + 1];
  const auto [lat, lon] = path.projection.unproject({a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)});
  return {lat, lon, bearing_of(b.x - a.x, b.y - a.y)};
}

// Pairs are longitude first here, the reverse of project_latlon_points.
double closed_path_length(std::span<const std::pair<double, double>> lonlat) {
  if (lonlat.size() < 2) return 0.0;
  double total = 0.0;
  for (std::size_t i = 0; i < lonlat.size(); ++i) {
    const auto& a = lonlat[i];
    // The modulo joins the last point to the first. Two points therefore count there and back, and
    // a ring that repeats its first point at the end gains only a zero step.
    const auto& b = lonlat[(i + 1) % lonlat.size()];
    total += ground_step(a.second, a.first, b.second, b.first);
  }
  return total;
}

std::vector<TimedPosition> valid_timed_points(std::span<const TimedPosition> points) {
  std::vector<TimedPosition> out;
  out.reserve(points.size());
  for (const TimedPosition& p : points) {
    // Drops unusable fixes but keeps the order given; it does not sort by time.
    if (is_usable_position(p.latitude, p.longitude) && std::isfinite(p.time_ms)) {
      out.push_back(p);
    }
  }
  return out;
}

// Each coordinate gets its own median, so the result need not be one of the inputs: (1, 10), (2,
// 30), (3, 20) give (2, 20). One non-finite value rejects the whole set.
std::optional<std::pair<double, double>> median_point(
    std::span<const std::pair<double, double>> pairs) {
  if (pairs.size() < 2) return std::nullopt;
  std::vector<double> a, b;
  a.reserve(pairs.size());
  b.reserve(pairs.size());
  for (const auto& [x, y] : pairs) {
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    a.push_back(x);
    b.push_back(y);
  }
  return std::pair{median_in_place(a), median_in_place(b)};
}

}  // namespace telemetry
