/*
 * Checks how a channel's native stamps bound the gap around a moment, across a stretch of time or
 * indices, and in a window's statistics. Each test fills a small lap or list by hand and checks
 * the state, the gap or both. Times outside the stamps are uncovered, while a channel without a
 * stamp list is not tracked.
 */
#include "telemetry/analysis/source_interval/source_interval.h"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

LapTelemetryData lap_with_brake_stamps(std::vector<std::int64_t> stamps) {
  LapTelemetryData lap;
  lap.channel_source_t.brake = std::move(stamps);
  return lap;
}

TEST(SourceIntervalAt, CoverageAroundNativeStamps) {
  const auto lap = lap_with_brake_stamps({0, 20, 40, 60});
  // 30 lies between stamps 20 and 40, a gap of 20; the first stamp itself is covered, but -1 and
  // 61 fall outside.
  struct Case {
    std::int64_t t;
    SourceInterval want;
  } cases[] = {
      {30, {SourceState::Covered, 20}},  {40, {SourceState::Covered, 20}},
      {0, {SourceState::Covered, 20}},   {61, {SourceState::Uncovered, 0}},
      {-1, {SourceState::Uncovered, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(source_interval_at(lap, SourceChannel::Brake, c.t), c.want) << c.t;
  EXPECT_EQ(source_interval_at(lap, SourceChannel::Throttle, 30).state, SourceState::NotTracked);
  // One stamp has no neighbour to form a gap with, so even its own time is uncovered.
  EXPECT_EQ(source_interval_at(lap_with_brake_stamps({100}), SourceChannel::Brake, 100).state,
            SourceState::Uncovered);
}

TEST(SourceIntervalOverTimes, TakesTheWidestGapInsideEitherOrder) {
  const auto lap = lap_with_brake_stamps({0, 10, 50, 60});
  // The stretch from 5 to 55 touches gaps of 10, 40 and 10.
  const SourceInterval want{SourceState::Covered, 40};
  EXPECT_EQ(source_interval_over_times(lap, SourceChannel::Brake, 5, 55), want);
  EXPECT_EQ(source_interval_over_times(lap, SourceChannel::Brake, 55, 5), want);
  EXPECT_EQ(source_interval_over_times(lap, SourceChannel::Brake, 5, 65).state,
            SourceState::Uncovered);
}

TEST(SourceIntervalOverIndices, GpsSpeedNeverUncovers) {
  LapTelemetryData lap;
  lap.t = {0, 100, 200};
  lap.channel_source_t.speed = std::vector<std::int64_t>{};
  lap.speed_resolution_mph =
      std::vector<std::optional<double>>{std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(source_interval_over_indices(lap, SourceChannel::Speed, 0, 2).state,
            SourceState::Uncovered);
  lap.speed_from_gps = std::vector<bool>{true, true, true};
  EXPECT_EQ(source_interval_over_indices(lap, SourceChannel::Speed, 0, 2).state,
            SourceState::NotTracked);
  // Index 3 is past the three samples, which outranks the GPS flags.
  EXPECT_EQ(source_interval_over_indices(lap, SourceChannel::Speed, 0, 3).state,
            SourceState::Uncovered);
}

TEST(NativeIntervalStats, WindowReachingBeyondTheListCountsTheEdge) {
  const std::vector<std::int64_t> stamps{100, 120, 140};
  // The 50 ms from the window's start to the stamp at 100 count as an interval and become the
  // maximum.
  const auto s = native_interval_stats(stamps, 50, 130);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->median_ms, 20);
  EXPECT_EQ(s->max_ms, 50);
  EXPECT_FALSE(native_interval_stats(stamps, 150, 160));
  LapTelemetryData lap;
  lap.t = {0, 10, 30};
  // No stamps are set for this channel, so lap.t supplies the intervals 10 and 20.
  const auto via_t = native_interval_stats_for_channel(lap, SourceChannel::LatG, 0, 30);
  ASSERT_TRUE(via_t);
  EXPECT_EQ(via_t->max_ms, 20);
}

}  // namespace
}  // namespace telemetry
