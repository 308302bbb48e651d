// The JSON forms of the reference records: which members are written as
// null and which are left out, the defaults of the positional form and the
// messages of the readers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/analysis/reference/reference_records_json.h"

namespace telemetry {
namespace {

// Text that is read against expectation gives an empty string, so error() is never asked of a good
// result and the caller's comparison fails as well.
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::from_json_text<T>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().message;
}

// Reads text into a T and writes it again, so the result shows what the reader filled in: defaults
// appear, unknown members vanish, and a whole number held as a double comes back as 4.0.
template <class T>
std::string round_trip(std::string_view text) {
  auto r = json::from_json_text<T>(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().to_string());
  return r ? json::to_json_text(*r) : std::string();
}

TEST(ReferenceRecords, LapMetricLeavesOutAnEmptyGSourceOnly) {
  EXPECT_EQ(round_trip<ReferenceLapMetric>("{}"),
            R"({"input":null,"exclusion":null,"event":null,"search_resolution_m":null})");
  // An explicit null for `g_source` reads as empty, so the member disappears on writing instead of
  // coming back as null.
  EXPECT_EQ(round_trip<ReferenceLapMetric>(R"({"g_source":null,"input":"lateral_g"})"),
            R"({"input":"lateral_g","exclusion":null,"event":null,"search_resolution_m":null})");
  // The positional form follows the member order, so the second value is `g_source`; the final 4
  // is a double and is written as 4.0.
  EXPECT_EQ(round_trip<ReferenceLapMetric>(R"(["inferred_decel","measured",null,null,4])"),
            R"({"input":"inferred_decel","g_source":"measured","exclusion":null,"event":null,)"
            R"("search_resolution_m":4.0})");
  // The length in the message is the position of the first value that may not be missing, not the
  // size of the array. `g_source` in second place may be missing, `exclusion` in third may not, so
  // one value and two values both report 2.
  for (const char* text : {R"(["steering"])", R"(["steering",null])"}) {
    EXPECT_EQ(read_error<ReferenceLapMetric>(text),
              "invalid length 2, expected struct ReferenceLapMetric with 5 elements")
        << text;
  }
  // A lap metric may be an empty object, but the set of events must name its metrics; the first
  // one missing is reported.
  EXPECT_EQ(read_error<ReferenceLapEvents>("{}"), "missing field `brake_on`");
}

TEST(ReferenceRecords, AxisWithoutLayoutMapIsUnmatched) {
  const std::string want =
      R"({"length_m":1000.0,"turns":[{"turn_ref":3.0,"anchor_d":10.5,"layout_covered":false}],)"
      R"("reference_trace":[[[1.0,2.0,3.0]]],"reference_trace_spacing_m":2.0,)"
      R"("layout_map":{"kind":"unmatched","points":[]}})";
  // Neither `layout_covered` nor `layout_map` is given, so they become false and an unmatched map
  // without points. The unknown member `extra` is passed over whole, nested values included.
  EXPECT_EQ(round_trip<ReferenceAxis>(
                R"({"length_m":1000,"turns":[[3,10.5]],"reference_trace":[[[1,2,3]]],)"
                R"("reference_trace_spacing_m":2,"extra":{"a":[1,{}]}})"),
            want);
  // The forms mix: a positional axis may hold turns written as objects. Four values are enough
  // because only the fifth, `layout_map`, has been left off.
  EXPECT_EQ(round_trip<ReferenceAxis>(R"([1000,[{"turn_ref":3,"anchor_d":10.5}],[[[1,2,3]]],2])"),
            want);
  EXPECT_EQ(read_error<ReferenceAxis>("[1000,[]]"),
            "invalid length 2, expected struct ReferenceAxis with 5 elements");
  // A trace point is exactly three numbers, and the message comes from that innermost array rather
  // than from the axis. Four numbers or a null among them are refused below.
  EXPECT_EQ(read_error<ReferenceAxis>(R"([1000,[],[[[1,2]]],2])"),
            "invalid length 2, expected an array of length 3");
  EXPECT_FALSE((json::from_json_text<ReferenceAxis>(R"([1000,[],[[[1,2,3,4]]],2])")));
  EXPECT_FALSE((json::from_json_text<ReferenceAxis>(R"([1000,[],[[[1,null,3]]],2])")));
}

TEST(ReferenceRecords, MetricWritesTwentyTwoOrTwentyNineMembers) {
  ReferenceMetric m;
  const std::string bare = json::to_json_text(m);
  EXPECT_EQ(
      bare,
      R"({"status":"insufficient_laps","input":null,"n":0,"eligible_laps":0,"presence":null,)"
      R"("excluded_laps":[],"median_offset_m":null,"spread_m":null,"range_m":null,"resolution_m":null,)"
      R"("event_speed_mps":null,"target_m":null,"ratio":null,"lap_fraction_median":null,)"
      R"("median_coordinate":null,"progressing":false,"slope_m_per_lap":null,"residual_spread_m":null,)"
      R"("marker_offset_m":null,"marker_offset_approximate":null,"outlier_lap_ids":[],"per_lap":[]})");
  // These seven members are left out while empty; setting them all takes the object from 22
  // members to 29.
  m.marker_unavailable_reason = MarkerUnavailableReason::LayoutUnmatched;
  m.g_source = GSource::DerivedGps;
  m.min_speed_mph_median = 40;
  m.min_speed_mph_spread = 1;
  m.target_mph = 1;
  m.min_speed_vs_official_apex_m = -2;
  m.min_speed_value = MinSpeedValue{};
  const std::string full = json::to_json_text(m);
  // The reason is written directly after `marker_offset_m`, in the middle of the object, while the
  // other six follow `per_lap`. Both places are pinned because the order also decides the
  // positional form.
  EXPECT_NE(full.find(R"("marker_offset_m":null,"marker_unavailable_reason":"layout_unmatched",)"),
            std::string::npos);
  EXPECT_NE(full.find(R"("per_lap":[],"g_source":"derived_gps","min_speed_mph_median":40.0,)"),
            std::string::npos);
  EXPECT_TRUE(full.ends_with(
      R"("min_speed_value":{"per_lap_mph":[],"n":0,"median_mph":null,"spread_mph":null,"resolution_mph":null,)"
      R"("target_mph":1.0,"status":"absent"}})"));
  // Comparing the whole record catches a member that the writer and the reader treat differently,
  // which the text searches above would miss.
  auto back = json::from_json_text<ReferenceMetric>(full);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);

