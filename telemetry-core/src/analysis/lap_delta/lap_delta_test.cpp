#include "telemetry/analysis/lap_delta/lap_delta.h"

#include <gtest/gtest.h>

#include "analysis/lap_delta/lap_delta_internal.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

#include <cmath>

namespace telemetry {
namespace {

// A lap along a straight line northwards from (45, 7): `len` metres, a fix
// every 5 m, at `mps` metres per second.
LapTelemetryData straight(double len, double mps, std::int64_t t0 = 0) {
  LapTelemetryData lap;
  for (double x = 0.0; x <= len + 1e-9; x += 5.0) {
    lap.t.push_back(t0 + static_cast<std::int64_t>(std::llround(x / mps * 1000.0)));
    lap.d.push_back(x);
    lap.lat.push_back(45.0 + x / 111194.93);
    lap.lon.push_back(7.0);
    lap.speed.push_back(mps / 0.44704);
  }
  lap.lap_time_ms = lap.t.back() - t0;
  lap.track_length = len;
  return lap;
}

LapTelemetryData no_gps(const LapTelemetryData& lap) {
  LapTelemetryData out = lap;
  out.lat.clear();
  out.lon.clear();
  return out;
}

TEST(LapDelta, DistancePathPointsAndSteps) {
  struct Case {
    double len_a, len_b, step;
    std::size_t points;
    double last;
  };
  const std::vector<Case> cases{
      {1000, 1000, 10, 101, 1000},       {1005, 1010, 10, 102, 1005}, {1000, 0, 10, 1, 0},
      {1000, 1000, 0, 101, 1000},        {1000, 1000, -1, 101, 1000}, {1000, 1000, NAN, 101, 1000},
      {1000, 1000, INFINITY, 101, 1000},
  };
  for (const auto& c : cases) {
    LapTelemetryData a = no_gps(straight(1000, 50));
    LapTelemetryData b = no_gps(straight(1000, 40));
    a.track_length = c.len_a;
    b.track_length = c.len_b;
    const auto tr = lap_delta_trace(a, b, c.step).value();
    ASSERT_EQ(tr.size(), c.points) << c.len_a << " " << c.len_b << " " << c.step;
    EXPECT_EQ(tr.back().distance, c.last);
  }
  // 1000 m at 50 m/s against 40 m/s: 5 s behind at the end, 2.5 s at half way.
  const auto tr =
      lap_delta_trace_default(no_gps(straight(1000, 50)), no_gps(straight(1000, 40))).value();
  EXPECT_NEAR(tr[50].delta, 2.5, 1e-3);
  EXPECT_NEAR(tr.back().delta, 5.0, 1e-3);
  ASSERT_TRUE(tr[50].time_ms);
  EXPECT_NEAR(*tr[50].time_ms, 10000.0, 1.0);
  // An empty reference: every delta is 0.
  LapTelemetryData empty;
  empty.track_length = 100;
  const auto trace = lap_delta_trace_default(empty, no_gps(straight(100, 40))).value();
  for (const auto& p : trace)
    EXPECT_EQ(p.delta, 0.0);
}

// A reference time is given only where the reference lap was sampled: not
// inside a gap in its samples (here 2 s between 500 and 505 m).
TEST(LapDelta, DistancePathTimesOnlyWhereTheReferenceWasSampled) {
  LapTelemetryData ref = no_gps(straight(1000, 50));
  for (std::size_t i = 101; i < ref.t.size(); ++i) ref.t[i] += 2000;
  ref.lap_time_ms += 2000;
  const auto tr = lap_delta_trace(ref, no_gps(straight(1000, 40)), 2.5).value();
  struct Row {
    std::size_t point;
    std::optional<double> time_ms;
  };
  const Row rows[] = {
      {198, 9900.0}, {200, 10000.0}, {201, std::nullopt}, {202, 12100.0}, {203, 12150.0},
  };
  for (const auto& r : rows) {
    ASSERT_LT(r.point, tr.size());
    EXPECT_EQ(tr[r.point].time_ms, r.time_ms) << tr[r.point].distance;
  }
}

// The map from distance to time: a distance that goes back holds the
// furthest one, and each run of samples at one furthest distance is one
// entry, at the run's mean time or its last.
TEST(LapDelta, DistanceTimeMapRunsOfOneDistance) {
  struct Case {
    std::vector<double> d;
    bool use_last_time;
    std::vector<std::pair<double, double>> entries;
  };
  const Case cases[] = {
      {{2.0, 1.0, 3.0}, false, {{2.0, 50.0}, {3.0, 200.0}}},
      {{2.0, 1.0, 3.0}, true, {{2.0, 100.0}, {3.0, 200.0}}},
      {{0.0, 5.0, 5.0}, false, {{0.0, 0.0}, {5.0, 150.0}}},
      {{0.0, 5.0, 5.0}, true, {{0.0, 0.0}, {5.0, 200.0}}},
      {{0.0, 5.0, 6.0}, false, {{0.0, 0.0}, {5.0, 100.0}, {6.0, 200.0}}},
  };
  for (const Case& c : cases) {
    LapTelemetryData lap;
    lap.d = c.d;
    for (std::size_t i = 0; i < c.d.size(); ++i) lap.t.push_back(static_cast<std::int64_t>(i) * 100);
    const DistanceTimeMap m = distance_time_map(lap, c.use_last_time);
    EXPECT_EQ(m.entries, c.entries) << c.d[1] << " " << c.use_last_time;
    EXPECT_EQ(m.gaps, std::vector<bool>(c.entries.size() - 1, false));
  }
}

TEST(LapDelta, TinyStepIsBounded) {
  const auto tr =
      lap_delta_trace(no_gps(straight(1000, 50)), no_gps(straight(1000, 40)), 1e-9).value();
  EXPECT_LE(tr.size(), kMaxDeltaTracePoints);
  EXPECT_NEAR(tr.back().delta, 5.0, 1e-3);
}

TEST(LapDelta, PositionPathMatchesOnTheGround) {
  // The compared lap logged a distance axis that is 3 % long; matching by
  // position ignores it.
  const LapTelemetryData ref = straight(1000, 50);
  LapTelemetryData cmp = straight(1000, 40, 5000);
  for (double& d : cmp.d) d *= 1.03;
  const auto tr = lap_delta_trace_default(ref, cmp).value();
  ASSERT_GE(tr.size(), 100u);
  EXPECT_NEAR(tr[50].delta, 2.5, 0.01);
  // The final point is the lap-time difference with the reference lap time.
  EXPECT_DOUBLE_EQ(tr.back().delta, 5.0);
  EXPECT_EQ(tr.back().time_ms, 20000.0);
  ASSERT_TRUE(tr[50].time_ms);
  EXPECT_NEAR(*tr[50].time_ms, 10000.0, 1.0);
}

// A host's lap whose clock cannot time it is refused, naming the lap and
// why, as the session summary names a lap that lends no time to the
// optimal lap; a lap time of 0 is none, and the trace ends at its last
// matched delta with no time.
TEST(LapDelta, HostClocksThatCannotTimeALapAreRefused) {
  struct Case {
    const char* what;
    std::function<void(LapTelemetryData&)> change;
    bool on_reference;
    std::string error;  // empty: answered
  };
  const Case cases[] = {
      {"a lap time no clock holds",
       [](LapTelemetryData& l) { l.lap_time_ms = std::numeric_limits<std::int64_t>::max(); }, false,
       "The compared lap 2 cannot be timed: its lap time of 9223372036854775807 ms is more than "
       "twice the 25000 ms its times span"},
      {"a lap time below 0", [](LapTelemetryData& l) { l.lap_time_ms = -31'846; }, false,
       "The compared lap 2 cannot be timed: its lap time of -31846 ms is below 0"},
      {"a lap time its times do not fit in", [](LapTelemetryData& l) { l.lap_time_ms = 19'999; },
       true,
       "The reference lap 1 cannot be timed: its times span 20000 ms, more than its lap time of "
       "19999 ms"},
      {"times running backwards",
       [](LapTelemetryData& l) { std::reverse(l.t.begin(), l.t.end()); }, false,
       "The compared lap 2 cannot be timed: its times run back 125 ms at its fix 1, so no stretch "
       "can be timed on its clock"},
      {"no lap time", [](LapTelemetryData& l) { l.lap_time_ms = 0; }, false, ""},
  };
  for (const Case& c : cases) {
    LapTelemetryData ref = straight(1000, 50);
    LapTelemetryData cmp = straight(1000, 40, 5000);
    ref.lap_number = 1;
    cmp.lap_number = 2;
    c.change(c.on_reference ? ref : cmp);
    for (const bool gps : {true, false}) {
      const auto tr = gps ? lap_delta_trace_default(ref, cmp)
                          : lap_delta_trace(no_gps(ref), no_gps(cmp), 10.0);
      if (!c.error.empty()) {
        ASSERT_FALSE(tr) << c.what;
        EXPECT_EQ(tr.error(), c.error) << c.what;
        continue;
      }
      ASSERT_TRUE(tr) << c.what;
      ASSERT_FALSE(tr->empty()) << c.what;
      if (gps) {
        EXPECT_NEAR(tr->back().delta, 5.0, 0.1) << c.what;
        EXPECT_FALSE(tr->back().time_ms) << c.what;
      }
    }
  }
}

// A compared lap that logs less than the reference: up to 25 m short its
// trace still ends at the line with the lap-time difference; further short,
// the unmatched tail is dropped and the trace ends where matching did.
TEST(LapDelta, PositionPathDropsAnUnmatchedTail) {
  struct Case {
    double cmp_len;
    double end_distance;
    std::optional<double> end_time_ms;
    double end_delta;
  };
  const Case cases[] = {
      {960, 960, std::nullopt, 960.0 / 40 - 960.0 / 50},  // 40 m short: dropped
      {975, 1000, 20000.0, 975.0 / 40 - 1000.0 / 50},     // 25 m short: to the line
  };
  const LapTelemetryData ref = straight(1000, 50);
  for (const auto& c : cases) {
    const LapTelemetryData cmp = straight(c.cmp_len, 40);
    ASSERT_TRUE(position_delta_trace(ref, cmp)) << c.cmp_len;
    const auto tr = lap_delta_trace_default(ref, cmp).value();
    ASSERT_FALSE(tr.empty()) << c.cmp_len;
    EXPECT_NEAR(tr.back().distance, c.end_distance, 1.0) << c.cmp_len;
    EXPECT_EQ(tr.back().time_ms, c.end_time_ms) << c.cmp_len;
    EXPECT_NEAR(tr.back().delta, c.end_delta, 0.05) << c.cmp_len;
    ASSERT_GE(tr.size(), 2u);
    EXPECT_LT(tr[tr.size() - 2].distance, tr.back().distance) << c.cmp_len;  // one end point
  }
}

// Laps that did not drive the same length (one through the pit lane) give
// no delta, on the ground or on the distance axes, rather than one that does
// not end at their lap-time difference; within 5 % they are compared.
TEST(LapDelta, LapsOfDifferentLengthsAreNotCompared) {
  struct Case {
    double ref_len, cmp_len;
    bool comparable;
  };
  const Case cases[] = {
      {1000, 1000, true}, {1000, 960, true},  {1000, 950, true},
      {1000, 945, false}, {945, 1000, false}, {2540, 2239, false},
  };
  for (const auto& c : cases) {
    const LapTelemetryData ref = straight(c.ref_len, 25);
    const LapTelemetryData cmp = straight(c.cmp_len, 24);
    EXPECT_EQ(laps_comparable_for_delta(ref, cmp), c.comparable) << c.ref_len << " " << c.cmp_len;
    for (const bool gps : {true, false}) {
      const auto tr = (gps ? lap_delta_trace_default(ref, cmp)
                           : lap_delta_trace_default(no_gps(ref), no_gps(cmp)))
                          .value();
      EXPECT_EQ(tr.empty(), !c.comparable) << c.ref_len << " " << c.cmp_len << " gps " << gps;
    }
  }
  // Only finite distances measure a lap; a lap without any cannot be told
  // apart and is left to the trace's own rules.
  LapTelemetryData infinite_tail = straight(1000, 24);
  infinite_tail.d.back() = INFINITY;
  EXPECT_TRUE(laps_comparable_for_delta(straight(1000, 25), infinite_tail));
  LapTelemetryData never_moved = straight(1000, 24);
  std::fill(never_moved.d.begin(), never_moved.d.end(), 0.0);
  EXPECT_TRUE(laps_comparable_for_delta(never_moved, straight(1000, 24)));
  LapTelemetryData no_distance;
  no_distance.track_length = 100;
  EXPECT_TRUE(laps_comparable_for_delta(no_distance, straight(1000, 24)));
  EXPECT_TRUE(laps_comparable_for_delta(straight(1000, 24), no_distance));
}

TEST(LapDelta, FromPoints) {
  std::vector<TimedPoint> a, b;
  for (int i = 0; i <= 199; ++i) a.push_back({i * 100, i * 5.0});    // to 995 m
  for (int i = 0; i <= 200; ++i) b.push_back({i * 110, i * 5.015});  // to 1003 m
  const auto rows = lap_delta_from_points_default(a, b);
  ASSERT_EQ(rows.size(), 101u);  // 0 .. 990, then 995
  EXPECT_EQ(rows[99].distance, 990.0);
  EXPECT_EQ(rows.back().distance, 995.0);
  EXPECT_EQ(rows.back().delta_ms, rows.back().rounded_delta_ms);
  EXPECT_TRUE(lap_delta_from_points(a, b, 0.0).empty());
  EXPECT_EQ(time_at_distance(a, 0.0), 0.0);
  EXPECT_EQ(time_at_distance(a, 995.0), 19900.0);
  EXPECT_FALSE(time_at_distance(a, 995.5));
  // Standing still at 10 m from 1,000 ms to 2,000 ms: the time it got there.
  const std::vector<TimedPoint> standing{{0, 0.0}, {1000, 10.0}, {2000, 10.0}};
  EXPECT_EQ(time_at_distance(standing, 10.0), 1000.0);
}

// Times at both ends of the 64-bit range: their difference is taken without
// overflowing (the sanitizer build stops on a signed overflow).
TEST(LapDelta, TimesAtTheEndsOfTheRange) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<TimedPoint> pts{{kMin, 0.0}, {kMax, 10.0}};
  const auto mid = time_at_distance(pts, 5.0);
  ASSERT_TRUE(mid);
  EXPECT_NEAR(*mid, 0.0, 1e4);  // halfway between -2^63 and 2^63 - 1
  EXPECT_EQ(time_at_distance(pts, 10.0), 0x1p63);
  const auto dist = distances_from_speed(
      std::vector<std::pair<std::int64_t, double>>{{kMin, 10.0}, {kMax, 10.0}});
  ASSERT_EQ(dist.size(), 2u);
  EXPECT_DOUBLE_EQ(dist[1].second, 10.0 * 0.44704 * 0x1p64 / 1000.0);
}

TEST(LapDelta, SmoothingAndSeries) {
  const std::vector<DeltaTracePoint> pts{{0, 1, {}}, {10, 2, {}}, {20, 6, {}}};
  const auto sm = smooth_delta_trace(pts, 20.0);
  EXPECT_EQ(sm[0].delta, 1.0);
  EXPECT_EQ(sm[1].delta, 3.0);
  EXPECT_EQ(sm[2].delta, 6.0);
  const std::vector<std::pair<std::int64_t, double>> s{{100, 1.0}, {200, 3.0}, {300, 5.0}};
  EXPECT_EQ(series_value_at_time(s, 0), 1.0);
  EXPECT_EQ(series_value_at_time(s, 250), 4.0);
  EXPECT_EQ(series_value_at_time(s, 1000), 5.0);
  EXPECT_EQ(series_value_at_time({}, 5), 0.0);
  const auto dist =
      distances_from_speed(std::vector<std::pair<std::int64_t, double>>{{0, 10}, {1000, 100}});
  EXPECT_NEAR(dist[1].second, 44.704, 1e-9);
}

TEST(LapDelta, ShortChannelsReadZero) {
  LapTelemetryData lap;
  lap.t = {0, 1000};
  lap.d = {0, 10};
  lap.speed = {20};
  const auto s = sample_at_distance(lap, 5.0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->speed, 10.0);
  EXPECT_EQ(s->time_ms, 500.0);
  EXPECT_FALSE(sample_at_distance(LapTelemetryData{}, 5.0));
  // Time stamps shorter than the distances read 0 past their end too.
  lap.t = {400};
  EXPECT_EQ(sample_at_distance(lap, 10.0)->time_ms, 0.0);
  EXPECT_EQ(sample_at_distance(lap, 5.0)->time_ms, 200.0);
}

}  // namespace
}  // namespace telemetry
