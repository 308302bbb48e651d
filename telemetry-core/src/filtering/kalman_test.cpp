#include "filtering/kalman.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "telemetry/math/sample_math.h"

namespace telemetry {
namespace {

using Track = std::vector<TrackSample>;
using Samples = std::vector<TimedSample>;

// Northbound at about 11 m/s, one fix every 100 ms.
Track northbound(int n, double lat0 = 45.0, double lon0 = 7.0) {
  Track t;
  for (int i = 0; i < n; ++i) t.push_back({lat0 + 1e-5 * i, lon0, 100LL * i});
  return t;
}

Samples constant(double value, std::int64_t until_ms, std::int64_t step_ms = 50) {
  Samples s;
  for (std::int64_t t = 0; t <= until_ms; t += step_ms) s.push_back({t, value});
  return s;
}

TEST(KalmanSmoothTrack, ReturnsShortTracksAndTracksWithoutGUnchanged) {
  const Track two = northbound(2);
  EXPECT_EQ(kalman_smooth_track(two, constant(0, 1000), constant(0, 1000)), two);
  const Track ten = northbound(10);
  EXPECT_EQ(kalman_smooth_track(ten, Samples{}, constant(0, 1000)), ten);
  EXPECT_EQ(kalman_smooth_track(ten, constant(0, 1000), Samples{}), ten);
}

TEST(KalmanSmoothTrack, FollowsASteadyTrackClosely) {
  const Track track = northbound(50);
  const Track out = kalman_smooth_track(track, constant(0, 5000), constant(0, 5000));
  ASSERT_EQ(out.size(), track.size());
  EXPECT_EQ(out[0], track[0]);
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].timestamp_ms, track[i].timestamp_ms);
    EXPECT_LT(haversine_distance_m(out[i].lat, out[i].lon, track[i].lat, track[i].lon), 1.0) << i;
  }
}

TEST(KalmanSmoothTrack, PassesGapsAndBackwardTimesThroughUnchanged) {
  Track track = northbound(12);
  for (std::size_t i = 6; i < track.size(); ++i)
    track[i].timestamp_ms += 1000;                // a 1.1 s gap before 6
  track[9].timestamp_ms = track[8].timestamp_ms;  // a repeated time
  const Track out = kalman_smooth_track(track, constant(0, 5000), constant(0, 5000));
  EXPECT_EQ(out[6], track[6]);
  EXPECT_EQ(out[9], track[9]);
  EXPECT_NE(out[7], track[7]);  // filtering goes on after the gap

  // A far-away fix behind a gap does not reach the filter: the fixes after it
  // are still smoothed, not restarted.
  Track with_gap = northbound(8);
  with_gap.insert(with_gap.begin() + 4, TrackSample{44.0, 6.0, 1'000'000});
  const Track b = kalman_smooth_track(with_gap, constant(0, 5000), constant(0, 5000));
  EXPECT_EQ(b[4], with_gap[4]);
  EXPECT_EQ(b[5], with_gap[5]);  // backward in time after it: passed through too
  EXPECT_NE(b[6], with_gap[6]);
  EXPECT_LT(haversine_distance_m(b[6].lat, b[6].lon, with_gap[6].lat, with_gap[6].lon), 1.0);
}

TEST(KalmanSmoothTrack, RestartsAtAFixFarFromTheFilteredPosition) {
  Track track = northbound(20);
  for (std::size_t i = 10; i < track.size(); ++i) track[i].lon += 0.01;  // about 790 m east
  const Track out = kalman_smooth_track(track, constant(0, 5000), constant(0, 5000));
  EXPECT_EQ(out[10], track[10]);
  // Restarted with zero rates, the filter lags a little behind the next fix.
  EXPECT_NE(out[11], track[11]);
  EXPECT_LT(haversine_distance_m(out[11].lat, out[11].lon, track[11].lat, track[11].lon), 5.0);
}

TEST(KalmanSmoothTrack, KeepsNaNFixesFromPoisoningTheRest) {
  Track track = northbound(20);
  track[5].lat = std::numeric_limits<double>::quiet_NaN();
  const Track out = kalman_smooth_track(track, constant(0, 5000), constant(0, 5000));
  EXPECT_TRUE(std::isnan(out[5].lat));
  for (std::size_t i = 7; i < out.size(); ++i) {
    ASSERT_TRUE(std::isfinite(out[i].lat) && std::isfinite(out[i].lon)) << i;
    EXPECT_LT(haversine_distance_m(out[i].lat, out[i].lon, track[i].lat, track[i].lon), 1.0) << i;
  }
}

