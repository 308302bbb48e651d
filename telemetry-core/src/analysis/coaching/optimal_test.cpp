#include "telemetry/analysis/coaching/optimal.h"

#include <gtest/gtest.h>

#include "analysis/coaching/optimal_internal.h"
#include "analysis/layout_corner_metrics/lap_path_run_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "telemetry/analysis/coaching/lap_coaching.h"
#include "telemetry/analysis/layout_corner_metrics/laps_turn_windows.h"
#include "telemetry/math/sample_math.h"
#include "testing/close_turns_session.h"
#include "testing/realdata.h"
#include "testing/testdata.h"
#include "testing/turn_windows.h"

namespace telemetry {
namespace {

// 100 m at 10 m per sample, 100 ms per sample; speed rises with distance.
LapTelemetryData linear_lap(double first_d = 0.0, double step = 10.0) {
  LapTelemetryData lap;
  lap.lap_number = 7;
  lap.track_length = 100.0;
  for (int i = 0; first_d + i * step <= 100.0 + 1e-9; ++i) {
    lap.d.push_back(first_d + i * step);
    lap.t.push_back(static_cast<std::int64_t>((first_d + i * step) * 10.0));
    lap.speed.push_back(first_d + i * step);
  }
  return lap;
}

TEST(SegmentTiming, WindowCoverage) {
  auto lap = linear_lap();
  TrackTurnWindow w;
  w.start_frac = 0.9;
  w.end_frac = 0.1;  // across the line
  EXPECT_TRUE(lap_covers_window(lap, w));
  auto late = linear_lap(15.0);  // starts beyond one step from 0
  EXPECT_FALSE(lap_covers_window(late, w));
  // Starting exactly one step from 0 still reaches across the line, and so
  // does ending exactly one step short of the lap's length; a metre more
  // does not.
  EXPECT_TRUE(lap_covers_window(linear_lap(10.0), w));
  auto short_end = linear_lap();
  short_end.track_length = 110.0;
  EXPECT_TRUE(lap_covers_window(short_end, w));
  short_end.track_length = 111.0;
  EXPECT_FALSE(lap_covers_window(short_end, w));
  w.start_frac = 0.2;
  w.end_frac = 0.5;
  EXPECT_TRUE(lap_covers_window(late, w));
  // Fixes 50 m apart still span a window; a single fix spans nothing.
  EXPECT_TRUE(lap_covers_window(linear_lap(0.0, 50.0), w));
  EXPECT_FALSE(lap_covers_window(linear_lap(0.0, 200.0), w));
}

// A 1000 m lap of 201 samples, 5 m and 100 ms apart, at 60 mph, with one
// 0.8 g bend at 40 mph over samples `from` to `from` + 20.
LapTelemetryData lap_with_bend(std::size_t from, std::uint16_t number) {
  LapTelemetryData lap;
  lap.lap_number = number;
  lap.track_length = 1000.0;
  lap.lap_time_ms = 20100;
  for (std::size_t i = 0; i <= 200; ++i) {
    const bool bend = i >= from && i <= from + 20;
    lap.t.push_back(static_cast<std::int64_t>(i) * 100);
    lap.d.push_back(static_cast<double>(i) * 5.0);
    lap.speed.push_back(bend ? 40.0 : 60.0);
    lap.lat_g.push_back(bend ? 0.8 : 0.0);
    lap.lon_g.push_back(0.0);
  }
  return lap;
}

TEST(OptimalLap, CornersPairWithinSixtyMetresOnAShortLap) {
  // On a 1000 m lap 2 % is 20 m: the 60 m floor decides which corner of a
  // compared lap is the reference's.
  const auto ref = optimal_lap_reference(std::vector<LapTelemetryData>{lap_with_bend(40, 1)});
  ASSERT_TRUE(ref);
  ASSERT_EQ(ref->corners.size(), 1u);
  EXPECT_EQ(ref->corners[0].from_lap, 1);
  // A corner the lap times over its stretch is compared whether or not it
  // pairs: unpaired, only its time.
  struct Case {
    std::size_t shift;  // samples of 5 m
    bool paired;
  };
  for (const Case& c : {Case{0, true}, Case{11, true}, Case{13, false}}) {
    const auto out = compare_lap_with_optimal(lap_with_bend(40 + c.shift, 2), *ref);
    ASSERT_EQ(out.corner_comparisons.size(), 1u) << c.shift * 5 << " m later";
    EXPECT_EQ(std::fabs(out.corner_comparisons[0].delta.apex_position_delta),
              c.paired ? static_cast<double>(c.shift) * 5.0 : 0.0)
        << c.shift * 5 << " m later";
  }
}

TEST(OptimalLap, AStraightIntoACornerThatBeginsInsideThePreviousOneIsSkipped) {
  // T1 from 200 to 400 m, T2 from 300 to 500 m: no straight lies between
  // them, and its number 0 stays used; straight 1 runs from 500 m across the
  // line to 200 m, 140 samples of 100 ms and the 100 ms between the last
  // sample and the lap's end.
  LapTelemetryData lap = lap_with_bend(40, 3);
  lap.turn_windows = {testing::turn_window(1, 0.2, 0.4), testing::turn_window(2, 0.3, 0.5)};
  const auto ref = optimal_lap_reference(std::vector<LapTelemetryData>{lap});
  ASSERT_TRUE(ref);
  ASSERT_EQ(ref->corners.size(), 2u);
  ASSERT_EQ(ref->straights.size(), 1u);
  EXPECT_EQ(ref->straights[0].segment_id, 1u);
  EXPECT_EQ(ref->straights[0].start_distance, 500.0);
  EXPECT_EQ(ref->straights[0].end_distance, 200.0);
  EXPECT_NEAR(ref->straights[0].best_time_sec, 14.1, 1e-9);
  EXPECT_EQ(ref->straights[0].from_lap, 3);
}

// The base lap, whose corners and stored length the reference takes: the
// lap with the most corners, then the one whose turn windows it covers most
// often, then the faster, then the lower lap number, whatever order the laps
// come in. The laps tell themselves apart by their stored lengths, 1000 m
// and 1001 m.
TEST(OptimalLap, TheBaseLapHasTheMostCornersThenTheMostCoveredThenIsTheFaster) {
  const auto two_bends = [](std::uint16_t number) {
    LapTelemetryData lap = lap_with_bend(40, number);
    for (std::size_t i = 120; i <= 140; ++i) {
      lap.speed[i] = 40.0;
      lap.lat_g[i] = 0.8;
    }
    return lap;
  };
  const auto with_windows = [&](std::uint16_t number) {
    LapTelemetryData lap = two_bends(number);
    lap.turn_windows = {testing::turn_window(1, 0.18, 0.32), testing::turn_window(2, 0.58, 0.72)};
    return lap;
  };
  // Samples up to 690 m: turn 2's window (580 m .. 720 m) still holds a
  // corner, but the lap does not cover it.
  LapTelemetryData short_of_t2 = with_windows(1);
  const std::size_t kept = 139;
  for (auto* v : {&short_of_t2.speed, &short_of_t2.lat_g, &short_of_t2.lon_g, &short_of_t2.d})
    v->resize(kept);
  short_of_t2.t.resize(kept);
  const auto faster = [](LapTelemetryData lap) {
    lap.lap_time_ms -= 1;
    return lap;
  };
  // Three bends and their windows; a lap covers a window only where its own
  // samples reach its edges, whatever other turns' windows it covers. One
  // lap stops at 945 m, short of turn 3's window (780 m .. 960 m); the other
  // starts at 40 m, past the start of turn 1's (30 m .. 170 m).
  const auto three_bends = [](std::uint16_t number) {
    LapTelemetryData lap = lap_with_bend(10, number);
    for (std::size_t i : {std::size_t{80}, std::size_t{160}}) {
      for (std::size_t k = i; k <= i + 20; ++k) {
        lap.speed[k] = 40.0;
        lap.lat_g[k] = 0.8;
      }
    }
    lap.turn_windows = {testing::turn_window(1, 0.03, 0.17), testing::turn_window(2, 0.38, 0.52),
                        testing::turn_window(3, 0.78, 0.96)};
    return lap;
  };
  LapTelemetryData short_of_t3 = three_bends(1);
  for (auto* v : {&short_of_t3.speed, &short_of_t3.lat_g, &short_of_t3.lon_g, &short_of_t3.d})
    v->resize(190);
  short_of_t3.t.resize(190);
  LapTelemetryData past_t1_start = three_bends(2);
  for (auto* v : {&past_t1_start.speed, &past_t1_start.lat_g, &past_t1_start.lon_g,
                  &past_t1_start.d})
    v->erase(v->begin(), v->begin() + 8);
  past_t1_start.t.erase(past_t1_start.t.begin(), past_t1_start.t.begin() + 8);
  const auto untimed = [](LapTelemetryData lap) {
    lap.lap_time_ms = 0;
    return lap;
  };
  struct Case {
    const char* what;
    LapTelemetryData first, second;
    double base_length;
    bool given_second_first = false;
  };
  const Case cases[] = {
      {"more corners second", lap_with_bend(40, 1), two_bends(2), 1001.0},
      {"equal corners, the second covers both windows", short_of_t2, with_windows(2), 1001.0},
      {"equal corners, each covering two of its three windows, the second faster", short_of_t3,
       faster(past_t1_start), 1001.0},
      {"equal corners, the second covering all three windows", short_of_t3, three_bends(2),
       1001.0},
      {"equal corners, the first covering all three windows, the second faster", three_bends(1),
       faster(past_t1_start), 1000.0},
      {"equal in everything", with_windows(1), with_windows(2), 1000.0},
      {"equal in everything, given the other way round", with_windows(1), with_windows(2), 1000.0,
       true},
      {"equal but the second a millisecond faster", with_windows(1), faster(with_windows(2)),
       1001.0},
      {"equal but the second a millisecond faster, given first", with_windows(1),
       faster(with_windows(2)), 1001.0, true},
      {"equal but the first without a lap time", untimed(with_windows(1)), with_windows(2), 1001.0},
      {"equal but the second without a lap time", with_windows(1), untimed(with_windows(2)),
       1000.0},
      {"equal in everything, the lower lap number the longer", with_windows(2), with_windows(1),
       1001.0},
  };
  for (const Case& c : cases) {
    std::vector<LapTelemetryData> laps = {c.first, c.second};
    laps[1].track_length = 1001.0;
    if (c.given_second_first) std::swap(laps[0], laps[1]);
    const auto ref = optimal_lap_reference(laps);
    ASSERT_TRUE(ref) << c.what;
    EXPECT_EQ(ref->track_length, c.base_length) << c.what;
  }
}

// A 1000 m lap of 201 samples 5 m apart whose one bend, turn 1 of the
// layout, runs across the line (950 to 50 m) at 45 mph, with its slowest
// point, 40 mph, at sample `apex` and `exit_mph` on the 150 m after it.
// Time runs forward by `step_ms` a sample, or backwards from 100 s.
LapTelemetryData lap_across_the_line(std::uint16_t number, std::size_t apex, double exit_mph,
                                     std::int64_t step_ms, bool backwards = false) {
  LapTelemetryData lap;
  lap.lap_number = number;
  lap.track_length = 1000.0;
  lap.lap_time_ms = 201 * step_ms;
  for (std::size_t i = 0; i <= 200; ++i) {
    const bool bend = i >= 190 || i <= 10;
    const auto step = static_cast<std::int64_t>(i) * step_ms;
    lap.t.push_back(backwards ? 100000 - step : step);
    lap.d.push_back(static_cast<double>(i) * 5.0);
    lap.speed.push_back(i == apex ? 40.0 : bend ? 45.0 : i > 10 && i < 40 ? exit_mph : 60.0);
    lap.lat_g.push_back(bend ? 0.8 : 0.0);
    lap.lon_g.push_back(0.0);
  }
  lap.turn_windows = {testing::turn_window(1, 0.93, 0.07)};
  return lap;
}

TEST(OptimalLap, AnApexPositionGapMustExceedOneSampleOfTravel) {
  // The compared lap reaches its slowest point 5 m (one sample) before the
  // reference and leaves 5 mph slower. That is worth saying only when 5 m is
  // more than the car covers between two samples at 40 mph; a lap whose
  // clock never steps forward has no such distance and keeps the 2 m floor.
  // Such a lap times no stretch, so it is compared with a reference whose
  // corner carries no stretch to time (as a host may keep one): the corner
  // times are then compared as they are.
  const auto ref =
      optimal_lap_reference(std::vector<LapTelemetryData>{lap_across_the_line(1, 195, 60.0, 100)});
  ASSERT_TRUE(ref);
  ASSERT_EQ(ref->corners.size(), 1u);
  OptimalLapReference by_corner_time = *ref;
  by_corner_time.corners[0].timing_entry_distance.reset();
  by_corner_time.corners[0].timing_exit_distance.reset();
  // A stretch needs both its ends: with one of them the corner times are
  // compared as well.
  OptimalLapReference entry_only = *ref;
  entry_only.corners[0].timing_exit_distance.reset();
  struct Case {
    const char* what;
    std::int64_t step_ms;
    bool backwards;
    bool insight;
    const OptimalLapReference* reference;
  };
  const Case cases[] = {
      {"100 ms: 1.8 m a sample", 100, false, true, &*ref},
      {"500 ms: 8.9 m a sample", 500, false, false, &*ref},
      {"time running backwards", 100, true, true, &by_corner_time},
      {"time running backwards, a stretch without its end", 100, true, true, &entry_only},
  };
  for (const Case& c : cases) {
    const auto out = compare_lap_with_optimal(
        lap_across_the_line(2, 194, 55.0, c.step_ms, c.backwards), *c.reference);
    ASSERT_EQ(out.corner_comparisons.size(), 1u) << c.what;
    EXPECT_EQ(out.corner_comparisons[0].delta.apex_position_delta, -5.0) << c.what;
    const bool late_apex = std::any_of(out.insights.begin(), out.insights.end(),
                                       [](const auto& i) { return i.id == "late_apex_t1"; });
    EXPECT_EQ(late_apex, c.insight) << c.what;
  }
}

// Each stretch takes the best time of the laps that can time it; of equal
// times the faster lap's, then the lower lap number's, whatever order the
// laps come in.
TEST(OptimalLap, EachStretchTakesTheBestOfTheLapsThatTimeIt) {
  // Lap 2 10 % faster everywhere, its samples starting `metres` into the
  // lap on a clock from its start: 30 m or 60 m in, or 100 m in at the
  // reach (a tenth of the lap), the piece from the line is read between the
  // line and its first sample; 150 m in, it does not drive the lap once
  // round and lends no time.
  const auto late = [](std::size_t samples) {
    LapTelemetryData lap = lap_with_bend(40, 2);
    for (auto& t : lap.t) t = t * 9 / 10;
    lap.lap_time_ms = lap.lap_time_ms * 9 / 10;
    for (auto* v : {&lap.d, &lap.speed, &lap.lat_g, &lap.lon_g})
      v->erase(v->begin(), v->begin() + static_cast<std::ptrdiff_t>(samples));
    lap.t.erase(lap.t.begin(), lap.t.begin() + static_cast<std::ptrdiff_t>(samples));
    return lap;
  };
  const struct {
    const char* what;
    std::vector<LapTelemetryData> laps;
    std::uint16_t corner_from, straight_from;
  } rows[] = {
      {"the same lap as 2 and as 1", {lap_with_bend(40, 2), lap_with_bend(40, 1)}, 1, 1},
      {"a faster lap whose samples start 30 m in", {lap_with_bend(40, 1), late(6)}, 2, 2},
      {"a faster lap whose samples start 60 m in", {lap_with_bend(40, 1), late(12)}, 2, 2},
      {"a faster lap whose samples start 100 m in, at the reach",
       {lap_with_bend(40, 1), late(20)},
       2,
       2},
      {"a faster lap whose samples start 150 m in", {lap_with_bend(40, 1), late(30)}, 1, 1},
  };
  for (const auto& row : rows) {
    for (const bool reversed : {false, true}) {
      std::vector<LapTelemetryData> laps = row.laps;
      if (reversed) std::reverse(laps.begin(), laps.end());
      const auto ref = optimal_lap_reference(laps);
      ASSERT_TRUE(ref) << row.what;
      ASSERT_EQ(ref->corners.size(), 1u) << row.what;
      ASSERT_EQ(ref->straights.size(), 1u) << row.what;
      EXPECT_EQ(ref->corners[0].from_lap, row.corner_from) << row.what;
      EXPECT_EQ(ref->straights[0].from_lap, row.straight_from) << row.what;
      // The corner's coaching row is the lending lap's own.
      const auto lender = std::find_if(
          laps.begin(), laps.end(), [&](const auto& l) { return l.lap_number == row.corner_from; });
      EXPECT_EQ(ref->corners[0].coaching, analyze_lap_coaching(*lender).corners.at(0)) << row.what;
    }
  }
}

// Laps alike in lap time and lap number (a host's copies) are told apart by
// their samples, so their order still changes nothing.
TEST(OptimalLap, LapsAlikeButForTheirSamplesInEitherOrder) {
  const auto longer = [](LapTelemetryData lap) {
    lap.track_length = 1001.0;
    return lap;
  };
  const auto bend_later = [](std::uint16_t number) {
    LapTelemetryData lap = lap_with_bend(45, number);
    lap.lap_time_ms = lap_with_bend(40, number).lap_time_ms;
    return lap;
  };
  const struct {
    const char* what;
    LapTelemetryData first, second;
  } rows[] = {
      {"another stored length", lap_with_bend(40, 1), longer(lap_with_bend(40, 1))},
      {"the bend 25 m later", lap_with_bend(40, 1), bend_later(1)},
  };
  for (const auto& row : rows) {
    const auto given = optimal_lap_reference(std::vector<LapTelemetryData>{row.first, row.second});
    const auto swapped =
        optimal_lap_reference(std::vector<LapTelemetryData>{row.second, row.first});
    ASSERT_TRUE(given && swapped) << row.what;
    EXPECT_EQ(given->track_length, swapped->track_length) << row.what;
    EXPECT_EQ(*given, *swapped) << row.what;
  }
}

// A 1000 m lap at 60 mph, 5 m and 100 ms a sample, with turn windows at
// `metres`: no bend in the speed, so each turn's apex is its window's middle
// sample, unless the lap is slowest at `slowest_at` m.
LapTelemetryData flat_lap_with_turns(std::vector<std::pair<double, double>> metres,
                                     std::optional<double> slowest_at = std::nullopt) {
  LapTelemetryData lap = lap_with_bend(0, 1);
  std::fill(lap.speed.begin(), lap.speed.end(), 60.0);
  if (slowest_at) lap.speed[static_cast<std::size_t>(*slowest_at / 5.0)] = 40.0;
  std::fill(lap.lat_g.begin(), lap.lat_g.end(), 0.0);
  for (std::size_t k = 0; k < metres.size(); ++k) {
    lap.turn_windows.push_back(testing::turn_window(
        static_cast<double>(k + 1), metres[k].first / 1000.0, metres[k].second / 1000.0));
  }
  return lap;
}

void expect_tiled(const OptimalLapReference& ref, const std::string& where);

// The stretches cover the lap once: each turn from its entry to its exit,
// never past a neighbour's apex, two overlapping turns meeting at the middle
// of their overlap, the straights between them; so one lap gives its own
// time. Straights are numbered in lap order from the first turn.
TEST(OptimalLap, TheStretchesCoverTheLapOnce) {
  using Span = std::pair<double, double>;
  using Straight = std::pair<std::uint32_t, Span>;  // number, start and end
  const struct {
    const char* what;
    std::vector<Span> windows;
    bool length_stored;
    std::vector<Span> corners;  // in turn order
    std::vector<Straight> straights;
    std::optional<double> slowest_at = std::nullopt;
  } rows[] = {
      {"apart",
       {{100, 200}, {400, 500}},
       true,
       {{100, 200}, {400, 500}},
       {{0, {200, 400}}, {1, {500, 100}}}},
      {"apart, no length stored",
       {{100, 200}, {400, 500}},
       false,
       {{100, 200}, {400, 500}},
       {{0, {200, 400}}, {1, {500, 100}}}},
      {"one turn", {{100, 200}}, true, {{100, 200}}, {{0, {200, 100}}}},
      {"the first turn slowest at its exit",
       {{100, 200}, {400, 500}},
       true,
       {{100, 200}, {400, 500}},
       {{0, {200, 400}}, {1, {500, 100}}},
       200.0},
      {"the second turn slowest at its entry",
       {{100, 200}, {400, 500}},
       true,
       {{100, 200}, {400, 500}},
       {{0, {200, 400}}, {1, {500, 100}}},
       400.0},
      // Apexes at 150 m and 210 m, the windows overlapping from 160 m to 200 m.
      {"overlapping by 40 m",
       {{100, 200}, {160, 260}},
       true,
       {{100, 180}, {180, 260}},
       {{1, {260, 100}}}},
      // Turn 2 (apex 175 m) inside turn 1 (apex 200 m): turn 1 cannot run
      // back past 175 m, nor turn 2 on past 200 m; they meet halfway. The
      // straights are numbered from the line: the one after turn 1 is the
      // second.
      {"one inside the other",
       {{100, 300}, {150, 200}},
       true,
       {{187.5, 300}, {150, 187.5}},
       {{1, {300, 150}}}},
      // The degenerate rows: touching at one point, no length, two samples,
      // at the line and across it. A straight of no length is no row.
      {"touching at a sample",
       {{100, 200}, {200, 300}},
       true,
       {{100, 200}, {200, 300}},
       {{1, {300, 100}}}},
      {"a window of no length", {{100, 200}, {400, 400}}, true, {{100, 200}}, {{0, {200, 100}}}},
      {"a window of two samples",
       {{100, 200}, {400, 405}},
       true,
       {{100, 200}, {400, 405}},
       {{0, {200, 400}}, {1, {405, 100}}}},
      {"from the line and to it",
       {{0, 100}, {900, 1000}},
       true,
       {{0, 100}, {900, 0}},
       {{0, {100, 900}}}},
      {"across the line",
       {{950, 50}, {400, 500}},
       true,
       {{950, 50}, {400, 500}},
       {{0, {50, 400}}, {1, {500, 950}}}},
      {"touching at the line, across it",
       {{900, 0}, {0, 100}},
       true,
       {{900, 0}, {0, 100}},
       {{0, {100, 900}}}},
  };
  for (const auto& row : rows) {
    LapTelemetryData lap = flat_lap_with_turns(row.windows, row.slowest_at);
    if (!row.length_stored) lap.track_length = 0.0;
    const auto ref = optimal_lap_reference(std::span(&lap, 1));
    ASSERT_TRUE(ref) << row.what;
    std::vector<Span> corners;
    for (const OptimalCornerReference& c : ref->corners) {
      ASSERT_TRUE(c.timing_entry_distance && c.timing_exit_distance) << row.what;
      corners.emplace_back(*c.timing_entry_distance, *c.timing_exit_distance);
    }
    std::vector<Straight> straights;
    for (const OptimalStraightReference& s : ref->straights)
      straights.push_back({s.segment_id, {s.start_distance, s.end_distance}});
    EXPECT_EQ(corners, row.corners) << row.what;
    EXPECT_EQ(straights, row.straights) << row.what;
    EXPECT_EQ(ref->optimal_time_ms, lap.lap_time_ms) << row.what;
    EXPECT_EQ(ref->track_length, 1000.0) << row.what;
    expect_tiled(*ref, row.what);
  }
}

// Touching windows whose edges and apexes lie at distances no binary
// fraction holds: the two ends a rounding error apart are one point, never a
// straight across the whole lap. Windows of 30 m that touch at one point, or
// that share the sample where they meet.
TEST(OptimalLap, TouchingWindowsAtInexactDistancesMeetAtOnePoint) {
  LapTelemetryData inexact = flat_lap_with_turns({});
  for (std::size_t i = 0; i < inexact.d.size(); ++i) inexact.d[i] = static_cast<double>(i) * 4.99;
  inexact.track_length = inexact.d.back() + 0.1;
  for (const double shared : {0.0, 0.5}) {
    for (std::size_t k = 35; k <= 165; ++k) {
      LapTelemetryData lap = inexact;
      const double l = lap.track_length;
      const auto& d = lap.d;
      // Two touching at sample k, and two across the line.
      lap.turn_windows = {testing::turn_window(1, (d[k - 6] - shared) / l, (d[k] + shared) / l),
                          testing::turn_window(2, (d[k] - shared) / l, (d[k + 6] + shared) / l),
                          testing::turn_window(3, (d[190] - shared) / l, 1.0),
                          testing::turn_window(4, 0.0, d[6] / l)};
      const std::string where = "touching at sample " + std::to_string(k) +
                                (shared > 0.0 ? ", both windows holding it" : "");
      const auto ref = optimal_lap_reference(std::span(&lap, 1));
      ASSERT_TRUE(ref) << where;
      EXPECT_EQ(ref->optimal_time_ms, lap.lap_time_ms) << where;
      EXPECT_EQ(ref->straights.size(), 2u) << where;
      expect_tiled(*ref, where);
    }
  }
}

// A stretch across the line runs from its start to the lap's end and on from
// the lap's start, with the time between the line and the lap's samples: a
// point beyond the samples is read on from the last sample at the lap's
// pace there. Timed through the comparison with a reference that holds just that stretch, the lap's own
// time there: the lap loses nothing.
TEST(OptimalLap, AStretchAcrossTheLineTakesTheTimeBetweenTheLineAndTheSamples) {
  // lap_with_bend: samples from 0 m to 1000 m, 0 to 20 s, the lap ending
  // 100 ms after its last sample.
  const LapTelemetryData plain = lap_with_bend(40, 1);
  LapTelemetryData short_of_the_end = plain;  // last sample 995 m, 19.9 s
  for (auto* v : {&short_of_the_end.d, &short_of_the_end.speed, &short_of_the_end.lat_g,
                  &short_of_the_end.lon_g})
    v->pop_back();
  short_of_the_end.t.pop_back();
  LapTelemetryData from_before_the_line = plain;  // first sample 5 m before it
  from_before_the_line.d.insert(from_before_the_line.d.begin(), -5.0);
  for (auto& t : from_before_the_line.t) t += 100;
  from_before_the_line.t.insert(from_before_the_line.t.begin(), 0);
  from_before_the_line.speed.insert(from_before_the_line.speed.begin(), 60.0);
  from_before_the_line.lat_g.insert(from_before_the_line.lat_g.begin(), 0.0);
  from_before_the_line.lon_g.insert(from_before_the_line.lon_g.begin(), 0.0);
  from_before_the_line.lap_time_ms = 20200;
  const struct {
    const char* what;
    const LapTelemetryData& lap;
    double from, to, stored_length;
    double seconds;
    double lost = 0.0;  // the reference's best this much faster, s
  } rows[] = {
      {"950 m to 50 m", plain, 950, 50, 1000, 1.0 + 1.0 + 0.1},
      {"no length stored: the lap's own metres", plain, 950, 50, 0, 2.1},
      // 997 m read on from the last sample (995 m, 19.9 s) at the lap's
      // pace there (5 m in 100 ms): 19.94 s; 50 m on the next lap's clock,
      // its lap time (20.1 s) on: 21.1 s.
      {"from past the last sample", short_of_the_end, 997, 50, 1000, 0.16 + 1.0},
      {"from the last sample", short_of_the_end, 995, 50, 1000, 0.0 + 1.0 + 0.2},
      // Its distances reach the line 100 ms into its clock, and the next
      // lap's line a lap time after that.
      {"to the line, the lap starting before it", from_before_the_line, 900, 0, 1000, 2.1 + 0.1},
      // Within a millisecond of the best counts as the best.
      {"0.9 ms off the best", plain, 950, 50, 1000, 2.1, 0.0009},
      {"1.2 ms off the best", plain, 950, 50, 1000, 2.1, 0.0012},
  };
  for (const auto& row : rows) {
    const LapCoachingOutput analysis = analyze_lap_coaching(row.lap);
    ASSERT_EQ(analysis.corners.size(), 1u) << row.what;
    OptimalLapReference ref;
    ref.track_length = row.stored_length;
    OptimalCornerReference corner;
    corner.coaching = analysis.corners[0];
    corner.corner_number = corner.coaching.corner_number;
    corner.best_corner_time_sec = row.seconds - row.lost;
    corner.timing_entry_distance = row.from;
    corner.timing_exit_distance = row.to;
    ref.corners.push_back(corner);
    const auto out = compare_lap_with_optimal(row.lap, ref);
    ASSERT_EQ(out.corner_comparisons.size(), 1u) << row.what;
    EXPECT_NEAR(out.corner_comparisons[0].time_delta_sec, row.lost, 1e-9) << row.what;
    EXPECT_EQ(out.corner_comparisons[0].is_best, row.lost < 0.001) << row.what;
  }
}

// One lap is its own optimal lap, to the millisecond, though its logger's
// first sample comes after the line and its last before the lap's end (the
// fixtures' laps end 100 ms after their last sample): the segments across
// the line run from the lap's start and to its end.
TEST(OptimalLap, OneLapIsItsOwnOptimal) {
  struct Case {
    const char* what;
    LapTelemetryData lap;
    std::int64_t first_ms;  // time of the first sample
    bool ends_on_last_sample = false;
    bool length_stored = true;
  };
  const Case cases[] = {
      {"a bend in the lap", lap_with_bend(40, 1), 0},
      {"a bend in the lap, no length stored", lap_with_bend(40, 1), 21, false, false},
      {"a bend in the lap, first sample 21 ms after the line", lap_with_bend(40, 1), 21},
      {"a bend in the lap, the last sample on the lap's end", lap_with_bend(40, 1), 21, true},
      {"a bend across the line", lap_across_the_line(1, 195, 60.0, 100), 0},
      {"a bend across the line, first sample 21 ms after it",
       lap_across_the_line(1, 195, 60.0, 100), 21},
  };
  for (const auto& c : cases) {
    LapTelemetryData lap = c.lap;
    for (auto& t : lap.t) t += c.first_ms;
    lap.lap_time_ms = c.ends_on_last_sample ? lap.t.back() : lap.lap_time_ms + c.first_ms;
    if (!c.length_stored) lap.track_length = 0.0;
    const auto ref = optimal_lap_reference(std::vector<LapTelemetryData>{lap});
    ASSERT_TRUE(ref) << c.what;
    ASSERT_FALSE(ref->corners.empty()) << c.what;
    EXPECT_EQ(ref->optimal_time_ms, lap.lap_time_ms) << c.what;
  }
}

TEST(OptimalLap, NoLapsOrNoCorners) {
  const auto [ref, comparisons] = compare_laps_with_optimal({});
  EXPECT_EQ(ref, OptimalLapReference{});
  EXPECT_TRUE(comparisons.empty());
  std::vector<LapTelemetryData> laps = {linear_lap()};
  laps[0].lap_time_ms = 1000;
  const auto [ref2, cmp2] = compare_laps_with_optimal(laps);
  EXPECT_EQ(ref2.laps_analyzed, 0u);  // no corner rows: the empty reference
  ASSERT_EQ(cmp2.size(), 1u);
  EXPECT_EQ(cmp2[0].time_delta_ms, 1000);
  EXPECT_TRUE(cmp2[0].corner_comparisons.empty());
}

// ---- sessions of real shape --------------------------------------------------------

// The valid laps of the three-lap Tianma session, through the capture route.
std::vector<LapTelemetryData> tianma_laps() {
  auto laps =
      testing::export_valid_laps(testing::testdata_dir(), "tianma_session_of_three_laps.csv");
  EXPECT_FALSE(laps.empty()) << "cannot open the three-lap Tianma session in "
                             << testing::testdata_dir();
  return laps;
}

// How far (m) each turn window of the lap runs into the next one's, in lap
// order; negative where a gap lies between them.
std::vector<double> window_overlaps(const LapTelemetryData& lap) {
  std::vector<TrackTurnWindow> w = lap.turn_windows;
  std::sort(w.begin(), w.end(),
            [](const auto& a, const auto& b) { return a.start_frac < b.start_frac; });
  std::vector<double> out;
  for (std::size_t k = 0; k < w.size(); ++k) {
    const TrackTurnWindow& next = w[(k + 1) % w.size()];
    const double into = wrap_unit(w[k].end_frac - next.start_frac);
    out.push_back((into < 0.5 ? into : into - 1.0) * lap.lap_length());
  }
  return out;
}

// A host's windows: every turn's window ends `metres` into the next one's.
void run_into_next_turn(std::vector<LapTelemetryData>& laps, double metres) {
  for (LapTelemetryData& lap : laps) {
    std::vector<TrackTurnWindow>& w = lap.turn_windows;
    std::vector<std::size_t> order(w.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return w[a].start_frac < w[b].start_frac; });
    const std::vector<TrackTurnWindow> before = w;
    for (std::size_t k = 0; k < order.size(); ++k) {
      const TrackTurnWindow& next = before[order[(k + 1) % order.size()]];
      w[order[k]].end_frac = wrap_unit(next.start_frac + metres / lap.lap_length());
    }
  }
}

// A host's windows: every turn widened by `metres` at both ends.
void widen_turns(std::vector<LapTelemetryData>& laps, double metres) {
  for (LapTelemetryData& lap : laps) {
    for (TrackTurnWindow& w : lap.turn_windows) {
      w.start_frac = wrap_unit(w.start_frac - metres / lap.lap_length());
      w.end_frac = wrap_unit(w.end_frac + metres / lap.lap_length());
    }
  }
}

// Every subset of two and of three of `n` laps, as indices.
std::vector<std::vector<std::size_t>> pairs_and_triples(std::size_t n) {
  std::vector<std::vector<std::size_t>> out;
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = a + 1; b < n; ++b) {
      out.push_back({a, b});
      for (std::size_t c = b + 1; c < n; ++c) out.push_back({a, b, c});
    }
  }
  return out;
}

