#include "telemetry/stored/reopen.h"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

TEST(SampleValueNear, AcceptsUpToOneHundredMilliseconds) {
  const std::vector<StoredSample> s = {{0, 1}, {100, 2}, {200, 3}};
  EXPECT_FALSE(sample_value_near(s, 900).has_value());
  EXPECT_EQ(sample_value_near(s, 300), 3.0);
  EXPECT_EQ(sample_value_near(s, 150), 2.0);
}

TEST(EarliestFixTime, FlagDecidesWhetherChannelsCount) {
  StoredSessionRecord session;
  session.fixes = {{1, 1, 5000}, {0, 0, 10}};  // the (0, 0) fix is not valid
  session.channels = {{"speed", {{4000, 1}, {3000, std::numeric_limits<double>::quiet_NaN()}}}};
  EXPECT_EQ(earliest_fix_time(session), 5000);
  session.independent_channel_times = true;
  EXPECT_EQ(earliest_fix_time(session), 4000);
  EXPECT_EQ(earliest_fix_time(StoredSessionRecord{}), 0);
}

TEST(BuildReopenedRows, DistanceAndSpeedLookups) {
  const std::vector<TimeBaseEntry> base = {{1000.0, ThinnedFix{50, 8, 1000}},
                                           {1000.5, std::nullopt},
                                           {2000.0, ThinnedFix{50, 8, 2000}},
                                           {3000.0, ThinnedFix{50.001, 8, 3000}}};
  RoleSeries roles;
  roles.speed = {{1000.0, 30}};
  roles.brake = {{2100.0, 5}};
  auto rows = build_reopened_rows(base, roles, 1000, true);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].speed, 30.0);
  EXPECT_FALSE(rows[1].speed.has_value());  // exact time only when channel times are independent
  EXPECT_FALSE(rows[1].latitude.has_value());
  EXPECT_EQ(rows[2].distance_m, 0.0);  // same position adds nothing
  EXPECT_EQ(rows[2].brake, 5.0);
  EXPECT_NEAR(rows[3].distance_m, 111.19, 0.01);
  EXPECT_EQ(rows[3].elapsed_ms, 2000.0);
  rows = build_reopened_rows(base, roles, 1000, false);
  EXPECT_EQ(rows[1].speed, 30.0);
}

TEST(LapRowsFromStoredLap, MergedTimesAddRowsWithoutPosition) {
  StoredLap lap;
  lap.positions = {{50, 8, 0}, {50.001, 8, 1000}};
  lap.channels = {{" VSPD ", {{0, 10}, {1000, 20}}}, {"Speed", {{0, 99}}}, {"brake", {{500, 7}}}};
  lap.merge_channel_times = true;
  const auto rows = lap_rows_from_stored_lap(lap);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].speed, 10.0);  // VSPD wins over Speed
  EXPECT_FALSE(rows[1].latitude.has_value());
  EXPECT_EQ(rows[1].brake, 7.0);
  EXPECT_EQ(rows[1].distance_m, 0.0);
  EXPECT_GT(rows[2].distance_m, 100.0);
  lap.merge_channel_times.reset();
  EXPECT_EQ(lap_rows_from_stored_lap(lap).size(), 2u);  // not given counts as off
}

TEST(ReopenStoredLaps, EachLapOnItsOwnAxisInOrder) {
  // Two laps of one saved session: the second starts 60 s later and merges
  // its channel times. Each keeps its number, time and switch, and its rows
  // start from its own first fix rather than the session's.
  StoredLap first;
  first.positions = {{50, 8, 0}, {50.001, 8, 1000}};
  first.channels = {{"VSPD", {{0, 10}, {1000, 20}}}};
  first.number = 1;
  first.time_ms = 61000;
  StoredLap second;
  second.positions = {{50.001, 8, 61000}, {50.002, 8, 62000}};
  second.channels = {{"VSPD", {{61000, 30}, {62000, 40}}}, {"brake", {{61500, 5}}}};
  second.number = 2;
  second.time_ms = 59000;
  second.merge_channel_times = true;

  const auto laps = reopen_stored_laps({first, second});
  ASSERT_EQ(laps.size(), 2u);
  EXPECT_EQ(laps[0].number, 1.0);
  EXPECT_EQ(laps[0].time_ms, 61000.0);
  EXPECT_FALSE(laps[0].merge_channel_times);
  EXPECT_EQ(laps[0].rows, lap_rows_from_stored_lap(first));
  EXPECT_EQ(laps[1].number, 2.0);
  EXPECT_EQ(laps[1].time_ms, 59000.0);
  EXPECT_TRUE(laps[1].merge_channel_times);
  ASSERT_EQ(laps[1].rows.size(), 3u);  // the brake sample adds a row between the fixes
  EXPECT_EQ(laps[1].rows.front().elapsed_ms, 0.0);
  EXPECT_EQ(laps[1].rows.front().speed, 30.0);
  EXPECT_EQ(laps[1].rows[1].brake, 5.0);
  EXPECT_EQ(laps[1].rows.back().elapsed_ms, 1000.0);
  EXPECT_TRUE(reopen_stored_laps({}).empty());
}

}  // namespace
}  // namespace telemetry
