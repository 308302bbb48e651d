/*
 * Pins down how the focus records go to and from JSON, comparing whole output strings and whole
 * error messages, line and column included. Reads go through json::from_json_text, and error_of
 * reduces their outcome to one string. Writes go through to_json_text, or through a Writer for the
 * value tree and the summary members. The records differ in which members may be absent on input
 * and in which empty members are written as null or left out, so a change to one member or its
 * position can alter several expected strings at once.
 */
#include "telemetry/analysis/focus/focus_records_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "telemetry/analysis/focus/summary_members_json.h"
#include "telemetry/analysis/focus/value_tree.h"

namespace telemetry {
namespace {

// A successful read yields the fixed text "read", so one string comparison covers both outcomes
// and a test that expects an error also fails when the input is accepted.
template <class T>
std::string error_of(std::string_view text) {
  auto r = json::from_json_text<T>(text);
  if (r) return "read";
  return r.error().to_string();
}

std::string tree_text(const json::Value& v) {
  json::Writer w;
  w.value(v);
  return std::string(w.str());
}

// The two timing members are lenient in different ways. A timing source that is not a known name,
// even a number or a nested object, reads as empty, while a resolution of zero, below zero or null
// reads as empty but one of the wrong type is an error.
TEST(FocusLapTime, TimingFactsAreReadLeniently) {
  struct Case {
    const char* text;
    std::optional<LapTimingSource> source;
    std::optional<double> resolution;
  };
  // The 0.001 case shows that a small positive resolution is kept as it is. The last case gives
  // three of the five positions, which is enough because both timing members may be missing at the
  // end.
  const Case cases[] = {
      {R"({"lap_number":1,"lap_time_ms":9e4,"is_valid":true,"timing_source":"gps"})", std::nullopt,
       std::nullopt},
      {R"({"lap_number":1,"lap_time_ms":9e4,"is_valid":true,"timing_source":3})", std::nullopt,
       std::nullopt},
      {R"({"lap_number":1,"lap_time_ms":9e4,"is_valid":true,"timing_source":{"a":[1,{}]}})",
       std::nullopt, std::nullopt},
      {R"({"lap_number":1,"lap_time_ms":9e4,"is_valid":true,"timing_source":"logger_record"})",
       LapTimingSource::LoggerRecord, std::nullopt},
      {R"({"lap_number":1,"lap_time_ms":9e4,"is_valid":true,"timing_resolution_ms":0})",
       std::nullopt, std::nullopt},
      {R"({"lap_number":1,"lap_time_ms":9e4,"is_valid":true,"timing_resolution_ms":-5})",
       std::nullopt, std::nullopt},
      {R"({"lap_number":1,"lap_time_ms":9e4,"is_valid":true,"timing_resolution_ms":null})",
       std::nullopt, std::nullopt},
      {R"({"lap_number":1,"lap_time_ms":9e4,"is_valid":true,"timing_resolution_ms":0.001})",
       std::nullopt, 0.001},
      {R"([1,9e4,true])", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = json::from_json_text<FocusLapTime>(c.text);
    // The assertion stops at the first case that cannot be read, since the lines after it
    // dereference the result.
    ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
    EXPECT_EQ(r->timing_source, c.source) << c.text;
    EXPECT_EQ(r->timing_resolution_ms, c.resolution) << c.text;
  }
  // A number inside quotes is not converted. Column 74 is the closing quote of "1": columns count
  // from 1 and point at the last character of the value that was refused.
  EXPECT_EQ(error_of<FocusLapTime>(
                R"({"lap_number":1,"lap_time_ms":1,"is_valid":true,"timing_resolution_ms":"1"})"),
            "invalid type: string \"1\", expected f64 at line 1 column 74");
  // 70000 is above 65535, the largest u16. The error is an invalid value rather than an invalid
  // type, because the text is a proper integer that does not fit.
  EXPECT_EQ(error_of<FocusLapTime>(R"({"lap_number":70000,"lap_time_ms":1,"is_valid":true})"),
            "invalid value: integer `70000`, expected u16 at line 1 column 19");
  // The message names all 5 elements although three are enough, and the column is that of the
  // closing bracket, where the missing third element is noticed.
  EXPECT_EQ(error_of<FocusLapTime>(R"([1,2])"),
            "invalid length 2, expected struct FocusLapTime with 5 elements at line 1 column 5");
  // A malformed value under the lenient key still fails.
  EXPECT_NE(error_of<FocusLapTime>(
                R"({"lap_number":1,"lap_time_ms":1,"is_valid":true,"timing_source":[1,}})"),
            "read");
}

// An empty value is written as null, but an empty resolution or reason drops its key. Readers can
// therefore rely on the value key being present in the output.
TEST(FocusLapValue, AbsentResolutionAndReasonAreLeftOut) {
  auto r = json::from_json_text<FocusLapValue>(R"({"lap_number":3,"value":61.5})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (FocusLapValue{3, 61.5, std::nullopt, std::nullopt}));
  EXPECT_EQ(json::to_json_text(*r), R"({"lap_number":3,"value":61.5})");
  EXPECT_EQ(json::to_json_text(
                FocusLapValue{4, std::nullopt, std::nullopt, FocusLapReason::NotMeasurable}),
            R"({"lap_number":4,"value":null,"reason":"not_measurable"})");
  // The value has no default in the positional form, so a lone lap number fails, while an explicit
  // null in second place is enough to read as no value.
  EXPECT_EQ(error_of<FocusLapValue>("[3]"),
            "invalid length 1, expected struct FocusLapValue with 4 elements at line 1 column 3");
  auto positional = json::from_json_text<FocusLapValue>("[3,null]");
  ASSERT_TRUE(positional);
  EXPECT_EQ(*positional, (FocusLapValue{3, std::nullopt, std::nullopt, std::nullopt}));
}

// Leaves out per_lap and progressing to exercise their defaults, and gives the metric as an object
// with a null payload, which reads the same as the plain string "brake_on".
constexpr std::string_view kDistribution =
    R"({"metric":{"brake_on":null},"unit":"m","n":2,"median":1.5,"spread":null,"resolution":2,"target":6,)"
    R"("effective_spread":3,"input":"measured_brake","g_source":null,"quality":"measured",)"
    R"("unavailable_reason":null,"status":"measured","slope_per_lap":null,"offset_frame":"layout",)"
    R"("final5":{"median":1,"spread":null,"n":5,"resolution":2},"abs_dev":{"mean":0.5,"variance":0.25}})";

TEST(MetricDistribution, ObjectFormDefaultsAndRequiredMembers) {
  auto r = json::from_json_text<MetricDistribution>(kDistribution);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->metric, FocusMetric::BrakeOn);
  EXPECT_TRUE(r->per_lap.empty());
  EXPECT_FALSE(r->progressing);
  EXPECT_EQ(r->offset_frame, OffsetFrame::Layout);
  ASSERT_TRUE(r->final5);
  EXPECT_EQ(r->final5->n, 5u);
  // Read back from its own direct form.
  auto again = json::from_json_text<MetricDistribution>(json::to_json_text(*r));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *r);

  // The missing member is noticed only at the closing brace, column 38. The absent per_lap and
  // median are not reported, so quality is the one whose absence counts here.
  EXPECT_EQ(error_of<MetricDistribution>(R"({"metric":"brake_on","unit":"m","n":0})"),
            "missing field `quality` at line 1 column 38");
  EXPECT_EQ(
      error_of<MetricDistribution>(R"({"metric":"brake","unit":"m","n":0,"quality":"measured"})"),
      "unknown variant `brake`, expected one of `brake_on`, `turn_in`, `brake_off`, "
      "`slowest_point`, "
      "`min_speed`, `throttle_on`, `exit_speed`, `release_rate`, `braking_while_turning`, "
      "`segment_time`, "
      "`lap_time` at line 1 column 17");
  // A negative integer is an invalid value, while the fraction in the next check is an invalid
  // type: the first has the right kind but the wrong range.
  EXPECT_EQ(error_of<MetricDistribution>(
                R"({"metric":"brake_on","unit":"m","n":-1,"quality":"measured"})"),
            "invalid value: integer `-1`, expected usize at line 1 column 38");
  EXPECT_EQ(error_of<MetricDistribution>(
                R"({"metric":"brake_on","unit":"m","n":1.5,"quality":"measured"})"),
            "invalid type: floating point `1.5`, expected usize at line 1 column 39");
  // Column 41 is the end of the second "n" key, so the duplicate is refused before its value is
  // read, even though both values are equal.
  EXPECT_EQ(error_of<MetricDistribution>(
                R"({"metric":"brake_on","unit":"m","n":1,"n":1,"quality":"measured"})"),
            "duplicate field `n` at line 1 column 41");
}

// Elements are matched by place, in the order in which the direct form writes its members, so
// inserting or moving a member of the record changes what each position here means.
TEST(MetricDistribution, PositionalFormNeedsAllNineteenElements) {
  const std::string full =
      R"(["lap_time","ms",[],0,null,null,null,null,null,null,null,"unavailable",null,null,false,null,null,null,null])";
  auto r = json::from_json_text<MetricDistribution>(full);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->metric, FocusMetric::LapTime);
  EXPECT_EQ(
      error_of<MetricDistribution>(R"(["lap_time","ms",[],0,null])"),
      "invalid length 5, expected struct MetricDistribution with 19 elements at line 1 column 27");
  // Two elements are given, yet the error speaks of length 3. The third, per_lap, falls back to
  // its default as it does in the object form, so the first element found missing is n, after
  // three places have been passed.
  EXPECT_EQ(
      error_of<MetricDistribution>(R"(["lap_time","ms"])"),
      "invalid length 3, expected struct MetricDistribution with 19 elements at line 1 column 17");
}

// Shared by the direct, tree and summary tests, so a change here alters three expected strings.
// The two NaN values, in the median and in the variance, are there to show that each form writes
// them as null, and the two laps cover one with a value and one with only a reason.
MetricDistribution sample_distribution() {
  MetricDistribution d;
  d.metric = FocusMetric::MinSpeed;
  d.unit = FocusUnit::Mph;
  d.per_lap = {{2, 60.0, 0.5, std::nullopt},
               {3, std::nullopt, std::nullopt, FocusLapReason::NotMeasurable}};
  d.n = 1;
  d.median = std::numeric_limits<double>::quiet_NaN();
  d.spread = 1.0;
  d.quality = FocusQuality::Approximate;
  d.final5 = FinalFive{60.0, std::nullopt, 5, 0.5};
  d.abs_dev = AbsDeviation{1.0, std::numeric_limits<double>::quiet_NaN()};
  return d;
}

// The direct form keeps the order of the record's members, whereas the tree form sorts keys
// alphabetically at every level, including inside final5 and the per_lap entries. Both leave out
// the same empty lap members.
TEST(MetricDistribution, DirectAndValueTreeForms) {
  const MetricDistribution d = sample_distribution();
  EXPECT_EQ(
      json::to_json_text(d),
      R"({"metric":"min_speed","unit":"mph","per_lap":[{"lap_number":2,"value":60.0,"resolution":0.5},)"
      R"({"lap_number":3,"value":null,"reason":"not_measurable"}],"n":1,"median":null,"spread":1.0,)"
      R"("resolution":null,"target":null,"effective_spread":null,"input":null,"g_source":null,)"
      R"("quality":"approximate","unavailable_reason":null,"status":null,"progressing":false,)"
      R"("slope_per_lap":null,"offset_frame":null,"final5":{"median":60.0,"spread":null,"n":5,)"
      R"("resolution":0.5},"abs_dev":{"mean":1.0,"variance":null}})");
  EXPECT_EQ(
      tree_text(metric_distribution_tree(d)),
      R"({"abs_dev":{"mean":1.0,"variance":null},"effective_spread":null,)"
      R"("final5":{"median":60.0,"n":5,"resolution":0.5,"spread":null},"g_source":null,"input":null,)"
      R"("median":null,"metric":"min_speed","n":1,"offset_frame":null,)"
      R"("per_lap":[{"lap_number":2,"resolution":0.5,"value":60.0},)"
      R"({"lap_number":3,"reason":"not_measurable","value":null}],"progressing":false,)"
      R"("quality":"approximate","resolution":null,"slope_per_lap":null,"spread":1.0,"status":null,)"
      R"("target":null,"unavailable_reason":null,"unit":"mph"})");
}

// The input lists lap_time before brake_on, so output that merely kept the input order would fail.
TEST(FocusTurnMetrics, MetricsComeOutInDeclarationOrder) {
  const std::string lap = R"({"metric":"lap_time","unit":"ms","n":0,"quality":"unavailable"})";
  const std::string brake = R"({"metric":"brake_on","unit":"m","n":0,"quality":"unavailable"})";
  auto r = json::from_json_text<FocusTurnMetrics>(
      R"({"turn_ref":3,"turn_id":"t3","label":"T3","metrics":{"lap_time":)" + lap +
      R"(,"brake_on":)" + brake + "}}");
  ASSERT_TRUE(r) << r.error().to_string();
  const std::string text = json::to_json_text(*r);
  // The search text includes the colon and brace so that it finds the map keys and not the equal
  // strings that stand as values of "metric" inside each distribution.
  EXPECT_LT(text.find("\"brake_on\":{"), text.find("\"lap_time\":{"));
  // An unknown key in the metrics map is an error and is not skipped. Column 59 is the end of the
  // key, so the refusal comes before its empty object is looked at.
  EXPECT_EQ(error_of<FocusTurnMetrics>(
                R"({"turn_ref":3,"turn_id":"t3","label":"T3","metrics":{"apex":{}}})"),
            "unknown variant `apex`, expected one of `brake_on`, `turn_in`, `brake_off`, "
            "`slowest_point`, "
            "`min_speed`, `throttle_on`, `exit_speed`, `release_rate`, `braking_while_turning`, "
            "`segment_time`, "
            "`lap_time` at line 1 column 59");
  EXPECT_EQ(json::to_json_text(FocusTurnMetrics{1.0, "a", "A", {}}),
            R"({"turn_ref":1.0,"turn_id":"a","label":"A","metrics":{}})");
  EXPECT_EQ(
      error_of<FocusSessionMetrics>(R"([1,[]])"),
      "invalid length 2, expected struct FocusSessionMetrics with 3 elements at line 1 column 6");
}

// Absent direction and secondary are written back as null, unlike the optional members of
// FocusLapValue. A direction read as -1.0 comes out as -1, without a fraction.
TEST(FocusSpec, ReadsAndWritesEveryMember) {
  auto plain = json::from_json_text<FocusSpec>(R"({"metric":"brake_on","mode":"location"})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(json::to_json_text(*plain),
            R"({"metric":"brake_on","mode":"location","direction":null,"secondary":null})");
  auto full = json::from_json_text<FocusSpec>(
      R"({"metric":"exit_speed","mode":"location","direction":-1.0,"secondary":{"metric":"segment_time","worse":"lower"}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(
      json::to_json_text(*full),
      R"({"metric":"exit_speed","mode":"location","direction":-1,"secondary":{"metric":"segment_time","worse":"lower"}})");
  // Two positions are enough here, because direction and secondary may both be missing at the end;
  // mode may not, as the next check shows.
  auto positional = json::from_json_text<FocusSpec>(R"(["turn_in","repeatability"])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(*positional,
            (FocusSpec{FocusMetric::TurnIn, FocusMode::Repeatability, std::nullopt, std::nullopt}));

  EXPECT_EQ(error_of<FocusSpec>(R"(["turn_in"])"),
            "invalid length 1, expected struct FocusSpec with 4 elements at line 1 column 11");
  // Numbers other than 1 and -1 fail with a message of the record's own, while the string "1"
  // below fails earlier with the general type error.
  EXPECT_EQ(error_of<FocusSpec>(R"({"metric":"turn_in","mode":"location","direction":0})"),
            "focus direction must be 1 or -1, got 0 at line 1 column 51");
  EXPECT_EQ(error_of<FocusSpec>(R"({"metric":"turn_in","mode":"location","direction":1.5})"),
            "focus direction must be 1 or -1, got 1.5 at line 1 column 53");
  EXPECT_EQ(error_of<FocusSpec>(R"({"metric":"turn_in","mode":"location","direction":"1"})"),
            "invalid type: string \"1\", expected f64 at line 1 column 53");
  // The secondary focus is optional as a whole, but once given it needs both members. Column 72 is
  // the closing brace of the inner object, not of the outer one.
  EXPECT_EQ(error_of<FocusSpec>(
                R"({"metric":"turn_in","mode":"location","secondary":{"metric":"min_speed"}})"),
            "missing field `worse` at line 1 column 72");
  EXPECT_EQ(
      error_of<FocusSpec>(R"({"metric":"turn_in","mode":"sideways"})"),
      "unknown variant `sideways`, expected `location` or `repeatability` at line 1 column 37");
}

// An empty object and an empty array both have to give the same result as a default-constructed
// record.
TEST(ComparisonContext, EveryMemberMayBeLeftOut) {
  for (const char* text : {"{}", "[]"}) {
    auto c = json::from_json_text<ComparisonContext>(text);
    ASSERT_TRUE(c) << text;
    EXPECT_EQ(*c, ComparisonContext{});
    auto b = json::from_json_text<BaselineLayout>(text);
    ASSERT_TRUE(b) << text;
    EXPECT_EQ(*b, BaselineLayout{});
  }
  // The scope is accepted as an object with a null payload, the same alternative form that the
  // distribution test uses for its metric.
  auto b = json::from_json_text<BaselineLayout>(R"({"scope":{"layoutless":null},"revision":"r2"})");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->scope, LayoutScope::Layoutless);
  EXPECT_EQ(error_of<ComparisonContext>("3"),
            "invalid type: integer `3`, expected struct ComparisonContext at line 1 column 1");
}

