#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "analysis/cockpit/cockpit_lap_channels_internal.h"
#include "telemetry/analysis/cockpit/cockpit_lap_channels_json.h"

namespace telemetry {
namespace {

// `points` bare points and `raws` raw channels of one sample each, every
// name `name_bytes` long.
std::string request(std::size_t points, std::size_t raws, std::size_t name_bytes = 4) {
  std::string s = R"({"lapNumber":3,"points":[)";
  for (std::size_t i = 0; i < points; ++i) s += i ? ",{\"t\":0}" : "{\"t\":0}";
  s += R"(],"rawChannels":{)";
  for (std::size_t c = 0; c < raws; ++c) {
    std::string name = std::to_string(c);
    name.insert(0, name_bytes - name.size(), 'c');
    s += (c ? ",\"" : "\"") + name + "\":[[0,1]]";
  }
  return s + "}}";
}

TEST(CockpitRequestCounts, CountsWhatTheAnswerWillHold) {
  const struct {
    const char* text;
    std::optional<CockpitRequestCounts> expected;
  } cases[] = {
      {R"({"lapNumber":3,"points":[]})", CockpitRequestCounts{}},
      // Own values in both point forms, a null map, values in any nesting.
      {R"({"points":[{"t":0,"channels":{"a":1,"b":null}},[5,null,null,null,null,{"c":{"x":[1]}}],)"
       R"({"t":1,"channels":null}],"lapNumber":1})",
       CockpitRequestCounts{3, 3, 0, 0}},
      // Raw channels without a sample are not counted; names are counted
      // unescaped; the positional request form.
      {R"([1,null,[[0]],{"brake":[[0,1]],"e":[ ],"\u00e9t":[{"timestampMs":0,"value":1}]}])",
       CockpitRequestCounts{1, 0, 2, 8}},
      // Unknown members are passed over whatever they hold.
      {R"({"lapNumber":3,"x":{"points":[{"t":0}]},"points":[{"t":0,"y":[[[]]]}]})",
       CockpitRequestCounts{1, 0, 0, 0}},
      // Not a request the reader takes: no counts, the reader says why.
      {R"({"lapNumber":3,"points":[{"t":0})", std::nullopt},
      {R"({"lapNumber":3,"points":{}})", std::nullopt},
      {R"({"points":[{"channels":[1]}]})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = count_cockpit_request(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->points, c.expected->points) << c.text;
    EXPECT_EQ(got->own_values, c.expected->own_values) << c.text;
    EXPECT_EQ(got->raw_channels, c.expected->raw_channels) << c.text;
    EXPECT_EQ(got->raw_name_bytes, c.expected->raw_name_bytes) << c.text;
  }
  const CockpitRequestCounts huge{std::size_t{1} << 40, 5, std::size_t{1} << 40, 1};
  EXPECT_EQ(huge.point_values(), static_cast<std::size_t>(-1));
}

TEST(CockpitLapChannels, RefusesPastItsBoundsBeforeReadingThePoints) {
  static_assert(kMaxCockpitPointValues == 2048 * 1024);
  static_assert(kMaxCockpitRepeatedNameBytes == 1024 * 65'536);
  std::string padded = R"({"lapNumber":3,"points":[]})";
  padded.resize(kMaxCockpitRequestBytes, ' ');
  const struct {
    std::string text;
    const char* refusal;  // null: within the bounds
  } cases[] = {
      {padded, nullptr},
      {padded + " ",
       "Cockpit lap channels read a request of at most 33554432 bytes; this one holds 33554433"},
      // 2,048 points x (itself and 1,023 raw channels): at the bound.
      {request(2048, 1023), nullptr},
      {request(2049, 1023),
       "Cockpit lap channels give at most 2097152 point values (the points, their own channel "
       "values and one per raw channel on every point); this request asks for 2098176: 2049 "
       "points, 0 channel values of their own, 1023 raw channels"},
      // A name of 64 KiB on 1,024 points: at the bound.
      {request(1024, 1, 65'536), nullptr},
      {request(1025, 1, 65'536),
       "Cockpit lap channels repeat at most 67108864 bytes of raw channel names on the points; "
       "this request asks for 67174400: 1025 points, 65536 bytes of names"},
  };
  for (const auto& c : cases) {
    const auto refused = cockpit_request_past_bounds(c.text);
    if (!c.refusal) {
      EXPECT_FALSE(refused) << *refused;
      continue;
    }
    ASSERT_TRUE(refused) << c.refusal;
    EXPECT_EQ(*refused, c.refusal);
    const auto answer = cockpit_lap_channels_json(c.text);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.refusal);
  }
  EXPECT_EQ(cockpit_lap_channels_json(padded), "[]");
}

}  // namespace
}  // namespace telemetry
