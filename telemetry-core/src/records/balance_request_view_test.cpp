#include "telemetry/records/balance_request_view_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace telemetry {
namespace {

BalanceRequestView view_of(std::string_view text) {
  auto view = BalanceRequestView::check(text);
  EXPECT_TRUE(view) << view.error().to_string();
  return std::move(*view);
}

// The first pass refuses a faulty text anywhere, positioned in the whole
// text; the laps member must be a list when present.
TEST(BalanceRequestView, ChecksTheWholeTextAndReadsItsMembers) {
  const auto bad = BalanceRequestView::check(R"({"laps":[{"x":[1,]}]})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "expected value at line 1 column 18");

  struct Case {
    const char* text;
    bool incomplete;
  };
  for (const Case& c :
       {Case{R"({"sessionComplete":false})", true},
        Case{R"({"sessionComplete": false, "laps": 5})", true},
        Case{R"({"sessionComplete":true})", false}, Case{R"({"sessionComplete":"false"})", false},
        Case{R"({"sessionComplete":null})", false}, Case{"{}", false}})
    EXPECT_EQ(view_of(c.text).session_complete_is_false(), c.incomplete) << c.text;

  EXPECT_EQ(view_of("{}").laps()->size(), 0u);
  EXPECT_EQ(view_of(R"({"laps":[1,{},[]]})").laps()->size(), 3u);
  const auto not_a_list = view_of(R"({"laps": 5})").laps();
  ASSERT_FALSE(not_a_list);
  EXPECT_EQ(not_a_list.error().to_string(),
            "invalid type: integer `5`, expected a sequence at line 1 column 1");

  // The rest of the request is its object without the laps, keys written
  // again in their plain form.
  const auto rest = view_of(R"({"a":1,"laps":[{}],"b\u0063":[2]})")
                        .read_rest(+[](std::string_view t) -> json::Result<std::string> {
                          return std::string(t);
                        });
  EXPECT_EQ(*rest, R"({"a":1,"bc":[2]})");
}

// A lap's head keeps only a number as its number and only a boolean as its
// validity; a lap that does not read as a head has none.
TEST(LazyLapList, HeadsOfEveryLapForm) {
  struct Case {
    const char* lap;
    bool read;
    std::optional<double> number;
    std::optional<bool> valid;
    std::size_t fixes;
  };
  const Case cases[] = {
      {R"({"lapNumber":3,"isValid":false,"points":[{"t":1,"lat":2,"lon":3}]})", true, 3, false, 1},
      {R"({"lapNumber":"3","isValid":1,"other":{"deep":[1,2]}})", true, {}, {}, 0},
      {R"({"lapNumber":7,"points":null})", true, 7, {}, 0},
      {R"({"lapNumber":7,"points":[{"t":1},5]})", true, 7, {}, 0},
      {R"([4,true,[{"t":1},{"t":2}]])", true, 4, true, 2},
      {R"({"lapNumber":1,"lapNumber":2})", false, {}, {}, 0},
      {"5", false, {}, {}, 0},
      {"null", false, {}, {}, 0},
  };
  std::string text = R"({"laps":[)";
  for (std::size_t k = 0; k < std::size(cases); ++k)
    text += (k ? "," : "") + std::string(cases[k].lap);
  text += "]}";
  const auto view = view_of(text);
  const auto laps = view.laps();
  ASSERT_TRUE(laps);
  ASSERT_EQ(laps->size(), std::size(cases));
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const auto head = laps->head(k);
    ASSERT_EQ(head.has_value(), c.read) << c.lap;
    // The same lap's text on its own reads the same head.
    const auto alone = read_lap_head(c.lap);
    ASSERT_EQ(alone.has_value(), c.read) << c.lap;
    if (!head) continue;
    EXPECT_EQ(head->lap_number, c.number) << c.lap;
    EXPECT_EQ(head->is_valid, c.valid) << c.lap;
    EXPECT_EQ(head->fixes().size(), c.fixes) << c.lap;
    EXPECT_EQ(alone->fixes().size(), c.fixes) << c.lap;
  }
  EXPECT_FALSE(laps->head(std::size(cases)));
}

bool same_fixes(const std::vector<LapFix>& a, const std::vector<LapFix>& b) {
  const auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i].t, b[i].t) || a[i].lat.has_value() != b[i].lat.has_value() ||
        a[i].lon.has_value() != b[i].lon.has_value())
      return false;
    if (a[i].lat && !same(*a[i].lat, *b[i].lat)) return false;
    if (a[i].lon && !same(*a[i].lon, *b[i].lon)) return false;
  }
  return true;
}

