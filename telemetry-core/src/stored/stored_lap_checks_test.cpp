/*
 * Feeds take_up_stored_lap payloads that are sound, damaged, at the size limit or at odds with
 * their row, and checks what it gives back or that it refuses. The payload helper wraps fragments
 * into a whole text, chunked cuts that text into pieces, and the pieces go in beside kRow. Both
 * kRow and the wrapped lap carry lap number 3 and time 90000, so the identity check passes and a
 * test can vary one thing at a time.
 */
#include "telemetry/stored/stored_lap_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/payload_values.h"

namespace telemetry {
namespace {

// Cuts without regard to JSON tokens, so the pieces make sense only once joined. A text of 10
// characters in 3 pieces has step 10 / 3 + 1 = 4 and gives chunks of 4, 4 and 2. The + 1 keeps the
// step above zero for short texts, where the loop would otherwise not end; an empty text gives no
// chunk.
SessionPayload chunked(const std::string& text, std::size_t pieces = 3) {
  SessionPayload p;
  const std::size_t step = text.size() / pieces + 1;
  for (std::size_t i = 0; i < text.size(); i += step) p.chunks.emplace_back(text.substr(i, step));
  return p;
}

const PayloadValue kRow =
    testing::payload_value(R"({"lapNumber":3,"lapTimeMs":90000,"timingSource":"gps_crossing",)"
                           R"("timingResolutionMs":null})");

// Both fragments must begin with a comma when not empty: lap_extra lands inside the lap object
// after its points, columns lands beside the lap at the top level.
std::string payload(const std::string& lap_extra, const std::string& columns = "") {
  return R"({"version":1,"lap":{"lapNumber":3,"lapTimeMs":90000,"points":[{"t":0,"d":0}])" +
         lap_extra + "}" + columns + "}";
}

TEST(LapTakeUp, TakesUpAndAssemblesColumns) {
  // "oil" is given both as a list and as a column, "water" only as a list. "rpm" has a usable
  // column and an alias naming no series, so it stays a series, while "copy" has nothing but its
  // alias.
  const std::string text = payload(
      R"(,"isValid":true,"channelProvenance":"native",)"
      R"("channelDescriptors":[{"key":"oil","index":0,"sourceId":1,"shortName":"O","longName":"Oil",)"
      R"("samplePeriodUs":100,"decoderType":1,"interpolation":"linear"},)"
      R"({"key":"rpm","index":1,"sourceId":1,"shortName":"R","longName":"Rpm","samplePeriodUs":100,)"
      R"("decoderType":1,"interpolation":"linear"}],)"
      R"("rawChannels":{"oil":[{"timestampMs":0,"value":9}],"water":[{"timestampMs":1,"value":2}]})",
      R"(,"rawChannelColumns":{"times":[[0,10],[5]],"series":{"oil":{"timebase":0,"values":[1,2]},)"
      R"("7":{"timebase":1,"values":[3]},"copy":{"alias":"oil"},"rpm":{"timebase":0,"values":[4,5],"alias":"x"}}})");
  auto lap = take_up_stored_lap(kRow, chunked(text));
  ASSERT_TRUE(lap);
  EXPECT_EQ(lap->points.size(), 1u);
  // Columns win over the per-channel list; canonical names first; aliases last.
  json::Writer w;
  std::vector<std::string> names;
  for (const auto& e : *lap->raw_channels) names.push_back(e.key);
  EXPECT_EQ(names, (std::vector<std::string>{"7", "oil", "water", "rpm", "copy"}));
  // Timebase 0 picks the times [0,10], which pair by index with the values [1,2]; the 9 from the
  // per-channel list is gone.
  EXPECT_EQ((*lap->raw_channels)[1].value, (std::vector<PayloadSample>{{0, 1}, {10, 2}}));
  EXPECT_EQ((*lap->raw_channels)[4].value, (*lap->raw_channels)[1].value);
  // "rpm" is an assignable alias name, so only "oil" is native.
  EXPECT_EQ(testing::payload_text(*lap->native_channel_keys), R"(["oil"])");
  EXPECT_EQ(testing::payload_text(*lap->timing_source), R"("gps_crossing")");
  EXPECT_FALSE(lap->timing_resolution_ms);  // null in the row
  EXPECT_FALSE(lap->accepted_capture_association);
  std::vector<std::string> fields;
  for (const auto& f : lap->fields) fields.push_back(f.first);
  // The order is fixed and not that of the payload, where lapNumber comes first and isValid stands
  // before channelProvenance.
  EXPECT_EQ(fields, (std::vector<std::string>{"channelProvenance", "channelDescriptors",
                                              "lapNumber", "lapTimeMs", "isValid"}));
}

TEST(LapTakeUp, RefusesDamagedPayloads) {
  // Leaves the series and rawChannelColumns objects open, so each case that uses it must add its
  // entry and close both.
  const std::string cols_head =
      R"(,"rawChannelColumns":{"times":[[0,1]],"series":{"s":{"timebase":0,"values":[1,2]})";
  // The columns have one time list of two entries. Timebase 1 is therefore already past the end,
  // and three values are one more than there are times. In the alias case "b" names "a", which is
  // itself an alias and not a series.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "{\"version\":1,"},
      {"version as text", R"({"version":"1","lap":{"lapNumber":3,"lapTimeMs":90000,"points":[]}})"},
      {"no version", R"({"lap":{"lapNumber":3,"lapTimeMs":90000,"points":[]}})"},
      {"no lap", R"({"version":1})"},
      {"no points", R"({"version":1,"lap":{"lapNumber":3,"lapTimeMs":90000}})"},
      {"no lap time", R"({"version":1,"lap":{"lapNumber":3,"points":[]}})"},
      {"provenance with space", payload(R"(,"channelProvenance":"native ")")},
      {"number among keys", payload(R"(,"nativeChannelKeys":["a",1])")},
      {"unit not text", payload(R"(,"channelUnits":{"a":1})")},
      {"bad descriptor", payload(R"(,"channelDescriptors":[{"key":"a"}])")},
      {"valid as number", payload(R"(,"isValid":1)")},
      {"fractional timebase", payload("", cols_head + R"(,"c":{"timebase":1.5,"values":[1,2]}}})")},
      {"text timebase", payload("", cols_head + R"(,"c":{"timebase":"0","values":[1,2]}}})")},
      {"timebase past times", payload("", cols_head + R"(,"c":{"timebase":1,"values":[1,2]}}})")},
      {"one time short", payload("", cols_head + R"(,"c":{"timebase":0,"values":[1,2,3]}}})")},
      {"alias of alias", payload("", cols_head + R"(,"a":{"alias":"s"},"b":{"alias":"a"}}})")},
      {"alias without series",
       payload("", R"(,"rawChannelColumns":{"times":[],"series":{"a":{"alias":"s"}}})")},
  };
  for (const auto& [name, text] : cases)
    EXPECT_FALSE(take_up_stored_lap(kRow, chunked(text))) << name;
  // The same column with an alias naming a series becomes an alias.
  EXPECT_TRUE(take_up_stored_lap(
      kRow,
      chunked(payload("", cols_head + R"(,"c":{"timebase":1.5,"values":[1,2],"alias":"s"}}})"))));
  // A chunk that is no text.
  SessionPayload p = chunked(payload(""));
  // The text before this chunk is a complete, acceptable payload, so only the kind of the added
  // chunk can cause the refusal.
  p.chunks.emplace_back(1.0);
  EXPECT_FALSE(take_up_stored_lap(kRow, p));
}

TEST(LapTakeUp, IdentityMustMatchTheRow) {
  const std::string text = payload("");
  // A row without any timing facts is still accepted; only the lap number and time have to agree.
  EXPECT_TRUE(take_up_stored_lap(testing::payload_value(R"({"lapNumber":3,"lapTimeMs":90000})"),
                                 chunked(text)));
  // The text "3" does not equal the number 3, since scalars are compared without conversion.
  // Below, a value missing on one side only and a row that is no object are refused too.
  EXPECT_FALSE(take_up_stored_lap(testing::payload_value(R"({"lapNumber":"3","lapTimeMs":90000})"),
                                  chunked(text)));
  EXPECT_FALSE(take_up_stored_lap(testing::payload_value(R"({"lapNumber":3})"), chunked(text)));
  EXPECT_FALSE(take_up_stored_lap(testing::payload_value("[]"), chunked(text)));
}

TEST(LapTakeUp, SizeLimitHoldsOnTheJoinedLength) {
  // Padding inside the text: white space after the payload is allowed.
  const std::string text = payload("");
  SessionPayload exact;
  exact.chunks.emplace_back(text);
  exact.chunks.emplace_back(std::string(kMaxStoredPayloadBytes - text.size(), ' '));
  EXPECT_TRUE(take_up_stored_lap(kRow, exact));
  // The joined length was exactly the limit and passed; one more space takes it over, though no
  // single chunk is longer than the limit.
  exact.chunks.emplace_back(" ");
  EXPECT_FALSE(take_up_stored_lap(kRow, exact));
}

TEST(LapTakeUp, PageHeaderOnlyWhenAllHeadersWriteAlike) {
  const SessionPayload base = chunked(payload(""));
  // Each call works on its own copy of the base payload, so headers do not pile up between the
  // checks.
  const auto header_of = [&](std::vector<std::string> headers) {
    SessionPayload p = base;
    for (const auto& h : headers) p.page_headers.push_back(testing::payload_value(h));
    return take_up_stored_lap(kRow, p)->page_header;
  };
  EXPECT_TRUE(header_of({R"({"a":1})", R"({"a":1})", R"({"a":1})"}));
  // Same members, but in another order, so the written texts differ and no header is kept.
  EXPECT_FALSE(header_of({R"({"a":1,"b":2})", R"({"b":2,"a":1})"}));
  // Keys that are whole numbers are written in one order however the text lists them, so these two
  // do write alike.
  EXPECT_TRUE(header_of({R"({"2":1,"10":2})", R"({"10":2,"2":1})"}));
  EXPECT_FALSE(header_of({}));
}

TEST(LapTakeUp, WithoutColumnsNativeKeysComeFromTheLap) {
  auto lap = take_up_stored_lap(
      kRow, chunked(payload(R"(,"channelProvenance":"point-grid","nativeChannelKeys":["x","y"])")));
  ASSERT_TRUE(lap);
  EXPECT_EQ(testing::payload_text(*lap->native_channel_keys), R"(["x","y"])");
  EXPECT_FALSE(lap->raw_channels);
  // With columns, point-grid gives no keys and keys naming nothing are dropped.
  const std::string cols =
      R"(,"rawChannelColumns":{"times":[[0]],"series":{"s":{"timebase":0,"values":[1]}}})";
  // "s" does name a series here, so the empty list comes from the provenance and not from the
  // filter on names.
  lap = take_up_stored_lap(
      kRow,
      chunked(payload(R"(,"channelProvenance":"point-grid","nativeChannelKeys":["s"])", cols)));
  EXPECT_EQ(testing::payload_text(*lap->native_channel_keys), "[]");
  lap = take_up_stored_lap(kRow, chunked(payload(R"(,"nativeChannelKeys":["s","t"])", cols)));
  EXPECT_EQ(testing::payload_text(*lap->native_channel_keys), R"(["s"])");
}

}  // namespace
}  // namespace telemetry
