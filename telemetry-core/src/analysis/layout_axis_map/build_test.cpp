/*
 * Tests the building, validation, lookup and JSON form of layout axis maps on made-up geometry
 * near latitude 45. Helpers lay out a lap in metres north and east of a fixed position and put
 * turns beside it, with layout fractions shifted by a known number of metres, so the expected
 * values can be worked out by hand. Many cases change one property of a working pair of turns and
 * then look at the map kind, the covered flags or the number of points. Two sources are the base
 * because records from a single one give an unmatched map.
 */
#include "analysis/layout_axis_map/build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "telemetry/analysis/layout_axis_map/layout_axis_map_json.h"
#include "telemetry/json/json.h"

namespace telemetry {
namespace {

const double kPhi = 45.0 * std::numbers::pi / 180.0;
// The same series as in match_source, taken at 45 degrees, so offsets given in metres come back as
// almost the same metres after projection.
const double kMLat = 111132.954 - 559.822 * std::cos(2 * kPhi) + 1.175 * std::cos(4 * kPhi);
const double kMLon = 111412.84 * std::cos(kPhi) - 93.5 * std::cos(3 * kPhi);

// A point `north` metres up the reference line and `east` metres beside it.
std::pair<double, double> at(double north, double east = 0.0) {
  return {45.0 + north / kMLat, 7.0 + east / kMLon};
}

// The reference lap runs straight north, one point every `step` metres.
std::vector<AxisTracePoint> straight_trace(double length, double step) {
  std::vector<AxisTracePoint> out;
  // The point at `length` is left out because distances on the axis stay below its length.
  for (double d = 0; d < length; d += step) {
    const auto [lat, lon] = at(d);
    out.push_back({lat, lon, d});
  }
  return out;
}

// Geometry along the line from `from` to `to` metres; the layout places it
// `shift` metres further on than the reference axis does.
LayoutAxisSource turn(double from, double to, double length, double shift = 20.0,
                      double east = 2.0) {
  // For 100 to 140 m on a 1000 m axis this gives nine points with fractions 0.12 to 0.16, a window
  // from 50 to 190 m and an anchor at 0.14.
  LayoutAxisSource s;
  for (double d = from; d <= to; d += 5.0) {
    const auto [lat, lon] = at(d, east);
    s.geometry.push_back({lat, lon, 0.0, (d + shift) / length});
  }
  s.window_start_m = from - 50.0;
  s.window_extent_m = (to - from) + 100.0;
  s.start_frac = (from + shift) / length;
  s.end_frac = (to + shift) / length;
  s.anchor_frac = (from + to) / 2.0 / length + shift / length;
  return s;
}

TEST(LayoutAxisMap, MatchesTurnGeometryAndConvertsBothWays) {
  const auto trace = straight_trace(1000, 1);
  const std::vector<LayoutAxisSource> sources{turn(100, 140, 1000), turn(600, 640, 1000)};
  const auto built = build_layout_axis_map(trace, 1000, sources);
  ASSERT_EQ(built.map.kind, LayoutMapKind::Matched);
  EXPECT_EQ(built.covered, (std::vector<bool>{true, true}));
  // Nine points per turn, and none is lost on the way.
  EXPECT_EQ(built.map.points.size(), 18u);
  EXPECT_TRUE(validate_layout_axis_map(built.map, 1000));
  EXPECT_NEAR(built.map.points.front()[0], 0.12, 1e-12);
  EXPECT_NEAR(built.map.points.front()[1], 100.0, 1e-6);

  // Layout position 140 m is axis position 120 m, because `turn` shifts the layout 20 m ahead.
  EXPECT_NEAR(*map_layout_fraction_to_axis(built.map, 0.14, 1000), 120.0, 1e-6);
  EXPECT_NEAR(*map_axis_to_layout_fraction(built.map, 620.0, 1000), 0.64, 1e-9);
  // Between the two turns the map is linear: from (0.16, 140) to (0.62, 600).
  EXPECT_NEAR(*map_layout_fraction_to_axis(built.map, 0.39, 1000), 370.0, 1e-6);
  // Round the end of the lap: from (0.66, 640) to the first point one
  // period on, (1.12, 1100); fraction 0.05 is looked up as 1.05.
  EXPECT_NEAR(*map_layout_fraction_to_axis(built.map, 0.05, 1000), 30.0, 1e-6);
  EXPECT_NEAR(*map_axis_to_layout_fraction(built.map, 30.0, 1000), 0.05, 1e-9);
  // Lookups give no value for a NaN fraction, a zero length or an unmatched map.
  EXPECT_FALSE(map_layout_fraction_to_axis(built.map, std::nan(""), 1000));
  EXPECT_FALSE(map_layout_fraction_to_axis(built.map, 0.5, 0));
  EXPECT_FALSE(map_layout_fraction_to_axis(LayoutAxisMap{}, 0.5, 1000));
}

TEST(LayoutAxisMap, UnwrapsAPositionNearItsLapFraction) {
  struct Case {
    double a, b, want;
  };
  const Case cases[] = {
      {0.99, 10, 1010},                  // just past the line: one lap on
      {0.01, 990, -10},                  // just before it: one lap back
      {0.5, 400, 400},  {0.5, 0, 1000},  // exactly half a lap away stays ahead
      {0.0, 500, 500},
  };
  // For 0.5 and 0 the offset from 500 is exactly half a lap, which is not greater than half and so
  // is not moved back; the result is 1000, not 0.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(unwrap_near_lap_multiple(c.a, c.b, 1000), c.want);
}

TEST(LayoutAxisMap, ShortfallsGiveAnUnmatchedMapWithFalseFlags) {
  const auto trace = straight_trace(1000, 1);
  const std::vector<LayoutAxisSource> two{turn(100, 140, 1000), turn(600, 640, 1000)};
  const auto expect_unmatched = [](const LayoutAxisMapBuild& b, std::size_t flags,
                                   const char* why) {
    EXPECT_EQ(b.map.kind, LayoutMapKind::Unmatched) << why;
    EXPECT_TRUE(b.map.points.empty()) << why;
    EXPECT_EQ(b.covered, std::vector<bool>(flags, false)) << why;
  };
  expect_unmatched(build_layout_axis_map(std::span(trace).first(1), 1000, two), 2,
                   "one trace point");
  // Two trace points are enough: their one segment carries every match.
  const std::vector<AxisTracePoint> ends{trace.front(), trace.back()};
  // The usual windows, 50 to 190 and 550 to 690, hold neither end of the trace, and a source with
  // fewer than two trace points in its window matches nothing. So they are opened to the whole
  // lap.
  auto whole_lap = two;
  for (auto& s : whole_lap) {
    s.window_start_m = 0.0;
    s.window_extent_m = 1000.0;
  }
  const auto from_ends = build_layout_axis_map(ends, 1000, whole_lap);
  EXPECT_EQ(from_ends.map.kind, LayoutMapKind::Matched);
  EXPECT_EQ(from_ends.covered, (std::vector<bool>{true, true}));
  expect_unmatched(build_layout_axis_map(trace, 0, two), 2, "no axis length");
  expect_unmatched(build_layout_axis_map(trace, 1000, {}), 0, "no sources");
  // This source does match and encloses its anchor, but a map needs records from at least two
  // sources.
  expect_unmatched(build_layout_axis_map(trace, 1000, std::span(two).first(1)), 1, "one source");
  // Geometry 15.01 m beside the line is not matched; at 14.99 m it is.
  auto far = two;
  far[1] = turn(600, 640, 1000, 20.0, 15.01);
  expect_unmatched(build_layout_axis_map(trace, 1000, far), 2, "15.01 m away");
  far[1] = turn(600, 640, 1000, 20.0, 14.99);
  EXPECT_EQ(build_layout_axis_map(trace, 1000, far).map.kind, LayoutMapKind::Matched);
  // An anchor outside the matched points covers nothing.
  auto off_anchor = two;
  // The anchor lies 0.05 past the start while the turn spans 0.04, so neither source is covered
  // although the points themselves match.
  for (auto& s : off_anchor) s.anchor_frac = s.end_frac + 0.01;
  expect_unmatched(build_layout_axis_map(trace, 1000, off_anchor), 2, "anchors outside");
}

TEST(LayoutAxisMap, DropsAmbiguousMatchesWhereTheLapPassesTwice) {
  // The lap goes north 0..100 m, turns and comes back 10 m to the east.
  std::vector<AxisTracePoint> trace;
  for (double d = 0; d <= 100; d += 1) trace.push_back({at(d).first, at(d).second, d});
  // On the way back, distance 100 + d lies at north 100 - d, so north 40 is passed at 40 and again
  // at 160, much further apart than the 30 m spread.
  for (double d = 1; d <= 100; d += 1)
    trace.push_back({at(100 - d, 10).first, at(100 - d, 10).second, 100 + d});
  for (double d = 201; d < 1000; d += 1)
    trace.push_back({at(0, d - 190).first, at(0, d - 190).second, d});
  LayoutAxisSource near_both = turn(40, 60, 1000, 0.0, 5.0);  // 5 m from either leg
  near_both.window_start_m = 0;
  near_both.window_extent_m = 200;
  LayoutAxisSource on_one = turn(40, 60, 1000, 0.0, -3.0);  // 3 m and 13 m: still ambiguous
  on_one.window_start_m = 0;
  on_one.window_extent_m = 200;
  // The far leg is now beyond the 15 m limit, so one leg is left to choose from.
  LayoutAxisSource clear = turn(40, 60, 1000, 0.0, -6.0);  // 6 m and 16 m
  clear.window_start_m = 0;
  clear.window_extent_m = 200;
  // This source matches in all three cases, so the verdict depends on the first one alone: without
  // its records a single source remains and the map is unmatched.
  LayoutAxisSource other;
  for (double d = 400; d <= 440; d += 5) {
    other.geometry.push_back({at(0, d - 190).first, at(0, d - 190).second, 0.0, d / 1000});
  }
  other.window_start_m = 350;
  other.window_extent_m = 150;
  other.start_frac = 0.4;
  other.end_frac = 0.44;
  other.anchor_frac = 0.42;
  for (const auto& [source, matched] :
       {std::pair{near_both, false}, std::pair{on_one, false}, std::pair{clear, true}}) {
    const std::vector<LayoutAxisSource> sources{source, other};
    EXPECT_EQ(build_layout_axis_map(trace, 1000, sources).map.kind == LayoutMapKind::Matched,
              matched);
  }
}

TEST(LayoutAxisMap, TheFirstOfEqualFractionsReachesTheMap) {
  const auto trace = straight_trace(1000, 1);
  auto a = turn(100, 140, 1000);
  auto b = turn(600, 640, 1000);
  // Both records have the same fraction; the sort keeps source order, so the one at 100 m comes
  // first and the one at 600 m is removed, leaving 17 of 18.
  b.geometry.front().layout_frac = a.geometry.front().layout_frac;  // 0.12 claimed at 600 m too
  const std::vector<LayoutAxisSource> sources{a, b};
  const auto built = build_layout_axis_map(trace, 1000, sources);
  ASSERT_EQ(built.map.kind, LayoutMapKind::Matched);
  EXPECT_NEAR(built.map.points.front()[1], 100.0, 1e-6);
  EXPECT_EQ(built.map.points.size(), 17u);
}

TEST(LayoutAxisMap, KeepsTheLongestIncreasingChainOfMatches) {
  // A stray match that would run backwards on the axis is left out.
  const auto trace = straight_trace(1000, 1);
  auto a = turn(100, 140, 1000);
  auto b = turn(600, 640, 1000);
  const auto [lat, lon] = at(50, 1);
  // The match unwraps to 50 (165 - 115), below the 140 reached at fraction 0.16. A chain through
  // it could add only the nine points of the second turn, ten in all against eighteen without it.
  a.geometry.push_back({lat, lon, 0.0, 0.165});  // layout 0.165 at axis 50 m: out of order
  a.window_extent_m = 400;
  const std::vector<LayoutAxisSource> sources{a, b};
  const auto built = build_layout_axis_map(trace, 1000, sources);
  ASSERT_EQ(built.map.kind, LayoutMapKind::Matched);
  EXPECT_EQ(built.map.points.size(), 18u);
  for (const auto& p : built.map.points) EXPECT_NE(p[0], 0.165);
  EXPECT_TRUE(validate_layout_axis_map(built.map, 1000));
}

TEST(LayoutAxisMap, TrimsTheWrapFromTheEndWithTheLargerResidual) {
  // A 1024 m axis; three turns matched exactly on trace points. The layout
  // places its first turn (axis 1016..1020 m) `first` metres further on and
  // its last (axis 4..8 m) `last` metres further back than the axis does, so
  // the unwrapped chain spans more than one axis length. The end with the
  // larger residual loses its records; on equal residuals the last goes.
  const double length = 1024;
  // Dividing by 1024 is exact in binary, so residuals meant to be equal really tie.
  const auto trace = straight_trace(length, 1);
  const auto on_trace = [&](std::initializer_list<double> ds, double layout_minus_axis,
                            double window_start, double window_extent) {
    LayoutAxisSource s;
    std::vector<double> fracs;
    for (double d : ds) {
      const auto [lat, lon] = at(d);
      // Adding the length first keeps the fraction from going negative: 4 - 16 becomes 1012.
      fracs.push_back(std::fmod(d + layout_minus_axis + length, length) / length);
      s.geometry.push_back({lat, lon, 0.0, fracs.back()});
    }
    s.window_start_m = window_start;
    s.window_extent_m = window_extent;
    s.start_frac = fracs.front();
    s.anchor_frac = fracs[1];
    s.end_frac = fracs.back();
    return s;
  };
  struct Case {
    double first, last;
    std::vector<bool> covered;
  };
  const Case cases[] = {
      {16, 16, {true, true, false}},
      {20, 16, {false, true, true}},
      {16, 20, {true, true, false}},
  };
  // In the first case the unwrapped chain runs from -8 to 1032, a span of 1040. Both ends have
  // residual 16, so the last turn loses 1032, 1030 and 1028 one after the other, until 504 + 8 =
  // 512 fits. With 20 at the front the first turn goes instead. Either way two turns of three
  // points stay.
  for (const Case& c : cases) {
    const std::vector<LayoutAxisSource> sources{on_trace({1016, 1018, 1020}, c.first, 1000, 23),
                                                on_trace({500, 502, 504}, 0, 480, 50),
                                                on_trace({4, 6, 8}, -c.last, 0, 30)};
    const auto built = build_layout_axis_map(trace, length, sources);
    ASSERT_EQ(built.map.kind, LayoutMapKind::Matched) << c.first << " " << c.last;
    EXPECT_EQ(built.covered, c.covered) << c.first << " " << c.last;
    EXPECT_EQ(built.map.points.size(), 6u) << c.first << " " << c.last;
    EXPECT_TRUE(validate_layout_axis_map(built.map, length));
  }
}

TEST(LayoutAxisMap, EveryBuiltMapPassesValidationEvenWithThousandsOfTurns) {
  // 2,100 turns of two matched points each: 4,200 first-or-last positions.
  const double length = 100000;
  const auto trace = straight_trace(length, 5);
  std::vector<LayoutAxisSource> sources;
  for (int s = 0; s < 2100; ++s) {
    // Turns start 40 m apart, the last one at 83970 and so inside the axis, and their windows do
    // not overlap.
    const double d = 40.0 * s + 10.0;
    LayoutAxisSource src;
    for (double x : {d, d + 3.0}) {
      const auto [lat, lon] = at(x, 1);
      src.geometry.push_back({lat, lon, 0.0, x / length});
    }
    src.window_start_m = d - 10;
    src.window_extent_m = 25;
    src.start_frac = d / length;
    src.end_frac = (d + 3) / length;
    src.anchor_frac = (d + 1) / length;
    sources.push_back(src);
  }
  const auto built = build_layout_axis_map(trace, length, sources);
  ASSERT_EQ(built.map.kind, LayoutMapKind::Matched);
  EXPECT_LE(built.map.points.size(), kMaxLayoutAxisMapPoints);
  // Both records of a turn are a first or last one, so all 4,200 are marked and the even thinning
  // decides. It cuts down to the limit itself, so a much smaller map would mean that too much was
  // dropped.
  EXPECT_GT(built.map.points.size(), 4000u);
  EXPECT_TRUE(validate_layout_axis_map(built.map, length));
}

TEST(LayoutAxisMap, ValidationRules) {
  using P = std::array<double, 2>;
  // The distances may cross the line once: 100, 500, 50 carries on to 1050, still less than one
  // length past 100.
  const LayoutAxisMap good{LayoutMapKind::Matched, {P{0.1, 100}, P{0.5, 500}, P{0.9, 50}}};
  EXPECT_TRUE(validate_layout_axis_map(good, 1000));
  LayoutAxisMap many{LayoutMapKind::Matched, {}};
  // Fractions and distances rise and stay below 1 and 1000, so only the count is out of bounds.
  for (int i = 0; i < 4097; ++i) many.points.push_back(P{i / 4097.0, i / 4097.0 * 1000});
  const struct {
    const char* name;
    LayoutAxisMap map;
    double length;
    bool valid;
  } cases[] = {
      {"4,097 points", many, 1000, false},
      {"fraction 1.0", {LayoutMapKind::Matched, {P{0.1, 100}, P{1.0, 500}}}, 1000, false},
      {"distance L", {LayoutMapKind::Matched, {P{0.1, 100}, P{0.5, 1000}}}, 1000, false},
      {"repeated distance", {LayoutMapKind::Matched, {P{0.1, 100}, P{0.5, 100}}}, 1000, false},
      {"wraps twice",
       {LayoutMapKind::Matched, {P{0.1, 900}, P{0.5, 100}, P{0.9, 950}}},
       1000,
       false},
      {"one point", {LayoutMapKind::Matched, {P{0.1, 100}}}, 1000, false},
      {"no length", good, 0, false},
      {"NaN", {LayoutMapKind::Matched, {P{0.1, 100}, P{std::nan(""), 500}}}, 1000, false},
      {"unmatched with a point", {LayoutMapKind::Unmatched, {P{0.1, 100}}}, 1000, false},
      {"unmatched and empty", {LayoutMapKind::Unmatched, {}}, 1000, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(validate_layout_axis_map(c.map, c.length), c.valid) << c.name;
}

TEST(LayoutAxisMap, JsonForm) {
  using P = std::array<double, 2>;
  const LayoutAxisMap map{LayoutMapKind::Matched, {P{0.25, 12.5}, P{0.75, 40}}};
  const std::string text = json::to_json_text(map);
  // Whole numbers are written with a decimal point, so 40 comes out as 40.0.
  EXPECT_EQ(text, R"({"kind":"matched","points":[[0.25,12.5],[0.75,40.0]]})");
  EXPECT_EQ(*json::from_json_text<LayoutAxisMap>(text), map);
  // Reading also takes the two fields as an array in order; the next check reads an object with
  // its fields the other way round and an unknown one among them.
  EXPECT_EQ(*json::from_json_text<LayoutAxisMap>(R"(["unmatched",[]])"), LayoutAxisMap{});
  EXPECT_EQ(*json::from_json_text<LayoutAxisMap>(R"({"points":[],"x":1,"kind":"unmatched"})"),
            LayoutAxisMap{});
  const struct {
    const char* text;
    const char* message;
  } errors[] = {
      {R"(["matched"])", "struct LayoutAxisMap with 2 elements"},
      {R"({"kind":"matched"})", "missing field `points`"},
      {R"({"kind":"matched","kind":"matched","points":[]})", "duplicate field `kind`"},
      {R"({"kind":"partial","points":[]})", "unknown variant `partial`"},
      {R"({"kind":"matched","points":[[0.5]]})", "invalid length 1"},
  };
  for (const auto& e : errors) {
    const auto r = json::from_json_text<LayoutAxisMap>(e.text);
    ASSERT_FALSE(r) << e.text;
    // Looks for a part of the message, so the text around it is left open.
    EXPECT_NE(r.error().message.find(e.message), std::string::npos) << r.error().message;
  }
}

}  // namespace
}  // namespace telemetry
