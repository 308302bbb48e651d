/*
 * Pins down how the stored-lap and brake-preparation records are read from JSON, in object and
 * positional form, which error text each bad input gives, and what tree a stored lap is written
 * as. The reading tests parse literal text through from_text or error_of. The writing tests build
 * a record, turn it into a tree, and compare either its text or the record read back from it. What
 * the tree leaves out must be cleared from the expected record first.
 */
#include "telemetry/stored/stored_lap_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "testing/json_text.h"

namespace telemetry {
namespace {

using testing::error_of;
using testing::from_text;

TEST(StoredLapJson, ReadsMembersByTheirRules) {
  auto only = from_text<StoredLapJson>(R"({"number":7})");
  ASSERT_TRUE(only);
  StoredLapJson want;
  want.number = 7;
  EXPECT_EQ(*only, want);

  // One text covers many rules: a null start_ms is absent, `speed` fills speed_mps, the second fix
  // is positional, and the unknown channel `other` is skipped. An origin may be plain text or an
  // object with the origin as its only key and null as its value.
  auto full = from_text<StoredLapJson>(R"({"number":3,"time_ms":81234,"valid":true,"start_ms":null,
      "full_rate_fixes":[1,2],"fixes":[{"timestamp_ms":1,"latitude":51.5,"longitude":-1,"speed":12.5},[2,null,null]],
      "channels":{"brake":[{"timestamp_ms":1,"value":0.5}],"speed_mps":null,"other":1},
      "brake_unit":"bar","g_channel_sources":{"lat_g":"imu","lat_g_origin":"gps_derived","lon_g_origin":{"measured":null}},
      "timing_source":"gps","timing_resolution_ms":-1})");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->time_ms, 81234.0);
  EXPECT_EQ(full->valid, true);
  EXPECT_EQ(full->full_rate_fixes, (std::vector<std::uint8_t>{1, 2}));
  ASSERT_EQ(full->fixes->size(), 2u);
  EXPECT_EQ((*full->fixes)[0].speed_mps, 12.5);
  EXPECT_EQ((*full->fixes)[1].timestamp_ms, 2.0);
  EXPECT_EQ((*full->channels->brake)[0].value, 0.5);
  EXPECT_FALSE(full->channels->speed_mps.has_value());
  EXPECT_EQ(full->g_channel_sources->lat_g_origin, ChannelOrigin::GpsDerived);
  EXPECT_EQ(full->g_channel_sources->lon_g_origin, ChannelOrigin::Measured);
  // "gps" is no known timing source and -1 is not above zero. Both are dropped without an error,
  // so the rest of the lap is still read.
  EXPECT_FALSE(full->timing_source.has_value());
  EXPECT_FALSE(full->timing_resolution_ms.has_value());

  auto timed = from_text<StoredLapJson>(
      R"({"number":1,"timing_source":"logger_record","timing_resolution_ms":0.5})");
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->timing_source, LapTimingSource::LoggerRecord);
  EXPECT_EQ(timed->timing_resolution_ms, 0.5);
}

