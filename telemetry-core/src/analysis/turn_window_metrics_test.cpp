#include "analysis/turn_window_metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace telemetry {
namespace {

// Samples every 10 m at 20 m/s (500 ms apart) along a lap of `length` m.
LiveLap straight_lap(double length, double spacing = 10.0) {
  LiveLap lap;
  lap.lap_length_m = length;
  for (double d = 0.0; d < length; d += spacing) {
    LiveLapSample s;
    s.distance_m = d;
    s.elapsed_ms = d / 20.0 * 1000.0;
    s.speed = 72.0;
    s.longitudinal_g = 0.0;
    lap.samples.push_back(s);
  }
  lap.lap_time_ms = length / 20.0 * 1000.0;
  return lap;
}

TEST(TurnWindowMetrics, AWindowAcrossTheLineWrapsItsSamplesAndTimes) {
  LiveLap lap = straight_lap(5000.0);
  const auto m = turn_window_metrics_for_lap(lap, 4980.0, 20.0, 60.0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start_index, 498u);
  EXPECT_EQ(m->end_index, 6u);
  EXPECT_EQ(m->window_indices.size(), 2u + 7u);
  EXPECT_DOUBLE_EQ(m->window_time_ms, 4000.0);  // 80 m at 20 m/s, across the line
  EXPECT_DOUBLE_EQ(m->mid_to_end_ms, 2000.0);
}

TEST(TurnWindowMetrics, ChoosesTheFirstBrakingOfTwoHundredMillisecondsElseTheLongestRun) {
  struct Case {
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // sample ranges braking, inclusive
    double spacing;
    std::size_t chosen;
  };
  // 10 m spacing: 500 ms per sample. 1 m spacing: 50 ms per sample.
  const Case cases[] = {
      {{{10, 10}, {20, 21}}, 10.0, 20},  // one sample (0 ms) vs 500 ms: the later
      {{{10, 13}, {20, 24}}, 1.0, 20},   // 150 ms with 4 and 200 ms with 5 samples
      {{{10, 12}, {20, 23}}, 1.0, 20},   // 100 ms / 150 ms: the run with more samples
      // The first run holding 200 ms wins over a later, longer one.
      {{{10, 14}, {20, 29}}, 1.0, 10},   // 200 ms with 5 samples, then 450 ms with 10
  };
  for (const auto& c : cases) {
    LiveLap lap = straight_lap(c.spacing * 60.0, c.spacing);
    lap.lap_length_m = 0.0;
    for (const auto& [a, b] : c.runs) {
      for (std::size_t i = a; i <= b; ++i) lap.samples[i].longitudinal_g = -0.5;
    }
    const auto m = turn_window_metrics_for_lap(lap, c.spacing * 5, c.spacing * 40, c.spacing * 50);
    ASSERT_TRUE(m && m->brake_start_index);
    EXPECT_EQ(*m->brake_start_index, c.chosen);
    EXPECT_DOUBLE_EQ(*m->brake_point_before_mid_m,
                     c.spacing * (40.0 - static_cast<double>(c.chosen)));
  }
}

TEST(TurnWindowMetrics, SpeedsRoundHalfUpAndTheSlowestIgnoresCrawling) {
  LiveLap lap = straight_lap(1000.0);
  lap.samples[10].speed = 42.5;
  lap.samples[30].speed = 42.49;
  lap.samples[20].speed = 30.0;
  lap.samples[21].speed = 4.0;  // below 5: not the slowest
  const auto m = turn_window_metrics_for_lap(lap, 100.0, 200.0, 300.0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start_speed, 43.0);
  EXPECT_EQ(m->end_speed, 42.0);
  EXPECT_EQ(m->min_speed, 30.0);
  EXPECT_DOUBLE_EQ(m->min_speed_offset_m, 0.0);
  EXPECT_FALSE(m->brake_start_index);
}

TEST(TurnWindowMetrics, PeakBrakeFallsBackOnlyWhenNoBrakeReadsAboveOnePercent) {
  struct Case {
    double brake;
    double peak_brake;
  };
  const Case cases[] = {
      {1.2, 1.2},    // a brake sensor reading: the fallback stays out
      {1.0, 40.0},   // resting at 1 %: the fallback channel shows the braking
  };
  for (const Case& c : cases) {
    LiveLap lap = straight_lap(1000.0);
    for (auto& s : lap.samples) {
      s.brake = c.brake;
      s.brake_fallback = 40.0;
    }
    const auto m = turn_window_metrics_for_lap(lap, 100.0, 200.0, 300.0);
    ASSERT_TRUE(m);
    EXPECT_DOUBLE_EQ(m->peak_brake, c.peak_brake) << c.brake;
  }
}

TEST(TurnWindowMetrics, AnEdgeBeyondTheSamplesWrapsOnlyAcrossAShortGapToTheLine) {
  // Samples every 10 m at 20 m/s up to 500 m. A gap across the line of up to
  // twice the neighbouring step is interpolated; a longer one holds the time
  // of the sample at the edge.
  struct Case {
    double lap_length_m;
    std::size_t dropped;  // leading samples removed: the first is at 10 × dropped m
    double a, c;
    double window_time_ms;
  };
  const Case cases[] = {
      // The end at 510 m, 10 m into a gap of 15 m: 500 ms of its 750 ms.
      {515.0, 0, 400.0, 510.0, 5500.0},
      {525.0, 0, 400.0, 510.0, 5000.0},  // gap of 25 m: held at 500 m
      // The start at 5 m, 10 m into a gap of 15 m from 500 m to 10 m.
      {505.0, 1, 5.0, 200.0, 9750.0},
      {525.0, 2, 15.0, 200.0, 9000.0},  // gap of 45 m: held at 20 m
  };
  for (const Case& c : cases) {
    LiveLap lap = straight_lap(505.0);
    lap.samples.erase(lap.samples.begin(),
                      lap.samples.begin() + static_cast<std::ptrdiff_t>(c.dropped));
    lap.lap_length_m = c.lap_length_m;
    lap.lap_time_ms = c.lap_length_m / 20.0 * 1000.0;
    const auto m = turn_window_metrics_for_lap(lap, c.a, (c.a + c.c) / 2.0, c.c);
    ASSERT_TRUE(m);
    EXPECT_DOUBLE_EQ(m->window_time_ms, c.window_time_ms) << c.lap_length_m << " " << c.a;
  }
}

TEST(TurnWindowMetrics, StartAndEndOnOneSampleTakeTheMiddleAndItsNeighbours) {
  LiveLap lap = straight_lap(1000.0);
  const auto m = turn_window_metrics_for_lap(lap, 101.0, 102.0, 103.0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->window_indices, (std::vector<std::size_t>{9, 10, 11}));
  EXPECT_FALSE(turn_window_metrics_for_lap(LiveLap{}, 0, 1, 2));
}

TEST(TurnWindowMetrics, SamplesWithoutADistanceAreLeftOut) {
  const LiveLap clean = straight_lap(1000.0);
  LiveLap lap = clean;
  LiveLapSample stray;
  stray.distance_m = std::nan("");
  stray.elapsed_ms = 1.0;
  stray.speed = 6.0;
  stray.brake = 100.0;
  stray.lateral_g = 5.0;
  lap.samples.insert(lap.samples.begin() + 20, stray);  // among the turn's samples
  lap.samples.insert(lap.samples.begin(), stray);
  const auto expected = turn_window_metrics_for_lap(clean, 150.0, 200.0, 250.0);
  const auto m = turn_window_metrics_for_lap(lap, 150.0, 200.0, 250.0);
  ASSERT_TRUE(expected && m);
  EXPECT_EQ(m->min_speed, expected->min_speed);
  EXPECT_EQ(m->peak_brake, expected->peak_brake);
  EXPECT_EQ(m->peak_lateral_g, expected->peak_lateral_g);
  EXPECT_EQ(m->window_time_ms, expected->window_time_ms);
  // Indices still name the lap's own samples: one stray before, one inside.
  EXPECT_EQ(m->start_index, expected->start_index + 1);
  EXPECT_EQ(m->end_index, expected->end_index + 2);
  EXPECT_EQ(m->window_indices.size(), expected->window_indices.size());
  EXPECT_EQ(std::count(m->window_indices.begin(), m->window_indices.end(), 21u), 0);

  LiveLap only_strays;
  only_strays.samples = {stray, stray};
  EXPECT_FALSE(turn_window_metrics_for_lap(only_strays, 0.0, 1.0, 2.0));
}

}  // namespace
}  // namespace telemetry
