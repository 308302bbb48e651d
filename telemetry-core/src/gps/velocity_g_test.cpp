/*
 * Checks the g, yaw rate and speed rows derived from GPS fixes, and the two numeric helpers for
 * polynomial fits. Most tests build fixes of time in ms, speed and heading in degrees, pass them
 * to derive_g_from_gps_default and compare the rows with the physics of a straight line or a
 * circle. One test also sends the fixes through each_g_from_gps and requires its blocks, joined,
 * to equal the gathered rows. The tests share only kG and motion_circle, so they can run in any
 * order.
 */
#include "gps/velocity_g.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

namespace telemetry {
namespace {

constexpr double kG = 9.80665;

// Constant speed on a circle of radius r (clockwise for a positive sign),
// sampled every dt ms for `count` fixes.
std::vector<GpsMotionSample> motion_circle(double v, double r, int sign, int count,
                                           std::int64_t dt = 100) {
  std::vector<GpsMotionSample> out;
  for (int i = 0; i < count; ++i) {
    const double t = i * dt / 1000.0;
    // v / r is in radians per second and the factor makes it degrees: at 20 m/s and r = 100 the
    // heading turns 0.2 rad/s, about 11.46 degrees a second or 1.146 per 100 ms fix.
    double heading = std::fmod(90.0 + sign * (v / r) * t * 57.29577951308232, 360.0);
    // fmod keeps the sign of its first argument, so a counterclockwise run goes negative once it
    // has turned past 90 degrees.
    if (heading < 0) heading += 360.0;
    out.push_back({i * dt, v, heading});
  }
  return out;
}

TEST(VelocityGTest, NeedsTwoDistinctUsableSamples) {
  EXPECT_TRUE(derive_g_from_gps_default({}).empty());
  // The NaN speed and the infinite heading each rule out their fix, which leaves one usable
  // sample.
  const std::vector<GpsMotionSample> one_usable = {
      {0, 10, 0}, {100, std::nan(""), 0}, {200, 10, INFINITY}};
  EXPECT_TRUE(derive_g_from_gps_default(one_usable).empty());
  // The speeds differ, but with no time between the fixes there is no rate to derive.
  const std::vector<GpsMotionSample> same_time = {{5, 10, 0}, {5, 11, 0}};
  EXPECT_TRUE(derive_g_from_gps_default(same_time).empty());
}

TEST(VelocityGTest, RunsShorterThanTheWindowGiveNoRows) {
  // 10 Hz: w = 7 grid points.
  std::vector<GpsMotionSample> six, seven;
  for (int i = 0; i < 6; ++i) six.push_back({i * 100, 10, 0});
  for (int i = 0; i < 7; ++i) seven.push_back({i * 100, 10, 0});
  EXPECT_TRUE(derive_g_from_gps_default(six).empty());
  EXPECT_EQ(derive_g_from_gps_default(seven).size(), 7u);
  // 25 Hz: w = 19, so 18 grid points are not enough.
  std::vector<GpsMotionSample> fast;
  for (int i = 0; i < 18; ++i) fast.push_back({i * 40, 10, 0});
  EXPECT_TRUE(derive_g_from_gps_default(fast).empty());
  // The nineteenth fix, at 720 ms, completes the window exactly.
  fast.push_back({18 * 40, 10, 0});
  EXPECT_EQ(derive_g_from_gps_default(fast).size(), 19u);
}

TEST(VelocityGTest, StraightCircleAndSlowTravel) {
  std::vector<GpsMotionSample> straight;
  for (int i = 0; i < 50; ++i) straight.push_back({i * 100, 15, 42});
  for (const GpsGSample& row : derive_g_from_gps_default(straight)) {
    EXPECT_NEAR(row.lat_g, 0, 1e-9);
    EXPECT_NEAR(row.lon_g, 0, 1e-9);
    // The yaw rate is optional, so this has to stop the test before the next line dereferences it.
    ASSERT_TRUE(row.yaw_rate_deg_s);
    EXPECT_NEAR(*row.yaw_rate_deg_s, 0, 1e-7);
    EXPECT_NEAR(row.speed_mps, 15, 1e-9);
  }

  for (int sign : {1, -1}) {
    const auto rows = derive_g_from_gps_default(motion_circle(20, 100, sign, 100));
    ASSERT_EQ(rows.size(), 100u);
    const GpsGSample& mid = rows[50];
    // The expected value is v^2 / r = 400 / 100 = 4 m/s^2, about 0.408 g, positive for clockwise
    // travel. Row 50 is far from both ends of the run.
    EXPECT_NEAR(mid.lat_g, sign * 400.0 / (100 * kG), 2e-3);
    EXPECT_NEAR(*mid.yaw_rate_deg_s, sign * 0.2 * 57.29577951308232, 0.05);
    EXPECT_NEAR(mid.lon_g, 0, 1e-3);
  }

  std::vector<GpsMotionSample> crawl;
  // The heading swings 100 degrees a second, which at 0.5 m/s would still be about 0.09 g. The
  // rows must hold exact zeros and no yaw rate, so a merely small estimate fails.
  for (int i = 0; i < 20; ++i) crawl.push_back({i * 100, 0.5, 10.0 * i});
  for (const GpsGSample& row : derive_g_from_gps_default(crawl)) {
    EXPECT_FALSE(row.yaw_rate_deg_s);
    EXPECT_EQ(row.lat_g, 0);
    EXPECT_EQ(row.lon_g, 0);
  }
}

TEST(VelocityGTest, LargeEstimatesAreCappedAtFourG) {
  // v^2 / r = 6 g.
  const double r = 30.0 * 30.0 / (6 * kG);
  const auto rows = derive_g_from_gps_default(motion_circle(30, r, 1, 200, 40));
  const GpsGSample& mid = rows[100];
  // The cap applies to the length of the combined vector, not to each axis.
  EXPECT_NEAR(std::hypot(mid.lat_g, mid.lon_g), 4.0, 1e-9);
  const double raw_yaw = 30.0 / r * 57.29577951308232;
  // The yaw rate shrinks by the same ratio as the g: about 112.4 degrees a second becomes 74.9.
  EXPECT_NEAR(*mid.yaw_rate_deg_s, raw_yaw * 4.0 / 6.0, raw_yaw * 0.01);
}

TEST(VelocityGTest, HolesSplitRunsAndOrderDoesNotMatter) {
  auto samples = motion_circle(20, 100, 1, 60);
  for (int i = 30; i < 60; ++i) samples[i].t_ms += 5000;  // a 5 s hole
  const auto rows = derive_g_from_gps_default(samples);
  // Each half has 30 fixes and gives 30 rows, so no rows are made up for the time inside the hole.
  ASSERT_EQ(rows.size(), 60u);
  EXPECT_EQ(rows[30].t_ms, 3000 + 5000);

  auto shuffled = samples;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  EXPECT_EQ(derive_g_from_gps_default(shuffled), rows);
}

TEST(VelocityGTest, BlocksHandOverEveryRowOnceInOrder) {
  // Two runs (a 5 s hole) with more rows than one block holds.
  for (int count : {1, 248, 249, 700}) {
    auto samples = motion_circle(20, 100, 1, count + 8);
    for (std::size_t i = samples.size() / 3; i < samples.size(); ++i) samples[i].t_ms += 5000;
    const auto gathered = derive_g_from_gps_default(samples);
    std::vector<GpsGSample> handed;
    std::size_t blocks = 0;
    // These parameters must give the same estimates as derive_g_from_gps_default, or the
    // comparison below fails.
    each_g_from_gps(samples, GEstimatorParams{0.7, 2}, [&](std::span<const GpsGSample> rows) {
      EXPECT_FALSE(rows.empty());
      ++blocks;
      handed.insert(handed.end(), rows.begin(), rows.end());
    });
    EXPECT_EQ(handed, gathered) << count;
    // Rounding up means that only the last block may be short: a block is filled across the hole
    // between the runs.
    EXPECT_EQ(blocks, (gathered.size() + 255) / 256) << count;
  }
}

TEST(VelocityGTest, AlternatingIntervalsStayWithinTheGridBound) {
  // Steps of 1 ms and 999 ms: the median interval is 1 ms, and an unbounded
  // grid would hold ~500 points per fix.
  std::vector<GpsMotionSample> samples;
  std::int64_t t = 0;
  // The 20001 fixes span 10,000,000 ms, so a 1 ms grid would need ten million points.
  for (int i = 0; i < 20001; ++i) {
    samples.push_back({t, 20, 90});
    t += (i % 2 == 0) ? 1 : 999;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto rows = derive_g_from_gps_default(samples);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(rows.size(), samples.size());
  EXPECT_NEAR(rows[10000].speed_mps, 20, 1e-9);
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(VelocityGTest, PolynomialValuesInRisingPowers) {
  const std::vector<double> xs = {-1.0, 0.0, 2.0};
  // At x = -1, 0 and 2 this gives 1 - 2 + 3 = 2, then 1, then 1 + 4 + 12 = 17.
  const std::vector<double> plain = {1.0, 2.0, 3.0};                  // 1 + 2x + 3x²
  const std::vector<double> interleaved = {1.0, 9.0, 2.0, 9.0, 3.0};  // the same set, stride 2
  struct Case {
    const char* name;
    const std::vector<double>& coefficients;
    std::size_t stride, terms;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"all terms", plain, 1, 3, {2.0, 1.0, 17.0}},
      {"one set of an interleaved table", interleaved, 2, 3, {2.0, 1.0, 17.0}},
      {"fewer terms", plain, 1, 2, {-1.0, 1.0, 5.0}},
      {"terms beyond the list are not read", plain, 1, 7, {2.0, 1.0, 17.0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(polynomial_values(c.coefficients, c.stride, c.terms, xs), c.expected) << c.name;
  // No term: +0 at every position.
  for (double v : polynomial_values(plain, 1, 0, xs)) {
    EXPECT_EQ(v, 0.0);
    // -0.0 compares equal to 0.0, so the sign needs its own check.
    EXPECT_FALSE(std::signbit(v));
  }
}

TEST(VelocityGTest, KernelMatchesTheClassicQuadraticWeights) {
  const SavgolFitKernel k = build_savgol_kernel(5, 2);
  // Centre row of the 5-point quadratic smoother: (-3, 12, 17, 12, -3) / 35.
  const double expected[] = {-3, 12, 17, 12, -3};
  // Each row has 5 weights, so the centre row starts at index 10. The weights sum to 35 before the
  // division, which leaves a constant signal unchanged.
  for (int q = 0; q < 5; ++q) EXPECT_NEAR(k.value_rows[2 * 5 + q], expected[q] / 35.0, 1e-12);
  // Centre slope row: (-2, -1, 0, 1, 2) / 10.
  for (int q = 0; q < 5; ++q) EXPECT_NEAR(k.slope_rows[2 * 5 + q], (q - 2) / 10.0, 1e-12);
}

}  // namespace
}  // namespace telemetry