  // The positional form: 23 values reach per_lap, 22 do not.
  std::string values =
      R"(["measured",null,0,0,null,[],null,null,null,null,null,null,null,null,null,false,null,)"
      R"(null,null,null,null,[])";
  // The 22 values end at `outlier_lap_ids`, because `marker_unavailable_reason` keeps its place
  // here even though the object form drops it when empty. With `per_lap` as value 23 the text is
  // accepted, and the last six take their defaults: 23 + 6 = 29.
  EXPECT_EQ(read_error<ReferenceMetric>(values + "]"),
            "invalid length 22, expected struct ReferenceMetric with 29 elements");
  EXPECT_TRUE((json::from_json_text<ReferenceMetric>(values + ",[]]")));
}

TEST(ReferenceRecords, TurnDefaultsAndLengthMessages) {
  const std::string metric = json::to_json_text(ReferenceMetric{});
  const std::string metrics = R"({"brake_on":)" + metric + R"(,"turn_in":)" + metric +
                              R"(,"brake_off":)" + metric + R"(,"min_speed":)" + metric +
                              R"(,"throttle_on":)" + metric + "}";
  // The text omits `corner_priority`, `offset_frame`, `start_frac` and `end_frac`; the written
  // form must show them as null, with `linear` for the frame.
  const std::string turn =
      R"({"turn_ref":3,"turn_id":"turn-3","label":"T3","provenance":"explicit","lap_count":3,)"
      R"("eligible_lap_count":4,"anchor":"window_midpoint","metrics":)" +
      metrics + R"(,"excluded_laps":[],"verdict":{"kind":"repeatable"},"progressions":[]})";
  const std::string written = round_trip<ReferenceTurn>(turn);
  EXPECT_TRUE(written.starts_with(
      R"({"turn_ref":3.0,"turn_id":"turn-3","label":"T3","provenance":"explicit","corner_priority":null,)"
      R"("lap_count":3,"eligible_lap_count":4,"anchor":"window_midpoint","offset_frame":"linear",)"
      R"("start_frac":null,"end_frac":null,"metrics":)"))
      << written;
  EXPECT_EQ(read_error<ReferenceVerdict>(R"({"metric":"turn_in"})"), "missing field `kind`");
  // Eight values are given, up to `anchor`. The next three, `offset_frame`, `start_frac` and
  // `end_frac`, have defaults, so the first value really missed is `metrics` and the message says
  // 8 + 3 = 11.
  EXPECT_EQ(read_error<ReferenceTurn>(R"([3,"t","T","explicit",null,1,1,"official_apex"])"),
            "invalid length 11, expected struct ReferenceTurn with 15 elements");
  // In the positional form the place of `exclusion` must be filled even for an eligible lap.
  EXPECT_EQ(read_error<ReferenceLapEligibility>(R"(["9",9,true])"),
            "invalid length 3, expected struct ReferenceLapEligibility with 4 elements");
  // `resolution_m` is the last member and may be missing from the array; it is then left out on
  // writing, just as an explicit null is in the next check.
  EXPECT_EQ(round_trip<ReferenceLapValue>(R"(["9",9,1.5,false])"),
            R"({"lap_id":"9","lap_number":9,"offset_m":1.5,"outlier":false})");
  EXPECT_EQ(
      round_trip<ReferenceLapValue>(R"({"lap_id":"9","lap_number":9,"offset_m":3,"outlier":true,)"
                                    R"("resolution_m":null})"),
      R"({"lap_id":"9","lap_number":9,"offset_m":3.0,"outlier":true})");
}

