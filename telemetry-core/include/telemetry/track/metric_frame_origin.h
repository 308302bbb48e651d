// The origin of a local metric frame and the longitude rules that every
// frame of the geometry modules shares: longitudes normalised into
// [-180, 180), the origin at the mean position of a set of points (their
// longitudes unwrapped around the first one, so points that straddle the
// antimeridian average near ±180° and not near 0°), and the plain
// projection into and out of the frame.
#pragma once

#include <cmath>
#include <utility>

#include "telemetry/gps/lap_geometry.h"

namespace telemetry {

// ((a + 180) fmod 360, plus 360 when negative) − 180: into [−180, 180).
inline double wrap_longitude_degrees(double a) {
  double r = std::fmod(a + 180.0, 360.0);
  if (r < 0.0) r += 360.0;
  return r - 180.0;
}

struct FrameOrigin {
  double origin_latitude = 0.0;
  double origin_longitude = 0.0;  // [-180, 180)
  double metres_per_degree_latitude = 0.0;
  double metres_per_degree_longitude = 0.0;
  friend bool operator==(const FrameOrigin&, const FrameOrigin&) = default;
};

// The frame whose origin is the given position (its longitude normalised),
// with the scales of that latitude.
inline FrameOrigin local_metric_frame_at(double latitude, double longitude) {
  FrameOrigin f;
  f.origin_latitude = latitude;
  f.origin_longitude = wrap_longitude_degrees(longitude);
  f.metres_per_degree_latitude = metres_per_degree_latitude(latitude);
  f.metres_per_degree_longitude = metres_per_degree_longitude(latitude);
  return f;
}

// Sums the positions whose mean becomes a frame's origin; every longitude
// is unwrapped around the first one added.
class FrameCentre {
 public:
  void add(double latitude, double longitude) {
    if (count_ == 0.0) first_longitude_ = longitude;
    latitude_sum_ += latitude;
    longitude_sum_ += first_longitude_ + wrap_longitude_degrees(longitude - first_longitude_);
    count_ += 1.0;
  }
  // The frame at the mean position; callers add at least one point.
  FrameOrigin origin() const {
    return local_metric_frame_at(latitude_sum_ / count_, longitude_sum_ / count_);
  }

 private:
  double first_longitude_ = 0.0;
  double latitude_sum_ = 0.0;
  double longitude_sum_ = 0.0;
  double count_ = 0.0;
};

// x = wrap(λ − λ0) · metres per degree of longitude, y = (φ − φ0) · metres
// per degree of latitude.
inline PlanePoint project_to_frame(const FrameOrigin& f, double latitude, double longitude) {
  return {wrap_longitude_degrees(longitude - f.origin_longitude) * f.metres_per_degree_longitude,
          (latitude - f.origin_latitude) * f.metres_per_degree_latitude};
}

// (longitude, latitude) of a frame point; the longitude lands in [−180, 180).
inline std::pair<double, double> unproject_from_frame(const FrameOrigin& f, PlanePoint p) {
  return {wrap_longitude_degrees(p.x / f.metres_per_degree_longitude + f.origin_longitude),
          p.y / f.metres_per_degree_latitude + f.origin_latitude};
}

}  // namespace telemetry
