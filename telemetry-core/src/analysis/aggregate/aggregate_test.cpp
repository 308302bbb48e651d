#include "telemetry/analysis/aggregate/aggregate.h"

#include <gtest/gtest.h>
#include <cmath>

namespace telemetry {
namespace {

LapTelemetryData lap_of(std::uint16_t number, std::int64_t time, std::vector<double> d,
                        std::vector<double> lon_g) {
  LapTelemetryData lap;
  lap.lap_number = number;
  lap.lap_time_ms = time;
  lap.d = std::move(d);
  lap.lon_g = std::move(lon_g);
  for (std::size_t i = 0; i < lap.d.size(); ++i)
    lap.t.push_back(static_cast<std::int64_t>(i) * 10000);
  return lap;
}

TEST(Aggregate, ReferenceIsFastestSelectedThenLowestNumber) {
  const std::vector<LapTelemetryData> laps{
      lap_of(5, 60000, {0, 10}, {}), lap_of(3, 60000, {0, 10}, {}), lap_of(1, 50000, {0, 10}, {}),
      lap_of(2, 0, {0, 10}, {})};
  const std::vector<bool> sel{true, true, false, true};
  const auto r = aggregate_laps(laps, sel);
  EXPECT_EQ(r.reference_lap_number, 3);
  EXPECT_EQ(r.reference_lap_time_ms, 60000);
  EXPECT_EQ(r.lap_count, 4u);
  const auto none = aggregate_laps(laps, {});
  EXPECT_FALSE(none.reference_lap_number);
  EXPECT_FALSE(none.profile.empty());
}

TEST(Aggregate, ProfileRoundsToMetresAndCountsLapsOnce) {
  LapTelemetryData a = lap_of(1, 1, {0.0, 10.4, 10.5, 10.6}, {});
  a.speed = {0, 10, 20, 30};
  LapTelemetryData b = lap_of(2, 1, {11.2, 9.8}, {});
  b.speed = {40, NAN};
  b.lat = {1.0, 0.0};
  b.lon = {-179.5, 0.0};
  a.lat = {NAN, 0.0, 1.0, 1.0};
  a.lon = {NAN, NAN, 179.5, 179.9};  // (0, 0) in lap b is not a position
  const auto r = aggregate_laps(std::vector{a, b}, std::vector{true, true});
  ASSERT_EQ(r.profile.size(), 3u);
  EXPECT_EQ(r.profile[1].distance_m, 10.0);
  EXPECT_EQ(r.profile[1].laps, 2u);
  EXPECT_FALSE(r.profile[1].lat);
  EXPECT_DOUBLE_EQ(*r.profile[1].speed, 10.0);
  EXPECT_EQ(r.profile[2].distance_m, 11.0);
  EXPECT_EQ(r.profile[2].laps, 2u);
  EXPECT_DOUBLE_EQ(*r.profile[2].speed, 30.0);  // 20, 30, 40
  // 179.5, 179.9 and -179.5 (moved to 180.5) average 179.9666...
  EXPECT_NEAR(*r.profile[2].lon, 179.96666666, 1e-6);
}

// Without a measured length nothing bounds the distances: a metre past the
// 64-bit keys is left out (its conversion would be undefined), the largest
// metre that has a key is kept.
TEST(Aggregate, MetresBeyondTheKeysAreLeftOut) {
  const LapTelemetryData lap = lap_of(1, 1, {0.0, 1e300, 0x1p63, 0x1p63 - 1024.0}, {});
  const auto r = aggregate_laps(std::vector{lap}, std::vector{true});
  ASSERT_EQ(r.profile.size(), 2u);
  EXPECT_EQ(r.profile[0].distance_m, 0.0);
  EXPECT_EQ(r.profile[1].distance_m, 0x1p63 - 1024.0);
}

TEST(Aggregate, OnsetsNeedAFirmStepAndEnoughLaps) {
  // The onset needs the previous finite lon_g above -0.1.
  const std::vector<double> d{0, 100, 200, 300, 400};
  const auto one = aggregate_laps(std::vector{lap_of(1, 1, d, {0.0, -0.05, -0.35, 0.0, 0.0})}, {});
  ASSERT_EQ(one.decel_onsets.size(), 1u);
  EXPECT_EQ(one.decel_onsets[0].distance_m, 200.0);
  EXPECT_TRUE(aggregate_laps(std::vector{lap_of(1, 1, d, {0.0, -0.05, -0.2, -0.35, 0})}, {})
                  .decel_onsets.empty());
  const auto nan_between =
      aggregate_laps(std::vector{lap_of(1, 1, d, {0.0, -0.05, NAN, -0.35, 0})}, {});
  ASSERT_EQ(nan_between.decel_onsets.size(), 1u);

  // Three laps need two per group: onsets at 200, 215 (one group) and 321 alone.
  const std::vector<double> dd{0, 100, 200, 215, 300, 321, 400};
  const std::vector<LapTelemetryData> laps{lap_of(1, 1, dd, {0, 0, -0.4, 0, 0, 0, 0}),
                                           lap_of(2, 1, dd, {0, 0, 0, -0.4, 0, -0.4, 0}),
                                           lap_of(3, 1, dd, {0, 0, 0, 0, 0, 0, 0})};
  const auto r = aggregate_laps(laps, {});
  ASSERT_EQ(r.decel_onsets.size(), 1u);
  EXPECT_DOUBLE_EQ(r.decel_onsets[0].distance_m, 207.5);
  EXPECT_EQ(r.decel_onsets[0].laps, 2u);
}

TEST(Aggregate, GroupsJoinAcrossTheLine) {
  std::vector<AggregatePoint> profile{{0.0, 1, {}, {}, -0.5, {}, {}},
                                      {999.0, 1, {}, {}, -0.2, {}, {}}};
  const std::vector<OnsetEvent> group{{-5.0, 0}, {3.0, 1}};
  const auto p = aggregate_event_cluster(2, 1000.0, profile, group);
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->distance_m, 999.0);
  EXPECT_EQ(p->lon_g, -0.2);
  EXPECT_FALSE(aggregate_event_cluster(3, 1000.0, profile, group));