TEST(StoredLapJson, Messages) {
  struct Case {
    std::string got;
    const char* want;
  };
  // The numbers sit just past or well past their type: 70000 is above 65535 and 256 is above 255.
  // The lengths in the messages name all members, not the fewest accepted: "[null,4]" is told 11
  // although three elements would do. `speed` and `speed_mps` fill the same member, hence the
  // duplicate. Null for laps or samples fails because their default covers only a missing key. A
  // text as timing_resolution_ms is still an error, since only numbers that are not positive are
  // dropped.
  const Case cases[] = {
      {error_of<StoredLapJson>("{}"), "missing field `number`"},
      {error_of<StoredLapJson>(R"({"number":70000})"),
       "invalid value: integer `70000`, expected u16"},
      {error_of<StoredLapJson>(R"({"number":1,"full_rate_fixes":[256]})"),
       "invalid value: integer `256`, expected u8"},
      {error_of<StoredLapJson>(R"({"number":1,"full_rate_fixes":[1.5]})"),
       "invalid type: floating point `1.5`, expected u8"},
      {error_of<StoredLapJson>(R"({"number":1,"fixes":{}})"),
       "invalid type: map, expected a sequence"},
      {error_of<StoredLapJson>(R"({"number":1,"timing_resolution_ms":"x"})"),
       "invalid type: string \"x\", expected f64"},
      {error_of<StoredLapJson>("[null,4]"),
       "invalid length 2, expected struct StoredLapJson with 11 elements"},
      {error_of<StoredFixJson>(R"({"timestamp_ms":1,"speed":1,"speed_mps":2})"),
       "duplicate field `speed_mps`"},
      {error_of<StoredFixJson>("[1,2]"),
       "invalid length 2, expected struct StoredFixJson with 4 elements"},
      {error_of<SampleJson>("[1]"), "invalid length 1, expected struct SampleJson with 2 elements"},
      {error_of<Timestamp>(R"({"timestamp_ms":null})"), "invalid type: null, expected f64"},
      {error_of<Timestamp>("[]"), "invalid length 0, expected struct Timestamp with 1 element"},
      {error_of<Preparation>(R"({"laps":[]})"), "invalid type: sequence, expected an object"},
      {error_of<Preparation>(R"({"laps":null})"), "invalid type: null, expected an object"},
      {error_of<PreparedLap>(R"({"samples":null})"), "invalid type: null, expected a sequence"},
      {error_of<GChannelSources>(R"({"lat_g":1})"), "invalid type: integer `1`, expected a string"},
      {error_of<LapChannelsJson>("[null,null,null,null,null,null,null,null]"),
       "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(StoredLapJson, PositionalForms) {
  // Three elements are the fewest for a lap, as time_ms is the last one that may not be left off;
  // the eight after it take their defaults.
  auto lap = from_text<StoredLapJson>("[null, 4, 81234.5]");
  ASSERT_TRUE(lap) << lap.error().to_string();
  EXPECT_EQ(lap->number, 4);
  EXPECT_EQ(lap->time_ms, 81234.5);
  EXPECT_FALSE(lap->full_rate_fixes.has_value());
  auto fix = from_text<StoredFixJson>("[1, 51.5, -0.1]");
  ASSERT_TRUE(fix);
  EXPECT_FALSE(fix->speed_mps.has_value());
  // Every member of these two records has a default, so an array may stop anywhere, even before
  // its first element.
  EXPECT_TRUE(from_text<LapChannelsJson>("[]"));
  EXPECT_TRUE(from_text<GChannelSources>(R"(["a"])"));

  // The leading elements of a fix and both of a sample must be there, but
  // each may be null; in the object form each may be left out.
  EXPECT_EQ(from_text<StoredFixJson>("[null,null,null]").value(), StoredFixJson{});
  EXPECT_EQ(from_text<StoredFixJson>("{}").value(), StoredFixJson{});
  EXPECT_EQ(from_text<SampleJson>("[null,5]").value(), (SampleJson{std::nullopt, 5.0}));
  EXPECT_EQ(from_text<SampleJson>(R"({"value":5})").value(), (SampleJson{std::nullopt, 5.0}));
  EXPECT_EQ(error_of<StoredFixJson>("[null,null]"),
            "invalid length 2, expected struct StoredFixJson with 4 elements");
  // Being optional allows null or a missing key, not another type: a number given as text is not
  // converted.
  EXPECT_EQ(error_of<SampleJson>(R"({"timestamp_ms":"1"})"),
            "invalid type: string \"1\", expected f64");
}

// A stored lap whose times are not finite writes them as null, and the
// written tree reads back with those times absent.
TEST(StoredLapJson, NonFiniteTimesReadBackAsAbsent) {
  // Covers NaN and both infinities, each next to finite values that must survive.
  StoredLapJson lap;
  lap.number = 5;
  lap.fixes = std::vector<StoredFixJson>{{std::nan(""), 51.5, -0.1, std::nullopt},
                                         {HUGE_VAL, 51.6, -0.2, std::nullopt}};
  lap.channels = LapChannelsJson{};
  lap.channels->brake = std::vector<SampleJson>{{std::nan(""), 0.5}, {-HUGE_VAL, 0.7}};
  auto back = stored_lap_from_value(stored_lap_to_value(lap));
  ASSERT_TRUE(back) << back.error().to_string();
  // Entries with a lost time are kept in place and not dropped, so the count stays two and the
  // other members still line up.
  ASSERT_EQ(back->fixes->size(), 2u);
  EXPECT_EQ((*back->fixes)[0], (StoredFixJson{std::nullopt, 51.5, -0.1, std::nullopt}));
  EXPECT_EQ((*back->fixes)[1], (StoredFixJson{std::nullopt, 51.6, -0.2, std::nullopt}));
  EXPECT_EQ(*back->channels->brake,
            (std::vector<SampleJson>{{std::nullopt, 0.5}, {std::nullopt, 0.7}}));
}

TEST(Preparation, LapsInKeyOrderAndTimestampsSkipOtherKeys) {
  // "b" is written first but must come out second. Lap "a" is positional: 2 is the revision, "g"
  // the generation id, and the array its samples, whose `value` key is skipped.
  auto p = from_text<Preparation>(
      R"({"laps":{"b":{"samples":[]},"a":[2,"g",[{"timestamp_ms":5,"value":1}]]},
      "withheld":""})");
  ASSERT_TRUE(p) << p.error().to_string();
  ASSERT_EQ(p->laps.size(), 2u);
  EXPECT_EQ(p->laps[0].key, "a");
  EXPECT_EQ(p->laps[0].value.revision, 2.0);
  EXPECT_EQ(p->laps[0].value.samples, (std::vector<Timestamp>{{5.0}}));
  EXPECT_EQ(p->laps[1].key, "b");
  // An empty text stays distinct from an absent one, which the empty object below gives; only a
  // text that is not empty means withheld.
  EXPECT_EQ(p->withheld, "");
  auto empty = from_text<Preparation>("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->laps.empty());
  EXPECT_FALSE(empty->withheld.has_value());

  auto brake = from_text<StoredBrakeLap>(
      R"({"channels":{"brake":[{"timestamp_ms":1},{"timestamp_ms":2}]}})");
  ASSERT_TRUE(brake);
  EXPECT_EQ(brake->channels->brake->size(), 2u);
}

// The text shows the kind of a number as well as its value: a float prints as 1.0, a whole number
// as 3.
std::string tree_text(const json::Value& v) {
  json::Writer w;
  w.value(v);
  return w.take();
}

TEST(StoredLapJson, ValueTreeKeysInByteOrderOptionalMembersOmitted) {
  StoredLapJson lap;
  lap.number = 3;
  lap.time_ms = 81234.0;
  lap.valid = true;
  lap.start_ms = 5.0;                                  // not part of the tree
  lap.full_rate_fixes = std::vector<std::uint8_t>{1};  // added by its own user
  // The two fixes lack a longitude in different ways, one absent and one NaN, and both must be
  // written as null. The speed of 9.0 must not show up at all.
  lap.fixes = std::vector<StoredFixJson>{{1.0, 51.5, std::nullopt, 9.0},
                                         {2.0, 51.6, std::nan(""), std::nullopt}};
  lap.channels = LapChannelsJson{};
  lap.channels->speed_mps = std::vector<SampleJson>{{2.0, std::nullopt}};
  lap.channels->brake = std::vector<SampleJson>{{1.0, 0.5}};
  lap.g_channel_sources = GChannelSources{"imu", std::nullopt, std::nullopt, std::nullopt};
  // The brake samples come before speed_mps although they were filled in later, and the lap number
  // prints as 3 without a fraction, which it needs to be read back as an integer.
  EXPECT_EQ(tree_text(stored_lap_to_value(lap)),
            R"({"brake_unit":null,"channels":{"brake":[{"timestamp_ms":1.0,"value":0.5}],)"
            R"("speed_mps":[{"timestamp_ms":2.0,"value":null}]},"fixes":[{"latitude":51.5,)"
            R"("longitude":null,"timestamp_ms":1.0},{"latitude":51.6,"longitude":null,)"
            R"("timestamp_ms":2.0}],"g_channel_sources":{"lat_g":"imu"},"number":3,)"
            R"("time_ms":81234.0,"valid":true})");

  // With only the number set, the unit, time and validity are still written as null and the nested
  // parts as empty, while the two timing keys are missing.
  StoredLapJson bare;
  bare.number = 1;
  EXPECT_EQ(tree_text(stored_lap_to_value(bare)),
            R"({"brake_unit":null,"channels":{},"fixes":[],"g_channel_sources":{},"number":1,)"
            R"("time_ms":null,"valid":null})");

  // Present timing facts sort between time_ms and valid; the tree reads back.
  lap.timing_source = LapTimingSource::LoggerRecord;
  lap.timing_resolution_ms = 10.0;
  lap.brake_unit = "bar";
  // An origin can be present without its source text: lon_g itself stays absent and gets no key.
  lap.g_channel_sources->lon_g_origin = ChannelOrigin::GpsDerived;
  const std::string text = tree_text(stored_lap_to_value(lap));
  EXPECT_NE(text.find(R"("g_channel_sources":{"lat_g":"imu","lon_g_origin":"gps_derived"})"),
            std::string::npos);
  // Byte order puts time_ms before the timing keys because "e" sorts before "i", and
  // timing_resolution_ms before timing_source because "r" sorts before "s".
  EXPECT_TRUE(text.ends_with(R"("number":3,"time_ms":81234.0,"timing_resolution_ms":10.0,)"
                             R"("timing_source":"logger_record","valid":true})"))
      << text;
  auto back = stored_lap_from_value(stored_lap_to_value(lap));
  ASSERT_TRUE(back) << back.error().to_string();
  // Starts from the written lap and clears just what the tree cannot carry: the start time, the
  // full-rate bytes and the first fix's speed. The second fix's NaN longitude reads back as
  // absent, and has to be cleared here also because NaN never equals itself.
  StoredLapJson want = lap;
  want.start_ms.reset();
  want.full_rate_fixes.reset();
  (*want.fixes)[0].speed_mps.reset();
  (*want.fixes)[1].longitude.reset();
  EXPECT_EQ(*back, want);
}

}  // namespace
}  // namespace telemetry
