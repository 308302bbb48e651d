// The session summary of a session's laps taken through the library's own
// route from a capture: three laps of a RaceChrono session at Tianma.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "analysis/coaching/optimal_internal.h"
#include "telemetry/analysis/coaching/optimal.h"
#include "telemetry/analysis/layout_corner_metrics/laps_turn_windows.h"
#include "telemetry/analysis/summary/laps_summary.h"
#include "telemetry/math/sample_math.h"
#include "testing/realdata.h"
#include "testing/testdata.h"
#include "testing/turn_windows.h"
#include "util/text.h"

namespace telemetry {
namespace {

// The valid laps of the three-lap session, and the index of the fastest.
std::vector<LapTelemetryData> session_laps(std::size_t& fastest) {
  std::vector<LapTelemetryData> laps =
      testing::export_valid_laps(testing::testdata_dir(), "tianma_session_of_three_laps.csv");
  EXPECT_FALSE(laps.empty()) << "cannot open the three-lap Tianma session in "
                             << testing::testdata_dir();
  fastest = 0;
  for (std::size_t i = 1; i < laps.size(); ++i) {
    if (laps[i].lap_time_ms < laps[fastest].lap_time_ms) fastest = i;
  }
  return laps;
}

// The session's laps with the windows of a layout made from the fastest,
// whose index is set in `fastest`.
std::vector<LapTelemetryData> laps_on_own_layout(std::size_t& fastest) {
  std::vector<LapTelemetryData> laps = session_laps(fastest);
  if (laps.empty()) return laps;
  return testing::with_layout_of(std::move(laps), fastest);
}

TEST(LapsSummary, TurnWindowsFromTheSessionsOwnLapGiveOpportunities) {
  std::size_t ref = 0;
  std::vector<LapTelemetryData> laps = session_laps(ref);
  ASSERT_EQ(laps.size(), 3u);

  // Without turn windows: the lap figures, no opportunity, and the reason.
  const auto bare = session_summary_request_of_laps(laps, ref);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->warnings, std::vector<std::string>{std::string(kOpportunitiesNeedTurnWindows)});
  const SessionSummary without = build_session_summary(bare->request);
  EXPECT_EQ(without.laps.valid, 3u);
  EXPECT_TRUE(without.opportunities.empty());
  EXPECT_FALSE(without.next_focus);

  const auto layout = session_layout_from_lap(laps[ref]);
  ASSERT_TRUE(layout) << layout.error();
  const auto set = set_layout_turn_windows(laps, *layout);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->laps_with_windows, 3u);
  EXPECT_TRUE(set->warnings.empty());
  // Every lap holds the same turns, in the same order, each at nearly the
  // same place of the lap.
  for (const LapTelemetryData& lap : laps) {
    ASSERT_EQ(lap.turn_windows.size(), laps[ref].turn_windows.size()) << lap.lap_number;
    for (std::size_t k = 0; k < lap.turn_windows.size(); ++k) {
      EXPECT_EQ(lap.turn_windows[k].turn_ref, static_cast<double>(k + 1));
      EXPECT_NEAR(lap.turn_windows[k].start_frac, laps[ref].turn_windows[k].start_frac, 0.01);
    }
  }
  EXPECT_GE(laps[ref].turn_windows.size(), 8u);

  const auto q = session_summary_request_of_laps(laps, ref);
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->warnings.empty());
  const SessionSummary with = build_session_summary(q->request);
  ASSERT_FALSE(with.opportunities.empty());
  // Lap 1 (the slower lap) against lap 2, with lap 3 (the same lap as 2)
  // showing no loss.
  for (const Opportunity& o : with.opportunities) {
    EXPECT_GT(o.gain_per_lap_ms, 20.0);
    EXPECT_EQ(o.supported_laps, 1u);
    EXPECT_EQ(o.usable_laps, 2u);
  }
  ASSERT_TRUE(with.next_focus);
  EXPECT_EQ(with.next_focus->turn_ref, with.opportunities.front().turn_ref);
  ASSERT_TRUE(with.optimal_ms);
  EXPECT_LE(*with.optimal_ms, laps[ref].lap_time_ms);
}

TEST(LapsSummary, RefusesAReferenceIndexBeyondTheLaps) {
  const std::vector<LapTelemetryData> laps(2);
  const auto q = session_summary_request_of_laps(laps, 2);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error(), "The reference index 2 names no lap of 2");
}