// Points lists long enough for the first pass to index them are read
// through the index (their count known, each form tried in turn) to the
// same fixes as their text read on its own, also after the view is gone.
TEST(LazyLapList, IndexedFixesMatchTheListReadAlone) {
  std::string usual = "[", spaced = "[", odd = "[", broken = "[";
  for (int i = 0; i < 60; ++i) {
    const std::string t = std::to_string(i * 100), lat = std::to_string(45 + i * 1e-5);
    const char* sep = i ? "," : "";
    usual += sep + (R"({"t":)" + t + R"(,"lat":)" + lat + R"(,"lon":null})");
    spaced += sep + (R"({ "lon" : 7.5 , "t" : )" + t + " }");
    odd += sep + (R"({"t":)" + t + R"(,"lat":")" + lat + R"(","x":[1]})");
    broken += sep + (i == 59 ? std::string("5") : R"({"t":)" + t + "}");
  }
  for (std::string* s : {&usual, &spaced, &odd, &broken}) *s += "]";
  const std::string* texts[] = {&usual, &spaced, &odd, &broken};
  std::string request = R"({"laps":[)";
  for (std::size_t k = 0; k < 4; ++k)
    request += (k ? "," : "") + (R"({"lapNumber":1,"points":)" + *texts[k] + "}");
  request += "]}";
  // The list outlives the view it came from.
  const LazyLapList laps = *view_of(request).laps();
  const std::size_t sizes[] = {60, 60, 60, 0};
  for (std::size_t k = 0; k < 4; ++k) {
    const auto head = laps.head(k);
    ASSERT_TRUE(head);
    const auto indexed = head->fixes();
    const auto alone = read_lap_fixes(*texts[k]);
    EXPECT_EQ(indexed.size(), sizes[k]) << k;
    EXPECT_TRUE(same_fixes(indexed, alone)) << k;
  }
  const auto first = laps.head(0)->fixes();
  EXPECT_EQ(first[2].t, 200.0);
  EXPECT_TRUE(first[2].lat);
  EXPECT_FALSE(first[2].lon);
  const auto odd_fixes = laps.head(2)->fixes();
  EXPECT_FALSE(odd_fixes[0].lat);  // a string is no latitude
  EXPECT_TRUE(std::isnan(read_lap_fixes(R"([{"t":null}])")[0].t));
}

// A chosen lap: its record read from its members but the lazy ones, its raw
// channels counted, and only the channels asked for decoded.
TEST(LazyLap, RestChannelsAndFullRateBytes) {
  std::string big = "[";
  for (int i = 0; i < 40; ++i)
    big += (i ? "," : "") + (R"({"timestampMs":)" + std::to_string(i * 50) + R"(,"value":1.5})");
  big += "]";
  const std::string text =
      R"({"laps":[{"lapNumber":3,"points":[],"rawChannels":{"Speed":)" + big +
      R"(,"Odd":{},"Small":[[1,2]],"Bad":[5]},"fullRateBytes":[1,2,255],"x\u0041":true},)"
      R"({"rawChannels":null,"fullRateBytes":[256]},{"rawChannels":7,"fullRateBytes":"x"},)"
      R"({"lapNumber":1})"
      "]}";
  const auto view = view_of(text);
  const auto laps = view.laps();
  ASSERT_TRUE(laps);

  const auto rest_text = +[](json::TextSource& src) -> json::Result<std::string> {
    auto v = src.raw_value();
    if (!v) return json::fail(std::move(v.error()));
    return std::string(*v);
  };
  auto lap = laps->open(0);
  ASSERT_TRUE(lap);
  EXPECT_EQ(*lap->read_rest(rest_text), R"({"lapNumber":3,"xA":true})");
  // A reader that stops short of the end is refused at the rest's position.
  const auto short_read = lap->read_rest(+[](json::TextSource&) -> json::Result<int> { return 0; });
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().to_string(), "trailing characters at line 1 column 1");

  EXPECT_FALSE(lap->channel_samples("Speed"));  // not opened yet
  const auto counts = lap->channel_counts();
  ASSERT_TRUE(counts && *counts);
  EXPECT_EQ(**counts, (RawChannelCounts{{"Speed", 40}, {"Odd", 0}, {"Small", 1}, {"Bad", 1}}));
  const auto speed = lap->channel_samples("Speed");
  ASSERT_TRUE(speed && *speed);
  ASSERT_EQ((*speed)->size(), 40u);
  EXPECT_EQ((**speed)[39].timestamp_ms, 1950.0);
  EXPECT_EQ((**lap->channel_samples("Small"))[0].value, 2.0);
  const auto bad = lap->channel_samples("Bad");
  ASSERT_TRUE(bad && !*bad);
  EXPECT_EQ(bad->error().to_string(),
            "invalid type: integer `5`, expected struct ChannelSample at line 1 column 2");
  EXPECT_FALSE(lap->channel_samples("Steering"));

  auto null_channels = laps->open(1);
  ASSERT_TRUE(null_channels);
  const auto none = null_channels->channel_counts();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto not_channels = laps->open(2);
  ASSERT_TRUE(not_channels);
  EXPECT_FALSE(not_channels->channel_counts());
  auto no_channels = laps->open(3);
  EXPECT_FALSE(*no_channels->channel_counts());

  EXPECT_EQ(laps->full_rate_bytes(0), (std::vector<std::uint8_t>{1, 2, 255}));
  EXPECT_FALSE(laps->full_rate_bytes(1));  // 256 is no byte
  EXPECT_FALSE(laps->full_rate_bytes(2));
  EXPECT_FALSE(laps->full_rate_bytes(3));
  EXPECT_FALSE(laps->full_rate_bytes(4));
  EXPECT_FALSE(laps->open(4));
}

}  // namespace
}  // namespace telemetry
