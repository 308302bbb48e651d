#include "analysis/coaching/corner_phase_times.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testing/turn_windows.h"

namespace telemetry {
namespace {

using testing::turn_window;

// A 1000 m lap sampled every 10 m and every 100 ms (0..1000 m inclusive).
LapTelemetryData lap_with(std::vector<TrackTurnWindow> windows) {
  LapTelemetryData lap;
  for (int i = 0; i <= 100; ++i) {
    lap.t.push_back(i * 100);
    lap.d.push_back(i * 10.0);
  }
  lap.track_length = 1000.0;
  lap.lap_time_ms = 10000;
  lap.turn_windows = std::move(windows);
  return lap;
}

TEST(CornerPhaseTimes, MeasuresApproachCornerAndExitAgainstTheNextWindow) {
  const auto lap = lap_with({turn_window(1, 0.1, 0.2), turn_window(2, 0.5, 0.6)});
  const auto p = corner_phase_times(lap, 1.0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->next_turn_ref, 2.0);
  EXPECT_DOUBLE_EQ(p->time_sec, 4.0);  // 100 m .. 500 m
  EXPECT_EQ(p->sample_count, 41u);
  EXPECT_EQ(p->max_gap_ms, 100);
  // The free stretch before T1 is 500 m, cut to 300 m: from 800 m across the
  // line to the window's middle at 150 m.
  ASSERT_TRUE(p->approach_time_sec);
  EXPECT_DOUBLE_EQ(*p->approach_time_sec, 3.5);
  EXPECT_DOUBLE_EQ(*p->corner_time_sec, 1.0);
  EXPECT_DOUBLE_EQ(*p->exit_time_sec, 3.5);

  // An official apex inside the window moves the split; one outside is ignored.
  auto with_apex = lap_with({turn_window(1, 0.1, 0.2, 0.18), turn_window(2, 0.5, 0.6)});
  EXPECT_DOUBLE_EQ(*corner_phase_times(with_apex, 1.0)->exit_time_sec, 3.2);
  with_apex.turn_windows[0].official_apex_frac = 0.3;
  EXPECT_DOUBLE_EQ(*corner_phase_times(with_apex, 1.0)->exit_time_sec, 3.5);
}

TEST(CornerPhaseTimes, ASingleWindowRunsRoundTheWholeLapToItself) {
  const auto p = corner_phase_times(lap_with({turn_window(4, 0.3, 0.4)}), 4.0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->next_turn_ref, 4.0);
  EXPECT_DOUBLE_EQ(p->time_sec, 10.0);
}

TEST(CornerPhaseTimes, AWindowAcrossTheLineHasAWrappedCornerInterval) {
  const auto p = corner_phase_times(lap_with({turn_window(1, 0.95, 0.05), turn_window(2, 0.5, 0.6)}), 1.0);
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(*p->corner_time_sec, 1.0);
  EXPECT_DOUBLE_EQ(p->time_sec, 5.5);
}

TEST(CornerPhaseTimes, AWindowMayStartOnTheLineButNotBeforeIt) {
  const auto p = corner_phase_times(lap_with({turn_window(1, 0.0, 0.1), turn_window(2, 0.5, 0.6)}), 1.0);
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->time_sec, 5.0);
  EXPECT_FALSE(corner_phase_times(lap_with({turn_window(1, 0.2, 0.3), turn_window(2, -0.1, 0.1)}), 1.0));
}

TEST(CornerPhaseTimes, NeedsSixSamplesToTheNextWindow) {
  // 100 m .. 140 m holds five samples, 100 m .. 150 m six.
  EXPECT_FALSE(corner_phase_times(lap_with({turn_window(1, 0.1, 0.12), turn_window(2, 0.14, 0.3)}), 1.0));
  const auto p = corner_phase_times(lap_with({turn_window(1, 0.1, 0.12), turn_window(2, 0.15, 0.3)}), 1.0);
  ASSERT_TRUE(p);
  // A phase needs three samples: 100 m .. 120 m has them, 100 m .. 110 m two.
  ASSERT_TRUE(p->corner_time_sec);
  EXPECT_DOUBLE_EQ(*p->corner_time_sec, 0.2);
  EXPECT_FALSE(corner_phase_times(lap_with({turn_window(1, 0.1, 0.11), turn_window(2, 0.15, 0.3)}), 1.0)
                   ->corner_time_sec);
}

TEST(CornerPhaseTimes, AGapInTheApproachDropsOnlyTheApproachTime) {
  auto lap = lap_with({turn_window(1, 0.1, 0.2), turn_window(2, 0.5, 0.6)});
  for (std::size_t i = 86; i < lap.t.size(); ++i) lap.t[i] += 1401;  // 850 m -> 860 m takes 1501 ms
  auto p = corner_phase_times(lap, 1.0);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->approach_time_sec);
  EXPECT_TRUE(p->corner_time_sec);
  EXPECT_TRUE(p->exit_time_sec);
  // A gap of exactly 1500 ms is still timed.
  lap = lap_with({turn_window(1, 0.1, 0.2), turn_window(2, 0.5, 0.6)});
  for (std::size_t i = 86; i < lap.t.size(); ++i) lap.t[i] += 1400;
  p = corner_phase_times(lap, 1.0);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->approach_time_sec);

  // The same gap inside the whole interval removes the record.
  lap = lap_with({turn_window(1, 0.1, 0.2), turn_window(2, 0.5, 0.6)});
  for (std::size_t i = 31; i < lap.t.size(); ++i) lap.t[i] += 1401;
  EXPECT_FALSE(corner_phase_times(lap, 1.0));
  lap = lap_with({turn_window(1, 0.1, 0.2), turn_window(2, 0.5, 0.6)});
  for (std::size_t i = 31; i < lap.t.size(); ++i) lap.t[i] += 1400;
  EXPECT_TRUE(corner_phase_times(lap, 1.0));
}

