#include "analysis/balance/balance_gyro.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <variant>

namespace telemetry {
namespace {

// One lap at 30 m/s, a sample every `interval_ms`: `turning` samples whose
// course rate swings between 7 and 23 deg/s and whose gyro reads `gyro_sign`
// × the course plus `noise` × a fixed pseudo-random sequence in [−1, 1], then
// `straight` samples with course rate `straight_course` and the gyro 0.5 deg/s
// above it.
struct GyroLap {
  std::size_t turning = 100;
  std::size_t straight = 55;
  double straight_course = 0.0;
  double gyro_sign = 1.0;
  double noise = 0.0;
  double interval_ms = 100.0;
};

BalanceLapSignals gyro_lap(const GyroLap& g) {
  BalanceLapSignals s;
  const std::size_t n = g.turning + g.straight;
  s.sample_count = n;
  s.sample_interval_ms = g.interval_ms;
  s.speed_mps.assign(n, 30.0);
  YawTrack y;
  std::uint32_t state = 12345;
  for (std::size_t j = 0; j < n; ++j) {
    s.times_ms.push_back(g.interval_ms * static_cast<double>(j));
    state = state * 1664525u + 1013904223u;
    const double r = static_cast<double>(state >> 8) / static_cast<double>(1u << 23) - 1.0;
    if (j < g.turning) {
      const double course = 15.0 + 8.0 * std::sin(0.37 * static_cast<double>(j));
      y.course_rate_dps.push_back(course);
      y.yaw_rate_dps.push_back(g.gyro_sign * course + g.noise * r);
    } else {
      y.course_rate_dps.push_back(g.straight_course);
      y.yaw_rate_dps.push_back(g.straight_course + 0.5);
    }
  }
  y.keep.assign(n, true);
  y.yaw_usable.assign(n, true);
  y.course_usable.assign(n, true);
  y.pair_usable.assign(n, true);
  s.yaw_track = std::move(y);
  return s;
}

TEST(YawCalibration, NeedsFiftyTurningPairsAnAxisThatFollowsTheCourseAndFiftyDriftValues) {
  struct Case {
    const char* what;
    GyroLap lap;
    std::optional<std::string> rejected;  // none: a fit
    double sign = 1.0;
  };
  const Case cases[] = {
      {"a gyro that follows the course", {}, std::nullopt},
      {"a gyro mounted the other way round", {.gyro_sign = -1.0}, std::nullopt, -1.0},
      {"exactly 50 turning pairs", {.turning = 50}, std::nullopt},
      {"49 turning pairs", {.turning = 49}, "yaw_turning"},
      // Noise of σ 6.9 on a course of σ 5.7: a correlation near 0.6 at
      // every lag, so the gyro is not the yaw axis.
      {"a gyro that follows the course loosely", {.noise = 12.0}, "yaw_axis"},
      // Straight runs record a drift value from 500 ms after their start:
      // 55 samples give 50 values, 54 give 49.
      {"49 drift values", {.straight = 54}, "yaw_calibration"},
      // A straight sample turns at less than 1 deg/s.
      {"straights turning at 0.999 deg/s", {.straight_course = 0.999}, std::nullopt},
      {"straights turning at 1 deg/s", {.straight_course = 1.0}, "yaw_calibration"},
      // At 50 Hz one straight of 3 s holds 125 drift values, 2.5 s of them.
      {"a 50 Hz lap with 2.5 s of drift values",
       {.straight = 150, .interval_ms = 20.0},
       std::nullopt},
  };
  for (const Case& c : cases) {
    const BalanceLapSignals lap = gyro_lap(c.lap);
    const BalanceLapSignals* laps[] = {&lap};
    const auto result = calibrate_yaw_rate(laps, c.lap.interval_ms);
    if (c.rejected) {
      ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.what;
      EXPECT_EQ(std::get<std::string>(result), *c.rejected) << c.what;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<YawCalibration>(result))
        << c.what << ": " << std::get<std::string>(result);
    const YawFit& fit = std::get<YawCalibration>(result).fit;
    EXPECT_EQ(fit.yaw_sign, c.sign) << c.what;
    EXPECT_EQ(fit.yaw_lag_ms, 0.0) << c.what;
    EXPECT_EQ(fit.turning_samples, c.lap.turning) << c.what;
    EXPECT_NEAR(fit.yaw_bias_dps, c.sign * (c.lap.straight_course + 0.5) - c.lap.straight_course,
                1e-12)
        << c.what;
  }
}

}  // namespace
}  // namespace telemetry