// The samples [from, to) of a lap: every per-sample list cut alike.
LapTelemetryData samples_of(LapTelemetryData lap, std::size_t from, std::size_t to) {
  const std::size_t n = lap.t.size();
  const auto cut = [&](auto& v) {
    if (v.size() != n) return;
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(to), v.end());
    v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(from));
  };
  for (auto* v : {&lap.d, &lap.speed, &lap.brake, &lap.throttle, &lap.lat_g, &lap.lon_g, &lap.lat,
                  &lap.lon, &lap.steering})
    cut(*v);
  cut(lap.t);
  cut(lap.yaw_rate);
  if (lap.speed_resolution_mph) cut(*lap.speed_resolution_mph);
  if (lap.speed_from_gps) cut(*lap.speed_from_gps);
  return lap;
}

// The metres a stretch of the reference covers, from its start to its end
// round the lap.
double stretch_length(double from, double to, double length) {
  return wrap_to_period(to - from, length);
}

// What the reference tiles: its corners' and straights' lengths, none of
// them empty, summing to its length.
void expect_tiled(const OptimalLapReference& ref, const std::string& where) {
  double sum = 0.0;
  for (const OptimalCornerReference& c : ref.corners) {
    ASSERT_TRUE(c.timing_entry_distance && c.timing_exit_distance) << where;
    const double m =
        stretch_length(*c.timing_entry_distance, *c.timing_exit_distance, ref.track_length);
    EXPECT_GT(m, 0.0) << where << ", corner " << c.corner_number;
    sum += m;
  }
  for (const OptimalStraightReference& s : ref.straights) {
    const double m = stretch_length(s.start_distance, s.end_distance, ref.track_length);
    EXPECT_GT(m, 0.0) << where << ", straight " << s.segment_id;
    sum += m;
  }
  EXPECT_NEAR(sum, ref.track_length, 1e-6) << where;
}