// The minimum-speed region is read under its key or under the older key
// `minimum_width_m`; both in one object is a repeated member, named by its
// key, from text and from a parsed tree alike.
TEST(ReferenceRecords, TurnLapRegionUnderEitherKey) {
  // Each event can be an empty object because a lap metric has defaults for its members. The
  // object is left open so that a case can add its members and the closing brace.
  const std::string head =
      R"({"lap_id":"4","lap_number":4,"events":{"brake_on":{},"turn_in":{},"brake_off":{},)"
      R"("min_speed":{},"throttle_on":{}})";
  struct Case {
    std::string members;
    std::optional<double> region;  // absent: the message below
    // An empty message marks a case that must read. The region cannot tell the cases apart, since
    // a null region is valid and also gives nullopt.
    std::string_view message;
  };
  for (const Case& c : std::vector<Case>{
           {R"(,"min_speed_region_m":12.5)", 12.5, ""},
           {R"(,"minimum_width_m":12.5)", 12.5, ""},
           {R"(,"minimum_width_m":null)", std::nullopt, ""},
           {R"(,"min_speed_region_m":1,"minimum_width_m":2)", std::nullopt,
            "duplicate field `min_speed_region_m`"},
           {R"(,"minimum_width_m":2,"min_speed_region_m":1)", std::nullopt,
            "duplicate field `min_speed_region_m`"},
       }) {
    const std::string text = head + c.members + "}";
    // Parsing succeeds even with both keys, as their names differ; the repetition only shows when
    // the tree is read into the record.
    auto tree = json::parse(text);
    ASSERT_TRUE(tree) << text;
    auto from_text = json::from_json_text<ReferenceTurnLap>(text);
    auto from_tree = json::from_value<ReferenceTurnLap>(*tree);
    // Both readers must refuse with the same message, whichever key comes first, and it names the
    // current key even when the older one came second.
    if (!c.message.empty()) {
      EXPECT_EQ(read_error<ReferenceTurnLap>(text), c.message);
      ASSERT_FALSE(from_tree) << text;
      EXPECT_EQ(from_tree.error().message, c.message);
      continue;
    }
    ASSERT_TRUE(from_text) << text << ": " << from_text.error().to_string();
    ASSERT_TRUE(from_tree) << text;
    EXPECT_EQ(from_text->min_speed_region_m, c.region) << text;
    EXPECT_EQ(from_tree->min_speed_region_m, c.region) << text;
  }
  // Written under its own key only.
  ReferenceTurnLap lap;
  lap.min_speed_region_m = 3.0;
  const std::string written = json::to_json_text(lap);
  EXPECT_TRUE(written.ends_with(R"("min_speed_region_m":3.0})")) << written;
  EXPECT_EQ(written.find("minimum_width_m"), std::string::npos);
}

