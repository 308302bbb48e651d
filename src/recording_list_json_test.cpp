/*
 * Checks write_recording_list by its exact output text, without parsing it back. Whole-list
 * comparisons pin the member order, the separators and the form of empty values, while the string
 * and number tests search for a single member inside the output. empty_row_text supplies the
 * expected text of a row that is blank apart from a few members, so the list test can state just
 * what differs.
 */
#include "recording_list_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dravik {
namespace {

// The text of one row with every member empty or zero, as written.
std::string empty_row_text(std::string_view name, std::string_view size,
                           std::string_view max_speed = "null") {
  // Repeats the member order of write_row, so a member added or moved there needs the same change
  // here. The size and max_speed arguments are spliced in without quotes and must already be JSON
  // text, such as "1" or "null".
  return std::string(R"({"name":")")
      .append(name)
      .append(R"(","size":)")
      .append(size)
      .append(
          R"(,"date":"","time":"","laps":0,"best_lap":0,"best_time_ms":0,"driver":"","track":"",)"
          R"("vehicle":"","championship":"","venue_type":"","vehicle_type":"","mode":"","track_type":"",)"
          R"("test_duration":"","max_speed":)")
      .append(max_speed)
      .append(
          R"(,"max_speed_raw":"","end_reason":"","track_lat":null,"track_lon":null,"race_mode":"",)"
          R"("partial_lap_name":"","partial_lap_type":"","partial_lap_time":"","partial_lap_distance":"",)"
          R"("partial_lap_max_speed":""})");
}

TEST(RecordingListJson, WritesAnEmptyListAsTwoBytes) { EXPECT_EQ(write_recording_list({}), "[]"); }

TEST(RecordingListJson, WritesAllMembersInOrderAndEmptyTextsAsEmptyStrings) {
  DeviceSession a;
  a.name = "a.xrz";
  a.size = 104'857'600;
  DeviceSession b;
  b.name = "b.xrz";
  b.size = 1;
  // Row a leaves max_speed unset and row b sets it, so one list covers both null and a whole
  // number that keeps its ".0".
  b.max_speed = 100.0;
  const std::string expected = std::string("[")
                                   .append(empty_row_text("a.xrz", "104857600"))
                                   .append(",")
                                   .append(empty_row_text("b.xrz", "1", "100.0"))
                                   .append("]");
  EXPECT_EQ(write_recording_list(std::vector{a, b}), expected);
}

TEST(RecordingListJson, WritesEveryFieldOfAFullRow) {
  // The text members hold values that differ from one another, so two swapped members would change
  // the output. best_time_ms is the largest 32-bit unsigned value, which a signed 32-bit path
  // would not preserve. Designated initializers must follow the declaration order of
  // DeviceSession.
  const DeviceSession s{
      .name = "Run_7.xrz",
      .size = 2'000'000,
      .date = "2024-05-04",
      .time = "14:03:22",
      .laps = 12,
      .best_lap = 7,
      .best_time_ms = 4294967295u,
      .driver = "D",
      .track = "T",
      .vehicle = "V",
      .championship = "C",
      .venue_type = "VT",
      .vehicle_type = "VH",
      .mode = "M",
      .track_type = "TT",
      .test_duration = "0:21:10",
      .max_speed = 187.25,
      .max_speed_raw = "187.25",
      .end_reason = "E",
      .track_lat = 52.0786,
      .track_lon = -1.0169,
      .race_mode = "R",
      .partial_lap_name = "PN",
      .partial_lap_type = "PT",
      .partial_lap_time = "PTM",
      .partial_lap_distance = "PD",
      .partial_lap_max_speed = "PS",
  };
  EXPECT_EQ(
      write_recording_list(std::vector{s}),
      R"([{"name":"Run_7.xrz","size":2000000,"date":"2024-05-04","time":"14:03:22","laps":12,"best_lap":7,)"
      R"("best_time_ms":4294967295,"driver":"D","track":"T","vehicle":"V","championship":"C",)"
      R"("venue_type":"VT","vehicle_type":"VH","mode":"M","track_type":"TT","test_duration":"0:21:10",)"
      R"("max_speed":187.25,"max_speed_raw":"187.25","end_reason":"E","track_lat":52.0786,)"
      R"("track_lon":-1.0169,"race_mode":"R","partial_lap_name":"PN","partial_lap_type":"PT",)"
      R"("partial_lap_time":"PTM","partial_lap_distance":"PD","partial_lap_max_speed":"PS"}])");
}

TEST(RecordingListJson, EscapesQuotesBackslashesAndControlCharactersOnly) {
  DeviceSession s;
  s.name = "x.xrz";
  s.driver = "a\"b\tc\\d/e\x7f\b\f\n\r\x01\x1f";
  s.track = "Circuit de Spa-Francorchamps \xc3\xa9\xe2\x82\xac";
  const std::string text = write_recording_list(std::vector{s});
  // The expected text is in three pieces because a raw string would keep \x7f as four characters
  // instead of one byte. That byte and the slash come out unescaped, tab and its like get the
  // short form, and 0x01 and 0x1f get four lowercase hex digits.
  EXPECT_NE(text.find(R"("driver":"a\"b\tc\\d/e)"
                      "\x7f"
                      R"(\b\f\n\r\u0001\u001f")"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"track\":\"Circuit de Spa-Francorchamps \xc3\xa9\xe2\x82\xac\""),
            std::string::npos)
      << text;
}

TEST(RecordingListJson, WritesFloatsInShortestFormWithTheNotationRules) {
  // Pairs sit on both sides of the notation limits: 0.00001 is plain and 1e-6 is not,
  // 9999999999999998.0 is plain and 1e16 is not. Negative zero must keep its sign, and the last
  // two rows are the smallest positive and the largest finite double.
  const std::pair<double, std::string_view> cases[] = {
      {100.0, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {123456789012345.6, "123456789012345.6"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.25e17, "1.25e17"},
      {-1e300, "-1e300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
  };
  for (const auto& [value, text] : cases) {
    DeviceSession s;
    s.max_speed = value;
    const std::string json = write_recording_list(std::vector{s});
    // The comma ends the number, so a longer one that merely starts with the expected digits does
    // not match: "1.5" would otherwise be found in "1.5e-7".
    EXPECT_NE(json.find(std::string("\"max_speed\":").append(text).append(",")), std::string::npos)
        << value << " -> " << json;
  }
  // Here the optional does hold a value, so null must come from the finiteness check and not from
  // the check for absence.
  for (const double odd : {std::nan(""), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
    DeviceSession s;
    s.track_lat = odd;
    EXPECT_NE(write_recording_list(std::vector{s}).find(R"("track_lat":null,)"), std::string::npos);
  }
}

}  // namespace
}  // namespace dravik