// The losses a lap is given, corners and straights, add up to its time
// minus the optimal, within the optimal's rounding; each stretch listed.
void expect_losses_add_up(const OptimalLapReference& ref, const OptimalLapComparisonOutput& lap,
                          const std::string& where) {
  EXPECT_EQ(lap.corner_comparisons.size(), ref.corners.size()) << where;
  EXPECT_EQ(lap.straight_comparisons.size(), ref.straights.size()) << where;
  double lost = 0.0;
  for (const auto& c : lap.corner_comparisons) lost += c.time_delta_sec * 1000.0;
  for (const auto& s : lap.straight_comparisons) lost += s.time_delta_sec * 1000.0;
  EXPECT_NEAR(lost, static_cast<double>(lap.lap_time_ms - ref.optimal_time_ms), 1.0)
      << where << ", lap " << lap.lap_number;
}

// How much of the sweep a session gets: the laps alone always; every two
// and three of them; the three in two other orders.
struct Sweep {
  bool subsets = true;
  bool orders = true;
};

// The optimal lap of a session is the best lap its laps put together: one
// lap alone gives its own time within a millisecond, cut into stretches that
// tile it, no set of laps gives more than its fastest, the order the laps
// come in changes nothing, and in the comparison the lap that gave a
// corner's best time loses nothing there and every lap's losses add up to
// its time minus the optimal.
void expect_best_lap_put_together(const std::vector<LapTelemetryData>& laps,
                                  const std::string& where, Sweep sweep = {}) {
  for (const LapTelemetryData& lap : laps) {
    const auto own = optimal_lap_reference(std::span(&lap, 1));
    ASSERT_TRUE(own) << where;
    EXPECT_NEAR(static_cast<double>(own->optimal_time_ms), static_cast<double>(lap.lap_time_ms),
                1.0)
        << where << ", lap " << lap.lap_number << " alone";
    expect_tiled(*own, where + ", lap " + std::to_string(lap.lap_number) + " alone");
  }
  for (const auto& subset :
       sweep.subsets ? pairs_and_triples(laps.size()) : std::vector<std::vector<std::size_t>>{}) {
    std::vector<LapTelemetryData> some;
    std::string which = where + ", laps";
    std::int64_t fastest = INT64_MAX;
    for (std::size_t i : subset) {
      some.push_back(laps[i]);
      which += " " + std::to_string(laps[i].lap_number);
      fastest = std::min(fastest, laps[i].lap_time_ms);
    }
    const auto given = optimal_lap_reference(some);
    ASSERT_TRUE(given) << which;
    EXPECT_LE(given->optimal_time_ms, fastest) << which;
    if (!sweep.orders || some.size() < 3) continue;
    std::vector<LapTelemetryData> reversed(some.rbegin(), some.rend());
    std::vector<LapTelemetryData> rotated = some;
    std::rotate(rotated.begin(), rotated.begin() + 1, rotated.end());
    for (const auto* order : {&reversed, &rotated}) {
      const auto other = optimal_lap_reference(*order);
      ASSERT_TRUE(other) << which;
      EXPECT_EQ(*other, *given) << which << ", in another order";
    }
  }
  const auto [reference, comparisons] = compare_laps_with_optimal(laps);
  ASSERT_EQ(comparisons.size(), laps.size()) << where;
  for (const OptimalLapComparisonOutput& lap : comparisons) {
    EXPECT_GE(lap.time_delta_ms, 0) << where << ", lap " << lap.lap_number;
    expect_losses_add_up(reference, lap, where);
  }
  for (const OptimalCornerReference& corner : reference.corners) {
    const auto from = std::find_if(comparisons.begin(), comparisons.end(),
                                   [&](const auto& c) { return c.lap_number == corner.from_lap; });
    ASSERT_NE(from, comparisons.end()) << where;
    const auto there =
        std::find_if(from->corner_comparisons.begin(), from->corner_comparisons.end(),
                     [&](const auto& c) { return c.corner_number == corner.corner_number; });
    ASSERT_NE(there, from->corner_comparisons.end())
        << where << ", corner " << corner.corner_number << " of lap " << corner.from_lap;
    EXPECT_NEAR(there->time_delta_sec, 0.0, 1e-9) << where << ", corner " << corner.corner_number;
    EXPECT_TRUE(there->is_best) << where << ", corner " << corner.corner_number;
  }
}