TEST(CornerPhaseTimes, RefusesLapsItCannotTime) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    LapTelemetryData lap;
    std::optional<double> ref;
  };
  auto repeated_time = lap_with({turn_window(1, 0.1, 0.2)});
  repeated_time.t[50] = repeated_time.t[49];
  auto repeated_distance = lap_with({turn_window(1, 0.1, 0.2)});
  repeated_distance.d[50] = repeated_distance.d[49];
  auto nan_distance = lap_with({turn_window(1, 0.1, 0.2)});
  nan_distance.d[50] = nan;
  auto short_t = lap_with({turn_window(1, 0.1, 0.2)});
  short_t.t.pop_back();
  auto no_length = lap_with({turn_window(1, 0.1, 0.2)});
  no_length.track_length = 0.0;
  no_length.d.assign(no_length.d.size(), 0.0);
  const Case cases[] = {
      {"no reference", lap_with({turn_window(1, 0.1, 0.2)}), std::nullopt},
      {"no windows", lap_with({}), 1.0},
      {"unknown reference", lap_with({turn_window(1, 0.1, 0.2)}), 3.0},
      {"nan reference", lap_with({turn_window(1, 0.1, 0.2)}), nan},
      {"another window ends at 1.0", lap_with({turn_window(1, 0.1, 0.2), turn_window(2, 0.5, 1.0)}), 1.0},
      {"next window starts inside", lap_with({turn_window(1, 0.1, 0.3), turn_window(2, 0.2, 0.5)}), 1.0},
      {"repeated time", repeated_time, 1.0},
      {"repeated distance", repeated_distance, 1.0},
      {"nan distance", nan_distance, 1.0},
      {"t shorter than d", short_t, 1.0},
      {"no lap length", no_length, 1.0},
  };
  for (const auto& c : cases) EXPECT_FALSE(corner_phase_times(c.lap, c.ref)) << c.name;
}

TEST(CornerPhaseTimes, ApproachStopsAtThePreviousWindowsEnd) {
  const auto lap = lap_with({turn_window(1, 0.1, 0.2), turn_window(2, 0.05, 0.1)});
  const std::vector<TrackTurnWindow>& w = lap.turn_windows;
  EXPECT_DOUBLE_EQ(approach_length(w[0], w, 1000.0), 0.0);
  EXPECT_DOUBLE_EQ(approach_length(w[0], {w[0], turn_window(3, 0.5, 0.55)}, 1000.0), 300.0);
  EXPECT_DOUBLE_EQ(approach_length(w[0], {w[0], turn_window(3, 0.5, 0.95)}, 1000.0), 150.0);
  // From the window start itself, still to the apex.
  const auto p = corner_phase_times(lap, 1.0);
  ASSERT_TRUE(p && p->approach_time_sec);
  EXPECT_DOUBLE_EQ(*p->approach_time_sec, 0.5);
}

}  // namespace
}  // namespace telemetry
