#include "telemetry/gps/kinematics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "telemetry/gps/lap_geometry.h"

namespace telemetry {
namespace {

const LocalProjection kKinematicsFrame = LocalProjection::at(50.0, 8.0);

KinematicPoint at(double x, double y, std::int64_t t) {
  const auto [lat, lon] = kKinematicsFrame.unproject({x, y});
  return {lat, lon, t};
}

TEST(KinematicsTest, TwoPointsAndDegenerateInputs) {
  EXPECT_TRUE(derive_kinematics({}, nullptr).empty());
  const std::vector<KinematicPoint> one = {at(0, 0, 0)};
  EXPECT_EQ(derive_kinematics(one, nullptr), std::vector<KinematicsSample>(1));

  const std::vector<KinematicPoint> two = {at(0, 0, 0), at(0, 10, 1000)};
  const auto rows = derive_kinematics(two, nullptr);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], KinematicsSample{});
  EXPECT_NEAR(rows[1].speed_kmh, 36.0, 0.2);
  EXPECT_EQ(rows[1].lon_g, 0.0);
  EXPECT_EQ(rows[1].lat_g, 0.0);
  EXPECT_NEAR(rows[1].heading_deg, 0.0, 1e-6);

  // A step of 1 ms or less gives no speed for it and no acceleration.
  const std::vector<KinematicPoint> same_time = {at(0, 0, 0), at(0, 10, 1000), at(0, 11, 1001)};
  const auto r2 = gps_kinematics(same_time);
  EXPECT_EQ(r2[2].speed_kmh, 0.0);
  EXPECT_EQ(r2[2].lat_g, 0.0);
  EXPECT_EQ(r2[2].lon_g, 0.0);
}

TEST(KinematicsTest, HeadingsAcrossNorthAndSpikeRemoval) {
  // A gentle left curve through north: headings near 350..10 average as angles.
  std::vector<KinematicPoint> pts;
  for (int i = 0; i < 30; ++i) {
    const double a = (-10.0 + i * 0.7) * 0.017453292519943295;
    pts.push_back(at(500 * (1 - std::cos(a)), 500 * std::sin(a), i * 100));
  }
  const auto rows = gps_kinematics(pts);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const double h = rows[i].heading_deg;
    EXPECT_TRUE(h < 20.0 || h > 340.0) << i << " " << h;
    EXPECT_LT(std::fabs(rows[i].lat_g), 1.0);
  }

  // Constant speed straight line with one wild fix: medians remove it.
  std::vector<KinematicPoint> line;
  for (int i = 0; i < 40; ++i) line.push_back(at(0, 2.0 * i, i * 100));
  line[20] = at(6, 40, 2000);
  const auto smooth = gps_kinematics(line);
  EXPECT_LT(std::fabs(smooth[20].lat_g), 0.5);
  EXPECT_NEAR(smooth[30].speed_kmh, 72.0, 0.5);
}

TEST(KinematicsTest, InertialPathUsesTheSamples) {
  std::vector<KinematicPoint> pts;
  for (int i = 0; i < 30; ++i) pts.push_back(at(0, 2.0 * i, i * 100));
  ImuSeries imu;
  for (int i = 0; i < 30; ++i) {
    imu.lat_g.push_back({i * 100 + 20, 0.5});
    imu.lon_g.push_back({i * 100, -0.2});
  }
  // No sample within 100 ms of point 10: 0 there, then smoothed.
  for (int i = 9; i <= 11; ++i) imu.lat_g[i].timestamp_ms = 999999 + i;
  const auto rows = derive_kinematics(pts, &imu);
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows[0].speed_kmh, 0.0);
  EXPECT_NEAR(rows[5].lon_g, -0.2, 1e-9);
  EXPECT_NEAR(rows[25].lat_g, 0.5, 1e-9);
  EXPECT_LT(rows[10].lat_g, 0.5);
  EXPECT_NEAR(rows[15].speed_kmh, 72.0, 2.0);

  // Without longitudinal samples: the GPS-only path.
  ImuSeries half = imu;
  half.lon_g.clear();
  EXPECT_EQ(derive_kinematics(pts, &half), gps_kinematics(pts));

  const std::vector<double> flat = {1, 2, 3};
  EXPECT_EQ(smooth_with_savgol(flat, std::vector<double>(11, 1.0), 11), flat);  // window too long
  EXPECT_EQ(median_of_finite(std::vector<double>{NAN, 3, 1, 2, 4}), 3.0);
  EXPECT_FALSE(median_of_finite(std::vector<double>{NAN}));
  const std::vector<TimedSample> samples = {{0, 1}, {150, 2}};
  EXPECT_EQ(nearest_samples_at_points(
                samples, std::vector<KinematicPoint>{{0, 0, 40}, {0, 0, 100}, {0, 0, 300}}),
            (std::vector<double>{1, 2, 0}));
}

