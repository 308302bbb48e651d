/*
 * Exercises reading a saved session and the lenient value readers. The first two tests feed whole
 * JSON texts through saved_session_from_text, checking both accepted shapes and the wording of
 * failures. The others build single values with the testing helper and pass them to the readers
 * and row predicates, pinning the edge cases where text, null, absent and NaN part ways.
 */
#include "telemetry/stored/saved_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "testing/payload_values.h"

namespace telemetry {
namespace {

TEST(SavedSession, ReadsObjectAndPositionalForms) {
  auto s = saved_session_from_text(R"({"rows":[],"payloads":[],"lapSummaries":[]})");
  ASSERT_TRUE(s);
  // An absent capture context and, further down, an explicit null both leave the optional empty.
  EXPECT_FALSE(s->capture_context);
  EXPECT_FALSE(s->reference_order);
  s = saved_session_from_text(
      R"({"rows":[{"b":1,"10":2,"2":3}],"payloads":[{"chunks":["{","}"]}],"captureContext":null,)"
      R"("lapSummaries":[5],"referenceOrder":[3,1]})");
  ASSERT_TRUE(s);
  // The keys were written as "b", "10", "2"; the numeric ones move ahead in number order, so "2"
  // comes first.
  EXPECT_EQ(s->rows[0].as_map()[0].key, "2");  // numeric-first
  EXPECT_TRUE(s->payloads[0].page_headers.empty());
  EXPECT_FALSE(s->capture_context);
  EXPECT_EQ(*s->reference_order, (std::vector<double>{3.0, 1.0}));
  // In the positional form the elements stand for rows, payloads, capture context and lap
  // summaries; the trailing reference order may be left out.
  s = saved_session_from_text(R"([[1],[],"ctx",[]])");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s->capture_context, PayloadValue("ctx"));
}

TEST(SavedSession, ReaderErrors) {
  // Null is refused for rows and pageHeaders, though it is accepted for captureContext. In the
  // last case two elements are given but the message says 3, which matches the zero-based position
  // of the required lapSummaries.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"rows":[],"payloads":[]})", "missing field `lapSummaries`"},
      {R"({"rows":[],"payloads":[{}],"lapSummaries":[]})", "missing field `chunks`"},
      {R"({"rows":null,"payloads":[],"lapSummaries":[]})", "invalid type: null"},
      {R"({"rows":[],"rows":[],"payloads":[],"lapSummaries":[]})", "duplicate field `rows`"},
      {R"({"rows":[],"payloads":[{"chunks":[],"pageHeaders":null}],"lapSummaries":[]})",
       "invalid type: null"},
      {R"([[],[]])", "invalid length 3, expected struct SavedSession with 5 elements"},
  };
  for (const auto& [text, want] : cases) {
    auto s = saved_session_from_text(text);
    ASSERT_FALSE(s) << text;
    // Looks for the expected words anywhere in the message, so text around them may change without
    // failing the test.
    EXPECT_NE(s.error().to_string().find(want), std::string::npos) << s.error().to_string();
  }
}

TEST(SavedSession, LenientReadingRules) {
  const PayloadValue row = testing::payload_value(
      R"({"t":" 91234.5 ","e":"","n":"n/a","b":true,"z":0,"s":"false","a":[],"o":{},"x":null,)"
      R"("big":1e21,"half":1.5,"neg":-0.0,"exp":"1e3","hex":"0x10","inf":"Infinity"})");
  // Returns nullptr for a key not in the row, which is how the "missing" cases below are made.
  const auto member = [&](const char* k) { return payload_member(&row, k); };
  EXPECT_EQ(payload_number(member("t")), 91234.5);
  // The blanks are trimmed, the text reads as 91234.5, and the key drops the half.
  EXPECT_EQ(lap_time_key(payload_number(member("t"))), 91234);
  EXPECT_EQ(payload_number(member("e")), 0.0);
  EXPECT_TRUE(std::isnan(payload_number(member("n"))));
  EXPECT_EQ(lap_time_key(payload_number(member("n"))), 0);
  EXPECT_EQ(payload_number(member("b")), 1.0);
  EXPECT_EQ(payload_number(member("x")), 0.0);
  EXPECT_EQ(payload_number(member("exp")), 1000.0);
  EXPECT_TRUE(std::isnan(payload_number(member("hex"))));
  EXPECT_TRUE(std::isinf(payload_number(member("inf"))));
  EXPECT_TRUE(std::isnan(payload_number(member("a"))));
  EXPECT_TRUE(std::isnan(payload_number(member("missing"))));

  EXPECT_FALSE(payload_truthy(member("z")));
  EXPECT_FALSE(payload_truthy(member("x")));
  EXPECT_FALSE(payload_truthy(member("e")));
  EXPECT_FALSE(payload_truthy(member("missing")));
  // The text "false" is not empty, so it counts as true.
  EXPECT_TRUE(payload_truthy(member("s")));
  EXPECT_TRUE(payload_truthy(member("a")));
  EXPECT_TRUE(payload_truthy(member("o")));

  EXPECT_EQ(payload_display_text(member("missing")), "undefined");
  EXPECT_EQ(payload_display_text(member("x")), "null");
  // Written in full digits, where a script would switch to an exponent at 1e21.
  EXPECT_EQ(payload_display_text(member("big")), "1000000000000000000000");
  EXPECT_EQ(payload_display_text(member("half")), "1.5");
  EXPECT_EQ(payload_display_text(member("neg")), "0");
  EXPECT_EQ(payload_display_text(member("o")), "[object Object]");
  const PayloadValue nan(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(payload_display_text(&nan), "NaN");

  EXPECT_EQ(lap_time_key(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(lap_time_key(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(lap_numbers_equal(nan, nan));
  // Different kinds are unequal even though both would read as 7.
  EXPECT_FALSE(lap_numbers_equal(PayloadValue(7.0), PayloadValue("7")));
  EXPECT_FALSE(lap_numbers_equal(testing::payload_value("[]"), testing::payload_value("[]")));
}

TEST(SavedSession, TimedAndValidTelemetryRows) {
  EXPECT_TRUE(json_lap_number(testing::payload_value(R"({"lapNumber":"2","lapTimeMs":1})")));
  EXPECT_FALSE(json_lap_number(testing::payload_value(R"({"lapNumber":0,"lapTimeMs":1})")));
  // The flags need only be truthy, and a lap time of true reads as 1, which is above 0.
  EXPECT_TRUE(is_valid_telemetry_row(testing::payload_value(
      R"({"hasTelemetry":1,"valid":"yes","lapNumber":1,"lapTimeMs":true})")));
  // Here valid is 0, which alone is enough to refuse the row.
  EXPECT_FALSE(is_valid_telemetry_row(
      testing::payload_value(R"({"hasTelemetry":1,"valid":0,"lapNumber":1,"lapTimeMs":1})")));
}

}  // namespace
}  // namespace telemetry
