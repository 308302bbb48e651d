// Lap geometry: GPS fixes reduced to timed positions, a local flat projection
// in metres, interpolation at any time, time windows of a fix series, and the
// distance driven between two times (sampling gaps bridged by speed where the
// vehicle was plainly moving). Also projected paths with cumulative lengths,
// nearest-segment search and positions along a path.
//
// Everything here is a pure function of its arguments. Searches by time assume
// non-decreasing `time_ms` and never sort or check it. Lap streams, lap
// assembly and the XRK reader rely on `distance_between_times`, `fix_window`
// and `cumulative_distances` giving exactly the results documented here.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/math/statistics.h"  // median_in_place, which the medians below use

namespace telemetry {

struct GPSPoint;

// One fix as the lap geometry sees it.
struct TimedPosition {
  std::optional<double> speed;  // ground speed, m/s; absent when the fix carried none
  double latitude = 0.0;        // degrees
  double longitude = 0.0;       // degrees
  double time_ms = 0.0;         // capture time base
  friend bool operator==(const TimedPosition&, const TimedPosition&) = default;
};

// A point in a local metric frame: x metres east, y metres north.
struct PlanePoint {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const PlanePoint&, const PlanePoint&) = default;
};

// Straight-line distance between two frame points; hypot keeps it finite
// where the squares alone would overflow.
inline double planar_distance(PlanePoint a, PlanePoint b) {
  return std::hypot(b.x - a.x, b.y - a.y);
}

// A frame point moved by an offset (a registration or alignment shift).
inline PlanePoint shift_flat_point(PlanePoint p, PlanePoint offset) {
  return {p.x + offset.x, p.y + offset.y};
}

inline constexpr double kRadiansPerDegree = 0.017453292519943295;
inline constexpr double kDegreesPerRadian = 57.29577951308232;

// Metres per degree of latitude and of longitude at latitude `lat_deg`
// (ellipsoidal series).
double metres_per_degree_latitude(double lat_deg);
double metres_per_degree_longitude(double lat_deg);

// A difference of longitudes, or a longitude, beyond ±180° brought back
// into [-180, 180) (360° off per turn); one within ±180° is returned as it
// is, to the bit, and so is one that is not finite.
inline double wrap_longitude_beyond_180(double degrees) {
  if (!(degrees < -180.0 || degrees > 180.0) || std::isinf(degrees)) return degrees;
  double r = std::fmod(degrees + 180.0, 360.0);
  if (r < 0.0) r += 360.0;
  return r - 180.0;
}

// The local flat frame around an origin. A position's longitude is taken
// the short way round from the origin's, so a lap across ±180° stays whole;
// positions within 180° of the origin project exactly as the plain
// difference gives them.
struct LocalProjection {
  double origin_latitude = 0.0;
  double origin_longitude = 0.0;
  double metres_per_degree_latitude = 0.0;
  double metres_per_degree_longitude = 0.0;

  static LocalProjection at(double latitude, double longitude);
  PlanePoint project(double latitude, double longitude) const {
    return {wrap_longitude_beyond_180(longitude - origin_longitude) * metres_per_degree_longitude,
            (latitude - origin_latitude) * metres_per_degree_latitude};
  }
  // (latitude, longitude) of a point of the frame; the longitude brought
  // back within ±180°.
  std::pair<double, double> unproject(PlanePoint p) const {
    return {p.y / metres_per_degree_latitude + origin_latitude,
            wrap_longitude_beyond_180(p.x / metres_per_degree_longitude + origin_longitude)};
  }
  friend bool operator==(const LocalProjection&, const LocalProjection&) = default;
};

// A polyline in metres with its cumulative lengths (first 0). Every path made
// here has at least two points and a positive total length.
struct ProjectedPath {
  std::vector<PlanePoint> points;
  std::vector<double> cumulative;
  LocalProjection projection;
  double centre_latitude = 0.0;  // equal to the projection's origin
  double centre_longitude = 0.0;
  double total_length() const { return cumulative.empty() ? 0.0 : cumulative.back(); }
};

// Bearing of a direction given as (east, north): degrees in [0, 360), 0 north.
double bearing_of(double east, double north);

std::optional<TimedPosition> interpolate_fix_at(std::span<const TimedPosition> points, double t);

// The positions interpolated at t0 and t1 (when they exist) around every point
// strictly between them.
std::vector<TimedPosition> fix_window(std::span<const TimedPosition> points, double t0, double t1);
// The same into `out`, which keeps its room from one window to the next.
void fix_window_into(std::span<const TimedPosition> points, double t0, double t1,
                     std::vector<TimedPosition>& out);