// Hosts' windows and laps as they come: the windows as placed, ending 30 m
// into the next turn, 15 m wider at both ends, or each ending where the next
// begins (touching at one point); the first turn's window from the line and
// the last one's to it; laps with a stated length 5 m either side of their
// last distance, or without their first or last two fixes (a dropout at the
// gantry).
struct HostCase {
  const char* what;
  void (*host)(std::vector<LapTelemetryData>&);
};
const HostCase kHostCases[] = {
    {"windows as placed", [](std::vector<LapTelemetryData>&) {}},
    {"windows each ending 30 m into the next", [](auto& laps) { run_into_next_turn(laps, 30.0); }},
    {"windows each 15 m wider at both ends", [](auto& laps) { widen_turns(laps, 15.0); }},
    {"windows touching at one point", [](auto& laps) { run_into_next_turn(laps, 0.0); }},
    {"the first window from the line, the last to it",
     [](auto& laps) {
       for (LapTelemetryData& lap : laps) {
         auto& w = lap.turn_windows;
         const auto by_start = [](const auto& a, const auto& b) {
           return a.start_frac < b.start_frac;
         };
         std::min_element(w.begin(), w.end(), by_start)->start_frac = 0.0;
         std::max_element(w.begin(), w.end(), by_start)->end_frac = 1.0;
       }
     }},
    {"a stated length 5 m past the last distance",
     [](auto& laps) {
       for (LapTelemetryData& lap : laps) lap.track_length = lap.d.back() + 5.0;
     }},
    {"a stated length 5 m short of the last distance",
     [](auto& laps) {
       for (LapTelemetryData& lap : laps) lap.track_length = lap.d.back() - 5.0;
     }},
    {"the first two fixes missing",
     [](auto& laps) {
       for (LapTelemetryData& lap : laps) lap = samples_of(lap, 2, lap.t.size());
     }},
    {"the last two fixes missing",
     [](auto& laps) {
       for (LapTelemetryData& lap : laps) lap = samples_of(lap, 0, lap.t.size() - 2);
     }},
};

