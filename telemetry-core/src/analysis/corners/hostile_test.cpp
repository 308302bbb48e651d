// Hostile sizes: one lap of a million samples with two thousand corners
// must go through the corner road in time linear in its samples: the
// whole-lap tests (pressure, deceleration, throttle, steering centre) are
// taken once per lap, not once per corner.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "telemetry/analysis/corners/corner_analysis.h"
#include "telemetry/analysis/corners/corners.h"

namespace telemetry {
namespace {

LapTelemetryData zigzag_lap(std::size_t n, std::size_t corners) {
  LapTelemetryData lap;
  lap.lap_time_ms = static_cast<std::int64_t>(n) * 10;
  lap.track_length = static_cast<double>(n) * 0.5;
  lap.t.resize(n);
  lap.d.resize(n);
  lap.speed.resize(n);
  lap.lat_g.resize(n);
  lap.lon_g.resize(n);
  lap.brake.resize(n);
  lap.throttle.resize(n);
  lap.steering.resize(n);
  const std::size_t period = n / corners;
  for (std::size_t i = 0; i < n; ++i) {
    const double phase = static_cast<double>(i % period) / static_cast<double>(period);
    const double sign = (i / period) % 2 == 0 ? 1.0 : -1.0;
    const bool braking = phase > 0.3 && phase < 0.5;
    const bool turning = phase >= 0.5 && phase < 0.8;
    lap.t[i] = static_cast<std::int64_t>(i) * 10;
    lap.d[i] = static_cast<double>(i) * 0.5;
    lap.speed[i] = turning ? 40.0 : (braking ? 90.0 - (phase - 0.3) * 250.0 : 90.0);
    lap.lat_g[i] = turning ? sign * 1.0 : 0.0;
    lap.lon_g[i] = braking ? -0.9 : 0.2;
    lap.brake[i] = braking ? 60.0 : 0.0;
    lap.throttle[i] = turning || braking ? 0.0 : 100.0;
    lap.steering[i] = turning ? sign * 50.0 : 0.0;
  }
  return lap;
}

TEST(HostileLaps, AMillionSamplesWithThousandsOfCorners) {
  const std::size_t kCorners = 2000;
  const auto lap = zigzag_lap(1'000'000, kCorners);
  const auto start = std::chrono::steady_clock::now();
  const auto corners = find_lap_corners(lap);
  const auto analyses = corner_analyses_for_lap(lap, corners);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(corners.size(), kCorners);
  ASSERT_EQ(analyses.size(), corners.size());
  EXPECT_TRUE(analyses[10].analysis.braking_zone);
  EXPECT_TRUE(analyses[10].analysis.exit);
  std::printf("1e6 samples, %zu corners: %.2f s\n", corners.size(), took.count());
}

}  // namespace
}  // namespace telemetry