// Path length in metres of the series cut to [t0, t1]; 0 over an empty window.
double distance_between_times(std::span<const TimedPosition> points, double t0, double t1);
// The same over a capture's fixes: only usable fixes count (finite position in
// range, not (0, 0), `fix` absent or not 0); speeds finite and >= 0 are used.
double distance_between_times(std::span<const GPSPoint> points, double t0, double t1);

// The distance driven to each point, 0 at the first. Each step is measured
// where it lies on the ground (the chord between its two fixes, with the
// metres per degree of their own latitudes), never in one flat frame for the
// whole series: a lap round or across a pole, or across ±180°, measures its
// length like any other.
std::vector<double> cumulative_distances(std::span<const TimedPosition> points);
// The last of those distances (0 for no points), summed in the same order.
double cumulative_length(std::span<const TimedPosition> points);

// The parts `cumulative_distances` is made of, for callers that keep running
// sums: whether more than half of the steps are shorter than 500 ms, and the
// value of step i (from point i-1 to i) in each of the two modes.
bool cumulative_dense_mode(std::span<const TimedPosition> points);
struct CumulativeStep {
  bool short_step = false;  // shorter than 500 ms
  double dense = 0.0;
  double normal = 0.0;
};
CumulativeStep cumulative_step_values(std::span<const TimedPosition> points, std::size_t i);

enum class WalkDirection { Forward, Backward };

// Speed at point k estimated from the straight-line steps next to it (up to
// one second of track); absent when the walk leaves the series, finds no step
// or the upper median exceeds 120 m/s.
std::optional<double> estimate_speed_near(std::span<const TimedPosition> points, std::size_t k,
                                          WalkDirection direction);

// Whether the step from point i-1 to i is a sampling gap (1.5 s to 60 s) over
// which the vehicle kept moving at 5 m/s or more; the speed is the smaller of
// the speeds at its two ends.
struct GapBridge {
  bool bridged = false;
  double speed_mps = 0.0;
};
GapBridge gap_bridged_by_speed(std::span<const TimedPosition> points, std::size_t i);

// Whether some step of the series is a gap: over 1500 ms and over 50 m, or
// bridged by speed. False below 2 points.
bool series_has_gap(std::span<const TimedPosition> points);

// The bounding box of a set of positions, coordinates that are not a number
// left out. Each longitude is taken the short way round from the first one
// added, so the box of a lap across ±180° spans the lap, not the globe;
// longitudes within 180° of the first are taken as they are.
class PositionBox {
 public:
  void add(double latitude, double longitude);
  // The box's centre; its longitude brought back within ±180°.
  double centre_latitude() const { return (min_lat_ + max_lat_) / 2.0; }
  double centre_longitude() const;

 private:
  double min_lat_ = std::numeric_limits<double>::infinity();
  double max_lat_ = -std::numeric_limits<double>::infinity();
  double min_lon_ = std::numeric_limits<double>::infinity();
  double max_lon_ = -std::numeric_limits<double>::infinity();
  std::optional<double> first_lon_;
};

// (latitude, longitude) pairs projected around the centre of their
// `PositionBox`; none for fewer than 2 pairs or a length that is not
// positive.
std::optional<ProjectedPath> project_latlon_points(
    std::span<const std::pair<double, double>> latlon);

struct SegmentMatch {
  double distance_m = 0.0;
  double bearing_deg = 0.0;
  std::size_t index = 0;
};
// Nearest of the first `count` segments (count is clamped to n - 1).
SegmentMatch nearest_segment(std::span<const PlanePoint> points, double px, double py,
                             std::size_t count);
// Nearest of the segments [first, end) (end is clamped to n - 1).
SegmentMatch nearest_segment_in(std::span<const PlanePoint> points, double px, double py,
                                std::size_t first, std::size_t end);

double distance_to_path(const ProjectedPath& path, double latitude, double longitude);

struct PathPosition {
  double latitude = 0.0;
  double longitude = 0.0;
  double bearing_deg = 0.0;
};
PathPosition position_at_distance(const ProjectedPath& path, double distance_m);

// Length of a closed ring of (longitude, latitude) pairs, closing segment
// included, each segment measured on the ground as a lap's steps are; 0 for
// fewer than two pairs.
double closed_path_length(std::span<const std::pair<double, double>> lonlat);

// Points with finite latitude, longitude and time that are not at (0, 0).
std::vector<TimedPosition> valid_timed_points(std::span<const TimedPosition> points);

// Component-wise median; none for fewer than 2 pairs or any non-finite value.
std::optional<std::pair<double, double>> median_point(
    std::span<const std::pair<double, double>> pairs);

}  // namespace telemetry