// Every lap of each session as the layout's source, the windows and laps as
// a host may give them; the laps in other orders with the windows as placed.
// On the session of close turns the placed windows overlap already (the
// shortest window is 60 m).
TEST(OptimalLap, IsTheBestLapTheLapsPutTogether) {
  const struct {
    const char* name;
    std::vector<LapTelemetryData> laps;
    std::size_t count;
  } sessions[] = {
      {"Tianma", tianma_laps(), 3},
      {"close turns", testing::close_turns_laps(), 7},
  };
  for (const auto& session : sessions) {
    ASSERT_EQ(session.laps.size(), session.count) << session.name;
    for (std::size_t source = 0; source < session.laps.size(); ++source) {
      const std::vector<LapTelemetryData> placed = testing::with_layout_of(session.laps, source);
      if (session.count == 7) {
        const auto overlaps = window_overlaps(placed[source]);
        EXPECT_TRUE(std::any_of(overlaps.begin(), overlaps.end(), [](double m) { return m > 0; }))
            << "the close turns' windows overlap, layout of lap " << placed[source].lap_number;
      }
      for (std::size_t c = 0; c < std::size(kHostCases); ++c) {
        const HostCase& h = kHostCases[c];
        // On the close turns' seven laps: every case alone, the windows as
        // placed and touching swept whole with the first lap's layout; with
        // each other layout the laps alone as placed, touching and without
        // their first fixes.
        const bool cut = c == 0 || c == 3;
        if (session.count == 7 && source > 0 && !cut && c != 7) continue;
        const bool subsets = session.count == 3 || (source == 0 && cut);
        std::vector<LapTelemetryData> laps = placed;
        h.host(laps);
        expect_best_lap_put_together(laps,
                                     std::string(session.name) + ", layout of lap " +
                                         std::to_string(laps[source].lap_number) + ", " + h.what,
                                     Sweep{subsets, subsets && c == 0});
      }
    }
  }
}

// Where a lap crosses the gate at right angles to the base lap `at` metres
// along it (the base lap's fixes read between the two either side): the
// lap's time there, read between its fixes either side of the gate; none
// where it does not cross it within 20 m of the base lap.
std::optional<double> gate_crossing_ms(const LapTelemetryData& base, double at,
                                       const LapTelemetryData& lap) {
  const double lat0 = base.lat[0], lon0 = base.lon[0];
  const double east = 111320.0 * std::cos(lat0 * M_PI / 180.0);
  const auto xy = [&](const LapTelemetryData& l, std::size_t i) {
    return std::pair{(l.lon[i] - lon0) * east, (l.lat[i] - lat0) * 111320.0};
  };
  const auto k =
      static_cast<std::size_t>(std::upper_bound(base.d.begin(), base.d.end(), at) - base.d.begin());
  if (k == 0 || k >= base.d.size()) return std::nullopt;
  const double share = (at - base.d[k - 1]) / (base.d[k] - base.d[k - 1]);
  const auto [x0, y0] = xy(base, k - 1);
  const auto [x1, y1] = xy(base, k);
  const double px = x0 + share * (x1 - x0), py = y0 + share * (y1 - y0);
  // The heading over a few fixes either side, above the noise of one.
  if (k < 4 || k + 3 >= base.d.size()) return std::nullopt;
  const auto [xa, ya] = xy(base, k - 4);
  const auto [xb, yb] = xy(base, k + 3);
  const double hx = (xb - xa) / std::hypot(xb - xa, yb - ya),
               hy = (yb - ya) / std::hypot(xb - xa, yb - ya);
  for (std::size_t i = 0; i + 1 < lap.t.size(); ++i) {
    const auto [ax, ay] = xy(lap, i);
    const auto [bx, by] = xy(lap, i + 1);
    const double sa = (ax - px) * hx + (ay - py) * hy, sb = (bx - px) * hx + (by - py) * hy;
    if (!(sa < 0.0 && sb >= 0.0)) continue;
    const double f = -sa / (sb - sa);
    const double cx = ax + f * (bx - ax) - px, cy = ay + f * (by - ay) - py;
    if (std::hypot(cx, cy) > 20.0) continue;
    return static_cast<double>(lap.t[i]) + f * static_cast<double>(lap.t[i + 1] - lap.t[i]);
  }
  return std::nullopt;
}