  const std::vector<double> d{0, 5, 200, 400, 600, 800, 995, 1000};
  std::vector<double> lg0{0, -0.4, 0, 0, 0, 0, 0, 0};
  std::vector<double> lg1{0, 0, 0, 0, 0, 0, -0.4, 0};
  LapTelemetryData a = lap_of(1, 1, d, lg0);
  LapTelemetryData b = lap_of(2, 1, d, lg1);
  const auto r = aggregate_laps(std::vector{a, b}, {});
  ASSERT_EQ(r.decel_onsets.size(), 1u);
  EXPECT_DOUBLE_EQ(r.decel_onsets[0].distance_m, 0.0);  // mean of -5 and 5

  // One lap steps down on the line itself, the other as it reaches it: 0 m
  // apart across the line, one onset.
  const std::vector<double> at_line{0, 0, 200, 400, 600, 800, 995, 1000};
  const auto line = aggregate_laps(std::vector{lap_of(1, 1, at_line, {0, -0.4, 0, 0, 0, 0, 0, 0}),
                                               lap_of(2, 1, at_line, {0, 0, 0, 0, 0, 0, 0, -0.4})},
                                   {});
  ASSERT_EQ(line.decel_onsets.size(), 1u);
  EXPECT_EQ(line.decel_onsets[0].laps, 2u);

  // 20 m apart across the line is already two places, each on one lap only.
  const std::vector<double> apart{0, 10, 200, 400, 600, 800, 990, 1000};
  EXPECT_TRUE(aggregate_laps(std::vector{lap_of(1, 1, apart, {0, -0.4, 0, 0, 0, 0, 0, 0}),
                                         lap_of(2, 1, apart, {0, 0, 0, 0, 0, 0, -0.4, 0})},
                             {})
                  .decel_onsets.empty());
}

TEST(Aggregate, MeasuredLengthSkipsImpossibleSteps) {
  LapTelemetryData lap;
  lap.t = {0, 1000, 2000, 3000, 4000};
  lap.d = {0, 50, 500, 40, 100};  // 450 m in 1 s is too fast; backwards is skipped
  EXPECT_DOUBLE_EQ(*measured_lap_length(lap), 100.0);
  lap.d = {0};
  lap.t = {0};
  EXPECT_FALSE(measured_lap_length(lap));
}

}  // namespace
}  // namespace telemetry
