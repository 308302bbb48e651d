/*
 * Checks enumerations at the JSON boundary: reading a focus direction, using metrics as map keys,
 * and writing enumeration members into an object. Results and messages are compared as exact text,
 * so wording and order both matter. The writer test also mixes in members from the balance,
 * coaching and reference headers.
 */
#include "telemetry/analysis/focus/focus_enums_json.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "telemetry/analysis/balance/balance_enums_json.h"
#include "telemetry/analysis/coaching/coaching_enums_json.h"
#include "telemetry/analysis/reference/reference_enums_json.h"

namespace telemetry {
namespace {

using DirectionCodec = json::FocusDirectionCodec;

TEST(FocusDirection, OneOrMinusOne) {
  struct Case {
    const char* text;
    std::optional<std::int8_t> value;
    const char* message;
  };
  // A row with a message expects a failure, and its value is ignored. The column is that of the
  // value's last character, because the number is read whole before it is judged: 0.5 fails at
  // column 3 and 1.5e-7 at column 6.
  const Case cases[] = {
      {"1", 1, nullptr},
      {"-1.0", -1, nullptr},
      {"null", std::nullopt, nullptr},
      {"2", std::nullopt, "focus direction must be 1 or -1, got 2 at line 1 column 1"},
      {"0.5", std::nullopt, "focus direction must be 1 or -1, got 0.5 at line 1 column 3"},
      {"0", std::nullopt, "focus direction must be 1 or -1, got 0 at line 1 column 1"},
      {"-2e16", std::nullopt,
       "focus direction must be 1 or -1, got -20000000000000000 at line 1 column 5"},
      {"1.5e-7", std::nullopt,
       "focus direction must be 1 or -1, got 0.00000015 at line 1 column 6"},
      {"\"1\"", std::nullopt, "invalid type: string \"1\", expected f64 at line 1 column 3"},
  };
  for (const auto& c : cases) {
    // The codec is named here because the target type, an optional int8_t, does not itself carry
    // the rule of 1 or -1.
    auto r = json::from_json_text<std::optional<std::int8_t>, DirectionCodec>(c.text);
    if (c.message) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().to_string(), c.message);
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
      EXPECT_EQ(*r, c.value);
    }
  }
}

TEST(FocusMetricKeys, KeysNameMetricsInVariantOrder) {
  using M = std::map<FocusMetric, double>;
  // lap_time appears twice and the later 3 wins. It also comes first in the input, yet the output
  // starts with brake_on, because the map sorts by the enumerators' values.
  auto r = json::from_json_text<M>(R"({"lap_time":1,"brake_on":2,"lap_time":3})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, (M{{FocusMetric::BrakeOn, 2.0}, {FocusMetric::LapTime, 3.0}}));
  EXPECT_EQ(json::to_json_text(*r), R"({"brake_on":2.0,"lap_time":3.0})");
  auto bad = json::from_json_text<M>(R"({"apex":1})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "unknown variant `apex`, expected one of `brake_on`, `turn_in`, `brake_off`, "
            "`slowest_point`, "
            "`min_speed`, `throttle_on`, `exit_speed`, `release_rate`, `braking_while_turning`, "
            "`segment_time`, "
            "`lap_time`");
}

// The result enumerations are written as their texts; absent optional
// values as null, sequences as arrays.
TEST(ResultEnumerations, MemberWriters) {
  // All the writers share one object, in which "kind" appears twice; the result is compared as
  // text and not read back.
  json::Writer w;
  w.begin_object();
  serialize_field_insight_category(w, InsightCategory::CornerExit);
  w.key("kind");
  write_insight_kind(w, InsightKind::TurnInPoint);
  serialize_field_g_source(w, std::nullopt);
  serialize_field_option_lap_exclusion(w, MetricExclusion::LapNotResolvable);
  serialize_field_repeatability_kind(w, ReferenceVerdictKind::FirmUp);
  serialize_field_focus_unit(w, FocusUnit::GPerS);
  serialize_capped_by_field(w, std::vector<OutcomeCap>{});
  serialize_spread_change_field(w, SpreadChange::AtLoggerLimit);
  json::write_enum_member(w, "tier", BalanceTier::SteeringYaw);
  json::write_enum_member(w, "reason", NextFocusReason::ChangedButSlower);
  json::write_enum_member(w, "marker_unavailable_reason",
                          std::optional(MarkerUnavailableReason::LayoutUnmatched));
  serialize_field_optimal_ms(w, std::nullopt);
  w.end_object();
  EXPECT_EQ(
      w.str(),
      R"({"category":"CornerExit","kind":"turn_in_point","g_source":null,"exclusion":"lap_not_resolvable",)"
      R"("kind":"firm_up","unit":"g_per_s","capped_by":[],"spread_change":"at_logger_limit",)"
      R"("tier":"steering_yaw","reason":"changed_but_slower","marker_unavailable_reason":"layout_unmatched",)"
      R"("optimal_ms":null})");
  // An enumeration with a single variant gets "expected" and the name, not "expected one of".
  auto one = json::from_json_text<MarkerUnavailableReason>(R"("layout")");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message, "unknown variant `layout`, expected `layout_unmatched`");
}

}  // namespace
}  // namespace telemetry