TEST(LapsSummary, RefusesLapsWithMoreTurnWindowsThanTheBound) {
  // Laps without samples, the first `carrying` from lap 2 on carrying the
  // windows (lap 2 alone when 1; every lap from lap 1 when the count):
  // the refusal comes before any lap is looked at, and each bound itself is
  // still taken.
  const auto laps_of = [](std::size_t count, std::size_t windows, std::size_t carrying) {
    std::vector<LapTelemetryData> laps(count);
    for (std::size_t i = 0; i < laps.size(); ++i) {
      laps[i].lap_number = static_cast<std::uint16_t>(i + 1);
      laps[i].track_length = 2000.0;
    }
    const std::size_t first = carrying == count ? 0 : 1;
    for (std::size_t i = first; i < first + carrying; ++i) {
      for (std::size_t k = 0; k < windows; ++k) {
        TrackTurnWindow w;
        w.turn_ref = static_cast<double>(k + 1);
        w.start_frac = static_cast<double>(k) / 300.0;
        w.end_frac = (static_cast<double>(k) + 0.5) / 300.0;
        laps[i].turn_windows.push_back(w);
      }
    }
    return laps;
  };
  const struct {
    std::size_t laps, windows, carrying, reference;
    const char* error;  // empty: answered
  } rows[] = {
      {3, 256, 1, 0, ""},
      {3, 257, 1, 0,
       "Lap 2 carries 257 turn windows; a summary request takes at most 256 turns a lap"},
      // A lap of many windows among laps of few is measured at its own
      // windows, the others at the reference lap's.
      {40, 256, 1, 0, ""},
      // The windows the laps carry in all.
      {128, 256, 128, 0, ""},
      {131, 251, 131, 0,
       "A summary request measures at most 32768 turn windows in all; these 131 laps carry "
       "32881"},
      // Every lap at each turn of the reference lap.
      {129, 256, 1, 0, ""},
      {128, 256, 1, 1, ""},
      {129, 256, 1, 1,
       "A summary request measures at most 32768 turn windows in all; every lap is measured at "
       "each turn of the reference lap: these are 129 laps x 256 turns"},
      // Laps without windows are measured at no turn, and their figures
      // kept: up to the bound on laps.
      {16384, 0, 0, 0, ""},
      {16385, 0, 0, 0,
       "A summary request takes at most 16384 laps, as it keeps every lap's figures; these are "
       "16385"},
  };
  for (const auto& row : rows) {
    const auto q =
        session_summary_request_of_laps(laps_of(row.laps, row.windows, row.carrying), row.reference);
    const std::string where =
        std::to_string(row.laps) + " laps, " + std::to_string(row.windows) + " windows";
    if (*row.error == '\0') {
      EXPECT_TRUE(q) << where << ": " << q.error();
    } else {
      ASSERT_FALSE(q) << where;
      EXPECT_EQ(q.error(), row.error) << where;
    }
  }
  // The fixes in all, each lap's longest channel counted: a lap whose
  // distances alone are many (refused before it is read), and at the bound.
  std::vector<LapTelemetryData> laps(2);
  laps[1].d.assign(kMaxSessionFixes - 2, 0.0);
  laps[0].t = {0, 1};
  EXPECT_TRUE(session_summary_request_of_laps(laps, 0));
  laps[0].t.push_back(2);
  const auto q = session_summary_request_of_laps(laps, 0);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error(),
            "A summary request takes laps of at most 4194304 fixes in all, as it reads every fix; "
            "these 2 laps hold 4194305");
  // The points of the windows' lines in all, over every lap's windows: at
  // the bound, and one more.
  std::vector<LapTelemetryData> lined(2);
  lined[0].turn_windows.resize(1);
  lined[1].turn_windows.resize(2);
  lined[0].turn_windows[0].geometry.resize(kMaxSessionGeometryPoints / 2);
  lined[1].turn_windows[1].geometry.resize(kMaxSessionGeometryPoints / 2);
  EXPECT_TRUE(session_summary_request_of_laps(lined, 0));
  lined[1].turn_windows[0].geometry.resize(1);
  const auto g = session_summary_request_of_laps(lined, 0);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(),
            "A summary request takes turn windows of at most 4194304 geometry points in all, as "
            "it keeps every window's line; these 2 laps' windows hold 4194305");
}

TEST(LapsSummary, FewerThanThreeLapsSayWhyNothingIsRanked) {
  std::size_t ref = 0;
  const std::vector<LapTelemetryData> session = laps_on_own_layout(ref);
  ASSERT_EQ(session.size(), 3u);
  const std::string three(kOpportunitiesNeedThreeLaps);
  const struct {
    std::vector<std::size_t> laps;
    std::vector<std::string> warnings;
  } rows[] = {
      {{ref},
       {cat(kOneLapIsItsOwnOptimal, " (", session[ref].lap_time_ms,
            " ms, its lap time): the summary shows an optimal lap only where two laps or more "
            "are put together"),
        three}},
      {{ref, (ref + 1) % 3}, {three}},
      {{(ref + 2) % 3, ref}, {three}},
      {{0, 1, 2}, {}},
  };
  for (const auto& row : rows) {
    std::vector<LapTelemetryData> laps;
    for (std::size_t i : row.laps) laps.push_back(session[i]);
    const auto q = session_summary_request_of_laps(laps, 0);
    ASSERT_TRUE(q) << q.error();
    EXPECT_EQ(q->warnings, row.warnings) << laps.size() << " laps";
    const SessionSummary s = build_session_summary(q->request);
    EXPECT_EQ(s.opportunities.empty(), laps.size() < 3) << laps.size() << " laps";
    EXPECT_EQ(!s.next_focus, laps.size() < 3) << laps.size() << " laps";
  }
  // Both reasons at once, the windows' first.
  std::size_t unused = 0;
  const std::vector<LapTelemetryData> bare = session_laps(unused);
  ASSERT_EQ(bare.size(), 3u);
  const auto q = session_summary_request_of_laps(std::span(bare).first(2), 0);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->warnings,
            (std::vector<std::string>{std::string(kOpportunitiesNeedTurnWindows), three}));
}

