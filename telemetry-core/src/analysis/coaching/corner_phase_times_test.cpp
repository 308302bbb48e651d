#include "analysis/coaching/corner_phase_times.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "telemetry/math/sample_math.h"
#include "testing/turn_windows.h"

namespace telemetry {
namespace {

using testing::turn_window;

// A 1000 m lap sampled every 1000 / `steps` m and every 100 ms (0..1000 m
// inclusive): every 10 m unless told otherwise.
LapTelemetryData lap_with(std::vector<TrackTurnWindow> windows, int steps = 100) {
  LapTelemetryData lap;
  for (int i = 0; i <= steps; ++i) {
    lap.t.push_back(i * 100);
    lap.d.push_back(i * 1000.0 / steps);
  }
  lap.track_length = 1000.0;
  lap.lap_time_ms = 100 * steps;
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

  // Samples that end on the next window's start still time the run to it.
  auto ends_at_t2 = lap_with({turn_window(1, 0.1, 0.2), turn_window(2, 0.5, 0.6)});
  ends_at_t2.t.resize(51);
  ends_at_t2.d.resize(51);
  const auto q = corner_phase_times(ends_at_t2, 1.0);
  ASSERT_TRUE(q);
  EXPECT_DOUBLE_EQ(q->time_sec, 4.0);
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
  // T1 to T2 runs from 100 m to 500 m; the step out of it, 500 m -> 510 m,
  // takes 1501 ms.
  auto long_step_out = lap_with({turn_window(1, 0.1, 0.2), turn_window(2, 0.5, 0.6)});
  for (std::size_t i = 51; i < long_step_out.t.size(); ++i) long_step_out.t[i] += 1401;
  // T1 starts on the first sample; the step out of it, 0 m -> 10 m, takes
  // 1501 ms.
  auto long_first_step = lap_with({turn_window(1, 0.0, 0.1), turn_window(2, 0.5, 0.6)});
  for (std::size_t i = 1; i < long_first_step.t.size(); ++i) long_first_step.t[i] += 1401;
  // A 100 m lap sampled from 50 m only: T1 (10 m .. 30 m) and the run to T2
  // at 60 m begin before the first sample.
  auto late_samples = lap_with({turn_window(1, 0.1, 0.3), turn_window(2, 0.6, 0.8)}, 50);
  late_samples.track_length = 100.0;
  for (double& x : late_samples.d) x = 50.0 + x / 20.0;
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
      {"a 1501 ms step out of the interval", long_step_out, 1.0},
      {"a 1501 ms first step of an interval from the first sample", long_first_step, 1.0},
      {"samples from 50 m, a window from 10 m", late_samples, 1.0},
  };
  for (const auto& c : cases) EXPECT_FALSE(corner_phase_times(c.lap, c.ref)) << c.name;

