/*
 * Checks how a host's stored lap becomes the columns of a measurement axis. The tests build laps
 * from evenly spaced points, spoil a few values and compare whole columns, so both a wrong value
 * and a shifted position fail. They run from one lap, through sets of laps and named or raw
 * channels, to laps prepared against stored source laps. A recurring rule is what an unusable
 * point costs: the axis of a lap read alone, but just that point when laps are read as a set.
 */
#include "telemetry/analysis/measurement_axis/measurement_axis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace telemetry {
namespace {

// Stands for a value that can't be used; it compares unequal to itself, so the tests look at its
// effects and never compare against it.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

HostTelemetryPoint point(double t, double distance) {
  HostTelemetryPoint p;
  p.t = t;
  p.distance = distance;
  p.speed = 50.0;
  p.lat = 48.0;
  p.lon = 11.0;
  return p;
}

// Points lie 100 ms and 5 m apart, so n points end at (n - 1) * 5 metres. With channels_resolved
// set, values are read from the points themselves and not from raw channels.
HostLapTelemetry resolved_lap(std::size_t n) {
  HostLapTelemetry lap;
  lap.lap_number = 4;
  lap.lap_time_ms = 1234.5;
  lap.channels_resolved = true;
  for (std::size_t i = 0; i < n; ++i) lap.points.push_back(point(i * 100.0, i * 5.0));
  return lap;
}

// Each spoiled value has its own fallback and no point is lost: a negative speed reads -1, a
// latitude out of range zeroes both coordinates, and brake is clamped to 0..100. Points without a
// brake value read 0 because other points have one. Times and the lap time round halves up, so
// 299.5 gives 300 and 1234.5 gives 1235.
TEST(MeasurementAxis, OneSamplePerPoint) {
  auto lap = resolved_lap(4);
  lap.points[1].speed = -3.0;
  lap.points[2].lat = 91.0;
  lap.points[0].brake = 120.0;
  lap.points[1].brake = -5.0;
  lap.points[3].t = 299.5;
  const auto m = measurement_axis_for_lap(lap);
  EXPECT_EQ(m.t, (std::vector<std::int64_t>{0, 100, 200, 300}));
  EXPECT_EQ(m.d, (std::vector<double>{0, 5, 10, 15}));
  EXPECT_EQ(m.speed, (std::vector<double>{50, -1, 50, 50}));
  EXPECT_EQ(m.lat, (std::vector<double>{48, 48, 0, 48}));
  EXPECT_EQ(m.lon, (std::vector<double>{11, 11, 0, 11}));
  EXPECT_EQ(m.brake, (std::vector<double>{100, 0, 0, 0}));
  EXPECT_TRUE(m.throttle.empty());  // no point has any: empty, not zeros
  EXPECT_EQ(m.lap_number, 4);
  EXPECT_EQ(m.lap_time_ms, 1235);
  EXPECT_EQ(m.track_length, 15.0);

  // Lap numbers saturate at the 16-bit maximum instead of wrapping, which would turn 70000 into
  // 4464.
  lap.lap_number = 70000;
  EXPECT_EQ(measurement_axis_for_lap(lap).lap_number, 65535);
  lap.lap_number = kNan;
  EXPECT_EQ(measurement_axis_for_lap(lap).lap_number, 0);
}

TEST(MeasurementAxis, AnUnusablePointTakesTheAxisOfOneLapButOnlyItselfFromASet) {
  auto lap = resolved_lap(4);
  for (auto& p : lap.points) p.brake = 10.0;
  lap.points[2].t = kNan;
  const auto one = measurement_axis_for_lap(lap);
  EXPECT_TRUE(one.t.empty() && one.d.empty() && one.speed.empty() && one.lat.empty() &&
              one.lon.empty());
  EXPECT_EQ(one.track_length, 0.0);
  // Channels keep one entry for each stored point even when the axis is empty, so their size alone
  // doesn't show that an axis exists.
  EXPECT_EQ(one.brake.size(), 4u);

  const std::vector<HostLapTelemetry> laps{lap};
  const auto set = measurement_axis_for_laps(laps);
  ASSERT_EQ(set.size(), 1u);
  // kept_points holds indices into the stored points, so index 3 stays 3 after point 2 is dropped;
  // the telemetry columns are packed to three entries.
  EXPECT_EQ(set[0].kept_points, (std::vector<std::size_t>{0, 1, 3}));
  EXPECT_EQ(set[0].telemetry.t.size(), 3u);
  EXPECT_EQ(set[0].telemetry.track_length, 15.0);
}

// Kept times are those from zero up to what rounds into 32 unsigned bits. -0.4 is dropped although
// it would round to 0, while -0.0 counts as zero. 4294967295.4 rounds down to the maximum and
// stays; 4294967295.5 rounds to one past it and goes.
TEST(MeasurementAxis, KeepsPointsWithTimesThatFitTheAxis) {
  const struct {
    double t;
    bool kept;
  } cases[] = {
      {-0.4, false}, {-0.0, true}, {4294967295.4, true}, {4294967295.5, false}, {kNan, false}};
  for (const auto& c : cases) {
    HostLapTelemetry lap;
    lap.points.push_back(point(c.t, 1.0));
    EXPECT_EQ(keep_measurable_points(lap).size(), c.kept ? 1u : 0u) << c.t;
  }
  // An infinite distance drops the point even though its time is fine.
  HostLapTelemetry lap;
  lap.points.push_back(point(1.0, std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(keep_measurable_points(lap).empty());
}

TEST(MeasurementAxis, ResolvesChannelsFromNamedValues) {
  auto lap = resolved_lap(5);
  using Named = std::vector<std::pair<std::string, std::optional<double>>>;
  // A lateral value as large as 9.80665 is taken as m/s² and becomes 1 g, while 3.5 and 0.4 are
  // small enough to count as g already.
  lap.points[0].lateral_g = 9.80665;
  lap.points[1].lateral_g = 3.5;
  lap.points[2].lateral_g = 0.4;
  lap.points[2].channels = Named{{"GPS LatAcc", 0.9}};  // wins over the point's own value
  // A name without a value doesn't end the search: the empty "brake" is passed over and "Brake"
  // supplies 33.
  lap.points[3].channels =
      Named{{"brake", std::nullopt}, {"Brake", 33.0}, {"latG", 0.2}, {"STAN", 7.0}};
  lap.points[4].steering = 12.0;
  // The unavailable flag beats both the point's own 12 and the named 5, so steering reads 0 here.
  lap.points[4].steering_unavailable = true;
  lap.points[4].channels = Named{{"steeringAngle", 5.0}};
  const auto m = measurement_axis_for_lap(lap);
  EXPECT_EQ(m.lat_g, (std::vector<double>{1.0, 3.5, 0.9, 0.2, 0.0}));
  EXPECT_EQ(m.brake, (std::vector<double>{0, 0, 0, 33, 0}));
  EXPECT_EQ(m.steering, (std::vector<double>{0, 0, 0, 7, 0}));
}

TEST(MeasurementAxis, AlignsRawChannelsOntoThePointsWhenAsked) {
  auto lap = resolved_lap(3);
  lap.channels_resolved = false;
  json::KeyedMap<std::vector<ChannelSample>> raw;
  // Throttle given as a 0..1 fraction comes out in percent, so 0.5 reads 50.
  raw.insert_or_replace("throttle", {{0, 0.0}, {100, 0.5}, {200, 1.0}});
  raw.insert_or_replace("latG", {{0, 9.80665}, {100, 19.6133}, {200, 9.80665}});
  lap.raw_channels = raw;
  const auto m = measurement_axis_for_lap(lap);
  EXPECT_EQ(m.throttle, (std::vector<double>{0, 50, 100}));
  ASSERT_EQ(m.lat_g.size(), 3u);
  EXPECT_NEAR(m.lat_g[1], 2.0, 1e-12);
}

TEST(MeasurementAxis, AnalysisLapsSpreadOverEveryPoint) {
  // A stored lap 1 to prepare against: positions, speeds and brake.
  AnalysisStoredLap source;
  source.number = 4;
  source.time_ms = 1000;
  for (std::int64_t t = 0; t <= 1000; t += 50) {
    GPSPoint p;
    p.timestamp_ms = t;
    p.latitude = 48.0 + static_cast<double>(t) * 1e-7;
    p.longitude = 11.0;
    p.speed = 20.0;
    source.fixes.push_back(p);
    source.channels[kSpeedMps].push_back({t, 20.0});
    source.channels[kBrake].push_back({t, t == 500 ? 50.0 : 0.0});
  }
  // The lap's number 4 matches the stored source's number; that pairing is what lets it be
  // prepared.
  auto lap = resolved_lap(6);
  lap.points[2].t = -5.0;  // dropped from the axis
  const std::vector<HostLapTelemetry> laps{lap};
  const std::vector<AnalysisStoredLap> sources{source};
  const auto r = measurement_axis_analysis_laps(sources, laps);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  const auto& a = (*r)[0];
  ASSERT_TRUE(a.point_times_ms);
  EXPECT_EQ(*a.point_times_ms, (std::vector<double>{0, 100, -5, 300, 400, 500}));
  // Only the time column shrinks to the five usable points. The other columns keep six entries
  // with a filler at index 2, so they line up with point_times_ms, which still shows the unusable
  // -5.
  EXPECT_EQ(a.prepared.lap.t.size(), 5u);
  EXPECT_EQ(a.prepared.lap.d, (std::vector<double>{0, 5, 10, 15, 20, 25}));
  ASSERT_EQ(a.prepared.lap.speed.size(), 6u);
  EXPECT_EQ(a.prepared.lap.speed[2], -1.0);
  ASSERT_EQ(a.prepared.lap.brake.size(), 6u);
  EXPECT_EQ(a.prepared.lap.brake[2], 0.0);
  EXPECT_EQ(a.prepared.lap.lat[2], 0.0);
  EXPECT_EQ(a.prepared.coverage.brake.size(), 6u);
  EXPECT_FALSE(a.prepared.coverage.brake[2]);

  // Every point usable: the prepared lap as it is.
  const std::vector<HostLapTelemetry> whole{resolved_lap(6)};
  const auto w = measurement_axis_analysis_laps(sources, whole);
  ASSERT_TRUE(w);
  // point_times_ms is set only when a point was dropped; otherwise the axis times already match
  // the points one to one.
  EXPECT_FALSE((*w)[0].point_times_ms);
  EXPECT_EQ((*w)[0].prepared.lap.t.size(), 6u);

  auto other = resolved_lap(3);
  other.lap_number = 9;
  const std::vector<HostLapTelemetry> missing{other};
  EXPECT_EQ(measurement_axis_analysis_laps(sources, missing).error(),
            "Measurement source lap missing");
}

}  // namespace
}  // namespace telemetry