// Empty members appear as null here. Mode and quality are not set below, so "location" and
// "unavailable" in the expected text also fix the defaults of FocusVerdict.
TEST(FocusVerdict, EveryMemberIsWritten) {
  EXPECT_EQ(json::to_json_text(FocusSpecResult{std::nullopt, FocusNotMeasured::NeedsTurn}),
            R"({"spec":null,"not_measured":"needs_turn"})");
  FocusVerdict v;
  v.metric = FocusMetric::LapTime;
  v.unit = FocusUnit::Ms;
  v.delta = -1000.0;
  v.toward_goal = true;
  v.outcome = FocusOutcome::LikelyChange;
  v.capped_by = {OutcomeCap::EventOnSomeLaps};
  v.context = FocusContext{true, true, false};
  EXPECT_EQ(
      json::to_json_text(v),
      R"({"metric":"lap_time","mode":"location","unit":"ms","before_median":null,"after_median":null,)"
      R"("delta":-1000.0,"before_spread":null,"after_spread":null,"floor":null,"standard_error":null,)"
      R"("outcome":"likely_change","spread_change":null,"toward_goal":true,"quality":"unavailable",)"
      R"("not_comparable_reason":null,"secondary":null,"location_outcome":null,)"
      R"("capped_by":["event_on_some_laps"],"context":{"same_car":true,"same_layout_version":true,)"
      R"("conditions_differ":false}})");
}

