#include "telemetry/analysis/coaching/lap_coaching.h"

#include <gtest/gtest.h>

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
