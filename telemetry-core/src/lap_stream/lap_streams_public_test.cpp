// Lap streams and analysis laps as a host reaches them, through the public
// headers only: a capture whose logger timed its laps, a capture whose laps
// are first found at a layout's start/finish line, and analysis laps whose
// G roles and provenance follow their channel names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "math/constants.h"
#include "telemetry/capture.h"
#include "telemetry/laps_timing.h"
#include "testing/logged_laps.h"

namespace telemetry {
namespace {

constexpr double kLengthM = 1800.0;
constexpr double kSpeedMps = 20.0;  // one lap in 90 s
constexpr double kRoundMPerDegLat = 111'195.0;
const double kMPerDegLon = kRoundMPerDegLat * std::cos(48.0 * kPi / 180.0);

// (latitude, longitude) at angle `a` of the circle.
std::pair<double, double> on_circle(double a) {
  const double r = kLengthM / (2 * kPi);
  return {48.0 + r * std::cos(a) / kRoundMPerDegLat, 11.0 + r * std::sin(a) / kMPerDegLon};
}

// 10 Hz fixes over [t0, t1] ms, at angle 0 when t = `zero_ms`.
std::vector<GPSPoint> circle_fixes(std::int64_t t0, std::int64_t t1, std::int64_t zero_ms) {
  std::vector<GPSPoint> out;
  for (std::int64_t t = t0; t <= t1; t += 100) {
    const double a = 2 * kPi * kSpeedMps * static_cast<double>(t - zero_ms) / 1000.0 / kLengthM;
    GPSPoint p;
    p.timestamp_ms = t;
    std::tie(p.latitude, p.longitude) = on_circle(a);
    p.speed = kSpeedMps;
    out.push_back(p);
  }
  return out;
}

void expect_lap_on_the_circle(const CaptureLap& lap) {
  ASSERT_FALSE(lap.points.empty());
  EXPECT_EQ(lap.points.front().t, 0);
  EXPECT_EQ(lap.points.front().d, 0.0);
  EXPECT_NEAR(lap.points.back().d, kLengthM, 5.0);
  for (std::size_t i = 1; i < lap.points.size(); ++i)
    EXPECT_GE(lap.points[i].d, lap.points[i - 1].d) << "point " << i;
  EXPECT_NEAR(lap.points[lap.points.size() / 2].channels.at("GPS_Speed"), 72.0, 1e-9);
}

TEST(LapStreamsOfACapture, LoggerLapsAreStreamedInCaptureOrder) {
  CaptureTelemetry capture;
  capture.gps_points = circle_fixes(0, 300'000, 5'000);
  capture.laps = {testing::logged_lap(0, 0, 5'000), testing::logged_lap(1, 5'000, 95'000),
                  testing::logged_lap(2, 95'000, 185'000),
                  testing::logged_lap(3, 185'000, 275'000)};
  const std::vector<CaptureLap> streams = build_lap_streams(capture);
  ASSERT_EQ(streams.size(), 3u);  // the out-lap numbered 0 is left out
  for (std::size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(streams[i].lap_number, i + 1);
    EXPECT_EQ(streams[i].lap_time_ms, 90'000);
    EXPECT_EQ(streams[i].points.size(), 500u);
    EXPECT_EQ(streams[i].points.back().t, 90'000);
    expect_lap_on_the_circle(streams[i]);
  }
}

TEST(LapStreamsOfACapture, TwoFixesOfOneTimeKeepTheirOwnDistances) {
  // A logger that writes two fixes in one millisecond, the second 1 m on:
  // each point keeps the distance of its own position along the lap.
  CaptureTelemetry capture;
  capture.gps_points = circle_fixes(0, 300'000, 5'000);
  const auto at = std::find_if(capture.gps_points.begin(), capture.gps_points.end(),
                               [](const GPSPoint& p) { return p.timestamp_ms == 50'000; });
  GPSPoint twin = *at;
  std::tie(twin.latitude, twin.longitude) =
      on_circle(2 * kPi * (45'000.0 * kSpeedMps / 1000.0 + 1.0) / kLengthM);
  capture.gps_points.insert(at + 1, twin);
  capture.laps = {testing::logged_lap(1, 5'000, 95'000), testing::logged_lap(2, 95'000, 185'000),
                  testing::logged_lap(3, 185'000, 275'000)};
  const std::vector<CaptureLap> streams = build_lap_streams_for_laps(capture, capture.laps);
  ASSERT_EQ(streams.size(), 3u);
  const std::vector<CaptureLapPoint>& points = streams[0].points;
  const auto first = std::find_if(points.begin(), points.end(),
                                  [](const CaptureLapPoint& p) { return p.t == 45'000; });
  ASSERT_NE(first, points.end());
  ASSERT_EQ((first + 1)->t, 45'000);
  EXPECT_NEAR((first + 1)->d - first->d, 1.0, 0.05);
  EXPECT_NEAR((first + 2)->d - (first + 1)->d, 1.0, 0.05);
  expect_lap_on_the_circle(streams[0]);
}

TEST(LapStreamsOfACapture, WithoutLoggerLapsTheLayoutsLineTimesThem) {
  CaptureTelemetry capture;
  capture.gps_points = circle_fixes(0, 300'000, 5'000);
  EXPECT_TRUE(build_lap_streams(capture).empty());

  LayoutLine layout;
  for (int k = 0; k <= 72; ++k) {
    const auto [lat, lon] = on_circle(2 * kPi * k / 72.0);
    layout.coordinates.emplace_back(lon, lat);
  }
  layout.start_finish_position = 0.0;
  const std::vector<LayoutLine> layouts = {layout};
  ASSERT_EQ(detect_laps_for_capture(capture, layouts), 0u);
  const std::vector<CaptureLap> streams = build_lap_streams(capture);
  // Three whole laps, then what was driven after the last crossing.
  ASSERT_EQ(streams.size(), 4u);
  EXPECT_EQ(streams[3].lap_time_ms, 25'000);
  for (std::size_t i = 0; i < 3; ++i) {
    const CaptureLap& lap = streams[i];
    SCOPED_TRACE(lap.lap_number);
    EXPECT_EQ(lap.lap_number, i + 1);
    EXPECT_NEAR(static_cast<double>(lap.lap_time_ms), 90'000.0, 50.0);
    ASSERT_TRUE(lap.start_time_ms);
    // Every detected lap starts at the line: 5 s into the capture, then
    // every 90 s.
    EXPECT_NEAR(std::fmod(static_cast<double>(*lap.start_time_ms) - 5'000.0, 90'000.0), 0.0, 50.0);
    expect_lap_on_the_circle(lap);
  }
}

TEST(LapStreamsOfACapture, LapWindowsOfUnsortedFixesEndAtTheirBounds) {
  std::vector<GPSPoint> points = circle_fixes(0, 20'000, 0);
  std::reverse(points.begin(), points.end());
  points[150].latitude += 0.02;  // 5,000 ms: one wild fix, about 2 km off
  points[160].fix = 0;           // 4,000 ms: one fix without a position fix
  const std::vector<std::pair<std::int64_t, std::int64_t>> windows = {
      {1'050, 9'950}, {12'000, 12'000}, {30'000, 40'000}};
  const auto cleaned = lap_window_fixes_for_windows(points, windows, std::nullopt);
  ASSERT_EQ(cleaned.size(), 3u);
  // 1,050 and 9,950 interpolated, the 89 fixes between but the two dropped.
  ASSERT_EQ(cleaned[0].size(), 89u);
  EXPECT_EQ(cleaned[0].front().timestamp_ms, 1'050);
  EXPECT_EQ(cleaned[0].back().timestamp_ms, 9'950);
  for (std::size_t i = 1; i < cleaned[0].size(); ++i) {
    EXPECT_GT(cleaned[0][i].timestamp_ms, cleaned[0][i - 1].timestamp_ms);
    EXPECT_LT(cleaned[0][i].latitude, 48.01);
  }
  ASSERT_EQ(cleaned[1].size(), 1u);
  EXPECT_EQ(cleaned[1][0].timestamp_ms, 12'000);
  EXPECT_TRUE(cleaned[2].empty());  // after the last fix
}

StoredLapJson stored_lap(std::uint16_t number, std::string lat_name, std::string lon_name) {
  StoredLapJson lap;
  lap.number = number;
  lap.time_ms = 90'000;
  lap.fixes.emplace();
  lap.channels.emplace();
  lap.channels->speed_mps.emplace();
  lap.channels->throttle.emplace();
  lap.channels->lat_g.emplace();
  lap.channels->lon_g.emplace();
  for (const GPSPoint& p : circle_fixes(0, 90'000, 0)) {
    const auto t = static_cast<double>(p.timestamp_ms);
    lap.fixes->push_back({t, p.latitude, p.longitude, p.speed});
    lap.channels->speed_mps->push_back({t, kSpeedMps});
    lap.channels->throttle->push_back({t, 80.0});
    lap.channels->lat_g->push_back({t, 0.9});
    lap.channels->lon_g->push_back({t, 0.2});
  }
  lap.g_channel_sources.emplace();
  lap.g_channel_sources->lat_g = std::move(lat_name);
  lap.g_channel_sources->lon_g = std::move(lon_name);
  return lap;
}

TEST(AnalysisLapsOfStoredLaps, GRolesAndProvenanceFollowTheChannelNames) {
  const std::vector<StoredLapJson> laps = {stored_lap(2, "LatAcc", "GPS_LonAcc"),
                                           stored_lap(1, "GPS LatAcc", "long_accel_g")};
  const std::vector<LapTelemetryData> out = prepare_analysis_laps(laps, std::nullopt);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].lap_number, 1);
  EXPECT_EQ(out[1].lap_number, 2);
  struct Want {
    std::optional<GChannelOrigin> lat, lon;
  };
  const Want want[] = {{GChannelOrigin::GpsDerived, std::nullopt},  // "long accel g": no origin
                       {GChannelOrigin::Imu, GChannelOrigin::GpsDerived}};
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    const LapTelemetryData& l = out[i];
    EXPECT_EQ(l.channel_roles.throttle, true);
    EXPECT_EQ(l.channel_roles.lat_g, true);
    EXPECT_EQ(l.channel_roles.lon_g, true);
    EXPECT_EQ(l.channel_roles.brake, false);  // no brake series
    EXPECT_EQ(l.channel_roles.steering, false);
    EXPECT_EQ(l.g_channel_provenance.lat_g, want[i].lat);
    EXPECT_EQ(l.g_channel_provenance.lon_g, want[i].lon);
    EXPECT_NEAR(l.track_length, kLengthM, 5.0);
    EXPECT_DOUBLE_EQ(l.lat_g[l.lat_g.size() / 2], 0.9);
  }
}

}  // namespace
}  // namespace telemetry
