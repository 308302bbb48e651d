// The JSON entry points: the empty answers, decoding failures and the
// statistics entry's table codes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "telemetry/consistency.h"

namespace telemetry {
namespace {

constexpr const char* kEmptyTable =
    R"({"version":4,"axis":{"length_m":0.0,"turns":[],"reference_trace":[],"reference_trace_spacing_m":2.0,)"
    R"("layout_map":{"kind":"unmatched","points":[]}},"laps":[],"turns":[]})";

// A lap of 3 samples; it cannot be placed on an axis.
constexpr const char* kLap =
    R"({"lap_number":7,"lap_time_ms":1000,"t":[0,500,1000],"d":[0,10,20],"speed":[40,40,40],"brake":[],)"
    R"("throttle":[],"lat_g":[],"lon_g":[],"lat":[1,1,1],"lon":[2,2.0001,2.0002],"steering":[],"track_length":20})";

TEST(ReferenceEntryPoints, EmptyRequestsGiveEmptyAnswers) {
  EXPECT_EQ(reference_events_json(R"({"laps":[],"reference_index":0})").value(), kEmptyTable);
  EXPECT_EQ(reference_consistency_json(R"({"laps":[],"reference_index":0})").value(),
            R"({"version":1,"laps":[],"turns":[],"loosest_turn_refs":[]})");
  EXPECT_EQ(reference_stats_json(std::string(R"({"events":)") + kEmptyTable + "}").value(),
            R"({"version":1,"laps":[],"turns":[],"loosest_turn_refs":[]})");
}

TEST(ReferenceEntryPoints, ReferenceIndexOutOfRange) {
  const std::string request = std::string(R"({"laps":[)") + kLap + "," + kLap +
                              R"(],"reference_index":2,"invalid_lap_numbers":[9],"lap_ids":["a"]})";
  const auto table = reference_events_json(request);
  ASSERT_TRUE(table);
  EXPECT_NE(
      table->find(
          R"("laps":[{"lap_id":"7","lap_number":7,"eligible":false,"exclusion":"off_shared_axis"},)"),
      std::string::npos)
      << *table;
  EXPECT_NE(
      table->find(
          R"("length_m":0.0,"turns":[],"reference_trace":[],"reference_trace_spacing_m":2.0)"),
      std::string::npos);
  const auto stats = reference_consistency_json(request);
  ASSERT_TRUE(stats);
  EXPECT_TRUE(stats->ends_with(R"("turns":[],"loosest_turn_refs":[]})"));
  // The table written by the events entry reads back through the statistics.
  EXPECT_TRUE(reference_stats_json(R"({"events":)" + *table + R"(,"lap_numbers":[7]})"));
}

// The consistency request is the events request with `lap_numbers` and
// `targets` added: the events entry skips those two keys whatever they hold,
// so it may answer a text that the consistency entry refuses; a fault in a
// shared member is refused by both. In the positional form the events
// request ends after four elements, where the consistency request goes on.
TEST(ReferenceEntryPoints, EachEntryReadsItsOwnRequest) {
  // A fuzzer's input: a lap with misspelt keys and a lap number that is a
  // float, in the member only the consistency entry reads.
  const std::string fuzzed =
      R"({"laps":[{"lap_number":7,"lap_time_ms":1000,"t":[0,500,100 ],"d":[5,10,20],)"
      R"("speed":[40,40,40],"brake":[],"throttle":[],"lat_g":[],"lon_g":[],"lat":[9,1,1],)"
      R"("lon":[2,1.0001,2.0002],"steering":[],"track_length":20,"turn_win)ows":[{"turn_ref":1,)"
      R"("label":"T1","start_frac":0.2,"end_frac":0.6}]}],"reference_index":0,)"
      R"("lap_numbers":[1e-64],"tversionar<gets":[[1,0.3]]})";
  struct Case {
    std::string text;
    std::string_view events;       // "" : answered
    std::string_view consistency;  // "" : answered
  };
  const std::string lap = std::string("[") + kLap + "]";
  for (const Case& c : std::vector<Case>{
           {fuzzed, "", "invalid type: floating point `1e-64`, expected u16 at line 1 column 330"},
           {R"({"laps":[],"reference_index":0,"targets":[{}]})", "",
            "missing field `turn_ref` at line 1 column 44"},
           {R"({"laps":[],"reference_index":0,"lap_numbers":[],"lap_numbers":[]})", "",
            "duplicate field `lap_numbers` at line 1 column 61"},
           {R"({"laps":[],"reference_index":0,"lap_numbers":[7],"targets":[[1]]})", "", ""},
           {R"({"laps":[],"reference_index":0,"invalid_lap_numbers":[1e-64],"lap_numbers":[1]})",
            "invalid type: floating point `1e-64`, expected u16 at line 1 column 59",
            "invalid type: floating point `1e-64`, expected u16 at line 1 column 59"},
           {R"({"laps":[],"reference_index":0,"lap_numbers":[1],)",
            "EOF while parsing a value at line 1 column 49",
            "EOF while parsing a value at line 1 column 49"},
           {"[" + lap + ",0,null,[]]", "", ""},
           {"[" + lap + ",0,null,[],[7]]", "trailing characters at line 1 column 217", ""},
           {"[" + lap + ",0,null,[],[1.5]]", "trailing characters at line 1 column 217",
            "invalid type: floating point `1.5`, expected u16 at line 1 column 220"},
       }) {
    const auto events = reference_events_json(c.text);
    const auto consistency = reference_consistency_json(c.text);
    EXPECT_EQ(events ? "" : events.error().to_string(), c.events) << c.text;
    EXPECT_EQ(consistency ? "" : consistency.error().to_string(), c.consistency) << c.text;
  }
}

TEST(ReferenceEntryPoints, DecodingAndTableErrors) {
  auto not_object = reference_events_json("[]");
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error().message,
            "invalid length 0, expected struct ReferenceEventsRequest with 4 elements");
  auto missing = reference_consistency_json(R"({"reference_index":0})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "missing field `laps` at line 1 column 21");
  EXPECT_FALSE(reference_events_json("7"));

  std::string old = kEmptyTable;
  old.replace(old.find(R"("version":4)"), 11, R"("version":3)");
  auto version = reference_stats_json(R"({"events":)" + old + "}");
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().to_string(), "unsupported reference event table version");
  EXPECT_EQ(std::get<ReferenceTableError>(version.error().error),
            ReferenceTableError::UnsupportedVersion);
  // A request text of 65,536,000 bytes is read; one byte more is refused
  // before it is read.
  std::string padded = std::string(R"({"events":)") + kEmptyTable + "}";
  padded.insert(1, 65'536'000 - padded.size(), ' ');
  EXPECT_TRUE(reference_stats_json(padded));
  padded.insert(0, " ");
  auto long_text = reference_stats_json(padded);
  ASSERT_FALSE(long_text);
  EXPECT_EQ(long_text.error().to_string(), "reference event table is too large");
  auto bad_json = reference_stats_json(R"({"events":{}})");
  ASSERT_FALSE(bad_json);
  EXPECT_TRUE(std::holds_alternative<json::Error>(bad_json.error().error));
  EXPECT_EQ(bad_json.error().to_string().substr(0, 25), "missing field `version` a");
}

}  // namespace
}  // namespace telemetry
