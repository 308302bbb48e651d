// Kinematics of a position track: one row per track point with ground speed,
// lateral and longitudinal acceleration and heading. With inertial samples the
// track is smoothed by the Kalman filter and the accelerations come from the
// inertial samples; without them everything is derived from the positions,
// with neighbour-window headings and median and mean filters against GPS
// noise. Uses 9.81 m/s^2 per g. Never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "telemetry/records/capture.h"

namespace telemetry {

struct KinematicPoint {
  double lat = 0.0;
  double lon = 0.0;
  std::int64_t t_ms = 0;
};

struct ImuSeries {
  std::vector<TimedSample> lat_g;                    // g
  std::vector<TimedSample> lon_g;                    // g
  std::optional<std::vector<TimedSample>> yaw_rate;  // degrees per second
};

struct KinematicsSample {
  double speed_kmh = 0.0;
  double lat_g = 0.0;
  double lon_g = 0.0;
  double heading_deg = 0.0;
  friend bool operator==(const KinematicsSample&, const KinematicsSample&) = default;
};

std::vector<KinematicsSample> derive_kinematics(std::span<const KinematicPoint> points,
                                                const ImuSeries* imu);
std::vector<KinematicsSample> gps_kinematics(std::span<const KinematicPoint> points);

// Each point gets the value of the sample nearest in time, or 0 when that
// sample is 100 ms or more away.
std::vector<double> nearest_samples_at_points(std::span<const TimedSample> samples,
                                              std::span<const KinematicPoint> points);
// Savitzky-Golay smoothing with normalised coefficients around the first
// value; a copy when the coefficients sum to ~0 or the window is too long.
std::vector<double> smooth_with_savgol(std::span<const double> series,
                                       std::span<const double> coefficients, std::size_t window);

double initial_bearing_deg(const KinematicPoint& a, const KinematicPoint& b);
std::optional<double> median_of_finite(std::span<const double> values);

}  // namespace telemetry