// A lap's fixes moved `east` and `north` metres: a receiver that drifts.
LapTelemetryData offset_by(LapTelemetryData lap, double east, double north, std::uint16_t number) {
  for (std::size_t i = 0; i < lap.lat.size(); ++i) {
    lap.lon[i] += east / (111320.0 * std::cos(lap.lat[i] * M_PI / 180.0));
    lap.lat[i] += north / 111320.0;
  }
  lap.lap_number = number;
  return lap;
}

// The close turns' third lap runs up to 3 m wide through the double apex,
// so its path is longer there and its shares of its own length lie elsewhere
// on the ground after it. Timed against the first lap's cuts, each of its
// stretches takes the time between its crossings of the gates at the cuts,
// its fixes moved by the offset fitted onto the first lap's path: within
// 10 ms, a fifth of the time between its fixes. Its wide line is its own:
// the fit does not take it away. (Fixes without noise: a receiver's noise
// moves a gate crossing, not where the lap passes.)
TEST(OptimalLap, ALapOfAWiderLineIsTimedWhereItCrossesTheCuts) {
  const std::vector<LapTelemetryData> laps =
      testing::with_layout_of(testing::close_turns_laps(0.0), 0);
  ASSERT_EQ(laps.size(), 7u);
  const LapTelemetryData& base = laps[0];
  const auto ref = optimal_lap_reference(std::span(&base, 1));
  ASSERT_TRUE(ref);
  std::vector<layout_metrics::LayoutCenterlinePoint> path;
  for (const OptimalPathPoint& p : ref->path) path.push_back({p.lat, p.lon, p.d});
  const layout_metrics::CenterlineIndex index(path, ref->track_length);
  const auto shift = layout_metrics::fit_path_shift(laps[2].lat, laps[2].lon, path, index,
                                                    ref->track_length);
  EXPECT_LT(std::hypot(shift.east, shift.north), 1.0);
  const LapTelemetryData wide = offset_by(laps[2], -shift.east, -shift.north, 3);
  const OptimalLapComparisonOutput out = compare_lap_with_optimal(laps[2], *ref);
  ASSERT_EQ(out.corner_comparisons.size(), ref->corners.size());
  std::size_t checked = 0;
  const auto check = [&](double from, double to, double seconds, const std::string& what) {
    if (!(to > from)) return;  // across the line: its gates lie beyond the fixes
    const auto a = gate_crossing_ms(base, from, wide), b = gate_crossing_ms(base, to, wide);
    if (!a || !b) return;
    EXPECT_NEAR(seconds * 1000.0, *b - *a, 10.0) << what;
    ++checked;
  };
  for (std::size_t c = 0; c < ref->corners.size(); ++c) {
    const OptimalCornerReference& r = ref->corners[c];
    check(*r.timing_entry_distance, *r.timing_exit_distance,
          r.best_corner_time_sec + out.corner_comparisons[c].time_delta_sec,
          "corner " + std::to_string(r.corner_number));
  }
  ASSERT_EQ(out.straight_comparisons.size(), ref->straights.size());
  for (std::size_t k = 0; k < ref->straights.size(); ++k) {
    const OptimalStraightReference& r = ref->straights[k];
    check(r.start_distance, r.end_distance,
          r.best_time_sec + out.straight_comparisons[k].time_delta_sec,
          "straight " + std::to_string(r.segment_id));
  }
  EXPECT_GE(checked, ref->corners.size());
}

// ---- laps that are not one round of the layout ------------------------------------

// A lap of the close turns as a host might hand it in: a record of two laps
// (a missed line crossing), one whose distances are summed over a fix 200 m
// out and back (a GPS glitch), and one that cuts across from 60 % of the lap
// to 75 % (a pit-lane shortcut), its time and distances the shorter.
LapTelemetryData double_lap(const LapTelemetryData& a, const LapTelemetryData& b) {
  LapTelemetryData out = a;
  out.lap_number = 90;
  const auto n = a.t.size();
  for (std::size_t i = 0; i < b.t.size(); ++i) {
    out.t.push_back(b.t[i] + a.lap_time_ms);
    out.d.push_back(b.d[i] + a.lap_length());
    out.speed.push_back(b.speed[i]);
    out.lat_g.push_back(b.lat_g[i]);
    out.lon_g.push_back(b.lon_g[i]);
    out.lat.push_back(b.lat[i]);
    out.lon.push_back(b.lon[i]);
  }
  out.lap_time_ms = a.lap_time_ms + b.lap_time_ms;
  out.track_length = a.lap_length() + b.lap_length();
  for (auto* v : {&out.brake, &out.throttle, &out.steering})
    if (v->size() == n) *v = {};
  out.yaw_rate.clear();
  out.turn_windows.clear();
  return out;
}

LapTelemetryData glitch_lap(LapTelemetryData lap) {
  lap.lap_number = 91;
  const std::size_t at = lap.t.size() / 3;
  lap.lat[at] += 200.0 / 111320.0;
  for (std::size_t i = at; i < lap.d.size(); ++i) lap.d[i] += 400.0;
  lap.track_length = 0.0;
  lap.turn_windows.clear();
  return lap;
}

LapTelemetryData shortcut_lap(const LapTelemetryData& lap) {
  const double length = lap.lap_length();
  const auto at = [&](double share) {
    return static_cast<std::size_t>(std::lower_bound(lap.d.begin(), lap.d.end(), share * length) -
                                    lap.d.begin());
  };
  const std::size_t from = at(0.6), to = at(0.75);
  LapTelemetryData out = samples_of(lap, 0, from);
  const LapTelemetryData rest = samples_of(lap, to, lap.t.size());
  const std::int64_t saved = lap.t[to] - lap.t[from] - 100;
  const double cut = lap.d[to] - lap.d[from] - 8.0;
  for (std::size_t i = 0; i < rest.t.size(); ++i) {
    out.t.push_back(rest.t[i] - saved);
    out.d.push_back(rest.d[i] - cut);
    out.speed.push_back(rest.speed[i]);
    out.lat_g.push_back(rest.lat_g[i]);
    out.lon_g.push_back(rest.lon_g[i]);
    out.lat.push_back(rest.lat[i]);
    out.lon.push_back(rest.lon[i]);
  }
  for (auto* v : {&out.brake, &out.throttle, &out.steering})
    if (v->size() != out.t.size()) *v = {};
  if (out.yaw_rate.size() != out.t.size()) out.yaw_rate.clear();
  out.lap_number = 92;
  out.lap_time_ms -= saved;
  out.track_length = lap.lap_length() - cut;
  out.turn_windows.clear();
  return out;
}

// A lap that is not one round of the layout is neither the base nor lends a
// time: the optimal of the session's laps with it stays within 1 % of the
// best lap driven and never above a lap that drives the layout. Its windows
// refused (as the layout refuses such a lap), set by a host, or no lap with
// windows at all.
TEST(OptimalLap, ALapThatIsNotOneRoundLendsNoTime) {
  const std::vector<LapTelemetryData> session = testing::close_turns_laps();
  ASSERT_EQ(session.size(), 7u);
  const std::vector<LapTelemetryData> placed = testing::with_layout_of(session, 0);
  const std::int64_t best =
      std::min_element(session.begin(), session.end(), [](const auto& a, const auto& b) {
        return a.lap_time_ms < b.lap_time_ms;
      })->lap_time_ms;
  const std::size_t fastest =
      static_cast<std::size_t>(std::find_if(session.begin(), session.end(),
                                            [&](const auto& l) { return l.lap_time_ms == best; }) -
                               session.begin());
  const struct {
    const char* what;
    LapTelemetryData lap;
  } odd[] = {
      {"a record of two laps", double_lap(placed[fastest], placed[(fastest + 1) % 7])},
      {"a glitch 200 m out and back in its distances", glitch_lap(placed[fastest])},
      {"a pit-lane shortcut from 60 % of the lap", shortcut_lap(placed[fastest])},
  };
  const struct {
    const char* what;
    bool windows, odd_windows;
  } kinds[] = {{"its windows refused", true, false},
               {"windows set on it by a host", true, true},
               {"no lap with windows", false, false}};
  // Two laps without windows, one of them a record of two laps: it has the
  // more corners, and one lap drives each of them once round.
  {
    std::vector<LapTelemetryData> two = {placed[fastest], odd[0].lap};
    for (LapTelemetryData& lap : two) lap.turn_windows.clear();
    const auto ref = optimal_lap_reference(two);
    ASSERT_TRUE(ref);
    EXPECT_LE(ref->optimal_time_ms, best) << "a lap and a record of two laps";
  }
  for (const auto& o : odd) {
    for (const auto& kind : kinds) {
      std::vector<LapTelemetryData> laps = {placed[fastest], placed[(fastest + 3) % 7], o.lap};
      for (LapTelemetryData& lap : laps) {
        if (!kind.windows) lap.turn_windows.clear();
      }
      if (kind.odd_windows) laps[2].turn_windows = placed[fastest].turn_windows;
      const std::string where = std::string(o.what) + ", " + kind.what;
      const auto ref = optimal_lap_reference(laps);
      ASSERT_TRUE(ref) << where;
      EXPECT_LE(ref->optimal_time_ms, best) << where;
      EXPECT_GE(static_cast<double>(ref->optimal_time_ms), 0.99 * static_cast<double>(best))
          << where;
      EXPECT_NEAR(ref->track_length, placed[fastest].lap_length(), 1e-9) << where;
    }
  }
}

