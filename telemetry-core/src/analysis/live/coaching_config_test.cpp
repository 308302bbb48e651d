/*
 * Fixes how coaching JSON is read and written: defaults, object and array forms, error messages
 * and enum texts. Reads go through from_text, whose result must be checked before use, or
 * error_of, which gives the message as text. Messages are compared in full, so rewording one
 * breaks a test.
 */
#include "telemetry/analysis/live/coaching_config_json.h"

#include <gtest/gtest.h>

#include <string>

#include "telemetry/analysis/live/live_enums_json.h"
#include "testing/json_text.h"

namespace telemetry {
namespace {

using testing::error_of;
using testing::from_text;

// A struct can also be read from an array, by position: [1] sets only version, and the rest take
// their defaults. Unknown members of an object are skipped.
TEST(CoachingConfig, DefaultsOfAVersionOnlyConfiguration) {
  CoachingConfig want;
  want.version = 1;
  for (const char* text : {R"({"version":1,"unknown":{"x":[1]}})", "[1]"}) {
    auto r = from_text<CoachingConfig>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().to_string();
    EXPECT_EQ(*r, want) << text;
    EXPECT_EQ(r->mode, CoachingMode::Off);
    EXPECT_EQ(r->speed_unit, SpeedUnit::Kph);
  }
}

// The second corner and the second turn record are arrays, matched by position: null in the
// corner's third slot is its missing name, and the record [2,3,[]] stops before its fourth field,
// report_card, which stays empty.
TEST(CoachingConfig, ReadsEveryMember) {
  auto r =
      from_text<CoachingConfig>(R"({"version":1,"corners":[{"ref":1,"label":"T1","position":0.1,
      "start_position":0.05,"end_position":0.15},[2,"T2",null,0.5,0.4,0.6]],"annotation_line":[[-0.1,51.5]],
      "direction_hint":{"reverse":null},"turn_records":[{"ref":1,"brake_marker":{}},[2,3,[]]],"mode":"focus_turn",
      "focus_turn_ref":3,"speed_unit":"mph","route_latency_ms":250})");
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->corners.size(), 2u);
  EXPECT_FALSE(r->corners[0].name.has_value());
  EXPECT_EQ(r->corners[1].label, "T2");
  EXPECT_EQ(r->annotation_line, (std::vector<std::array<double, 2>>{{-0.1, 51.5}}));
  // An enum may also arrive as a map with one key, here {"reverse":null}, in place of the plain
  // string.
  EXPECT_EQ(r->direction_hint, DirectionHint::Reverse);
  EXPECT_EQ(r->turn_records[0].brake_marker, MarkerConfig{});
  EXPECT_EQ(r->turn_records[1].report_card, std::nullopt);
  // An empty array gives the same default MarkerConfig as the empty object in the first record.
  EXPECT_EQ(r->turn_records[1].brake_marker, MarkerConfig{});
  EXPECT_EQ(r->mode, CoachingMode::FocusTurn);
  EXPECT_EQ(r->focus_turn_ref, 3.0);
  EXPECT_EQ(r->speed_unit, SpeedUnit::Mph);
  EXPECT_EQ(r->route_latency_ms, 250u);
}