// Laps that lose time at every turn against the reference, evenly (the
// reference lap driven 2 % slower everywhere), give no coaching insight
// worth ranking: the request says so, and which condition no turn met.
TEST(LapsSummary, LapsSlowerEverywhereSayWhyNothingIsRanked) {
  std::size_t ref = 0;
  const std::vector<LapTelemetryData> session = laps_on_own_layout(ref);
  ASSERT_EQ(session.size(), 3u);
  std::vector<LapTelemetryData> laps{session[ref]};
  for (std::uint16_t n = 2; n <= 3; ++n) {
    LapTelemetryData slow = session[ref];
    slow.lap_number = n;
    const double pace = n == 2 ? 0.98 : 0.975;
    for (auto& t : slow.t)
      t = static_cast<std::int64_t>(std::llround(static_cast<double>(t) / pace));
    for (auto& v : slow.speed)
      if (v >= 0.0) v *= pace;
    slow.lap_time_ms =
        static_cast<std::int64_t>(std::llround(static_cast<double>(slow.lap_time_ms) / pace));
    laps.push_back(std::move(slow));
  }
  const auto q = session_summary_request_of_laps(laps, 0);
  ASSERT_TRUE(q) << q.error();
  EXPECT_EQ(q->warnings,
            std::vector<std::string>{
                "No opportunity is ranked: none of the 5 coaching insights of the laps compared "
                "with the reference lap is an opportunity that loses time at a turn (0 "
                "opportunities, 0 warnings, 5 neutral, 0 positive); a turn's loss is ranked only "
                "through such an insight"});
  EXPECT_TRUE(build_session_summary(q->request).opportunities.empty());
}

// ---- the optimal lap's turns ---------------------------------------------------------

// A lap of `length` m with windows at [start, end) m, turn references 1, 2, …
LapTelemetryData lap_with_windows(std::uint16_t number, double length,
                                  std::vector<std::pair<double, double>> metres) {
  LapTelemetryData lap;
  lap.lap_number = number;
  lap.track_length = length;
  for (std::size_t k = 0; k < metres.size(); ++k) {
    TrackTurnWindow w;
    w.turn_ref = static_cast<double>(k + 1);
    w.label = "T" + std::to_string(k + 1);
    w.start_frac = metres[k].first / length;
    w.end_frac = metres[k].second / length;
    lap.turn_windows.push_back(w);
  }
  return lap;
}

// The lap with its length unknown, its windows left as they were.
LapTelemetryData unmeasured(LapTelemetryData lap) {
  lap.track_length = 0.0;
  return lap;
}

// The lap with every window given turn number 1, as a host may send them.
LapTelemetryData one_turn_number(LapTelemetryData lap) {
  for (TrackTurnWindow& w : lap.turn_windows) w.turn_ref = 1.0;
  return lap;
}