// Three laps of the same motion, logged at other phases of the clock (each
// first fix at another point after the line): each lap alone is its own
// time within a millisecond, and together they come within the noise of
// their positions (about a metre) of that time, never above it.
TEST(OptimalLap, LapsOfOneMotionAtOtherClockPhases) {
  std::vector<LapTelemetryData> laps;
  for (const std::int64_t phase : {0, 37, 71}) {
    const auto pieces = testing::close_turns_circuit();
    testing::LoggedSessionPlan plan;
    plan.lap_length = testing::circuit_length(pieces);
    plan.pose_at = [&pieces](double x) { return testing::circuit_at(pieces, x); };
    plan.speed_at = [&pieces](double x) { return testing::circuit_speed_at(pieces, x); };
    plan.pace = {1.0};
    plan.lead_in = 70.0;
    plan.run_on = 50.0;
    plan.seed = 7;
    plan.clock_phase_ms = phase;
    auto route = analysis_laps_from_capture(testing::logged_session(plan));
    ASSERT_TRUE(route);
    ASSERT_EQ(route->laps.size(), 1u);
    laps.push_back(route->laps[0]);
    laps.back().lap_number = static_cast<std::uint16_t>(laps.size());
  }
  for (std::size_t source = 0; source < laps.size(); ++source) {
    const std::vector<LapTelemetryData> placed = testing::with_layout_of(laps, source);
    for (const LapTelemetryData& lap : placed) {
      const auto own = optimal_lap_reference(std::span(&lap, 1));
      ASSERT_TRUE(own);
      EXPECT_NEAR(static_cast<double>(own->optimal_time_ms), static_cast<double>(lap.lap_time_ms),
                  1.0)
          << "lap " << lap.lap_number << " alone, layout of lap " << source + 1;
    }
    for (const auto& subset : pairs_and_triples(placed.size())) {
      std::vector<LapTelemetryData> some;
      std::int64_t fastest = INT64_MAX;
      for (std::size_t i : subset) {
        some.push_back(placed[i]);
        fastest = std::min(fastest, placed[i].lap_time_ms);
      }
      const auto ref = optimal_lap_reference(some);
      ASSERT_TRUE(ref);
      EXPECT_LE(ref->optimal_time_ms, fastest) << "layout of lap " << source + 1;
      EXPECT_GE(static_cast<double>(ref->optimal_time_ms), 0.998 * static_cast<double>(fastest))
          << "layout of lap " << source + 1;
    }
  }
}

// ---- a receiver's drift, a sparse logger, a host's clock ---------------------------

// Copies of one lap, the same motion, their fixes offset as a receiver
// drifts over a session (0 to 5 m, in two headings), with the windows a
// layout from the first places on each: a constant offset is no time, so
// their optimal is their time within 0.1 % (within 1 ms, less than a
// millimetre of offset fitted, where the copies lie exactly on one
// another), and never above it. With its exact copy a lap is its own time.
TEST(OptimalLap, ADriftingReceiverIsNoTime) {
  const std::vector<LapTelemetryData> session = testing::close_turns_laps();
  ASSERT_EQ(session.size(), 7u);
  for (const std::size_t which : {std::size_t{0}, std::size_t{4}}) {
    const LapTelemetryData& lap = session[which];
    for (const auto& [east, north] : {std::pair{0.8, 0.6}, std::pair{-0.6, 0.8}}) {
      std::vector<LapTelemetryData> copies;
      for (std::uint16_t k = 0; k < 6; ++k)
        copies.push_back(offset_by(lap, east * (5 - k), north * (5 - k), k + 1));
      copies = testing::with_layout_of(copies, 5);
      const auto ref = optimal_lap_reference(copies);
      ASSERT_TRUE(ref);
      const std::string where = "lap " + std::to_string(lap.lap_number) + ", drifting (" +
                                std::to_string(east) + ", " + std::to_string(north) + ")";
      EXPECT_LE(ref->optimal_time_ms, lap.lap_time_ms) << where;
      EXPECT_GE(static_cast<double>(ref->optimal_time_ms),
                0.999 * static_cast<double>(lap.lap_time_ms))
          << where;
    }
    const std::vector<LapTelemetryData> twins = {lap, offset_by(lap, 0.0, 0.0, 99)};
    const auto ref = optimal_lap_reference(twins);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->optimal_time_ms, lap.lap_time_ms) << "lap and its copy";
  }
}

// The lap's largest step between two fixes with a position (m, flat).
double largest_step_m(const LapTelemetryData& lap) {
  double most = 0.0;
  for (std::size_t i = 1; i < lap.lat.size(); ++i) {
    const double north = (lap.lat[i] - lap.lat[i - 1]) * 111320.0;
    const double east =
        (lap.lon[i] - lap.lon[i - 1]) * 111320.0 * std::cos(lap.lat[i] * M_PI / 180.0);
    most = std::max(most, std::hypot(north, east));
  }
  return most;
}

// Every `step`-th fix of a lap, and its last (a sparse logger), keeping
// its windows.
LapTelemetryData every_nth(const LapTelemetryData& lap, std::size_t step) {
  LapTelemetryData out = samples_of(lap, 0, 1);
  for (std::size_t i = step; i < lap.t.size(); i += step) {
    const LapTelemetryData one = samples_of(lap, i, i + 1);
    for (auto list : {&LapTelemetryData::d, &LapTelemetryData::speed, &LapTelemetryData::lat_g,
                      &LapTelemetryData::lon_g, &LapTelemetryData::lat, &LapTelemetryData::lon})
      if ((one.*list).size() == 1) (out.*list).push_back((one.*list)[0]);
    out.t.push_back(one.t[0]);
  }
  for (auto* v : {&out.brake, &out.throttle, &out.steering})
    if (v->size() != out.t.size()) v->clear();
  out.yaw_rate.clear();
  return out;
}

// The fixes of a lap without those between `from` and `to` metres of its
// distance: a dropout.
LapTelemetryData without_fixes(const LapTelemetryData& lap, double from, double to) {
  const auto at = [&](double m) {
    return static_cast<std::size_t>(std::lower_bound(lap.d.begin(), lap.d.end(), m) -
                                    lap.d.begin());
  };
  LapTelemetryData out = samples_of(lap, 0, at(from));
  const LapTelemetryData rest = samples_of(lap, at(to), lap.t.size());
  for (std::size_t i = 0; i < rest.t.size(); ++i) {
    out.t.push_back(rest.t[i]);
    for (auto list : {&LapTelemetryData::d, &LapTelemetryData::speed, &LapTelemetryData::lat_g,
                      &LapTelemetryData::lon_g, &LapTelemetryData::lat, &LapTelemetryData::lon})
      (out.*list).push_back((rest.*list)[i]);
  }
  for (auto* v : {&out.brake, &out.throttle, &out.steering})
    if (v->size() != out.t.size()) v->clear();
  out.yaw_rate.clear();
  return out;
}

// A lap that drives the layout once round counts and is timed over every
// stretch on its own clock, however far apart its fixes lie within the rule
// (no more than 0.08 of the lap between two): the session's fastest lap as
// a sparse logger records it (steps of 60 to 80 m) or with 65 m of its
// fixes lost on a straight. Alone it is its own time; with the others the
// optimal is never above it.
TEST(OptimalLap, ASparseOrInterruptedLapIsTimedOverEveryStretch) {
  const std::vector<LapTelemetryData> placed =
      testing::with_layout_of(testing::close_turns_laps(), 0);
  ASSERT_EQ(placed.size(), 7u);
  std::size_t fastest = 0;
  for (std::size_t i = 0; i < placed.size(); ++i)
    if (placed[i].lap_time_ms < placed[fastest].lap_time_ms) fastest = i;
  const LapTelemetryData& lap = placed[fastest];
  // The first straight runs 120 m from the line; the 150 m one follows the chicane.
  LapTelemetryData sparse = every_nth(lap, 25);
  const double step = largest_step_m(sparse);
  ASSERT_GE(step, 60.0);
  ASSERT_LE(step, 80.0);
  const double chicane = 120.0 + 2 * 25.0 * 40.0 * M_PI / 180.0 + 12.0;
  const struct {
    const char* what;
    LapTelemetryData lap;
  } cases[] = {{"fixes 60 to 80 m apart", sparse},
               {"65 m of fixes lost", without_fixes(lap, chicane + 40.0, chicane + 105.0)}};
  for (const auto& c : cases) {
    const auto alone = optimal_lap_reference(std::span(&c.lap, 1));
    ASSERT_TRUE(alone) << c.what;
    EXPECT_NEAR(static_cast<double>(alone->optimal_time_ms),
                static_cast<double>(c.lap.lap_time_ms), 1.0)
        << c.what;
    std::vector<LapTelemetryData> laps = placed;
    laps[fastest] = c.lap;
    const OptimalLapOutcome all = optimal_lap_outcome(laps);
    ASSERT_TRUE(all.optimal) << c.what;
    EXPECT_LE(all.optimal->optimal_time_ms, c.lap.lap_time_ms) << c.what;
    EXPECT_TRUE(all.laps_left_out.empty()) << c.what << ": " << all.laps_left_out.front();
  }
}

