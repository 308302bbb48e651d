#include "telemetry/analysis/lap_points/lap_points.h"

#include <gtest/gtest.h>

#include <cmath>

#include "channels/catalogue.h"

namespace telemetry {
namespace {

TEST(LapPoints, Heading) {
  EXPECT_DOUBLE_EQ(heading_deg_between(0, 0, 0, 1), 90.0);
  EXPECT_DOUBLE_EQ(heading_deg_between(0, 0, -1, 0), 180.0);
  EXPECT_DOUBLE_EQ(heading_deg_between(0, 0, 0, -1), 270.0);
  EXPECT_DOUBLE_EQ(heading_deg_between(5, 5, 5, 5), 0.0);
}

TEST(LapPoints, FillAndPathLength) {
  const auto pts = fill_points_between({0, 0}, {0, 1}, 1000, 1100, 40);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[2].time_ms, 1080);
  EXPECT_DOUBLE_EQ(pts[2].lon, 0.8);
  EXPECT_TRUE(fill_points_between({0, 0}, {0, 1}, 1100, 1000, 40).empty());
  EXPECT_TRUE(fill_points_between({0, 0}, {0, 1}, 0, 100, 0).empty());
  // A fill that would need billions of points is refused, also at the range ends.
  EXPECT_TRUE(fill_points_between({0, 0}, {0, 1}, INT64_MIN, INT64_MAX, 1).empty());
  // One degree of longitude on the equator.
  const std::vector<TimedGeoPoint> line{{0, 0, 0}, {0, 1, 1}};
  EXPECT_NEAR(path_length_m(line), 111194.93, 0.01);
  EXPECT_EQ(path_length_m(std::span(line).first(1)), 0.0);
}

TEST(LapPoints, PadToGate) {
  const std::vector<TimedGeoPoint> pts{{1, 1, 200}, {2, 2, 130}};
  const auto r = pad_points_to_gate(pts, {0, 0}, 100, 300, 20);
  // Lead 30 ms: one point at the lap start placed at the gate; then the two
  // points sorted; then trailing points at 240 and 280.
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0], (TimedGeoPoint{0, 0, 100}));
  EXPECT_EQ(r[1].time_ms, 130);
  EXPECT_EQ(r[2].time_ms, 200);
  EXPECT_EQ(r[3], (TimedGeoPoint{1, 1, 240}));
  EXPECT_EQ(r[4].time_ms, 280);
  EXPECT_DOUBLE_EQ(r[4].lat, 1.0 - 40.0 / 60.0);
  // Extreme lap bounds do not overflow or run away.
  EXPECT_EQ(pad_points_to_gate(pts, {0, 0}, INT64_MIN, INT64_MAX, 20).size(), 2u);
}

TEST(LapPoints, OrderedLapNumbers) {
  auto lap = [](std::uint16_t n, std::int64_t t) {
    LapTelemetryData l;
    l.lap_number = n;
    l.lap_time_ms = t;
    return l;
  };
  const std::vector<LapTelemetryData> laps{lap(7, 900), lap(4, 800), lap(2, 900), lap(9, 100),
                                           lap(3, 50)};
  const std::vector<std::int8_t> marks{-1, -1, -1, 0};  // the shorter list decides
  EXPECT_EQ(ordered_lap_numbers(laps, marks, std::nullopt), (std::vector<std::uint16_t>{4, 2, 7}));
  EXPECT_EQ(ordered_lap_numbers(laps, marks, 7), (std::vector<std::uint16_t>{7, 4, 2}));
  EXPECT_EQ(ordered_lap_numbers(laps, marks, 9), (std::vector<std::uint16_t>{4, 2, 7}));
}

TEST(LapPoints, TurnWindowMatch) {
  struct Case {
    TurnWindowKey a, b;
    bool match;
  };
  const std::vector<Case> cases{
      {{0.95, 0.05, 1}, {0.98, 0.02, 1}, true},  // both cross the line
      {{0.10, 0.20, 1}, {0.12, 0.18, 1}, true},
      {{0.10, 0.20, 1}, {0.12, 0.18, 2}, false},  // keys differ
      {{0.10, 0.20, 1}, {0.30, 0.40, 1}, false},
      {{0.10, 0.10, 1}, {0.10, 0.10, 1}, false},  // empty first window
      // A second window that starts where it ends holds that one fraction.
      {{0.25, 0.50, 1}, {0.375, 0.375, 1}, true},
      {{0.25, 0.50, 1}, {0.30, 0.30, 1}, false},
      {{std::nullopt, 0.2, 1}, {0.1, 0.2, 1}, false},
      {{0.1, 1.2, 1}, {0.1, 0.2, 1}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(turn_windows_match(c.a, c.b), c.match);
}

TEST(LapPoints, AnyTurnWindowMatches) {
  const TurnWindowKey wanted{0.98, 0.02, 1};
  const std::vector<TurnWindowKey> windows{{0.3, 0.4, 1}, {0.95, 0.05, 1}};
  struct Case {
    TurnWindowLap lap;
    bool match;
  };
  const std::vector<Case> cases{
      {{false, windows}, true},  // the second window matches
      {{true, windows}, false},  // a flagged lap never matches
      {{false, std::nullopt}, false},
      {{false, std::vector<TurnWindowKey>{}}, false},
      {{false, std::vector<TurnWindowKey>{{0.3, 0.4, 1}}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(any_turn_window_matches(c.lap, wanted), c.match);
}

TEST(LapPoints, OneLinePredicates) {
  EXPECT_TRUE(text_missing_or_blank(std::nullopt));
  EXPECT_TRUE(text_missing_or_blank(std::string(" \t\n")));
  EXPECT_TRUE(text_missing_or_blank(std::string("")));
  EXPECT_FALSE(text_missing_or_blank(std::string(" x ")));
  const StandardChannel& first = standard_channels().front();
  EXPECT_TRUE(channel_is_standard(first.aliases.front(), first.key));
  EXPECT_FALSE(channel_is_standard(first.aliases.front(), "no such key"));
  EXPECT_FALSE(channel_is_standard("surely not a channel", first.key));
  EXPECT_FALSE(positive_count(0));
  EXPECT_TRUE(positive_count(1));
  EXPECT_FALSE(positive_count(-1));
  EXPECT_FALSE(value_above_5(5.0));
  EXPECT_TRUE(value_above_5(5.000001));
  EXPECT_FALSE(value_above_5(std::nan("")));
}

}  // namespace
}  // namespace telemetry