  // An interval the lap's clock does not move through has no time.
  auto standing = lap_with({});
  standing.t.assign(standing.t.size(), 500);
  EXPECT_FALSE(interval_elapsed_time(standing, 1000.0, 100.0, 500.0));
  EXPECT_TRUE(interval_elapsed_time(lap_with({}), 1000.0, 100.0, 500.0));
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

// One corner measured alone by the rules as written: every window and the
// whole lap walked for it. The per-lap measurement must give the same
// record, to the bit.
std::optional<CornerPerformance> measured_alone(const LapTelemetryData& lap, double ref) {
  const auto& windows = lap.turn_windows;
  const auto found = std::find_if(windows.begin(), windows.end(),
                                  [&](const TrackTurnWindow& w) { return w.turn_ref == ref; });
  if (found == windows.end()) return std::nullopt;
  const TrackTurnWindow& w = *found;
  const double length = lap.lap_length();
  if (!std::isfinite(length) || length <= 0.0) return std::nullopt;
  if (lap.t.size() != lap.d.size() || lap.t.size() <= 2) return std::nullopt;
  const auto ok = [](double f) { return std::isfinite(f) && f >= 0.0 && f < 1.0; };
  for (const auto& o : windows) {
    if (!ok(o.start_frac) || !ok(o.end_frac)) return std::nullopt;
  }
  const TrackTurnWindow* next = &w;
  double best = 0.0;
  for (const auto& o : windows) {
    if (o.turn_ref == w.turn_ref) continue;
    const double gap = wrap_unit(o.start_frac - w.start_frac);
    if (next == &w || gap < best) {
      next = &o;
      best = gap;
    }
  }
  const double len = wrap_unit(w.end_frac - w.start_frac);
  if ((next == &w ? 1.0 : wrap_unit(next->start_frac - w.start_frac)) <= len) return std::nullopt;
  for (std::size_t i = 0; i < lap.d.size(); ++i) {
    if (!std::isfinite(lap.d[i])) return std::nullopt;
    if (i > 0 && (!(lap.d[i] > lap.d[i - 1]) || lap.t[i] <= lap.t[i - 1])) return std::nullopt;
  }
  const double start_m = w.start_frac * length;
  const double next_m = next->start_frac * length;
  const auto whole = interval_elapsed_time(lap, length, start_m, next_m);
  if (!whole || whole->sample_count < 6 || whole->max_gap_ms > 1500) return std::nullopt;
  double apex = wrap_unit(w.start_frac + 0.5 * len);
  if (w.official_apex_frac && ok(*w.official_apex_frac) &&
      wrap_unit(*w.official_apex_frac - w.start_frac) <= len) {
    apex = *w.official_apex_frac;
  }
  const double approach_start =
      wrap_to_period(start_m - approach_length(w, windows, length), length);
  CornerPerformance out;
  out.next_turn_ref = next->turn_ref;
  out.time_sec = whole->elapsed_s;
  out.sample_count = whole->sample_count;
  out.max_gap_ms = whole->max_gap_ms;
  out.approach_time_sec = bounded_interval_time(lap, length, approach_start, apex * length);
  out.corner_time_sec = bounded_interval_time(lap, length, start_m, w.end_frac * length);
  out.exit_time_sec = bounded_interval_time(lap, length, apex * length, next_m);
  return out;
}

// Laps of many windows: ties on the start and on the distance to it,
// references that repeat, windows inside windows and across the line, gaps
// in the samples. Every corner of the lap, measured with the lap's shared
// work, equals the corner measured alone.
TEST(CornerPhaseTimes, EveryCornerOfALapMatchesTheCornerMeasuredAlone) {
  using testing::turn_window;
  std::vector<TrackTurnWindow> mixed;
  for (int k = 0; k < 240; ++k) {
    // Starts on whole metres scattered over the lap, 0.5 m to 4.5 m long,
    // references repeating every 37 windows; one window runs across the
    // line over most of the lap.
    const double start = static_cast<double>((k * 7919) % 1000) / 1000.0;
    const double end = k == 5 ? 0.4 : start + ((k * 31) % 9 + 1) * 0.0005;
    mixed.push_back(turn_window(static_cast<double>(k % 37), start, end));
  }
  auto scattered = lap_with(mixed, 10'000);
  for (std::size_t i = 2'000; i < scattered.t.size(); i += 1'500) {
    for (std::size_t j = i; j < scattered.t.size(); ++j) scattered.t[j] += 1'450;
  }
  std::vector<TrackTurnWindow> hairs;
  // Starts 1e-20 apart: seen from 0.5 they all lie half a lap on, and the
  // earliest window of them is the next one, not the one starting first.
  hairs.push_back(turn_window(1, 0.5, 0.6));
  for (int k = 0; k < 6; ++k) hairs.push_back(turn_window(2 + k, (5 - k) * 1e-20, 0.1));
  hairs.push_back(turn_window(9, 0.3, 0.35));
  auto gappy = lap_with({turn_window(1, 0.1, 0.2), turn_window(2, 0.5, 0.6),
                         turn_window(3, 0.52, 0.58), turn_window(4, 0.9, 0.05)});
  for (std::size_t i = 18; i < gappy.t.size(); ++i) gappy.t[i] += 1450;  // one 1550 ms step
  auto long_last_step = lap_with({turn_window(1, 0.1, 0.2), turn_window(2, 0.5, 0.6),
                                  turn_window(3, 0.9, 0.95)});
  long_last_step.t.back() += 1450;  // the lap's last step takes 1550 ms
  auto late_start = lap_with({turn_window(1, 0.95, 0.1), turn_window(2, 0.4, 0.5)});
  for (double& x : late_start.d) x += 5.0;  // no sample at 0 m: nothing crosses the line

  struct Case {
    const char* name;
    LapTelemetryData lap;
  };
  const Case cases[] = {
      {"equal starts, a repeated reference",
       lap_with({turn_window(1, 0.1, 0.2), turn_window(2, 0.5, 0.6), turn_window(3, 0.5, 0.55),
                 turn_window(2, 0.7, 0.8), turn_window(1, 0.3, 0.35)})},
      {"a window across the line and one starting inside it",
       lap_with({turn_window(1, 0.95, 0.05), turn_window(2, 0.02, 0.1), turn_window(3, 0.3, 0.4)})},
      {"nested windows", lap_with({turn_window(1, 0.1, 0.6), turn_window(2, 0.2, 0.3),
                                   turn_window(3, 0.25, 0.5), turn_window(4, 0.7, 0.72, 0.71)})},
      {"the nearest window listed after a farther one",
       lap_with({turn_window(1, 0.1, 0.15), turn_window(3, 0.5, 0.55), turn_window(2, 0.3, 0.35)})},
      {"a long last step", long_last_step},
      {"two windows on the nearest start, then one listed first",
       lap_with({turn_window(1, 0.1, 0.12), turn_window(4, 0.6, 0.62), turn_window(3, 0.4, 0.42),
                 turn_window(2, 0.3, 0.32), turn_window(5, 0.3, 0.32)})},
      {"only one reference", lap_with({turn_window(5, 0.2, 0.3), turn_window(5, 0.6, 0.7)})},
      {"starts at -0 and 0",
       lap_with({turn_window(1, -0.0, 0.1), turn_window(2, 0.0, 0.05), turn_window(3, 0.6, 0.65)})},
      {"starts a hair apart", lap_with(hairs)},
      {"a gap between samples", gappy},
      {"a lap that starts past 0 m", late_start},
      {"240 scattered windows", scattered},
  };
  for (const auto& c : cases) {
    const LapPhaseTimes lap_times(c.lap);
    std::set<double> refs = {-1.0};
    for (const auto& w : c.lap.turn_windows) refs.insert(w.turn_ref);
    std::size_t timed = 0;
    for (const double ref : refs) {
      const auto alone = measured_alone(c.lap, ref);
      EXPECT_EQ(lap_times.corner(ref), alone) << c.name << ", turn " << ref;
      timed += alone ? 1 : 0;
    }
    EXPECT_GT(timed, 0u) << c.name;
  }
}

}  // namespace
}  // namespace telemetry