// Inside a baseline metric turn_ref comes first, followed by the distribution's keys in sorted
// order without per_lap. The three outer members keep the order of the calls.
TEST(SummaryMembers, BaselineMetricDropsPerLapAndSortsKeys) {
  json::Writer w;
  // The serialize_field functions write a key and its value into an object that is already open,
  // so each use has to stand between begin_object and end_object.
  w.begin_object();
  serialize_field_focus_result(w, std::nullopt);
  serialize_field_next_focus(w, std::nullopt);
  const BaselineMetric metrics[] = {{4.0, sample_distribution()}};
  serialize_field_baseline_metrics(w, metrics);
  w.end_object();
  EXPECT_EQ(
      w.str(),
      R"({"focus_result":null,"next_focus":null,"baseline_metrics":[{"turn_ref":4.0,)"
      R"("abs_dev":{"mean":1.0,"variance":null},"effective_spread":null,)"
      R"("final5":{"median":60.0,"n":5,"resolution":0.5,"spread":null},"g_source":null,"input":null,)"
      R"("median":null,"metric":"min_speed","n":1,"offset_frame":null,"progressing":false,)"
      R"("quality":"approximate","resolution":null,"slope_per_lap":null,"spread":1.0,"status":null,)"
      R"("target":null,"unavailable_reason":null,"unit":"mph"}]})");

  // The nested focus_spec keeps its own member order and is not sorted. Kind and the baseline
  // session id are left unset to show that they are written as null.
  NextFocus next;
  next.focus_spec =
      FocusSpec{FocusMetric::TurnIn, FocusMode::Repeatability, std::nullopt, std::nullopt};
  next.label = "T4";
  next.turn_ref = 4.0;
  next.reason = NextFocusReason::KeepWorking;
  next.preset_key = FocusPresetKey::TurnInPoint;
  json::Writer n;
  n.begin_object();
  serialize_field_next_focus(n, next);
  n.end_object();
  EXPECT_EQ(
      n.str(),
      R"({"next_focus":{"focus_spec":{"metric":"turn_in","mode":"repeatability","direction":null,)"
      R"("secondary":null},"kind":null,"turn_ref":4.0,"label":"T4","reason":"keep_working",)"
      R"("preset_key":"turn_in_point","baseline_telemetry_session_id":null}})");
}

}  // namespace
}  // namespace telemetry
