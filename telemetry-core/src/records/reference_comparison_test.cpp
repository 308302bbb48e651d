/*
 * Feeds JSON literals to the two readers and checks both the parsed records and the error
 * messages. Each test runs accepted inputs first, then a table of rejected ones. Records may
 * arrive as objects or as arrays in schema field order, so both forms are tried, also nested in
 * one another.
 */
#include "telemetry/records/reference_comparison_json.h"

#include <gtest/gtest.h>

#include <string>

namespace telemetry {
namespace {

// A valid comparison, spliced in as the last value of a larger text; the caller adds the closing
// `}` or `]`.
constexpr const char* kComparison =
    R"({"reference_lap":3,"comparison_lap":5,"total_time_delta_ms":-120,"corner_deltas":[],"braking_deltas":[],"insights":[]})";

// In the array form only trailing defaulted fields may be left out: `[10,-0.25]` leaves `time_ms`
// empty, while `[10]` fails because `delta` is required. The unknown key `x` is skipped along with
// its value, and key order is free.
TEST(DeltaTracePoint, ReadsObjectsAndArraysWithAnOptionalTime) {
  const struct {
    const char* text;
    DeltaTracePoint expected;
  } cases[] = {
      {R"({"distance":10,"delta":-0.25})", {10, -0.25, std::nullopt}},
      {R"([10,-0.25])", {10, -0.25, std::nullopt}},
      {R"({"distance":10,"delta":0.1,"time_ms":null})", {10, 0.1, std::nullopt}},
      {R"({"time_ms":61234.5,"x":[1],"delta":0.1,"distance":10})", {10, 0.1, 61234.5}},
      {R"([10,0.1,61234.5])", {10, 0.1, 61234.5}},
  };
  for (const auto& c : cases) {
    const auto r = deserialize_delta_trace_point(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    // The comparison is exact, with no tolerance, so a parsed 0.1 must be the same double as the
    // literal.
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  const struct {
    const char* text;
    const char* message;
  } errors[] = {
      {R"({"distance":10})", "missing field `delta`"},
      {R"([10])", "invalid length 1, expected struct DeltaTracePoint with 3 elements"},
      {R"([10,1,2,3])", "trailing characters"},
      {R"({"distance":10,"delta":1,"delta":2})", "duplicate field `delta`"},
  };
  for (const auto& e : errors) {
    const auto r = deserialize_delta_trace_point(e.text);
    ASSERT_FALSE(r) << e.text;
    // Matches a substring, so the parser may put other text around the message.
    EXPECT_NE(r.error().message.find(e.message), std::string::npos) << r.error().message;
  }
}

// 65535 is the largest `lap_number` its 16 bits hold; 65536 and -1 must be rejected, not wrapped
// to 0 and 65535.
TEST(ReferenceComparisonEntry, ReadsTheLapItsTraceAndTheComparison) {
  const auto r = deserialize_reference_comparison_entry(
      std::string(
          R"({"lap_number":65535,"delta_trace":[[0,0],{"distance":5,"delta":0.5,"time_ms":900}],"comparison":)") +
      kComparison + "}");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->lap_number, 65535);
  ASSERT_EQ(r->delta_trace.size(), 2u);
  EXPECT_EQ(r->delta_trace[1].time_ms, 900.0);
  EXPECT_EQ(r->comparison.comparison_lap, 5);
  EXPECT_EQ(r->comparison.total_time_delta_ms, -120);
  // An empty trace is accepted, but the field must be there.
  EXPECT_TRUE(deserialize_reference_comparison_entry(std::string("[7,[],") + kComparison + "]"));

  const struct {
    std::string text;
    const char* message;
  } errors[] = {
      {std::string(R"({"lap_number":65536,"delta_trace":[],"comparison":)") + kComparison + "}",
       "invalid value"},
      {std::string(R"({"lap_number":-1,"delta_trace":[],"comparison":)") + kComparison + "}",
       "invalid value"},
      {R"({"lap_number":1,"delta_trace":[],"comparison":null})", "invalid type: null"},
      {std::string(R"({"lap_number":1,"comparison":)") + kComparison + "}",
       "missing field `delta_trace`"},
      {R"([1,[]])", "struct ReferenceComparisonEntry with 3 elements"},
      {std::string(R"({"lap_number":1,"delta_trace":[{"distance":1}],"comparison":)") +
           kComparison + "}",
       "missing field `delta`"},
  };
  for (const auto& e : errors) {
    const auto r = deserialize_reference_comparison_entry(e.text);
    ASSERT_FALSE(r) << e.text;
    EXPECT_NE(r.error().message.find(e.message), std::string::npos) << r.error().message;
  }
}

}  // namespace
}  // namespace telemetry