TEST(LapsSummary, WindowsOnTheStretchTheLapsAgreeOn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using W = std::vector<std::pair<double, double>>;
  const W turns = {{100, 150}, {300, 500}, {700, 800}};
  // 1,024 laps of one turn: every fourth lap at 100 m in the first half of
  // the session and at 124 m in the second, the others at 112 m, 12 m from
  // either.
  const auto group_of = [](std::size_t i) { return i % 4 != 0 ? 1 : (i < 512 ? 0 : 2); };
  const auto three_groups = [&] {
    std::vector<LapTelemetryData> laps;
    for (std::size_t i = 0; i < 1024; ++i) {
      const double start = 100.0 + 12.0 * group_of(i);
      laps.push_back(
          lap_with_windows(static_cast<std::uint16_t>(i + 1), 1000, {{start, start + 50}}));
    }
    return laps;
  };

  // 1,024 laps of one turn: the first at 100 m, every fourth after it at
  // 124 m, the others at 92 m, which agree with the first lap's alone.
  const auto first_apart = [&] {
    std::vector<LapTelemetryData> laps;
    for (std::size_t i = 0; i < 1024; ++i) {
      const double start = i == 0 ? 100.0 : (i % 4 == 0 ? 124.0 : 92.0);
      laps.push_back(
          lap_with_windows(static_cast<std::uint16_t>(i + 1), 1000, {{start, start + 50}}));
    }
    return laps;
  };
  const auto first_apart_kept = [&] {
    std::vector<std::vector<bool>> keep;
    for (std::size_t i = 0; i < 1024; ++i) keep.push_back({i == 0 || i % 4 != 0});
    return keep;
  };
  const auto three = [&](W third) {
    return std::vector<LapTelemetryData>{lap_with_windows(1, 1000, turns),
                                         lap_with_windows(2, 1000, turns),
                                         lap_with_windows(3, 1000, std::move(third))};
  };
  const std::vector<bool> all(3, true), none(3, false);
  const struct {
    const char* what;
    std::vector<LapTelemetryData> laps;
    std::size_t reference;
    std::vector<std::vector<bool>> keep;
  } rows[] = {
      {"a few metres either side",
       {lap_with_windows(1, 1000, turns),
        lap_with_windows(2, 1000, {{103, 152}, {291, 493}, {697, 801}}),
        lap_with_windows(3, 1000, {{96, 147}, {309, 506}, {704, 803}})},
       0,
       {all, all, all}},
      // Edges within 15 m, or a fifth of a long window.
      {"edges within the slack", three({{114, 164}, {338, 538}, {719, 819}}), 0, {all, all, all}},
      {"edges past the slack", three({{116, 166}, {342, 542}, {721, 821}}), 0, {all, all, none}},
      // Lengths within 6 m, or a tenth of a long window.
      {"a little shorter", three({{103, 148}, {310, 491}, {705, 796}}), 0, {all, all, all}},
      {"squeezed", three({{104, 147}, {311, 489}, {706, 795}}), 0, {all, all, none}},
      {"the reference lap off, outvoted",
       {lap_with_windows(1, 1000, turns),
        lap_with_windows(2, 1000, {{600, 650}, {300, 500}, {700, 760}}),
        lap_with_windows(3, 1000, turns)},
       1,
       {all, {false, true, false}, all}},
      {"two laps apart: the reference decides",
       {lap_with_windows(1, 1000, turns),
        lap_with_windows(2, 1000, {{600, 650}, {300, 500}, {700, 800}})},
       1,
       {{false, true, true}, all}},
      // On a lap of 1,024 m whole metres are exact fractions: each tolerance
      // reached exactly (the length of a short window, the edges of a short
      // and of a long one) still counts.
      {"exactly at each tolerance",
       {lap_with_windows(1, 1024, {{100, 150}, {300, 350}, {700, 800}}),
        lap_with_windows(2, 1024, {{100, 150}, {300, 350}, {700, 800}}),
        lap_with_windows(3, 1024, {{100, 156}, {315, 365}, {720, 820}})},
       0,
       {all, all, all}},
      {"a window without a start, and laps without a length",
       {lap_with_windows(1, 1000, {{nan, 150}, {300, 500}, {700, 800}}),
        lap_with_windows(2, 1000, turns), unmeasured(lap_with_windows(3, 1000, turns)),
        unmeasured(lap_with_windows(4, 1000, turns))},
       0,
       {{false, true, true}, all, none, none}},
      // Neither the reference nor a majority: the earlier lap's window.
      {"the reference without the turn, two laps apart",
       {lap_with_windows(1, 1000, {{nan, 150}, {300, 500}, {700, 800}}),
        lap_with_windows(2, 1000, turns),
        lap_with_windows(3, 1000, {{600, 650}, {300, 500}, {700, 800}})},
       0,
       {{false, true, true}, all, {false, true, true}}},
      // The same fractions of a lap 2 % longer agree; so does a window
      // across the line a few metres off.
      {"a longer lap and the line",
       {lap_with_windows(1, 1000, {{100, 150}, {300, 500}, {980, 20}}),
        lap_with_windows(2, 1020, {{102, 153}, {306, 510}, {999.6, 20.4}}),
        lap_with_windows(3, 1000, {{995, 30}, {300, 500}, {975, 18}})},
       0,
       {all, all, {false, true, true}}},
      // Neither the reference nor a majority, the reference last: still the
      // earliest lap's window.
      {"the reference without the turn, last of three",
       {lap_with_windows(1, 1000, turns),
        lap_with_windows(2, 1000, {{600, 650}, {300, 500}, {700, 800}}),
        lap_with_windows(3, 1000, {{nan, 150}, {300, 500}, {700, 800}})},
       2,
       {all, {false, true, true}, {false, true, true}}},
      // Past 256 laps of a turn, the windows of 256 evenly spaced laps and
      // the reference lap's stand, spread evenly over the windows in order
      // along the lap: on 1,024 laps the window between the groups of every
      // fourth lap, which every lap agrees with, is three quarters of them;
      // it stands and wins, though no lap at the places of every fourth
      // carries it.
      {"1,024 laps: every fourth lap at one of two stretches", three_groups(), 0,
       std::vector<std::vector<bool>>(1024, {true})},
      // The first lap's among them: most laps agree with it, and it is the
      // agreed stretch though the reference lap is elsewhere.
      {"1,024 laps: the first lap stands", first_apart(), 4, first_apart_kept()},
      // A length of a few decimetres is still a length: the fractions are
      // compared on the longer lap.
      {"a lap of 0.4 m",
       {lap_with_windows(1, 1000, turns), lap_with_windows(2, 1000, turns),
        lap_with_windows(3, 0.4, {{0.04, 0.06}, {0.12, 0.2}, {0.28, 0.32}})},
       0,
       {all, all, all}},
      // Every window on turn 1: each lap votes with its first window of the
      // turn, and the others are off its stretch.
      {"one turn number for every window",
       {one_turn_number(lap_with_windows(1, 1000, turns)),
        one_turn_number(lap_with_windows(2, 1000, {{103, 152}, {291, 493}, {697, 801}})),
        one_turn_number(lap_with_windows(3, 1000, {{300, 500}, {100, 150}, {700, 800}}))},
       0,
       {{true, false, false}, {true, false, false}, {false, true, false}}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(windows_on_agreed_stretch(row.laps, row.reference), row.keep) << row.what;
  }
}

// The window of `turn_ref` on `lap`.
TrackTurnWindow& window_of(LapTelemetryData& lap, double turn_ref) {
  for (TrackTurnWindow& w : lap.turn_windows) {
    if (w.turn_ref == turn_ref) return w;
  }
  ADD_FAILURE() << "lap " << lap.lap_number << " has no turn " << turn_ref;
  return lap.turn_windows.front();
}

// T1's window moved, at its own length, into the middle of the longest gap
// between two turns: a straight, timed as if it were T1.
void misplace_first_turn(LapTelemetryData& lap) {
  std::vector<std::pair<double, double>> spans;
  for (const TrackTurnWindow& w : lap.turn_windows) spans.emplace_back(w.start_frac, w.end_frac);
  std::sort(spans.begin(), spans.end());
  double gap_start = 0.0, gap = -1.0;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const double next = k + 1 < spans.size() ? spans[k + 1].first : spans[0].first + 1.0;
    if (next - spans[k].second > gap) {
      gap = next - spans[k].second;
      gap_start = spans[k].second;
    }
  }
  TrackTurnWindow& t1 = window_of(lap, 1.0);
  const double span = t1.end_frac - t1.start_frac;
  t1.start_frac = std::fmod(gap_start + (gap - span) / 2.0, 1.0);
  t1.end_frac = std::fmod(t1.start_frac + span, 1.0);
}

// T4 to T10 squeezed into 60 m windows about their middles.
void squeeze_middle_turns(LapTelemetryData& lap) {
  for (double t = 4.0; t <= 10.0; t += 1.0) {
    TrackTurnWindow& w = window_of(lap, t);
    const double middle = (w.start_frac + w.end_frac) / 2.0;
    const double half = 30.0 / lap.lap_length();
    w.start_frac = middle - half;
    w.end_frac = middle + half;
  }
}