TEST(KalmanSmoothTrack, PushesLateralGToTheRightOfTheHeading) {
  const Track track = northbound(30);
  const Samples right_g = constant(1.0, 5000);
  const Samples no_g = constant(0.0, 5000);
  const Track north = kalman_smooth_track(track, right_g, no_g, {}, constant(360.0 - 1e-9, 5000));
  const Track south = kalman_smooth_track(track, right_g, no_g, {}, constant(180.0, 5000));
  const Track course = kalman_smooth_track(track, right_g, no_g);  // course rule: north
  // Heading north, right is east; heading south, right is west.
  EXPECT_GT(north[20].lon, track[20].lon);
  EXPECT_LT(south[20].lon, track[20].lon);
  EXPECT_NEAR(course[20].lon, north[20].lon, 1e-9);
  // A zero heading mean falls back to the running heading (north here).
  const Track zero = kalman_smooth_track(track, right_g, no_g, {}, constant(0.0, 5000));
  EXPECT_NEAR(zero[20].lon, north[20].lon, 1e-9);
  // Yaw rate integrated from the northbound start keeps the heading north.
  const Track yaw = kalman_smooth_track(track, right_g, no_g, constant(0.0, 5000, 20));
  EXPECT_NEAR(yaw[20].lon, north[20].lon, 1e-9);
}

TEST(KalmanPredict, MovesAlongTheHeadingAndGrowsTheCovariance) {
  TrackKalman f;
  f.covariance = {};
  f.state = {45.0, 7.0, 1e-4, 0.0};
  f.metres_per_degree_lon = 111111.0 * std::cos(45.0 * 0.017453292519943295);
  kalman_predict(f, 0.0, 1.0, 90.0, 0.5);  // accelerating east
  const double a_e = 9.80665 / f.metres_per_degree_lon;
  EXPECT_DOUBLE_EQ(f.state[0],
                   45.0 + 1e-4 * 0.5 + 0.5 * (std::cos(M_PI / 2) * 9.80665 / 111111.0) * 0.25);
  EXPECT_DOUBLE_EQ(f.state[1], 7.0 + 0.5 * a_e * 0.25);
  EXPECT_DOUBLE_EQ(f.state[3], a_e * 0.5);
  EXPECT_DOUBLE_EQ(f.covariance[0], 0.0001 * 0.5);
  EXPECT_DOUBLE_EQ(f.covariance[10], 0.5);

  TrackKalman unchanged = f;
  kalman_predict(unchanged, 1, 1, 0, 0.001);
  kalman_predict(unchanged, 1, 1, 0, 1.0);
  EXPECT_EQ(unchanged.state, f.state);
  EXPECT_EQ(unchanged.covariance, f.covariance);
}

TEST(KalmanUpdate, WeighsTheFixAgainstTheState) {
  TrackKalman f;
  f.covariance = {0.0001, 0, 0, 0, 0, 0.0001, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  f.state = {45.0, 7.0, 0.0, 0.0};
  kalman_update(f, 45.002, 7.0);
  EXPECT_DOUBLE_EQ(f.state[0], 45.001);  // equal variances: half way
  EXPECT_DOUBLE_EQ(f.covariance[0], 0.00005);
  EXPECT_EQ(f.state[2], 0.0);

  // A singular innovation covariance takes the identity as its inverse.
  TrackKalman g;
  g.measurement_noise = {0, 0, 0, 0};
  g.covariance = {};
  g.covariance[0] = 1e-6;
  g.state = {1.0, 2.0, 0.0, 0.0};
  kalman_update(g, 2.0, 2.0);
  EXPECT_DOUBLE_EQ(g.state[0], 1.0 + 1e-6);
}

TEST(KalmanStep, MultipliesMatrices) {
  Matrix4 a{};
  Matrix4 b{};
  for (int i = 0; i < 16; ++i) {
    a[i] = i;
    b[i] = (i % 5 == 0) ? 2.0 : 0.0;  // 2 × identity
  }
  Matrix4 want{};
  for (int i = 0; i < 16; ++i) want[i] = 2.0 * i;
  EXPECT_EQ(kalman_step(a, b), want);
}

}  // namespace
}  // namespace telemetry