// A lap whose clock does not run forward lends nothing and is named, with
// the figure: every time 0 (its lap time kept), or stepping back 10 s half
// way round. One whose clock counts from a moment near the largest count is
// read in its own milliseconds.
TEST(OptimalLap, ALapWhoseClockDoesNotRunForwardLendsNothing) {
  const std::vector<LapTelemetryData> placed =
      testing::with_layout_of(testing::close_turns_laps(), 0);
  ASSERT_EQ(placed.size(), 7u);
  LapTelemetryData frozen = placed[1];
  frozen.t.assign(frozen.t.size(), 0);
  LapTelemetryData back = placed[1];
  for (std::size_t i = back.t.size() / 2; i < back.t.size(); ++i) back.t[i] -= 10000;
  const struct {
    const char* what;
    LapTelemetryData lap;
    const char* named;
  } cases[] = {{"a frozen clock", frozen, "its clock stands at 0 ms while it moves"},
               {"a clock stepping back", back, "its times run back 9900 ms at its fix"}};
  for (const auto& c : cases) {
    const std::vector<LapTelemetryData> laps = {placed[0], c.lap, placed[2]};
    const OptimalLapOutcome out = optimal_lap_outcome(laps);
    ASSERT_TRUE(out.optimal) << c.what;
    EXPECT_GE(out.optimal->optimal_time_ms,
              std::min(placed[0].lap_time_ms, placed[2].lap_time_ms) * 99 / 100)
        << c.what;
    ASSERT_EQ(out.laps_left_out.size(), 1u) << c.what;
    EXPECT_NE(out.laps_left_out[0].find("Lap 2 lends no time to the optimal lap: " +
                                        std::string(c.named)),
              std::string::npos)
        << out.laps_left_out[0];
  }
  // A session clock near the top of the count: 1 ms is 1 ms, not 1,024.
  LapTelemetryData late = placed[1];
  const std::int64_t from = INT64_MAX - 10 * late.lap_time_ms;
  for (std::int64_t& t : late.t) t += from;
  const auto alone = optimal_lap_reference(std::span(&late, 1));
  ASSERT_TRUE(alone);
  EXPECT_NEAR(static_cast<double>(alone->optimal_time_ms), static_cast<double>(late.lap_time_ms),
              300.0);
  const auto own = optimal_lap_reference(std::span(&placed[1], 1));
  ASSERT_TRUE(own);
  for (std::size_t k = 0; k < own->straights.size(); ++k)
    EXPECT_NEAR(alone->straights[k].best_time_sec, own->straights[k].best_time_sec, 0.002);
}

// A keep mask reads each lap as if it carried only its kept windows: the
// outcome is the one of copies without the others, with the laps' own
// analyses handed in or not. Dropped here: one lap's first window, every
// lap's second (the base lap's rows then number its kept windows, not all
// it carries), one lap's every window (it no longer drives the layout) or
// all but one (it still does), every other window of every lap, and every
// window of every lap.
TEST(OptimalLap, AKeepMaskReadsTheLapsAsCopiesWithoutTheDroppedWindows) {
  const std::vector<LapTelemetryData> placed =
      testing::with_layout_of(testing::close_turns_laps(), 0);
  ASSERT_EQ(placed.size(), 7u);
  const std::size_t turns = placed[0].turn_windows.size();
  ASSERT_GE(turns, 4u);
  for (const LapTelemetryData& lap : placed) ASSERT_EQ(lap.turn_windows.size(), turns);
  using Mask = std::vector<std::vector<bool>>;
  const auto mask = [&](auto keeps) {
    Mask out(placed.size(), std::vector<bool>(turns));
    for (std::size_t i = 0; i < placed.size(); ++i)
      for (std::size_t k = 0; k < turns; ++k) out[i][k] = keeps(i, k);
    return out;
  };
  const struct {
    const char* what;
    Mask keep;
    std::size_t left_out;  // laps named as lending no time
  } cases[] = {
      {"lap 3 drops its first", mask([](std::size_t i, std::size_t k) { return i != 2 || k != 0; }),
       0},
      {"every lap drops its second", mask([](std::size_t, std::size_t k) { return k != 1; }), 0},
      {"lap 1 drops all", mask([](std::size_t i, std::size_t) { return i != 0; }), 1},
      // The first lap alone keeps windows: it alone may count.
      {"only lap 1 keeps any", mask([](std::size_t i, std::size_t) { return i == 0; }), 6},
      {"lap 2 keeps only its last",
       mask([&](std::size_t i, std::size_t k) { return i != 1 || k + 1 == turns; }), 0},
      {"every other window", mask([](std::size_t i, std::size_t k) { return (i + k) % 2 == 0; }),
       0},
      {"every window", mask([](std::size_t, std::size_t) { return false; }), 0},
  };
  std::vector<LapCoachingOutput> own;
  for (const LapTelemetryData& lap : placed) own.push_back(analyze_lap_coaching(lap));
  for (const auto& c : cases) {
    std::vector<LapTelemetryData> copies = placed;
    for (std::size_t i = 0; i < copies.size(); ++i) {
      std::vector<TrackTurnWindow> kept;
      for (std::size_t k = 0; k < turns; ++k)
        if (c.keep[i][k]) kept.push_back(placed[i].turn_windows[k]);
      copies[i].turn_windows = std::move(kept);
    }
    const OptimalLapOutcome want = optimal_lap_outcome(copies);
    ASSERT_TRUE(want.optimal) << c.what;
    EXPECT_EQ(want.laps_left_out.size(), c.left_out) << c.what;
    for (const bool handed : {false, true}) {
      const OptimalLapOutcome got =
          optimal_lap_outcome(placed, {}, handed ? own : std::vector<LapCoachingOutput>{}, c.keep);
      const std::string where = std::string(c.what) + (handed ? ", analyses handed in" : "");
      EXPECT_EQ(got.optimal, want.optimal) << where;
      EXPECT_EQ(got.laps_left_out, want.laps_left_out) << where;
    }
  }
}

// A 1000 m lap as lap_with_bend, with a second bend over samples `second`
// to `second` + 20.
LapTelemetryData lap_with_two_bends(std::size_t first, std::size_t second, std::uint16_t number) {
  LapTelemetryData lap = lap_with_bend(first, number);
  for (std::size_t i = second; i <= second + 20; ++i) {
    lap.speed[i] = 40.0;
    lap.lat_g[i] = -0.8;
  }
  return lap;
}

// Where the lap that lends a stretch is not the base lap: the base lap is
// the faster lap (30.6 s), slower by 0.5 s through its first bend than lap
// 2, which loses 2 s later on. The first bend's stretch comes from lap 2,
// with lap 2's own coaching row; each straight's fastest speed is its
// lending lap's (60 mph), across the line or not. And a lap whose first fix
// comes 30 m after the line, past a cut 10 m in, reads that cut between
// the line and its first fix: with the same lap driven in full, the
// optimal is their time.
TEST(OptimalLap, TheLendingLapGivesItsRowItsSpeedAndItsTimeBeforeItsFirstFix) {
  LapTelemetryData base = lap_with_two_bends(40, 120, 1);
  for (std::size_t i = 50; i < base.t.size(); ++i) base.t[i] += 500;
  base.lap_time_ms += 500;
  LapTelemetryData lender = lap_with_two_bends(40, 120, 2);
  for (std::size_t i = 160; i < lender.t.size(); ++i) lender.t[i] += 2000;
  lender.lap_time_ms += 2000;
  const std::vector<LapTelemetryData> laps = {lender, base};
  const auto ref = optimal_lap_reference(laps);
  ASSERT_TRUE(ref);
  ASSERT_EQ(ref->corners.size(), 2u);
  EXPECT_EQ(ref->corners[0].from_lap, 2);
  EXPECT_EQ(ref->corners[0].coaching, analyze_lap_coaching(lender).corners.at(0));
  EXPECT_NE(ref->corners[0].coaching, analyze_lap_coaching(base).corners.at(0));
  ASSERT_EQ(ref->straights.size(), 2u);
  for (const OptimalStraightReference& straight : ref->straights)
    EXPECT_EQ(straight.max_speed, 60.0) << "straight " << straight.segment_id;
  // A lap whose fixes stop inside the second bend times the first bend and
  // the straight after it, and nothing that ends past its last fix.
  const OptimalLapComparisonOutput stopped =
      compare_lap_with_optimal(samples_of(base, 0, 130), *ref);
  ASSERT_EQ(stopped.corner_comparisons.size(), 1u);
  EXPECT_EQ(stopped.corner_comparisons[0].corner_number, ref->corners[0].corner_number);
  EXPECT_EQ(stopped.straight_comparisons.size(), 1u);

  const LapTelemetryData full = lap_with_bend(2, 1);
  LapTelemetryData late = samples_of(full, 6, full.t.size());
  late.lap_number = 2;
  const std::vector<LapTelemetryData> both = {full, late};
  const auto same = optimal_lap_reference(both);
  ASSERT_TRUE(same);
  EXPECT_NEAR(static_cast<double>(same->optimal_time_ms), static_cast<double>(full.lap_time_ms),
              1.0);
}

}  // namespace
}  // namespace telemetry