// The wording depends on the cause: 1.5 for version is a wrong type, -1 a wrong value. An array
// may stop early only where the remaining fields have defaults, so [] is refused for
// CoachingConfig although [1] is read, and six of seven CandidateInput elements are not enough.
// Enum texts must match exactly, including case and trailing spaces.
TEST(CoachingConfig, Messages) {
  struct Case {
    std::string got;
    const char* want;
  };
  const Case cases[] = {
      {error_of<CoachingConfig>("{}"), "missing field `version`"},
      {error_of<CoachingConfig>("[]"),
       "invalid length 0, expected struct CoachingConfig with 9 elements"},
      {error_of<CoachingConfig>(R"({"version":1.5})"),
       "invalid type: floating point `1.5`, expected u32"},
      {error_of<CoachingConfig>(R"({"version":-1})"), "invalid value: integer `-1`, expected u32"},
      {error_of<CoachingConfig>(R"({"version":1,"mode":null})"),
       "invalid type: null, expected string or map"},
      {error_of<CoachingConfig>(R"({"version":1,"mode":1})"),
       "invalid type: integer `1`, expected string or map"},
      {error_of<CoachingConfig>(R"({"version":1,"speed_unit":"mph "})"),
       "unknown variant `mph `, expected `kph` or `mph`"},
      {error_of<CoachingConfig>(R"({"version":1,"speed_unit":"MPH"})"),
       "unknown variant `MPH`, expected `kph` or `mph`"},
      {error_of<CoachingConfig>(R"({"version":1,"speed_unit":{"kph":null,"mph":null}})"),
       "invalid value: map, expected map with a single key"},
      {error_of<CoachingConfig>(R"({"version":1,"corners":null})"),
       "invalid type: null, expected a sequence"},
      {error_of<CoachingConfig>(R"({"version":1,"focus_turn_ref":"3"})"),
       "invalid type: string \"3\", expected f64"},
      {error_of<CoachingConfig>(R"({"version":1,"annotation_line":[[1,2,3]]})"),
       "invalid length 3, expected fewer elements in array"},
      {error_of<CornerConfig>(R"({"ref":1,"position":0,"start_position":0,"end_position":0})"),
       "missing field `label`"},
      {error_of<CornerConfig>(R"([1,"a",null,0,0])"),
       "invalid length 5, expected struct CornerConfig with 6 elements"},
      {error_of<TurnRecordConfig>("[]"),
       "invalid length 0, expected struct TurnRecordConfig with 4 elements"},
      {error_of<CandidateInput>(
           R"({"track_id":"t","layout_id":"l","track_name":"n","layout_name":"m",
          "direction":"clockwise","coordinates":[],"start_finish_position":0})"),
       "unknown variant `clockwise`, expected one of `CLOCKWISE`, `COUNTERCLOCKWISE`, `BOTH`"},
      {error_of<CandidateInput>(R"(["t","l","n","m","BOTH",[]])"),
       "invalid length 6, expected struct CandidateInput with 7 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  auto escaped = from_text<CoachingConfig>(R"({"version":1,"speed_unit":"\u006bph"})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->speed_unit, SpeedUnit::Kph);
}

TEST(CoachingConfig, CandidateAndWriters) {
  auto c = from_text<CandidateInput>(
      R"({"track_id":"t","layout_id":"l","track_name":"n","layout_name":"m",
      "direction":"COUNTERCLOCKWISE","coordinates":[[1,2]],"start_finish_position":0.5})");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->direction, Direction::Counterclockwise);

  // The field writers add members only, so the object has to be opened and closed around them. An
  // empty mode is written as null, although reading null for mode is an error. The last two
  // helpers take no key and supply "status" and "marker" themselves.
  json::Writer w;
  w.begin_object();
  serialize_field_coaching_mode(w, "mode", std::nullopt);
  serialize_field_direction_hint(w, "direction", DirectionHint::Forward);
  serialize_field_marker_route_status(w, "brake_marker_status", MarkerRouteStatus::OutsideApproach);
  serialize_field_match_status(w, LayoutMatchStatus::NoMatch);
  serialize_marker_field(w, CueMarkerPosition::PastMarker);
  w.end_object();
  EXPECT_EQ(w.str(),
            R"({"mode":null,"direction":"forward","brake_marker_status":"outside_approach",)"
            R"("status":"no_match","marker":"past_marker"})");
  EXPECT_EQ(speed_unit_value(SpeedUnit::Mph), json::Value("mph"));
  EXPECT_EQ(direction_hint_value(DirectionHint::Reverse), json::Value("reverse"));
}

}  // namespace
}  // namespace telemetry
