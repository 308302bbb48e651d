/*
 * Checks how a lap is read from and written to JSON, and how a steering unit provenance passes
 * through a value tree. The two small helpers turn a text into a result or an error string, and
 * the tables feed them one case at a time. Exact error messages are compared, line and column
 * included, so the moment at which a member is decoded is part of the tested behaviour. The last
 * tests read a full lap, write it, read it again, and convert a small struct without any text
 * position.
 */
#include "telemetry/analysis/balance/balance_lap_json.h"
#include "telemetry/json/any_value_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace telemetry {
namespace {

json::Result<BalanceLap> read(std::string_view text) {
  return json::from_json_text<BalanceLap>(text);
}

// A text that parses gives "<ok>", so a case that should have failed shows up as a plain string
// mismatch and the error of a successful result is never touched.
std::string error_of(std::string_view text) {
  auto r = read(text);
  return r ? "<ok>" : r.error().to_string();
}

TEST(BalanceLap, EmptyObjectGivesEmptyMembers) {
  auto r = read("{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, BalanceLap{});
}

// The column tells when a member is decoded. In {"points":null} the error stands at 15, the
// closing brace, while the 256 in fullRateBytes is reported at 23, right where that number ends. A
// repeated points is likewise found only at the close (31), but a repeated fullRateBytes at the
// end of its second key (35).
TEST(BalanceLap, MessagesWithPositions) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"null", "invalid type: null, expected struct BalanceLap at line 1 column 4"},
      {"[]", "invalid type: sequence, expected struct BalanceLap at line 1 column 0"},
      {"5", "invalid type: integer `5`, expected struct BalanceLap at line 1 column 1"},
      // The flattened members are decoded when the object closes.
      {R"({"points":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"points":[],"x":1,"points":[]})", "duplicate field `points` at line 1 column 31"},
      {R"({"lapNumber":"7"})", "invalid type: string \"7\", expected f64 at line 1 column 17"},
      {R"({"fullRateBytes":[1,256]})",
       "invalid value: integer `256`, expected u8 at line 1 column 23"},
      {R"({"fullRateBytes":[],"fullRateBytes":[]})",
       "duplicate field `fullRateBytes` at line 1 column 35"},
      {R"({"acceptedCaptureAssociation":5,"acceptedCaptureAssociation":5})",
       "duplicate field `acceptedCaptureAssociation` at line 1 column 60"},
      {R"({"acceptedCaptureAssociation":{"lapId":"a"})",
       "EOF while parsing an object at line 1 column 43"},
      {R"({"rawChannels":{"speed":{}}})",
       "invalid type: map, expected a sequence at line 1 column 28"},
      {R"({"rawChannels":{"speed":[[1]]}})",
       "invalid length 1, expected struct ChannelSample with 2 elements at line 1 column 31"},
      {R"({"rawChannels":{"speed":[[1,2,3]]}})",
       "invalid length 3, expected 2 elements in sequence at line 1 column 35"},
      {R"({"rawChannels":{"speed":[{"timestampMs":1}]}})",
       "missing field `value` at line 1 column 45"},
      {R"({"channelAliasSources":{"a":null}})",
       "invalid type: null, expected a string at line 1 column 34"},
      {R"({"points":[{"t":1,"channels":[]}]})",
       "invalid type: sequence, expected an object at line 1 column 34"},
      {R"({"points":[[]]})",
       "invalid length 0, expected struct MappingPoint with 5 elements at line 1 column 15"},
      {R"({"points":[[1,null,null,null,null,null]]})",
       "invalid length 6, expected 5 elements in sequence at line 1 column 41"},
      {R"({"points":[{"brake":1}]})", "missing field `t` at line 1 column 24"},
      {R"({"fullRateAttachment":[null,null,null]})",
       "invalid length 3, expected 2 elements in sequence at line 1 column 39"},
      {R"({"fullRateAttachment":5})",
       "invalid type: integer `5`, expected struct FullRateAttachmentInfo at line 1 column 24"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

// A value of the wrong shape reads as no association instead of failing the whole lap. A short
// sequence leaves the remaining members empty, and a repeated key keeps its last value, here "M".
// Leniency covers shape only: the truncated object in the message table still fails.
TEST(BalanceLap, CaptureAssociationIsLenient) {
  struct Case {
    const char* value;
    std::optional<CaptureAssociation> want;
  };
  const Case cases[] = {
      {"5", std::nullopt},
      {R"({"lapId":3})", std::nullopt},
      {R"({"revision":"x"})", std::nullopt},
      {"[1,2,3,4,5]", std::nullopt},
      {R"(["a",1])", CaptureAssociation{"a", 1.0, std::nullopt, std::nullopt}},
      {R"({"lapId":"L","lapId":"M","captureSha256":"ab"})",
       CaptureAssociation{"M", std::nullopt, std::nullopt, "ab"}},
  };
  for (const auto& c : cases) {
    auto r = read(std::string(R"({"acceptedCaptureAssociation":)") + c.value + "}");
    ASSERT_TRUE(r) << c.value << ": " << r.error().to_string();
    EXPECT_EQ(r->accepted_capture_association, c.want) << c.value;
  }
}

// The text mixes both point forms, nulls, unknown keys and repeated keys. A null t becomes NaN,
// whereas a null optional member stays empty. The repeated rpm keeps its first place but takes the
// last value, so channels hold rpm 4000 and gear, two entries in all.
TEST(BalanceLap, ReadsFlattenedMembersAndRoundTrips) {
  const std::string text =
      R"({"lapNumber":7,"isValid":null,"fullRateAttachment":null,"unknown":{"deep":[1]},
    "points":[{"t":null,"brake":3,"channels":{"rpm":null,"gear":2,"rpm":4000}},[5,null,null,51.5]],
    "rawChannels":{"speed":[{"timestampMs":1,"value":null,"extra":true},[2,3]],"brake":[]},
    "channelUnits":{"speed":"km/h","brake":null},"channelDescriptors":[{"key":"a","key":1},"x",2,false,null,[[]]],
    "nativeChannelKeys":["speed"],"timingSource":"gps_crossing","timingResolutionMs":50,
    "fullRateBytes":[0,255],"acceptedCaptureAssociation":{"lapId":"L1","revision":2}})";
  auto r = read(text);
  ASSERT_TRUE(r) << r.error().to_string();
  const MappingLap& lap = r->lap;
  EXPECT_EQ(lap.lap_number, 7.0);
  EXPECT_FALSE(lap.is_valid.has_value());
  EXPECT_FALSE(lap.full_rate_attachment.has_value());
  ASSERT_EQ(lap.points.size(), 2u);
  EXPECT_TRUE(std::isnan(lap.points[0].t));
  EXPECT_EQ(lap.points[0].brake, 3.0);
  ASSERT_TRUE(lap.points[0].channels);
  EXPECT_EQ(lap.points[0].channels->size(), 2u);
  EXPECT_EQ((*lap.points[0].channels)[0].key, "rpm");
  EXPECT_EQ((*lap.points[0].channels)[0].value, 4000.0);
  // The sequence form is positional and may stop early: [5,null,null,51.5] sets t and the fourth
  // member, and the absent fifth leaves lon empty.
  EXPECT_EQ(lap.points[1].t, 5.0);
  EXPECT_EQ(lap.points[1].lat, 51.5);
  EXPECT_FALSE(lap.points[1].lon.has_value());
  ASSERT_TRUE(lap.raw_channels);
  const auto& speed = (*lap.raw_channels)[0].value;
  ASSERT_EQ(speed.size(), 2u);
  EXPECT_TRUE(std::isnan(speed[0].value));
  EXPECT_EQ(speed[1].value, 3.0);
  EXPECT_TRUE((*lap.raw_channels)[1].value.empty());
  EXPECT_FALSE((*lap.channel_units)[1].value.has_value());
  ASSERT_TRUE(lap.channel_descriptors);
  EXPECT_EQ((*lap.channel_descriptors)[0].as_map()[0].value.as_number(), 1.0);
  EXPECT_EQ(r->full_rate_bytes, (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(r->accepted_capture_association->revision, 2.0);

  // Written back (own members first, the lap's last) and read again. NaN is
  // written as null, which reads as NaN again.
  const std::string written = json::to_json_text(*r);
  // The second reading is compared as text because NaN is unequal to itself, so comparing the
  // numbers directly could not succeed for this lap.
  auto again = read(written);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(json::to_json_text(*again), written);
  // The prefix is exactly 30 characters: the brace, the quoted 26-letter key and the colon. It
  // pins the member order.
  EXPECT_EQ(written.substr(0, 30), R"({"acceptedCaptureAssociation":)");
}

// Errors from a value tree carry no line or column, since there is no text to point into. Both the
// object and the sequence form are refused when a member is absent.
TEST(SteeringUnitProvenance, ThroughAValueTree) {
  const SteeringUnitProvenance p{"deg", "logger"};
  const json::Value v = steering_unit_provenance_to_value(p);
  EXPECT_EQ(json::to_json_text(v), R"({"declared_unit":"deg","source":"logger"})");
  EXPECT_EQ(steering_unit_provenance_from_value(v), p);
  auto missing = steering_unit_provenance_from_value(*json::parse(R"({"declared_unit":"deg"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "missing field `source`");
  auto pos = steering_unit_provenance_from_value(*json::parse(R"(["deg"])"));
  ASSERT_FALSE(pos);
  EXPECT_EQ(pos.error().to_string(),
            "invalid length 1, expected struct SteeringUnitProvenance with 2 elements");
}

}  // namespace
}  // namespace telemetry
