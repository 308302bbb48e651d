// Velocity and G from GPS: longitudinal and lateral acceleration (g), yaw
// rate (deg/s) and a smoothed ground speed at every usable fix, from GPS
// speed and heading alone. Speed and heading become east and north velocity
// components, resampled onto a uniform grid per gap-free run, smoothed and
// differentiated with a Savitzky-Golay filter; the acceleration is split
// along and across the direction of travel.
//
// Work is bounded: a run's grid holds at most kMaxGridPointsPerFix points per
// fix (a run whose median interval would ask for more is resampled on a
// coarser grid), and a run whose filter window exceeds kMaxSavgolWindow
// points or whose degree exceeds kMaxSavgolOrder yields no rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace telemetry {

struct GpsMotionSample {
  std::int64_t t_ms = 0;
  double speed_mps = 0.0;
  double heading_deg = 0.0;  // clockwise from north
};

struct GEstimatorParams {
  double window_s = 0.7;  // nominal smoothing window
  unsigned order = 2;     // polynomial degree
};

struct GpsGSample {
  std::int64_t t_ms = 0;
  std::optional<double> yaw_rate_deg_s;  // present when speed >= 1 m/s; positive turning right
  double lat_g = 0.0;                    // positive towards the right of travel
  double lon_g = 0.0;                    // positive speeding up
  double speed_mps = 0.0;                // smoothed ground speed
  friend bool operator==(const GpsGSample&, const GpsGSample&) = default;
};

inline constexpr std::size_t kMaxGridPointsPerFix = 4;
inline constexpr std::size_t kMaxSavgolWindow = 1001;
inline constexpr unsigned kMaxSavgolOrder = 10;

// Rows in ascending time, one per kept fix of every run long enough for the
// filter window. Never fails; fewer than two usable samples give no rows.
std::vector<GpsGSample> derive_g_from_gps(std::span<const GpsMotionSample> samples,
                                          GEstimatorParams params);
std::vector<GpsGSample> derive_g_from_gps_default(std::span<const GpsMotionSample> samples);

// The same rows handed to `rows` in blocks of consecutive rows, in order,
// instead of gathered, from samples the call may reorder and filter in place
// (a reader's whole recording needs no second copy of its samples nor a list
// of its rows, and the consumer loops over a block rather than being called
// once per row).
void each_g_from_gps(std::vector<GpsMotionSample> samples, GEstimatorParams params,
                     const std::function<void(std::span<const GpsGSample>)>& rows);

// The Savitzky-Golay kernel of an odd window w and degree d < w: row k
// evaluates the fitted polynomial (value) or its derivative per sample step
// (slope) at window position k.
struct SavgolFitKernel {
  std::size_t window = 0;
  std::vector<double> value_rows;  // window x window, row-major
  std::vector<double> slope_rows;
};
SavgolFitKernel build_savgol_kernel(std::size_t window, unsigned degree);

// One value per position x: the sum of coefficients[k·stride]·x^k over the
// terms that lie inside the list (k < terms), rising powers, from +0 (no
// terms give +0). The stride reads one set out of an interleaved table.
std::vector<double> polynomial_values(std::span<const double> coefficients, std::size_t stride,
                                      std::size_t terms, std::span<const double> xs);

}  // namespace telemetry
