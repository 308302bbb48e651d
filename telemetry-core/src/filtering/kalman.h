// Kalman smoothing of a GPS track: a constant-velocity filter over latitude,
// longitude and their rates, driven by lateral and longitudinal G turned into
// north/east accelerations along a heading (from heading samples, integrated
// yaw rate blended with the GPS course, or the GPS course alone) and
// corrected by each GPS fix. Steps of 1 s or more, repeated or backward
// times, and fixes more than 50 m from the filtered position restart or skip
// the filter and pass the fix through unchanged. Same length and times out.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "telemetry/records/capture.h"

namespace telemetry {

struct TrackSample {
  double lat = 0.0;  // degrees
  double lon = 0.0;  // degrees
  std::int64_t timestamp_ms = 0;
  friend bool operator==(const TrackSample&, const TrackSample&) = default;
};

using Matrix4 = std::array<double, 16>;  // row-major

// The filter record. State order: latitude, longitude (degrees), latitude
// rate, longitude rate (degrees per second).
struct TrackKalman {
  Matrix4 covariance{};
  std::array<double, 4> state{};
  std::array<double, 4> measurement_noise{0.0001, 0.0, 0.0, 0.0001};  // 2×2, degrees²
  double position_process_noise = 0.0001;                             // per second of prediction
  double velocity_process_noise = 1.0;                                // per second of prediction
  double metres_per_degree_lat = 111111.0;
  double metres_per_degree_lon = 111111.0;  // 111111 × cos(first latitude)
};

// The smoothed track. Fewer than three fixes, or no lateral or longitudinal
// G samples: a copy. Yaw rate in degrees per second, heading in degrees;
// either may be empty.
std::vector<TrackSample> kalman_smooth_track(std::span<const TrackSample> track,
                                             std::span<const TimedSample> lat_g,
                                             std::span<const TimedSample> long_g,
                                             std::span<const TimedSample> yaw_rate = {},
                                             std::span<const TimedSample> heading = {});

// Constant-velocity prediction over dt seconds with the accelerations of the
// G values along `heading_deg`; does nothing unless 0.001 < dt < 1.
void kalman_predict(TrackKalman& filter, double lat_g, double long_g, double heading_deg,
                    double dt);

// Position measurement update.
void kalman_update(TrackKalman& filter, double lat, double lon);

// a × b.
Matrix4 kalman_step(const Matrix4& a, const Matrix4& b);

}  // namespace telemetry
