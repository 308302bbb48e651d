#include "telemetry/analysis/coaching/lap_coaching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace telemetry {
namespace {

TEST(CornerPriorities, StraightsAroundTheLap) {
  struct Case {
    const char* what;
    std::vector<CornerSpan> spans;
    double lap;
    std::vector<CornerPriority> expected;
  };
  const Case cases[] = {
      {"single corner, long remainder", {{100, 400}}, 1000, {{700, 1}}},
      {"single corner, short remainder: never 2", {{100, 400}}, 500, {{200, 3}}},
      {"exit onto a long straight, then one that ends it",
       {{500, 600}, {0, 100}},
       1000,
       // From 600 round to 0: 400 m (priority 1); from 100 to 500: 400 m too.
       {{400, 1}, {400, 1}}},
      {"short exit, long approach",
       {{0, 100}, {150, 250}, {500, 600}},
       1000,
       {{50, 2}, {250, 1}, {400, 1}}},
      {"overlapping spans: the first has no exit straight",
       {{0, 300}, {200, 400}},
       2000,
       {{0, 2}, {1600, 1}}},
      {"corner across the line", {{950, 50}, {300, 400}}, 1000, {{250, 1}, {550, 1}}},
      {"no positive length", {{0, 100}}, 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(corner_priorities(c.spans, c.lap), c.expected) << c.what;
  }
  // A NaN length passes the length test but does not wrap.
  const auto nan = corner_priorities(std::vector<CornerSpan>{{100, 400}},
                                     std::numeric_limits<double>::quiet_NaN());
  ASSERT_EQ(nan.size(), 1u);
  EXPECT_EQ(nan[0].exit_straight, -300.0);
  EXPECT_EQ(nan[0].priority, 3);
}

CornerCoachingOutput row(double entry, double exit, std::optional<double> turn_ref) {
  CornerCoachingOutput r;
  r.entry_distance = entry;
  r.exit_distance = exit;
  r.turn_ref = turn_ref;
  return r;
}

TEST(CornerPriorities, OverridesAndFallbackLength) {
  LapTelemetryData lap;
  lap.track_length = 0;
  lap.d = {0, 500, 1000};
  TrackTurnWindow w1, w2, w3, w4;
  w1.turn_ref = 1.0;
  w1.priority_override = 0;  // out of range: ignored
  w2.turn_ref = 2.0;
  w2.priority_override = 3;
  w3.turn_ref = 2.0;
  w3.priority_override = 1;  // the later window wins
  w4.turn_ref = 3.0;
  w4.priority_override = 4;
  lap.turn_windows = {w1, w2, w3, w4};
  std::vector<CornerCoachingOutput> rows = {row(100, 400, 1.0), row(450, 500, 2.0),
                                            row(520, 560, std::nullopt)};
  fill_corner_priorities(rows, lap);
  // Length from the last distance sample: 1000 m.
  EXPECT_EQ(rows[0].exit_straight_length, 50.0);
  EXPECT_EQ(rows[0].corner_priority, 2);  // 540 m approach from the last corner
  EXPECT_EQ(rows[0].corner_priority_effective, 2);
  EXPECT_EQ(rows[1].corner_priority, 3);
  EXPECT_EQ(rows[1].corner_priority_effective, 1);
  EXPECT_EQ(rows[2].corner_priority, 1);  // 540 m on round to the first corner
  EXPECT_EQ(rows[2].corner_priority_effective, 1);

  // No length at all: only overrides give an effective priority.
  lap.d = {0, 0};
  rows = {row(100, 400, 1.0), row(450, 500, 2.0)};
  fill_corner_priorities(rows, lap);
  EXPECT_FALSE(rows[0].exit_straight_length);
  EXPECT_FALSE(rows[0].corner_priority);
  EXPECT_FALSE(rows[0].corner_priority_effective);
  EXPECT_EQ(rows[1].corner_priority_effective, 1);
}

TEST(LapPoint, NeedsAPlausiblePosition) {
  LapTelemetryData lap;
  lap.t = {0, 100, 200, 300};
  lap.d = {0, 1, 2, 3};
  lap.lat = {0, 90, 91, std::numeric_limits<double>::quiet_NaN()};
  lap.lon = {0, 10, 10, 10};
  EXPECT_FALSE(lap_point_at(lap, 0));  // 0, 0 is no fix
  const auto p = lap_point_at(lap, 1);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (GeoPoint{90, 10, 100, 1}));
  EXPECT_FALSE(lap_point_at(lap, 2));
  EXPECT_FALSE(lap_point_at(lap, 3));
  EXPECT_FALSE(lap_point_at(lap, 4));
}

TEST(TurnDisplayLabel, LabelAndName) {
  CornerCoachingOutput r;
  r.corner_number = 4;
  EXPECT_EQ(turn_display_label(r), "Turn 4");
  r.turn_label = "T4";
  EXPECT_EQ(turn_display_label(r), "T4");
  r.turn_name = "T4";
  EXPECT_EQ(turn_display_label(r), "T4");
  r.turn_name = "Hairpin";
  EXPECT_EQ(turn_display_label(r), "T4 (Hairpin)");
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

// A lap of `samples` samples 50 ms apart and `spacing_m` apart, round a
// 3 km circle: every 100 samples it brakes for 15 samples (-0.9 g), then
// turns for 20 (1.1 g, alternately right and left).
LapTelemetryData braking_lap(int samples, double spacing_m) {
  LapTelemetryData lap;
  lap.lap_number = 1;
  lap.lap_time_ms = samples * 50;
  lap.track_length = samples * spacing_m;
  for (int i = 0; i < samples; ++i) {
    const int phase = i % 100;
    const bool braking = phase >= 45 && phase < 60;
    const bool turning = phase >= 60 && phase < 80;
    const double sign = (i / 100) % 2 == 0 ? 1.0 : -1.0;
    const double a = 2.0 * M_PI * i / samples;
    lap.t.push_back(i * 50);
    lap.d.push_back(i * spacing_m);
    lap.speed.push_back(turning ? 45.0 : (braking ? 100.0 - (phase - 45) * 3.5 : 100.0));
    lap.brake.push_back(braking ? 70.0 : 0.0);
    lap.throttle.push_back(turning || braking ? 5.0 : 100.0);
    lap.lat_g.push_back(turning ? sign * 1.1 : 0.02);
    lap.lon_g.push_back(braking ? -0.9 : (turning ? 0.0 : 0.25));
    lap.steering.push_back(turning ? sign * 60.0 : 0.5);
    lap.lat.push_back(45.0 + 477.0 * std::sin(a) / 111195.0);
    lap.lon.push_back(7.0 + 477.0 * (1.0 - std::cos(a)) / 78630.0);
  }
  return lap;
}

// Every trace of a lap draws on one room of 100,000 points: a lap whose
// samples lie 1,000 km apart asks for a trace of thousands of kilometres
// at every corner and zone, and gets the room once, filled in lap order.
TEST(LapCoaching, TheTracesOfALapShareOneBoundedRoom) {
  struct Case {
    const char* name;
    double spacing_m;
    bool filled;  // the lap asks for more than the room
  };
  const Case cases[] = {{"samples 1,000 km apart", 1e6, true}, {"samples 2 m apart", 2.0, false}};
  for (const auto& c : cases) {
    const auto out = analyze_lap_coaching(braking_lap(2'000, c.spacing_m));
    ASSERT_FALSE(out.corners.empty()) << c.name;
    std::size_t points = 0;
    std::size_t empty_brake_traces = 0;
    const auto count = [&](const BrakingZoneOutput& z) {
      points += z.brake_trace ? z.brake_trace->size() : 0;
      points += z.steering_trace ? z.steering_trace->size() : 0;
      empty_brake_traces += z.brake_trace && z.brake_trace->empty() ? 1 : 0;
    };
    for (const auto& row : out.corners) {
      points += row.lateral_g_trace ? row.lateral_g_trace->size() : 0;
      if (row.braking) count(*row.braking);
    }
    for (const auto& z : out.braking_zones) count(z);
    EXPECT_LE(points, 100'000u) << c.name;
    if (c.filled) {
      EXPECT_GT(points, 99'000u) << c.name;
      EXPECT_GT(empty_brake_traces, 0u) << c.name;
    } else {
      EXPECT_LT(points, 5'000u) << c.name;
      EXPECT_EQ(empty_brake_traces, 0u) << c.name;
    }
    // The first corner's trace runs from its entry in whole steps.
    const auto& first = *out.corners.front().lateral_g_trace;
    ASSERT_GE(first.size(), 2u) << c.name;
    EXPECT_EQ(first[0].distance, out.corners.front().entry_distance) << c.name;
    EXPECT_EQ(first[1].distance - first[0].distance, 10.0) << c.name;
  }
}

TEST(LapCoaching, LapFiguresOfAStraightLap) {
  LapTelemetryData lap;
  lap.lap_number = 3;
  lap.lap_time_ms = 4000;
  for (int i = 0; i < 20; ++i) {
    lap.t.push_back(i * 200);
    lap.d.push_back(i * 5.0);
    lap.speed.push_back(-1.0);  // no valid speed anywhere
    lap.lat_g.push_back(i % 2 ? -0.3 : 0.1);
    lap.lon_g.push_back(i == 5 ? -0.7 : (i == 6 ? 0.4 : 0.0));
  }
  const auto out = analyze_lap_coaching(lap);
  EXPECT_EQ(out.lap_number, 3);
  EXPECT_EQ(out.max_speed, 0.0);
  EXPECT_EQ(out.avg_speed, -1.0);
  EXPECT_DOUBLE_EQ(out.max_lateral_g, 0.3);
  EXPECT_DOUBLE_EQ(out.max_braking_g, 0.7);
  EXPECT_DOUBLE_EQ(out.max_acceleration_g, 0.4);
  EXPECT_EQ(out.sample_interval_sec, 0.2);
  EXPECT_TRUE(out.corners.empty());
}

}  // namespace
}  // namespace telemetry