// The inertial G is smoothed with the 11-point cubic window: a quadratic
// series passes unchanged wherever the whole window lies on it.
TEST(KinematicsTest, InertialSmoothingKeepsAQuadratic) {
  std::vector<KinematicPoint> pts;
  ImuSeries imu;
  for (int i = 0; i < 30; ++i) {
    pts.push_back(at(0, 2.0 * i, i * 100));
    const double u = i - 12.0;
    imu.lon_g.push_back({i * 100, 0.004 * u * u - 0.3});
    imu.lat_g.push_back({i * 100, 0.5 + 0.02 * u});
  }
  const auto rows = derive_kinematics(pts, &imu);
  ASSERT_EQ(rows.size(), 30u);
  for (int i = 5; i + 5 < 30; ++i) {
    const double u = i - 12.0;
    EXPECT_NEAR(rows[i].lon_g, 0.004 * u * u - 0.3, 1e-12) << i;
    EXPECT_NEAR(rows[i].lat_g, 0.5 + 0.02 * u, 1e-12) << i;
  }
}

// From 11 points on, the median and mean passes damp what one wild fix
// does to the lateral G; below that only the first smoothing runs.
TEST(KinematicsTest, FiltersRunFromElevenPoints) {
  for (const int n : {10, 11}) {
    std::vector<KinematicPoint> line;
    for (int i = 0; i < n; ++i) line.push_back(at(0, 2.0 * i, i * 100));
    line[5] = at(6, 10, 500);
    const auto rows = gps_kinematics(line);
    double peak = 0.0;
    for (int i = 3; i + 3 < n; ++i) peak = std::max(peak, std::fabs(rows[i].lat_g));
    if (n == 11) {
      EXPECT_LT(peak, 1.0);
    } else {
      EXPECT_GT(peak, 1.0);
    }
  }
}

// Every full eleven-row window takes part in the median, the first one
// (rows 0..10, centred on row 5) included: a wild fix early in a short run
// is damped from row 3 on. Values worked out by hand from the filter rules.
TEST(KinematicsTest, MedianWindowsStartAtTheFirstRow) {
  std::vector<KinematicPoint> line;
  for (int i = 0; i < 12; ++i) line.push_back({50.0 + i * 2e-5, 8.0, i * 100});
  line[5].lon = 8.00008;
  const auto rows = gps_kinematics(line);
  ASSERT_EQ(rows.size(), 12u);
  const double lat_g[] = {0.0,      0.0,     10.76734, -0.11788, -0.11788, -0.11788,
                          -1.42565, 0.23043, 0.23043,  1.613,    0.0,      0.0};
  const double lon_g[] = {0.0, 0.0,      0.0,      1.62738,   1.62738, 1.62738,
                          0.0, -1.62738, -1.62738, -11.39163, 0.0,     0.0};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_NEAR(rows[i].lat_g, lat_g[i], 1e-4) << i;
    EXPECT_NEAR(rows[i].lon_g, lon_g[i], 1e-4) << i;
  }
}

// The heading change between rows is taken the short way: from 5.7 deg to
// 200.0 deg is a left turn of 165.7 deg, not a right turn of 194.3 deg.
TEST(KinematicsTest, HeadingChangeTakesTheShortWay) {
  constexpr double kMPerDeg = 6'371'000.0 * 3.14159265358979323846 / 180.0;
  const auto point = [&](double east_m, double north_m, std::int64_t t) {
    return KinematicPoint{
        50.0 + north_m / kMPerDeg,
        8.0 + east_m / (kMPerDeg * std::cos(50.0 * 3.14159265358979323846 / 180.0)), t};
  };
  const std::vector<KinematicPoint> track = {point(0, 0, 0), point(0, 5, 1000), point(1, 10, 2000),
                                             point(-3.42, -4.4, 3000)};
  const auto rows = gps_kinematics(track);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_NEAR(rows[1].heading_deg, 5.7106, 1e-3);
  EXPECT_NEAR(rows[2].heading_deg, 199.9929, 1e-3);
  EXPECT_NEAR(rows[2].lat_g, -1.48877, 1e-4);
}

}  // namespace
}  // namespace telemetry