TEST(LapsSummary, OptimalCutsTheLapOnlyAtWindowsOnTheAgreedStretch) {
  std::size_t fastest = 0;
  const std::vector<LapTelemetryData> session = session_laps(fastest);
  ASSERT_EQ(session.size(), 3u);
  const double best_lap = static_cast<double>(session[fastest].lap_time_ms);
  const struct {
    const char* what;
    std::vector<double> turns;
    std::function<void(LapTelemetryData&)> fault;
  } faults[] = {
      {"T1 on a straight", {1.0}, misplace_first_turn},
      {"T4-T10 squeezed", {4, 5, 6, 7, 8, 9, 10}, squeeze_middle_turns},
  };
  // Every lap as the layout's source, and every lap as the one with the
  // fault, also when it is the reference lap.
  for (std::size_t source = 0; source < session.size(); ++source) {
    const std::vector<LapTelemetryData> clean = testing::with_layout_of(session, source);
    ASSERT_GE(clean[source].turn_windows.size(), 10u);
    const auto keep = windows_on_agreed_stretch(clean, source);
    for (const auto& lap : keep) EXPECT_EQ(lap, std::vector<bool>(lap.size(), true)) << source;
    // The stretches run between the corners of the base lap, so clean
    // windows give some tens of milliseconds more or less with another lap
    // as the base: the lowest of those is the floor. A lap with a window
    // fewer is not the base but is timed all the same.
    double clean_optimal = best_lap;
    for (std::size_t base = 0; base < clean.size(); ++base) {
      std::vector<LapTelemetryData> others = clean;
      for (LapTelemetryData& lap : others) {
        if (&lap != &others[base]) lap.turn_windows.pop_back();  // lap `base` the base
      }
      const auto o = optimal_lap_reference(others);
      ASSERT_TRUE(o);
      clean_optimal = std::min(clean_optimal, static_cast<double>(o->optimal_time_ms));
    }
    for (const auto& f : faults) {
      for (std::size_t faulty = 0; faulty < session.size(); ++faulty) {
        std::vector<LapTelemetryData> laps = clean;
        f.fault(laps[faulty]);
        const auto q = session_summary_request_of_laps(laps, faulty);
        ASSERT_TRUE(q) << q.error();
        ASSERT_TRUE(q->request.optimal);
        const OptimalLapReference& optimal = *q->request.optimal;
        const std::string where = std::string(f.what) + " on lap " +
                                  std::to_string(laps[faulty].lap_number) + ", layout of lap " +
                                  std::to_string(clean[source].lap_number);
        EXPECT_GE(static_cast<double>(optimal.optimal_time_ms), clean_optimal - 20.0) << where;
        EXPECT_EQ(optimal.laps_analyzed, 3u) << where;
        // Every turn keeps its place in the optimal, its stretch about the
        // turn where the laps agree it lies.
        EXPECT_EQ(optimal.corners.size(), clean[source].turn_windows.size()) << where;
        const double length = optimal.track_length;
        for (const OptimalCornerReference& c : optimal.corners) {
          ASSERT_TRUE(c.coaching.turn_ref) << where;
          ASSERT_TRUE(c.timing_entry_distance && c.timing_exit_distance) << where;
          const TrackTurnWindow& w =
              window_of(laps[(faulty + 1) % laps.size()], *c.coaching.turn_ref);
          const double middle = wrap_unit(w.start_frac + wrap_unit(w.end_frac - w.start_frac) / 2);
          const double into = wrap_unit(middle - *c.timing_entry_distance / length);
          const double span =
              wrap_unit((*c.timing_exit_distance - *c.timing_entry_distance) / length);
          EXPECT_LE(into, span) << where << ", T" << *c.coaching.turn_ref;
        }
        const SessionSummary s = build_session_summary(q->request);
        ASSERT_TRUE(s.optimal_ms) << where;
        EXPECT_LE(static_cast<double>(*s.optimal_ms), best_lap) << where;
      }
    }
  }
}