TEST(ReferenceRecords, ResultNumbersAndRefusals) {
  ReferenceConsistencyResult r;
  // JSON has no NaN, so the entry is written as null and keeps its place in the list. Reading is
  // stricter: a null in this list is refused further down, so such a result cannot be read back.
  r.loosest_turn_refs = {3.0, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(write_reference_consistency_result(r),
            R"({"version":1,"laps":[],"turns":[],"loosest_turn_refs":[3.0,null]})");
  // The version is kept as read, not checked against 1 or replaced by it.
  EXPECT_EQ(round_trip<ReferenceConsistencyResult>(
                R"({"version":7,"laps":[],"turns":[],"loosest_turn_refs":[]})"),
            R"({"version":7,"laps":[],"turns":[],"loosest_turn_refs":[]})");
  EXPECT_EQ(
      read_error<ReferenceConsistencyResult>(R"({"version":1,"laps":[],"loosest_turn_refs":[]})"),
      "missing field `turns`");
  // `turns` is missing too, but the message names the first missing member in record order.
  EXPECT_EQ(read_error<ReferenceConsistencyResult>(R"({"version":1,"loosest_turn_refs":[]})"),
            "missing field `laps`");
  EXPECT_FALSE((json::from_json_text<ReferenceConsistencyResult>(
      R"({"version":1,"laps":[],"turns":[],"loosest_turn_refs":[null]})")));
  // 256 is one more than an unsigned 8-bit number can hold, so it must be refused, not wrapped to
  // 0.
  EXPECT_FALSE((json::from_json_text<ReferenceConsistencyResult>(
      R"({"version":256,"laps":[],"turns":[],"loosest_turn_refs":[]})")));
  // Lap numbers are unsigned 16-bit values and select laps by equality. If 65536 wrapped to 0, -1
  // to 65535 or 3.5 were cut to 3, a different lap would be meant.
  for (const char* n : {"65536", "-1", "3.5"}) {
    EXPECT_FALSE((json::from_json_text<ReferenceLapEligibility>(
        std::string(R"({"lap_id":"a","lap_number":)") + n + R"(,"eligible":true})")))
        << n;
  }
  // The repeated key is reported although the text also lacks `axis` and `turns`.
  EXPECT_EQ(read_error<ReferenceEventTable>(R"({"laps":[],"laps":[]})"), "duplicate field `laps`");

  ReferenceMetric m;
  // Nullable members may be left out of the object form; this text keeps only the plain values,
  // the lists and the `range_m` under test, which is a pair of lowest and highest offset.
  auto pair = json::from_json_text<ReferenceMetric>(
      R"({"status":"measured","n":1,"eligible_laps":1,"excluded_laps":[],"range_m":[-2.5,4],"progressing":false,)"
      R"("outlier_lap_ids":[],"per_lap":[]})");
  ASSERT_TRUE(pair);
  EXPECT_NE(json::to_json_text(*pair).find(R"("range_m":[-2.5,4.0])"), std::string::npos);
  EXPECT_EQ(read_error<ReferenceMetric>(
                R"({"status":"measured","n":1,"eligible_laps":1,"excluded_laps":[],"range_m":[1],)"
                R"("progressing":false,"outlier_lap_ids":[],"per_lap":[]})"),
            "invalid length 1, expected an array of length 2");
}

TEST(ReferenceRecords, EnumerationsReadFromTextOrUnitObject) {
  using K = ReferenceMetricKey;
  EXPECT_EQ(json::from_json_text<K>(R"("brake_on")").value(), K::BrakeOn);
  // A variant may also be an object with its name as the only key and null as the value; any other
  // value, such as the 1 below, is refused.
  EXPECT_EQ(json::from_json_text<K>(R"( { "throttle_on" : null } )").value(), K::ThrottleOn);
  EXPECT_FALSE((json::from_json_text<K>(R"({"brake_on":1})")));
  EXPECT_EQ(read_error<K>(R"("Brake_on")"),
            "unknown variant `Brake_on`, expected one of `brake_on`, `turn_in`, `brake_off`, "
            "`min_speed`, "
            "`throttle_on`");
  // Pins the numeric values: an enumerator inserted ahead of these would still read and write by
  // name, but fails here.
  EXPECT_EQ(static_cast<int>(ReferenceMetricStatus::Measured), 6);
  EXPECT_EQ(static_cast<int>(GSource::Measured), 0);
  EXPECT_EQ(round_trip<LapExclusion>(R"("telemetry_gap")"), R"("telemetry_gap")");
}

TEST(ReferenceRecords, RequestsReadTheirDefaults) {
  auto events = json::from_json_text<ReferenceEventsRequest>(R"({"laps":[],"reference_index":0})");
  ASSERT_TRUE(events);
  EXPECT_FALSE(events->lap_ids);
  EXPECT_TRUE(events->invalid_lap_numbers.empty());
  EXPECT_EQ(read_error<ReferenceEventsRequest>(R"({"laps":[]})"),
            "missing field `reference_index`");
  // The two refusals differ: -1 is a whole number out of range, hence an invalid value, while 1.5
  // is not a whole number at all, hence an invalid type.
  EXPECT_NE(read_error<ReferenceEventsRequest>(R"({"laps":[],"reference_index":-1})")
                .find("invalid value"),
            std::string::npos);
  EXPECT_NE(read_error<ReferenceEventsRequest>(R"({"laps":[],"reference_index":1.5})")
                .find("invalid type"),
            std::string::npos);
  EXPECT_FALSE((json::from_json_text<ReferenceEventsRequest>(
      R"({"laps":[],"reference_index":0,"invalid_lap_numbers":[70000]})")));
  EXPECT_EQ(read_error<ReferenceEventsRequest>("[[]]"),
            "invalid length 1, expected struct ReferenceEventsRequest with 4 elements");
  // A surplus fifth value is refused, whereas an unknown member of an object is ignored.
  EXPECT_FALSE((json::from_json_text<ReferenceEventsRequest>("[[],0,null,[],5]")));

  auto consistency = json::from_json_text<ReferenceConsistencyRequest>(
      R"({"laps":[],"reference_index":0,"lap_numbers":[],"targets":[[4]]})");
  ASSERT_TRUE(consistency);
  // An empty list must stay distinct from an absent one: the statistics take an absent list as
  // every lap and an empty list as none.
  ASSERT_TRUE(consistency->lap_numbers);
  EXPECT_TRUE(consistency->lap_numbers->empty());
  ASSERT_EQ(consistency->targets.size(), 1u);
  // The target was given as the bare array [4], so the turn reference is enough and the markers
  // stay empty.
  EXPECT_EQ(consistency->targets[0].turn_ref, 4.0);
  EXPECT_FALSE(consistency->targets[0].accelerate_point);
  // An events request can be read from the text of a consistency request; `lap_numbers` and
  // `targets` are unknown to it and are skipped.
  auto as_events = json::from_json_text<ReferenceEventsRequest>(
      R"({"laps":[],"reference_index":2,"lap_numbers":[1],"targets":[]})");
  ASSERT_TRUE(as_events);
  EXPECT_EQ(as_events->reference_index, 2u);
  // The whole event table is nested in the request, and unknown members are skipped at that depth
  // too. A null `lap_numbers` reads as absent, which selects every lap.
  auto stats = json::from_json_text<ReferenceStatsRequest>(
      R"({"events":{"version":4,"axis":{"length_m":0,"turns":[],"reference_trace":[],)"
      R"("reference_trace_spacing_m":2,"deep":{"x":[1]}},"laps":[],"turns":[]},"lap_numbers":null})");
  ASSERT_TRUE(stats);
  EXPECT_FALSE(stats->lap_numbers);
}

}  // namespace
}  // namespace telemetry
