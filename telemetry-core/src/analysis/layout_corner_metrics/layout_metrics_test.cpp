/*
 * Checks the layout and corner metrics code from its smallest rules up to its JSON entry points.
 * The lower tests convert numbers and text, decode requests and map distances between a reference
 * layout and a lap, building structs directly and comparing numbers. The entry point tests send a
 * JSON request as a string and compare the returned text, or read it back through a checked parse.
 * Small builders supply the shared inputs, so a change in one of them shifts the expected numbers
 * of the tests that use it. The tests keep no state between them and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "telemetry/analysis/layout_corner_metrics/entries_json.h"
#include "telemetry/analysis/layout_corner_metrics/requests_json.h"
#include "analysis/layout_corner_metrics/script_values.h"
#include "math/constants.h"
#include "telemetry/analysis/layout_corner_metrics/coaching_windows.h"
#include "telemetry/analysis/layout_corner_metrics/distance_map.h"
#include "telemetry/json/json.h"

namespace telemetry::layout_metrics {
namespace {

// A text that does not parse fails the test but still yields a default value, so the caller goes
// on instead of dereferencing an empty result.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(ScriptValues, NumberText) {
  // The rows sit on both sides of each switch of notation. 1e20 needs 21 integer digits and is
  // written out, while 1e21 needs 22 and takes an exponent; 0.000001 has five zeros after the
  // point and stays plain, while 1e-7 does not. Negative zero loses its sign.
  struct Case {
    double x;
    const char* text;
  } cases[] = {{1.5, "1.5"},
               {-0.25, "-0.25"},
               {100, "100"},
               {1e21, "1e+21"},
               {1e20, "100000000000000000000"},
               {0.000001, "0.000001"},
               {1e-7, "1e-7"},
               {3, "3"},
               {-0.0, "0"},
               {kNaN, "NaN"},
               {std::numeric_limits<double>::infinity(), "Infinity"},
               {12.5, "12.5"},
               {1.25e-10, "1.25e-10"},
               {999999999999999900000.0, "999999999999999900000"}};
  for (const Case& c : cases) EXPECT_EQ(format_number_text(c.x), c.text) << c.text;
}

TEST(ScriptValues, TextToNumber) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The prefixed rows pin three edges. A plus after the prefix is accepted and a minus is not; a
  // sign before the prefix is refused; and the limit is on the value, not the digit count, so
  // sixteen f digits still pass with a zero in front. 0xffffffffffffffff is expected as 2^64
  // because a double cannot hold 2^64 - 1.
  struct Case {
    const char* text;
    double number;
  } cases[] = {
      {"", 0},
      {" \t ", 0},
      {" 42 ", 42},
      {"4.5e1", 45},
      {".5", 0.5},
      {"5.", 5},
      {"Infinity", kInf},
      {"+Infinity", kInf},
      {"-Infinity", -kInf},
      {"infinity", kNaN},
      {"inf", kNaN},
      {"NaN", kNaN},
      {"nan", kNaN},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0x+1f", 31},
      {"0x-1", kNaN},
      {"0x", kNaN},
      {"0x+", kNaN},
      {"0x-", kNaN},
      {"0xg", kNaN},
      {"0o17", 15},
      {"0O8", kNaN},
      {"0b101", 5},
      {"0b2", kNaN},
      {"0b", kNaN},
      {"0o", kNaN},
      {"0oa", kNaN},
      {"+0x1F", kNaN},
      {"0xffffffffffffffff", 18446744073709551616.0},
      {"0x10000000000000000", kNaN},
      {"0x0ffffffffffffffff", 18446744073709551616.0},
      {"1_000", kNaN},
      {"1,5", kNaN},
      {"12px", kNaN},
      {"e5", kNaN},
      {"1e", kNaN},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0},
      {"--1", kNaN},
      {"+1.5e1", 15},
      // Unicode white space and the byte order mark around the number.
      {"\u00a07\u3000", 7},
      {"\u2028\u20298\u205f", 8},
      {"\ufeff9\u1680", 9},
      {"\u200a10\u202f\u0085", 10},
      {"\u200b11", kNaN},  // zero width space is not white space
      {"1\u00a02", kNaN},
  };
  for (const Case& c : cases) {
    const double n = parse_number_text(c.text);
    // NaN compares unequal to itself, so the rows that expect it need a test of their own.
    if (std::isnan(c.number)) {
      EXPECT_TRUE(std::isnan(n)) << c.text;
    } else {
      EXPECT_EQ(n, c.number) << c.text;
    }
  }
  // The sign is tested directly because -0.0 == 0.0 holds, so an equality check would not notice a
  // lost minus.
  EXPECT_TRUE(std::signbit(parse_number_text("-0")));
  // The explicit length of 2 keeps the NUL inside the view, where a plain literal would end at it.
  // Splitting the literal stops the hex escape from taking the 1 as another of its digits.
  EXPECT_TRUE(
      std::isnan(parse_number_text(std::string_view("\x00"
                                                    "1",
                                                    2))));  // NUL is no space
}

TEST(ScriptValues, ValueToTextAndNumber) {
  // Each row gives the text of a value and the number read from it. Arrays go through their text:
  // [7] becomes "7" and then 7, [null] becomes an empty text and then 0, and [1,2] becomes "1,2",
  // which is no number.
  struct Case {
    const char* json;
    const char* text;
    double number;
  } cases[] = {
      {"[]", "", 0},
      {"[7]", "7", 7},
      {"[1,2]", "1,2", kNaN},
      {"[null]", "", 0},
      {"[[1,2],3]", "1,2,3", kNaN},
      {"\" 12 \"", " 12 ", 12},
      {"\"0x1F\"", "0x1F", 31},
      {"{}", "[object Object]", kNaN},
      {"null", "null", 0},
      {"true", "true", 1},
      {"5", "5", 5},
      {"\"-Infinity\"", "-Infinity", -INFINITY},
      {"\"1e\"", "1e", kNaN},
      {"\"0b102\"", "0b102", kNaN},
      {"\".5\"", ".5", 0.5},
      {"\"+1.5e1\"", "+1.5e1", 15},
      {"\"--1\"", "--1", kNaN},
      {"\"0x-1\"", "0x-1", kNaN},
      {"\"0o+17\"", "0o+17", 15},
      {"\"0x\"", "0x", kNaN},
  };
  for (const Case& c : cases) {
    const json::Value v = parse(c.json);
    EXPECT_EQ(value_to_text(v), c.text) << c.json;
    const double n = value_to_number(&v);
    if (std::isnan(c.number)) {
      EXPECT_TRUE(std::isnan(n)) << c.json;
    } else {
      EXPECT_EQ(n, c.number) << c.json;
    }
  }
  // A null pointer stands for an absent value and gives NaN, unlike a JSON null, which the table
  // expects as 0.
  EXPECT_TRUE(std::isnan(value_to_number(nullptr)));
}

TEST(LayoutRequests, DecodingRules) {
  // A null d is read as NaN and an omitted t stays empty, so a point with an unknown distance
  // still decodes.
  auto point = json::from_json_text<LapPoint>(R"({"d":null,"speed":3})");
  ASSERT_TRUE(point);
  EXPECT_TRUE(std::isnan(point->d));
  EXPECT_FALSE(point->t);
  // A record may also come as an array, matched by position in the order of the schema's field
  // list: t is null and d is 12.5, while lat and lon may be left off.
  EXPECT_EQ(json::from_json_text<LapPoint>("[null, 12.5]")->d, 12.5);
  const auto empty = json::from_json_text<LapPoint>("[]");
  ASSERT_FALSE(empty);
  // t at position 0 can be defaulted but d at position 1 cannot, hence a reported length of 1 for
  // an empty array.
  EXPECT_NE(empty.error().to_string().find("invalid length 1"), std::string::npos);
  EXPECT_NE(empty.error().to_string().find("struct LapPoint with 4 elements"), std::string::npos);
  EXPECT_EQ(json::from_json_text<Lap>(R"({"lapNumber":3})")->lap_number, 3.0);
  // points may be left out, but it is a plain list rather than an optional, so an explicit null is
  // refused.
  EXPECT_FALSE(json::from_json_text<Lap>(R"({"lapNumber":3,"points":null})"));
  auto q = json::from_json_text<LayoutTurnBoundsRequest>(
      R"({"laps":[],"storedLayout":null,"layoutOffset":null})");
  ASSERT_TRUE(q);
  // For optional members a null reads the same as a missing key, also where the member would hold
  // a raw JSON tree.
  EXPECT_FALSE(q->stored_layout);
  EXPECT_FALSE(q->layout_offset);
  const auto half =
      json::from_json_text<LayoutTurnBoundsRequest>(R"({"laps":[],"layoutOffset":{"deltaLat":1}})");
  ASSERT_FALSE(half);
  // An offset with one of its two deltas is refused as a whole, and the error names the missing
  // key.
  EXPECT_NE(half.error().to_string().find("deltaLon"), std::string::npos);
  // A repeated key is an error rather than the last one winning, and the next check shows that a
  // number in quotes is not converted.
  EXPECT_FALSE(json::from_json_text<LayoutTurnBoundsRequest>(R"({"laps":[],"laps":[]})"));
  EXPECT_FALSE(json::from_json_text<LayoutTurnBoundsRequest>(R"({"laps":[],"refLap":"3"})"));
  EXPECT_EQ(json::from_json_text<LayoutTurnBoundsRequest>(R"({"laps":[],"refLap":3})")->ref_lap,
            3.0);
  auto map = json::from_json_text<LayoutDistanceMapRequest>(
      R"({"referenceLengthMeters":null,"lapLengthMeters":1,"referenceDistances":[10,null,30]})");
  ASSERT_TRUE(map);
  EXPECT_TRUE(std::isnan(map->reference_length_meters));
  // The null item keeps its place as NaN, so the later items do not move to other indexes.
  ASSERT_EQ(map->reference_distances.size(), 3u);
  EXPECT_TRUE(std::isnan(map->reference_distances[1]));
  EXPECT_FALSE(map->stretch);
  const auto missing = json::from_json_text<LayoutDistanceMapRequest>("{}");
  EXPECT_NE(missing.error().to_string().find("referenceLengthMeters"), std::string::npos);
  auto windows =
      json::from_json_text<CoachingTurnWindowsRequest>(R"({"resolvedLayout":null,"laps":[]})");
  ASSERT_TRUE(windows);
  // resolvedLayout must be present but may be null, which is kept as a null JSON value; the
  // request without the key is refused.
  EXPECT_TRUE(windows->resolved_layout.is_null());
  EXPECT_FALSE(json::from_json_text<CoachingTurnWindowsRequest>(R"({"laps":[]})"));
}

// Builds a layout from its length and an optional start/finish fraction. The middle member is left
// value-initialised, so these tests run without it.
LayoutGeometry geometry(double length, std::optional<double> sf = std::nullopt) {
  return {sf, {}, length};
}

TEST(DistanceMap, AxesMapBothWays) {
  const LayoutAlignment plain;
  // Identity on [0, R) with R mapping to 0.
  for (double r : {0.0, 10.0, 999.0})
    EXPECT_DOUBLE_EQ(reference_to_lap_distance(r, 1000, geometry(1000), plain), r);
  // The reference length is the same place as the start, so it wraps to 0 instead of staying at
  // 1000.
  EXPECT_DOUBLE_EQ(reference_to_lap_distance(1000, 1000, geometry(1000), plain), 0.0);
  // Start/finish at a quarter: its reference distance maps to the offset.
  LayoutAlignment a;
  a.offset_m = 123;
  // 0.25 of 4000 m puts the start/finish at reference distance 1000, which must land on the lap at
  // the 123 m offset. The next line takes the same pair backwards.
  EXPECT_NEAR(reference_to_lap_distance(1000, 4000, geometry(4000, 0.25), a), 123, 1e-9);
  EXPECT_NEAR(lap_to_reference_distance(123, 4000, geometry(4000, 0.25), a), 1000, 1e-9);
  // Reversed: just after the start/finish is just before the lap's end.
  LayoutAlignment rev;
  rev.reversed = true;
  EXPECT_NEAR(reference_to_lap_distance(10, 1000, geometry(1000), rev), 990, 1e-9);
  EXPECT_NEAR(layout_fraction(10, geometry(1000), true), 0.99, 1e-12);
  // 250 m is the start/finish itself (0.25 of 1000), so the fraction is exactly 0.
  EXPECT_EQ(layout_fraction(250, geometry(1000, 0.25), false), 0.0);
  // A lap length of 0 gives 0 rather than a division by zero or NaN.
  EXPECT_EQ(reference_to_lap_distance(10, 0, geometry(1000), plain), 0.0);
  // An anchor at the lap length or with NaN is ignored.
  LayoutAlignment anchored;
  // With {400, 440} as the one anchor left, reference 200 lies halfway from the start to it and
  // maps to 200 * 440 / 400 = 220. Had {500, 1000} counted, the mapping around it would bend.
  anchored.anchors = std::vector<Anchor>{{500, 1000}, {kNaN, 10}, {400, 440}};
  EXPECT_NEAR(reference_to_lap_distance(200, 1000, geometry(1000), anchored), 220, 1e-9);
  // Steps of 37 m land on both sides of the anchor at lap distance 440. The result has to stay in
  // the half-open range, so the layout's length itself is not allowed.
  for (double d = 0; d < 1000; d += 37) {
    const double r = lap_to_reference_distance(d, 1000, geometry(1000), anchored);
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 1000.0);
  }
  // A given anchor behind the layout's start pulls the mapping below 0 there:
  // it is held at the start, not wrapped round to the layout's end.
  LayoutAlignment behind;
  // Lap distance 25 is halfway to the anchor at 50, so the straight line gives -50 and the result
  // is held at 0. Lap distance 500 lies on the next piece, from (50, -100) to (1000, 1000), and
  // gives about 421.05.
  behind.anchors = std::vector<Anchor>{{-100, 50}};
  EXPECT_EQ(lap_to_reference_distance(25, 1000, geometry(1000), behind), 0.0);
  EXPECT_NEAR(lap_to_reference_distance(500, 1000, geometry(1000), behind),
              -100 + 1100 * 450 / 950.0, 1e-9);
}

// Compares the prepared map with a plain search written out here, over 50 random anchor sets and
// 40 inputs each. The fixed seed makes a failure repeatable with the same standard library.
TEST(DistanceMap, PreparedMapAgreesWithTheLinearRule) {
  // Unsorted anchors with NaNs: the first point whose input reaches x decides.
  std::mt19937 rng(11);
  // The range passes both ends of the map, so inputs below 0 and above 1000 are covered as well as
  // those between anchors.
  std::uniform_real_distribution<double> u(-50, 1100);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<Anchor> pairs;
    // Item 5 has a NaN lap distance. On even trials that is an output and can make the result NaN;
    // on odd trials it is an input, and comparing it with x is false.
    for (int i = 0; i < 12; ++i) pairs.push_back({u(rng), i == 5 ? kNaN : u(rng)});
    const AnchorMap map(pairs, trial % 2 == 0, 1000, 900);
    for (int k = 0; k < 40; ++k) {
      const double x = u(rng);
      // The rule written out over the point list.
      std::vector<std::pair<double, double>> pts{{0, 0}};
      for (const Anchor& a : pairs)
        pts.push_back(trial % 2 == 0 ? std::pair{a.reference_m, a.lap_m}
                                     : std::pair{a.lap_m, a.reference_m});
      // The end point is appended after the anchors without sorting, because the order of the list
      // is part of the rule under test.
      pts.emplace_back(1000, 900);
      // Starting at the last point means that an x no inner point reaches is carried along the
      // final piece. The loop leaves out the first and last points since they serve as its ends.
      std::size_t kk = pts.size() - 1;
      for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
        if (pts[i].first >= x) {
          kk = i;
          break;
        }
      }
      const auto p = pts[kk - 1], q = pts[kk];
      // Where the input does not rise from p to q, or is NaN, the value of p is taken. This avoids
      // a division by zero and a line drawn backwards.
      const double want =
          q.first - p.first > 0
              ? (q.second - p.second) * (x - p.first) / (q.first - p.first) + p.second
              : p.second;
      const double got = map(x);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got));
      } else {
        // Exact equality is intended: the prepared map has to give the same double as this
        // formula, so reordering its arithmetic can fail here.
        EXPECT_EQ(got, want);
      }
    }
  }
}

TEST(DistanceMap, TurnBoundsRepairAndMinimumWidth) {
  LayoutTurn narrow;
  narrow.start_distance = 1000;
  narrow.distance = 1010;
  narrow.end_distance = 1020;
  // The window of 1000 to 1020 is 20 m wide and the minimum is 60 m, so it gains 20 m on each side
  // and becomes 980 to 1040.
  const TurnBounds b = turn_bounds_on_lap(narrow, geometry(3000), 3000, LayoutAlignment{});
  EXPECT_DOUBLE_EQ(b.start, 980);
  EXPECT_DOUBLE_EQ(b.end, 1040);
  // With a lap length of 0 there is nothing to map onto, and the bounds come back as zeros.
  const TurnBounds none = turn_bounds_on_lap(narrow, geometry(3000), 0, LayoutAlignment{});
  EXPECT_EQ(none.start, 0.0);
  EXPECT_EQ(none.end, 0.0);
  // Exactly 60 m wide, apex off centre: the window stays as it is.
  LayoutTurn sixty = narrow;
  sixty.end_distance = 1060;
  const TurnBounds kept = turn_bounds_on_lap(sixty, geometry(3000), 3000, LayoutAlignment{});
  EXPECT_DOUBLE_EQ(kept.start, 1000);
  EXPECT_DOUBLE_EQ(kept.apex, 1010);
  EXPECT_DOUBLE_EQ(kept.end, 1060);
  // The apex at 2000 is outside the window of 1000 to 1200 and is moved to the middle, 1100. The
  // window is wide enough already and keeps its edges.
  LayoutTurn outside;
  outside.start_distance = 1000;
  outside.distance = 2000;
  outside.end_distance = 1200;
  const TurnBounds r = turn_bounds_on_lap(outside, geometry(3000), 3000, LayoutAlignment{});
  EXPECT_DOUBLE_EQ(r.apex, 1100);
  EXPECT_DOUBLE_EQ(r.start, 1000);
  EXPECT_DOUBLE_EQ(r.end, 1200);
}

TEST(DistanceMap, TurnBoundsOrderAtItsEdges) {
  // On a 3000 m lap mapped one to one: an apex on either edge of its window
  // is in order, also for a window running over the lap's end; a window of
  // no width with the apex elsewhere is repaired onto its start.
  struct Case {
    double start, apex, end;
    TurnBounds want;
  };
  // The window from 2950 to 50 crosses the lap's end and is 50 + 50 = 100 m wide, so it needs no
  // widening. The last row has no width: its apex moves to 1000 and the minimum of 60 m then gives
  // 970 to 1030.
  const Case cases[] = {
      {1000, 1000, 1060, {1000, 1000, 1060}}, {1000, 1060, 1060, {1000, 1060, 1060}},
      {2950, 2950, 50, {2950, 2950, 50}},     {2950, 50, 50, {2950, 50, 50}},
      {2950, 10, 50, {2950, 10, 50}},         {2950, 1500, 50, {50, 0, 2951}},
      {1000, 1100, 1000, {970, 1000, 1030}},
  };
  for (const Case& c : cases) {
    LayoutTurn turn;
    turn.start_distance = c.start;
    turn.distance = c.apex;
    turn.end_distance = c.end;
    const TurnBounds b = turn_bounds_on_lap(turn, geometry(3000), 3000, LayoutAlignment{});
    EXPECT_DOUBLE_EQ(b.start, c.want.start) << c.start << " " << c.apex << " " << c.end;
    EXPECT_DOUBLE_EQ(b.apex, c.want.apex) << c.start << " " << c.apex << " " << c.end;
    EXPECT_DOUBLE_EQ(b.end, c.want.end) << c.start << " " << c.apex << " " << c.end;
  }
}

TEST(LayoutElementRules, FractionsOfTheLayout) {
  // Wraps the call so that each check reads as distance, layout length, start/finish fraction and
  // direction.
  const auto frac = [](double x, double c, std::optional<double> e, bool reversed) {
    return layout_fraction_of_distance(x, {c, e, reversed});
  };
  // The start/finish is 0 either way; just past it, reversed, is just below 1.
  EXPECT_EQ(frac(250, 1000, 0.25, false), 0.0);
  EXPECT_EQ(frac(250, 1000, 0.25, true), 0.0);
  // 251 is 1 m past the start/finish at 250; driven the other way that is 1 - 1/1000 = 0.999.
  EXPECT_NEAR(frac(251, 1000, 0.25, true), 0.999, 1e-12);
  // Without a start/finish fraction the layout's own zero is used, and -100 wraps to 900 of 1000.
  EXPECT_NEAR(frac(-100, 1000, std::nullopt, false), 0.9, 1e-12);
  // A 0.5 m layout wraps by 1 m, while its start still sits at 0.5 × e.
  EXPECT_NEAR(frac(0.7, 0.5, 0.4, false), 0.5, 1e-12);
  // A NaN length must show up as NaN and not be replaced by the 1 m minimum.
  EXPECT_TRUE(std::isnan(frac(10, kNaN, 0.1, false)));
}

TEST(LayoutElementRules, AnnotationMetresAndTurnWork) {
  const json::Value features =
      parse(R"([{"distance":120.2},{"distance":-0.5},{"distance":120.9,"position":0.1}])");
  const std::vector<LayoutTurn> turns = annotation_properties_each(features.as_array(), 1000);
  ASSERT_EQ(turns.size(), 3u);
  // A missing position is derived as 120.2 / 1000. The third feature gives 0.1 itself, which wins
  // over the 0.1209 its distance would give.
  EXPECT_DOUBLE_EQ(turns[0].position, 0.1202);
  EXPECT_EQ(turns[2].position, 0.1);
  std::vector<double> metres = annotation_distance_floor(turns);
  // Rounding is downwards and not towards zero, so -0.5 becomes -1. There is one value for each
  // turn, with repeats kept.
  EXPECT_EQ(metres, (std::vector<double>{120, -1, 120}));
  // std::unique drops equal neighbours and nothing else, so the list is sorted first.
  std::sort(metres.begin(), metres.end());
  metres.erase(std::unique(metres.begin(), metres.end()), metres.end());
  EXPECT_EQ(metres, (std::vector<double>{-1, 120}));

  const std::vector<TurnEntry> entries{{"T1", 1}, {"T2", 2}, {"T3", 3}};
  const auto work = turn_work_record(entries, 0);
  ASSERT_EQ(work.size(), 3u);
  EXPECT_EQ(work[2].label, "T3");
  EXPECT_EQ(work[2].carried, 3.0);
  // Each turn takes three consecutive references: index 2 with a start of 0 gives 3 * 2 = 6, then
  // 7 and 8. Further down, a start of 4 gives index 0 the reference 3 * 4 = 12.
  EXPECT_EQ(work[2].first_ref, 6.0);
  EXPECT_EQ(work[2].middle_ref, 7.0);
  EXPECT_EQ(work[2].second_ref, 8.0);
  EXPECT_EQ(turn_work_record(entries, 4)[0].first_ref, 12.0);

  // On a reversed lap a window starts at the turn's end mark.
  TurnMarks marks{{{"T1", 1}}, {{2900.0, 2950.0, 3100.0}}};
  const auto forward = lap_turn_windows(marks, 3000, false);
  ASSERT_TRUE(forward);
  EXPECT_DOUBLE_EQ((*forward)[0].start_m, 2900);
  EXPECT_DOUBLE_EQ((*forward)[0].middle_m, 2950);
  // The end mark at 3100 is past the 3000 m lap and wraps to 100, so a window's end may be smaller
  // than its start.
  EXPECT_DOUBLE_EQ((*forward)[0].end_m, 100);
  const auto reversed = lap_turn_windows(marks, 3000, true);
  ASSERT_TRUE(reversed);
  EXPECT_DOUBLE_EQ((*reversed)[0].start_m, 100);
  EXPECT_DOUBLE_EQ((*reversed)[0].end_m, 2900);
  EXPECT_FALSE(lap_turn_windows(marks, kNaN, false));
  // One NaN mark is enough to leave the whole lap without windows, not just the turn it belongs
  // to.
  marks.rows[0][1] = kNaN;
  EXPECT_FALSE(lap_turn_windows(marks, 3000, false));
}

TEST(LayoutElementRules, FlatMetres) {
  // The frame holds the origin as longitude then latitude, and the metres in one degree of
  // longitude, which shrink with the cosine of the latitude. A degree of latitude counts as 111320
  // m, as the check one degree north shows.
  const ProjectionFrame frame{8.0, 47.0, 111320 * std::cos(47.0 * M_PI / 180)};
  const FlatPoint at = flat_metres_from_point(8.0, 47.0, frame);
  EXPECT_EQ(at.x, 0.0);
  EXPECT_EQ(at.y, 0.0);
  EXPECT_DOUBLE_EQ(flat_metres_from_point(8.0, 48.0, frame).y, 111320);
  EXPECT_NEAR(flat_metres_from_point(8.001, 47.0, frame).x, 111.32 * std::cos(47.0 * M_PI / 180),
              1e-9);
  // Wrapped and clamped indexing of a local point list.
  const std::vector<FlatPoint> pts{{0, 0}, {1, 0}, {2, 0}};
  // With three points, wrapping takes -1 to index 2 and 4 to index 1; clamping takes them to 0 and
  // 2.
  EXPECT_EQ(centerline_point_at_index(pts, -1, true).x, 2.0);
  EXPECT_EQ(centerline_point_at_index(pts, 4, true).x, 1.0);
  EXPECT_EQ(centerline_point_at_index(pts, -1, false).x, 0.0);
  EXPECT_EQ(centerline_point_at_index(pts, 4, false).x, 2.0);
}

TEST(DistanceMap, EntryPoint) {
  // Reference 500 is the start/finish (0.5 of 1000), so it maps to the lap offset 100 and the
  // fraction 0, and lap distance 100 maps back to 500. The anchor at 2000 is beyond the reference
  // length and is missing from the reply. Stretching 500 from a length of 1000 to 2000 without
  // anchors doubles it.
  const auto out = layout_distance_map_json(
      R"({"referenceLengthMeters":1000,"lapLengthMeters":1000,"startFinishPosition":0.5,
          "alignment":{"offsetM":100,"anchors":[{"referenceM":300,"lapM":310},{"referenceM":2000,"lapM":5}]},
          "referenceDistances":[500,null],"lapDistances":[100],
          "stretch":{"from":"lapM","fromLength":1000,"toLength":2000,"values":[500],"anchors":[]}})");
  ASSERT_TRUE(out) << out.error();
  // The whole text is compared, so key order and the form of numbers such as 310.0 are fixed too.
  // A null distance comes back as null at the same index.
  EXPECT_EQ(
      *out,
      R"({"anchors":[{"lapM":310.0,"referenceM":300.0}],"lapDistances":[100.0,null],"layoutFractions":[0.0,null],)"
      R"("referenceDistances":[500.0],"stretched":[1000.0]})");
  const auto bad = layout_distance_map_json("[1]");
  ASSERT_FALSE(bad);
  // rfind with position 0 can match at the start alone, which makes this a prefix test that leaves
  // the decoder's own words open.
  EXPECT_EQ(bad.error().rfind("Invalid layout distance map request: ", 0), 0u);
}

// A resolved layout of 3200 m on a circle of centreline points, turns as given.
std::string layout_json(const std::string& turns, double length = 3200) {
  std::string line;
  // 64 points over 3200 m lie 50 m apart. The last is at 3150; the closing point is not repeated.
  for (int i = 0; i < 64; ++i) {
    const double a = 2 * M_PI * i / 64;
    if (i) line += ",";
    // The two radii differ because a degree of longitude is shorter at latitude 47. Both come to
    // about 501 m, for a circumference near 3150 m, close to the stated length.
    line += "{\"lat\":" + std::to_string(47 + 0.0045 * std::sin(a)) +
            ",\"lon\":" + std::to_string(8 + 0.0066 * std::cos(a)) +
            ",\"d\":" + std::to_string(length * i / 64) + "}";
  }
  return R"({"referenceLayout":{"lengthMeters":)" + std::to_string(length) + R"(,"centerline":[)" +
         line + R"(]},"turns":)" + turns + "}";
}

TEST(CoachingWindows, LapsLayoutsAndNumbers) {
  const auto none = coaching_turn_windows_json(
      R"({"resolvedLayout":{},"laps":[{"lapLengthMeters":1},{"lapLengthMeters":1},{"lapLengthMeters":1}]})");
  ASSERT_TRUE(none);
  // A layout without turns still gives one empty list for each lap, so results can be matched to
  // laps by index.
  EXPECT_EQ(*none, "[[],[],[]]");
  const std::string turns =
      R"([{"ref":3,"distance":500,"startDistance":490,"endDistance":510,"label":"A"},)"
      R"({"ref":5,"distance":1500,"startDistance":1400,"endDistance":1600,"label":"B","name":"Hairpin"},)"
      R"({"ref":3,"distance":2500,"startDistance":2450,"endDistance":2550,"label":"C"}])";
  const std::string req =
      R"({"resolvedLayout":)" + layout_json(turns) +
      R"(,"laps":[{"lapLengthMeters":3200},{"lapLengthMeters":3200,"alignment":{"coversLayout":false}}]})";
  const auto out = coaching_turn_windows_json(req);
  ASSERT_TRUE(out) << out.error();
  const json::Value v = parse(*out);
  ASSERT_EQ(v.as_array().size(), 2u);
  // A lap whose alignment says it does not cover the layout keeps its place in the reply with an
  // empty list.
  EXPECT_TRUE(v.as_array()[1].as_array().empty());
  const json::Array& w = v.as_array()[0].as_array();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].find("turn_ref")->as_number().as_f64(), 1.0);  // refs 3, 5, 3 renumbered
  EXPECT_EQ(w[2].find("turn_ref")->as_number().as_f64(), 3.0);
  EXPECT_NEAR(w[0].find("start_frac")->as_number().as_f64() * 3200, 470,
              1e-9);  // 20 m widened by 20 each side
  EXPECT_NEAR(w[0].find("end_frac")->as_number().as_f64() * 3200, 530, 1e-9);
  EXPECT_TRUE(w[0].find("name")->is_null());
  EXPECT_EQ(w[1].find("name")->as_string(), "Hairpin");
  EXPECT_EQ(w[1].find("driven_rank")->as_number().as_f64(), 2.0);
  EXPECT_EQ(w[0].find("geometry"), nullptr);  // default alignment is not trusted
  // A request without resolvedLayout is an error, whereas the empty layout above is a valid
  // request.
  EXPECT_FALSE(coaching_turn_windows_json(R"({"laps":[]})"));
}

TEST(CoachingWindows, TrustedAlignmentAddsCentrelineSamples) {
  const std::string turns =
      R"([{"distance":1000,"startDistance":980,"endDistance":1020,"label":"T1"}])";
  std::string anchors;
  // Six anchors from 457 to 2742 m, each mapping a distance to itself, so the windows stay where
  // the turns are.
  for (int k = 1; k <= 6; ++k)
    anchors += (k > 1 ? "," : "") + std::string(R"({"referenceM":)") + std::to_string(k * 457.0) +
               R"(,"lapM":)" + std::to_string(k * 457.0) + "}";
  auto request = [&](double confidence) {
    return R"({"resolvedLayout":)" + layout_json(turns) +
           R"(,"laps":[{"lapLengthMeters":3200,"alignment":{"source":"layout-sf","confidence":)" +
           std::to_string(confidence) + R"(,"anchors":[)" + anchors + "]}}]}";
  };
  const auto out = coaching_turn_windows_json(request(0.9));
  ASSERT_TRUE(out) << out.error();
  const json::Value v = parse(*out);
  const json::Value& w = v.as_array()[0].as_array()[0];
  ASSERT_NE(w.find("geometry"), nullptr) << *out;
  // The 40 m turn is widened to 60 m, from 970 to 1030. The samples run over 40 m more than that
  // at 5 m steps, while layout_start_frac still refers to 970.
  EXPECT_EQ(w.find("geometry")->as_array().size(), 21u);  // (60 + 40) / 5 + 1
  EXPECT_EQ(w.find("geometry_kind")->as_string(), "centerline");
  EXPECT_NEAR(w.find("layout_start_frac")->as_number().as_f64(), 970.0 / 3200, 1e-9);
  // The same request at a confidence of 0.49 still gives the window but leaves the geometry out.
  const auto low = coaching_turn_windows_json(request(0.49));
  EXPECT_EQ(parse(*low).as_array()[0].as_array()[0].find("geometry"), nullptr);
}

TEST(CoachingWindows, RefusesBeyondTheSampleBudget) {
  // 400 turns x 6000 laps: 2.4 million windows.
  std::string turns = "[";
  // The turns sit 7 m apart up to 2793 m, within the 3200 m layout, and carry nothing but a
  // distance.
  for (int i = 0; i < 400; ++i)
    turns += (i ? "," : "") + std::string(R"({"distance":)") + std::to_string(i * 7.0) + "}";
  turns += "]";
  std::string laps = "[";
  for (int i = 0; i < 6000; ++i)
    laps += i ? ",{\"lapLengthMeters\":3200}" : "{\"lapLengthMeters\":3200}";
  laps += "]";
  const auto out = coaching_turn_windows_json(R"({"resolvedLayout":)" + layout_json(turns) +
                                              R"(,"laps":)" + laps + "}");
  ASSERT_FALSE(out);
  // The request is refused as a whole with a fixed text; no shortened list is returned.
  EXPECT_EQ(out.error(), kTooManySamplesText);
}

}  // namespace
}  // namespace telemetry::layout_metrics

namespace telemetry {
namespace {

// The arguments are pasted in as they are, so each has to be a complete JSON array.
std::string entries_request(const std::string& laps, const std::string& turns) {
  return R"({"laps":)" + laps + R"(,"turns":)" + turns + "}";
}

TEST(CornerMetricsEntries, BestLapSpreadAndSources) {
  // The laps are listed with 2 first and the populations in reverse of their order in the reply,
  // so the expected sources do not simply follow the input.
  const std::string laps =
      R"([{"lapNumber":2,"population":"stored_projection","thinned":true},{"lapNumber":1,"population":"full_producer_window","thinned":false}])";
  // T3 ties at 812.5, rounds to 813 and shows 40.5 but neither the 0 nor the -1 speed. T4 has an
  // unlisted lap and a zero time, so it gets no entry. T5 subtracts before rounding: 900.6 - 800.4
  // = 100.2 gives 100, where rounded times would give 101. T6 has one lap and so no spread.
  const std::string turns =
      R"([{"turnRef":3,"turnLabel":"T3","turnPosition":0.25,"lapMetrics":[{"lapNumber":2,"segmentTimeMs":812.5,"minSpeedMph":0},{"lapNumber":1,"segmentTimeMs":812.5,"minSpeedMph":40.5,"exitSpeedMph":-1}]},)"
      R"({"turnRef":4,"turnLabel":"T4","lapMetrics":[{"lapNumber":9,"segmentTimeMs":700},{"lapNumber":1,"segmentTimeMs":0}]},)"
      R"({"turnRef":5,"turnLabel":"T5","lapMetrics":[{"lapNumber":1,"segmentTimeMs":800.4},{"lapNumber":2,"segmentTimeMs":900.6}]},)"
      R"({"turnRef":6,"turnLabel":"T6","lapMetrics":[{"lapNumber":2,"segmentTimeMs":650}]}])";
  const auto out = corner_metrics_entries_json(entries_request(laps, turns));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(
      *out,
      R"([{"turnRef":3.0,"turnLabel":"T3","turnPosition":0.25,"bestSegmentTimeMs":813,"segmentTimeSpreadMs":0,"minSpeedMph":40.5,"lapCount":2,)"
      R"("source":{"populations":["full_producer_window","stored_projection"],"thinned":true}},)"
      R"({"turnRef":5.0,"turnLabel":"T5","bestSegmentTimeMs":800,"segmentTimeSpreadMs":100,"lapCount":2,)"
      R"("source":{"populations":["full_producer_window","stored_projection"],"thinned":true}},)"
      R"({"turnRef":6.0,"turnLabel":"T6","bestSegmentTimeMs":650,"lapCount":1,"source":{"populations":["stored_projection"],"thinned":true}}])");
  // Without listed laps none of the metrics count, and the result is an empty list rather than an
  // error.
  EXPECT_EQ(*corner_metrics_entries_json(entries_request("[]", turns)), "[]");
}

TEST(CornerMetricsEntries, Refusals) {
  // In the third row lap 7 is not among the listed laps, yet its repeated metrics are still
  // refused.
  struct Case {
    std::string laps, turns, error;
  } cases[] = {
      {R"([{"lapNumber":4,"population":"stored_projection","thinned":false},{"lapNumber":4,"population":"stored_projection","thinned":false}])",
       "[]", "lap 4 is listed twice"},
      {R"([{"lapNumber":2,"population":"full_producer_window","thinned":true},{"lapNumber":2,"population":"stored_projection","thinned":false}])",
       "[]", "lap 2: a full producer window cannot be thinned"},
      {"[]", R"([{"turnRef":3,"turnLabel":"x","lapMetrics":[{"lapNumber":7},{"lapNumber":7}]}])",
       "turn 3: lap 7 has metrics twice"},
  };
  for (const Case& c : cases) {
    const auto out = corner_metrics_entries_json(entries_request(c.laps, c.turns));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "invalid corner metrics entries request: " + c.error);
  }
  // The key layout is not part of this request and is refused rather than ignored.
  const auto extra = corner_metrics_entries_json(R"({"laps":[],"turns":[],"layout":1})");
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().rfind("invalid corner metrics entries request: ", 0), 0u);
}

}  // namespace
}  // namespace telemetry