// The summary's optimal lap, through the route a host takes: every lap as
// the layout's source, the windows as placed and as a host might set them
// (each ending 30 m into the next turn, or 15 m wider at both ends), on every
// two and all three of the laps, all three with each lap as the reference
// and in reverse. It is never above the best lap of those given, and neither
// the reference nor the order changes it.
TEST(LapsSummary, OptimalIsNeverAboveTheBestLap) {
  std::size_t fastest = 0;
  const std::vector<LapTelemetryData> session = session_laps(fastest);
  ASSERT_EQ(session.size(), 3u);
  const struct {
    const char* what;
    double into_next, wider;  // m
  } hosts[] = {{"as placed", 0, 0},
               {"each ending 30 m into the next", 30, 0},
               {"each 15 m wider at both ends", 0, 15}};
  const std::vector<std::vector<std::size_t>> subsets = {{0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (std::size_t source = 0; source < session.size(); ++source) {
    for (const auto& host : hosts) {
      std::vector<LapTelemetryData> laps = testing::with_layout_of(session, source);
      for (LapTelemetryData& lap : laps) {
        const double l = lap.lap_length();
        std::vector<TrackTurnWindow>& w = lap.turn_windows;
        const std::vector<TrackTurnWindow> placed = w;
        for (std::size_t k = 0; k < w.size(); ++k) {
          if (host.into_next > 0) {
            w[k].end_frac = wrap_unit(placed[(k + 1) % w.size()].start_frac + host.into_next / l);
          }
          w[k].start_frac = wrap_unit(w[k].start_frac - host.wider / l);
          w[k].end_frac = wrap_unit(w[k].end_frac + host.wider / l);
        }
      }
      for (const auto& subset : subsets) {
        std::vector<LapTelemetryData> some;
        std::int64_t best = INT64_MAX;
        for (std::size_t i : subset) {
          some.push_back(laps[i]);
          best = std::min(best, laps[i].lap_time_ms);
        }
        const struct {
          bool reversed;
          std::size_t reference;
        } calls[] = {{false, 0}, {false, 1}, {false, 2}, {true, 0}};
        std::optional<std::int64_t> first;
        for (const auto& call : calls) {
          if (call.reference >= some.size() || (call.reference > 0 && some.size() == 2)) continue;
          std::vector<LapTelemetryData> order = some;
          if (call.reversed) std::reverse(order.begin(), order.end());
          const std::string where = std::string(host.what) + ", layout of lap " +
                                    std::to_string(laps[source].lap_number) + ", reference lap " +
                                    std::to_string(order[call.reference].lap_number) + ", " +
                                    std::to_string(order.size()) + " laps" +
                                    (call.reversed ? " reversed" : "");
          const auto q = session_summary_request_of_laps(order, call.reference);
          ASSERT_TRUE(q) << where;
          const SessionSummary s = build_session_summary(q->request);
          ASSERT_TRUE(s.optimal_ms) << where;
          EXPECT_LE(*s.optimal_ms, best) << where;
          if (!first) first = *s.optimal_ms;
          EXPECT_EQ(*s.optimal_ms, *first) << where;
        }
      }
    }
  }
}

// Laps a host hands in with what no optimal can be put together from, or a
// lap the agreed windows leave without any: the summary never gives a sum
// with a hole, says why it gives none, and times every lap that drives the
// layout.
TEST(LapsSummary, OptimalOfEveryLapThatDrivesTheLayoutOrNoneAndWhy) {
  std::size_t fastest = 0;
  const std::vector<LapTelemetryData> session = laps_on_own_layout(fastest);
  ASSERT_EQ(session.size(), 3u);
  // Every lap loses its fixes from 40 % to 50 % of its length: no lap is
  // seen over that stretch.
  std::vector<LapTelemetryData> unseen = session;
  for (LapTelemetryData& lap : unseen) {
    const double l = lap.lap_length();
    std::vector<std::size_t> keep;
    for (std::size_t i = 0; i < lap.d.size(); ++i) {
      if (lap.d[i] < 0.4 * l || lap.d[i] > 0.5 * l) keep.push_back(i);
    }
    const auto pick = [&](auto& v) {
      if (v.size() != lap.t.size()) return;
      std::remove_reference_t<decltype(v)> out;
      for (std::size_t i : keep) out.push_back(v[i]);
      v = std::move(out);
    };
    for (auto* v : {&lap.d, &lap.speed, &lap.brake, &lap.throttle, &lap.lat_g, &lap.lon_g,
                    &lap.lat, &lap.lon, &lap.steering})
      pick(*v);
    pick(lap.yaw_rate);
    if (lap.speed_resolution_mph) pick(*lap.speed_resolution_mph);
    if (lap.speed_from_gps) pick(*lap.speed_from_gps);
    pick(lap.t);
  }
  {
    const auto q = session_summary_request_of_laps(unseen, fastest);
    ASSERT_TRUE(q) << q.error();
    EXPECT_FALSE(q->request.optimal);
    EXPECT_TRUE(std::any_of(q->warnings.begin(), q->warnings.end(), [](const std::string& w) {
      return w.starts_with("No lap that drives the layout times its stretch from ");
    })) << "the warnings say why there is no optimal";
    EXPECT_FALSE(build_session_summary(q->request).optimal_ms);
  }
  // The fastest lap's windows all 100 m on from where the others place
  // them: none of them cuts the lap, and the lap is timed all the same.
  for (std::size_t reference = 0; reference < session.size(); ++reference) {
    std::vector<LapTelemetryData> laps = session;
    for (TrackTurnWindow& w : laps[fastest].turn_windows) {
      w.start_frac = wrap_unit(w.start_frac + 100.0 / laps[fastest].lap_length());
      w.end_frac = wrap_unit(w.end_frac + 100.0 / laps[fastest].lap_length());
    }
    const auto keep = windows_on_agreed_stretch(laps, reference);
    ASSERT_EQ(std::count(keep[fastest].begin(), keep[fastest].end(), true), 0)
        << "reference lap " << reference;
    const auto q = session_summary_request_of_laps(laps, reference);
    ASSERT_TRUE(q) << q.error();
    const SessionSummary s = build_session_summary(q->request);
    ASSERT_TRUE(s.optimal_ms) << "reference lap " << reference;
    EXPECT_LE(*s.optimal_ms, session[fastest].lap_time_ms) << "reference lap " << reference;
    // The fastest lap lends its times where it is the fastest.
    const OptimalLapReference& o = *q->request.optimal;
    const auto lends = [&](std::uint16_t lap) {
      return std::any_of(o.corners.begin(), o.corners.end(),
                         [&](const auto& c) { return c.from_lap == lap; }) ||
             std::any_of(o.straights.begin(), o.straights.end(),
                         [&](const auto& c) { return c.from_lap == lap; });
    };
    EXPECT_TRUE(lends(session[fastest].lap_number)) << "reference lap " << reference;
  }
}

// ---- how turns are named and numbered -------------------------------------------

TEST(LapsSummary, TurnsKeepTheirReferencesAndLabels) {
  std::size_t ref = 0;
  const std::vector<LapTelemetryData> laps = laps_on_own_layout(ref);
  ASSERT_EQ(laps.size(), 3u);
  const std::size_t turns = laps[ref].turn_windows.size();
  ASSERT_GE(turns, 8u);
  const auto summary_of = [&](const std::vector<LapTelemetryData>& ls) {
    const auto q = session_summary_request_of_laps(ls, ref);
    EXPECT_TRUE(q);
    return q ? std::pair{q->request.metrics, build_session_summary(q->request)}
             : std::pair{FocusSessionMetrics{}, SessionSummary{}};
  };
  const auto [plain_metrics, plain] = summary_of(laps);
  ASSERT_FALSE(plain.opportunities.empty());
  ASSERT_TRUE(plain.next_focus);
  ASSERT_EQ(plain_metrics.turns.size(), turns);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string bends = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const struct {
    const char* what;
    std::function<double(double)> ref;           // the whole reference k -> the row's
    std::function<std::string(double)> label;    // the window's label for turn k
    std::function<std::string(double)> shown;    // the label the turn's metrics show
    double without = 0.0;                        // a turn whose reference window has no start
    bool nameless = false;                       // nor a reference
    bool unlabelled_elsewhere = false;           // the other laps' windows of it carry no label
  } rows[] = {
      {"half references", [](double k) { return k + 0.5; },
       [](double k) { return "T" + std::to_string(static_cast<int>(k)); },
       [](double k) { return "T" + std::to_string(static_cast<int>(k)); }},
      {"from turn 0, unlabelled", [](double k) { return k - 1.0; },
       [](double) { return std::string(); },
       [](double k) { return "T" + std::to_string(static_cast<int>(k) - 1); }},
      {"named bends, whole references", [](double k) { return k; },
       [&](double k) { return "Bend " + bends.substr(static_cast<std::size_t>(k) - 1, 1); },
       [&](double k) { return "Bend " + bends.substr(static_cast<std::size_t>(k) - 1, 1); }},
      {"named bends, half references", [](double k) { return k + 0.5; },
       [&](double k) { return "Bend " + bends.substr(static_cast<std::size_t>(k) - 1, 1); },
       [&](double k) { return "Bend " + bends.substr(static_cast<std::size_t>(k) - 1, 1); }},
      // A turn number past 32 bits is no number to show.
      {"unlabelled past 32 bits", [](double k) { return k + 4294967295.0; },
       [](double) { return std::string(); }, [](double) { return std::string(); }},
      {"one reference window without a start", [](double k) { return k; },
       [](double k) { return "T" + std::to_string(static_cast<int>(k)); },
       [](double k) { return "T" + std::to_string(static_cast<int>(k)); }, 3.0},
      // Without labels the turn is known by its reference: only that turn goes.
      {"one unlabelled reference window without a start", [](double k) { return k; },
       [](double) { return std::string(); },
       [](double k) { return "T" + std::to_string(static_cast<int>(k)); }, 3.0},
      {"the first unlabelled reference window without a start", [](double k) { return k; },
       [](double) { return std::string(); },
       [](double k) { return "T" + std::to_string(static_cast<int>(k)); }, 1.0},
      // The other laps' windows of that turn carry no label: it is known by
      // its reference.
      {"one reference window without a start, the laps' unlabelled", [](double k) { return k; },
       [](double k) { return "T" + std::to_string(static_cast<int>(k)); },
       [](double k) { return "T" + std::to_string(static_cast<int>(k)); }, 3.0, false, true},
      // Nor label nor reference: the turn is known by its place in the list.
      {"one unlabelled reference window without a start or a reference", [](double k) { return k; },
       [](double) { return std::string(); },
       [](double k) { return "T" + std::to_string(static_cast<int>(k)); }, 3.0, true},
  };
  for (const auto& row : rows) {
    std::vector<LapTelemetryData> changed = laps;
    for (LapTelemetryData& lap : changed) {
      for (TrackTurnWindow& w : lap.turn_windows) {
        const double k = w.turn_ref;
        w.turn_ref = row.ref(k);
        w.label = row.label(k);
        if (k == row.without && &lap == &changed[ref]) {
          w.start_frac = nan;
          if (row.nameless) w.turn_ref = nan;
        }
        if (k == row.without && &lap != &changed[ref] && row.unlabelled_elsewhere) w.label.clear();
      }
    }
    const auto [metrics, s] = summary_of(changed);
    // The turns' metrics: every turn but the one without a window, at the
    // row's reference, under the row's label.
    std::vector<std::pair<double, std::string>> want_turns, got_turns;
    for (const FocusTurnMetrics& t : plain_metrics.turns) {
      if (t.turn_ref != row.without)
        want_turns.emplace_back(row.ref(t.turn_ref), row.shown(t.turn_ref));
    }
    for (const FocusTurnMetrics& t : metrics.turns) got_turns.emplace_back(t.turn_ref, t.label);
    EXPECT_EQ(got_turns, want_turns) << row.what;
    // The baselines sit at the row's references.
    std::vector<std::optional<double>> want_base, got_base;
    for (const BaselineMetric& b : plain.baseline_metrics) {
      if (b.turn_ref && *b.turn_ref == row.without) continue;
      want_base.push_back(b.turn_ref ? std::optional(row.ref(*b.turn_ref)) : std::nullopt);
    }
    for (const BaselineMetric& b : s.baseline_metrics) got_base.push_back(b.turn_ref);
    EXPECT_EQ(got_base, want_base) << row.what;
    // The same opportunities and next focus, at the row's turns.
    std::vector<std::tuple<double, std::string, double>> want_opp, got_opp;
    for (const Opportunity& o : plain.opportunities) {
      if (o.turn_ref != row.without)
        want_opp.emplace_back(row.ref(o.turn_ref), row.shown(o.turn_ref), o.gain_per_lap_ms);
    }
    for (const Opportunity& o : s.opportunities)
      got_opp.emplace_back(o.turn_ref, o.label, o.gain_per_lap_ms);
    EXPECT_EQ(got_opp, want_opp) << row.what;
    ASSERT_TRUE(s.next_focus) << row.what;
    EXPECT_EQ(s.next_focus->turn_ref, std::get<0>(want_opp.front())) << row.what;
  }
}

}  // namespace
// A lap that does not count lends nothing, and the warnings name it with
// the figure: the fastest lap without windows (the layout was not placed on
// it), or with 12 % of its fixes lost on the way round.
TEST(LapsSummary, ALapThatDoesNotCountIsNamedWithWhy) {
  std::size_t fastest = 0;
  const std::vector<LapTelemetryData> session = laps_on_own_layout(fastest);
  ASSERT_EQ(session.size(), 3u);
  LapTelemetryData unplaced = session[fastest];
  unplaced.turn_windows.clear();
  LapTelemetryData lost = session[fastest];
  {
    const double l = lost.lap_length();
    LapTelemetryData kept = lost;
    for (auto* v : {&kept.d, &kept.speed, &kept.brake, &kept.throttle, &kept.lat_g, &kept.lon_g,
                    &kept.lat, &kept.lon, &kept.steering})
      v->clear();
    kept.t.clear();
    kept.yaw_rate.clear();
    kept.speed_resolution_mph.reset();
    kept.speed_from_gps.reset();
    for (std::size_t i = 0; i < lost.d.size(); ++i) {
      if (lost.d[i] > 0.3 * l && lost.d[i] < 0.42 * l) continue;
      kept.t.push_back(lost.t[i]);
      for (auto list : {&LapTelemetryData::d, &LapTelemetryData::speed,
                        &LapTelemetryData::lat_g, &LapTelemetryData::lon_g,
                        &LapTelemetryData::lat, &LapTelemetryData::lon})
        if ((lost.*list).size() == lost.d.size()) (kept.*list).push_back((lost.*list)[i]);
    }
    lost = std::move(kept);
  }
  const std::string lap = "Lap " + std::to_string(session[fastest].lap_number) +
                          " lends no time to the optimal lap: ";
  const struct {
    const char* what;
    LapTelemetryData lap;
    std::string named;
  } cases[] = {
      {"no windows", unplaced, lap + "the layout could not be placed on it"},
      {"12 % of its fixes lost", lost, lap + "its positions leave "},
  };
  std::int64_t others = INT64_MAX;
  for (std::size_t i = 0; i < session.size(); ++i)
    if (i != fastest) others = std::min(others, session[i].lap_time_ms);
  for (const auto& c : cases) {
    std::vector<LapTelemetryData> laps = session;
    laps[fastest] = c.lap;
    const std::size_t reference = (fastest + 1) % laps.size();
    const auto q = session_summary_request_of_laps(laps, reference);
    ASSERT_TRUE(q) << q.error();
    ASSERT_TRUE(q->request.optimal) << c.what;
    EXPECT_TRUE(std::any_of(q->warnings.begin(), q->warnings.end(),
                            [&](const std::string& w) { return w.starts_with(c.named); }))
        << c.what;
    for (const auto& corner : q->request.optimal->corners)
      EXPECT_NE(corner.from_lap, session[fastest].lap_number) << c.what;
    for (const auto& straight : q->request.optimal->straights)
      EXPECT_NE(straight.from_lap, session[fastest].lap_number) << c.what;
    EXPECT_LE(q->request.optimal->optimal_time_ms, others) << c.what;
  }
}

// The summary decides on the laps that lend: of two laps given, one placed
// nowhere (its fixes a kilometre off) lends nothing, so the other alone is
// its own optimal and the summary shows none, and says so.
TEST(LapsSummary, TwoLapsGivenAndOneLendingShowNoOptimal) {
  std::size_t fastest = 0;
  const std::vector<LapTelemetryData> session = laps_on_own_layout(fastest);
  ASSERT_EQ(session.size(), 3u);
  LapTelemetryData away = session[(fastest + 1) % 3];
  for (double& lat : away.lat) lat += 0.01;
  const std::vector<LapTelemetryData> laps = {session[fastest], away};
  const auto q = session_summary_request_of_laps(laps, 0);
  ASSERT_TRUE(q) << q.error();
  ASSERT_TRUE(q->request.optimal);
  EXPECT_EQ(q->request.optimal->optimal_time_ms, session[fastest].lap_time_ms);
  EXPECT_TRUE(std::any_of(q->warnings.begin(), q->warnings.end(), [](const std::string& w) {
    return w.starts_with(kOneLapIsItsOwnOptimal);
  }));
  EXPECT_FALSE(build_session_summary(q->request).optimal_ms);
}

// One session, one optimal: the comparison of its laps and its summary,
// whichever lap is the summary's reference, give it to the millisecond.
TEST(LapsSummary, TheSummaryAndTheComparisonGiveOneOptimal) {
  std::size_t fastest = 0;
  const std::vector<LapTelemetryData> session = laps_on_own_layout(fastest);
  ASSERT_EQ(session.size(), 3u);
  const auto compared = compare_laps_with_optimal(session);
  ASSERT_GT(compared.first.optimal_time_ms, 0);
  for (std::size_t reference = 0; reference < session.size(); ++reference) {
    const auto q = session_summary_request_of_laps(session, reference);
    ASSERT_TRUE(q) << q.error();
    ASSERT_TRUE(q->request.optimal);
    EXPECT_EQ(q->request.optimal->optimal_time_ms, compared.first.optimal_time_ms) << reference;
    EXPECT_EQ(build_session_summary(q->request).optimal_ms, compared.first.optimal_time_ms);
  }
}

}  // namespace telemetry
