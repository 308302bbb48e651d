/*
 * Checks how the telemetry records are written to JSON and read back, along with small helpers for
 * turn ids, corner names, lap distances and request keys. Most tests go through two templates: one
 * reduces a read to its error message, the other writes a record, reads it back and compares. Two
 * builders supply filled records, which are also nested inside larger ones. Messages and JSON
 * texts are mostly compared whole, so a changed wording, member order or member count shows up
 * here. The tests share only constants, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "records/capture_members.h"
#include "telemetry/records/channel_sample_json.h"
#include "telemetry/records/coaching_focus_json.h"
#include "telemetry/records/corner_metrics_entries_json.h"
#include "records/key_tables_json.h"
#include "records/turn_id.h"
#include "telemetry/records/layout_map_kind_json.h"
#include "telemetry/json/json.h"
#include "telemetry/records/capture_json.h"
#include "telemetry/records/coaching_json.h"
#include "telemetry/records/lap_telemetry_json.h"

namespace telemetry {
namespace {

// Gives "<ok>" for a text that reads, so a single comparison can expect either acceptance or one
// exact message. The value read is thrown away, so an "<ok>" row shows that the text is accepted
// and says nothing about what it was read as.
template <class T>
std::string error_of(std::string_view text) {
  auto r = json::from_json_text<T>(text);
  if (r) return "<ok>";
  return r.error().message;  // positions are covered by the engine's tests
}

// The record must equal its own copy, so a NaN member has no place in one passed here: under the
// usual comparison of doubles it differs from itself. A failed ASSERT leaves only this helper, not
// the calling test, which goes on to its next record.
template <class T>
void expect_round_trip(const T& record) {
  const std::string text = json::to_json_text(record);
  auto back = json::from_json_text<T>(text);
  ASSERT_TRUE(back) << back.error().to_string() << "\n" << text;
  EXPECT_EQ(*back, record) << text;
  // Writing the value read back must give the very same text, so the written form is settled after
  // one pass.
  EXPECT_EQ(json::to_json_text(*back), text);
  // The same text through the parsed-value road.
  auto tree = json::parse(text);
  // Reading from text and reading from a parsed tree are separate entry points, so agreement of
  // one with the record does not vouch for the other.
  ASSERT_TRUE(tree);
  auto from_tree = json::from_value<T>(*tree);
  ASSERT_TRUE(from_tree) << from_tree.error().to_string();
  EXPECT_EQ(*from_tree, record);
}

// One number sets the latitude, the time and the last member, so points built from different
// distances cannot be mistaken for each other. geo(95) gives latitude 51.50095, time 950 and last
// member 95. The cast cuts any fraction of the time towards zero.
GeoPoint geo(double d) {
  return GeoPoint{51.5 + d * 1e-5, -0.12, static_cast<std::int64_t>(d * 10), d};
}

// Fills the nested parts too (braking zone, trail braking, geometry, performance, turn-in), so
// that one round trip passes through their codecs as well. The std::nullopt values inside geometry
// and performance cover the empty side of optional members in the same pass.
CornerCoachingOutput full_corner() {
  CornerCoachingOutput c;
  c.corner_number = 3;
  c.direction = CornerDirection::Right;
  c.classification = CornerClassification::Medium;
  c.entry_speed = 88.5;
  c.apex_speed = 61.25;
  c.exit_speed = 75.0;
  c.turn_in_point = geo(100);
  c.apex_point = geo(150);
  c.max_lateral_g = 1.2;
  c.avg_lateral_g = 0.8;
  c.corner_time_sec = 4.5;
  c.time_to_full_throttle = 1.5;
  c.entry_distance = 90;
  c.apex_distance = 150;
  c.exit_distance = 210;
  c.lateral_g_trace = std::vector<GForceTracePoint>{{100, 0.5, -0.2}, {105, 0.7, -0.1}};
  BrakingZoneOutput z;
  z.zone_id = 2;
  z.start_distance = 40;
  z.end_distance = 95;
  z.brake_start_point = geo(40);
  z.brake_end_point = geo(95);
  z.entry_speed = 120;
  z.min_speed = 62;
  z.has_pressure_data = true;
  z.peak_brake_pressure = 85;
  z.peak_deceleration_g = -1.4;
  z.avg_deceleration_g = -0.9;
  z.duration_sec = 2.25;
  z.brake_trace = std::vector<BrakeTracePoint>{{40, 10}, {45, 80}};
  z.steering_trace = std::vector<SteeringTracePoint>{{40, 1.5, 10}};
  z.sample_interval_sec = 0.04;
  // The zone is copied into the corner here, so its members have to be set before this line; a
  // later change to z would not reach the record.
  c.braking = z;
  c.trail_braking = TrailBrakingOutput{true, geo(95), geo(120), 0.75, 22.5, 30.0};
  c.turn_ref = 3;
  c.turn_label = "T3";
  c.turn_name = "Paddock Hill";
  c.corner_priority = 1;
  c.brake_inferred = true;
  c.turn_in_has_steering_data = true;
  c.geometry =
      CornerGeometry{CurveShape::Compound, {{CurveShape::Tightening, 90, 150}}, 140, std::nullopt};
  c.performance = CornerPerformance{4, 12.5, 300, -20, 3.0, std::nullopt, 5.5};
  c.turn_in = TurnInAnalysis{100, 12.5, 80, 45, 140, 90, true, 1234};
  return c;
}

CoachingInsight full_insight() {
  CoachingInsight i;
  i.id = "braking_early_t3";
  i.category = InsightCategory::BrakingPoint;
  i.severity = InsightSeverity::Opportunity;
  i.title = "Brake later";
  // The quotes and the line break have to be escaped when written and restored when read, so this
  // text exercises both directions of string handling.
  i.description = "You brake \"early\".\nTry 5 m later.";
  i.corner_number = 3;
  i.turn_ref = 3.0;
  i.kind = InsightKind::BrakingPoint;
  i.attribution = InsightAttribution::CornerAndExit;
  i.time_delta_sec = 0.125;
  i.location = geo(40);
  i.confidence = 0.5;
  i.metric_value = -3.5;
  i.estimated = true;
  i.support = InsightSupport{3, 5};
  return i;
}

// ---- Round trips of every record family ----------------------------------------

// One text of a turn's id for every analysis that names a turn by it: the
// shortest digits that read back, never an exponent, -0 as 0.
TEST(TurnId, ShortestPlainDigits) {
  const double inf = std::numeric_limits<double>::infinity();
  // Several rows sit where a shortcut would show. 4294967296.5 is 2^32 and a half, so it fits no
  // 32-bit integer and has a fraction to keep. 1e21 lies beyond the 64-bit integers, which end
  // near 1.8e19. 1e-7 and 1e21 are sizes at which number formatting often turns to an exponent. In
  // "turn--2" the first dash belongs to the prefix and the second is the sign.
  const struct {
    double turn_ref;
    const char* text;
  } rows[] = {
      {6, "turn-6"},
      {6.5, "turn-6.5"},
      {0.1, "turn-0.1"},
      {-2, "turn--2"},
      {-0.0, "turn-0"},
      {1e-7, "turn-0.0000001"},
      {1e21, "turn-1000000000000000000000"},
      {4294967296.5, "turn-4294967296.5"},
      {inf, "turn-inf"},
  };
  for (const auto& row : rows) EXPECT_EQ(turn_id(row.turn_ref), row.text) << row.text;
}

TEST(RecordRoundTrip, LapTelemetry) {
  LapTelemetryData lap;
  lap.lap_number = 7;
  lap.lap_time_ms = 92345;
  lap.t = {0, 100, 200};
  lap.d = {0.0, 5.5, 11.0};
  lap.speed = {-1.0, 80.25, 81.0};
  lap.throttle = {0, 50, 100};
  lap.lat = {51.1, 51.2, 51.3};
  lap.lon = {-1.1, -1.2, -1.3};
  // An entry without a value holds its place in the list, so the list keeps the length of the time
  // axis.
  lap.yaw_rate = {0.1, std::nullopt, 0.3};
  lap.track_length = 3712.5;
  TrackTurnWindow w;
  w.turn_ref = 1;
  w.label = "T1";
  // The start is greater than the end, as for a window that runs across the start of the lap. The
  // codec must keep the two figures as they are, neither swapping nor refusing them.
  w.start_frac = 0.95;
  w.end_frac = 0.05;
  w.geometry = {{51.0, -1.0, 0.96, std::nullopt}, {51.1, -1.1, 0.97, 0.5}};
  w.geometry_kind = LineKind::RacingLine;
  w.priority_override = 2;
  lap.turn_windows = {w};
  // A list that is present but empty is not the same as no list. It has to come back as an empty
  // vector, while the members of channel_source_t left unset here have to come back unset.
  lap.channel_source_t.speed = std::vector<std::int64_t>{};
  lap.channel_source_t.brake = std::vector<std::int64_t>{0, 40};
  lap.channel_source_samples.lat_g = NativeSeries{{0, 50}, {0.1, 0.2}};
  lap.speed_resolution_mph = std::vector<std::optional<double>>{0.1, std::nullopt, 0.1};
  lap.speed_from_gps = std::vector<bool>{true, false, true};
  lap.g_channel_provenance.lat_g = GChannelOrigin::GpsDerived;
  lap.channel_roles.brake = false;
  lap.timing_source = LapTimingSource::LoggerRecord;
  lap.timing_resolution_ms = 10.0;
  expect_round_trip(lap);
}

TEST(RecordRoundTrip, CoachingOutputs) {
  expect_round_trip(full_corner());
  expect_round_trip(full_insight());
  LapComparisonOutput cmp;
  // 65535 is the largest number 16 unsigned bits hold, so a signed 16-bit step on the way would
  // change it.
  cmp.reference_lap = 65535;
  cmp.comparison_lap = 4;
  cmp.total_time_delta_ms = -1250;
  // These aggregates are filled by position. A member inserted in the middle of a struct moves
  // each later value one place along, which can still compile where the types convert, so the
  // lists here need checking whenever a struct changes.
  cmp.corner_deltas = {CornerComparisonDelta{3, "T3", 3.0, 1, 2, 3, std::nullopt, 20, 4, 0.5,
                                             std::nullopt, 0.1, -0.2, 5, 1}};
  BrakingComparisonDelta bd{2, -5, 0, 1, 2, 0.1, -0.2, std::nullopt, std::nullopt};
  bd.move_classification = BrakingMoveClassification{
      BrakingMove::BrakeLater, std::nullopt, BrakingMoveQuality::ThinEvidence,
      BrakingMoveEvidence{-5, 0, 5, 0.1, -0.2, std::nullopt, 0.3}};
  cmp.braking_deltas = {bd};
  // The same builders serve inside larger records, so the nested insight here and the nested
  // corner further down are read as members and not only as whole documents.
  cmp.insights = {full_insight()};
  expect_round_trip(cmp);
  OptimalLapReference opt{88000,
                          {OptimalCornerReference{3, 2, 4.25, full_corner(), 85.0, std::nullopt}},
                          {OptimalStraightReference{1, 4, 6.5, 210, 600, 131.5}},
                          12,
                          3712.5,
                          {OptimalPathPoint{47.5, 8.25, 12.5}}};
  expect_round_trip(opt);
  expect_round_trip(RoleAssignment{"brake pressure", "", "bar"});
}

TEST(RecordRoundTrip, RequestsAndChannels) {
  CornerMetricsEntriesRequest req{
      {EntryLapSource{1, CaptureReplayPopulationV1::StoredProjection, true}},
      {EntryTurn{2.5, "T2", std::nullopt, {EntryLapMetrics{1, 1234.5, std::nullopt, 60.0, 88.0}}}}};
  expect_round_trip(req);
  CoachingFocusRequest focus;
  focus.a.metrics.time_ms = 4200;
  focus.a.technique.corner_shape = CornerShape::U;
  focus.a.technique.turn_in_input = TurnInInput::LateralG;
  TraversalLine line;
  // emplace() creates the apex before its progress is set; the next line reaches through the
  // optional and relies on that.
  line.apex.emplace().progress = 0.5;
  line.apex->usage = EdgeUsage::RoomLeft;
  line.apex_timing = ApexTiming{0.45, -2.5, ApexClass::Mid};
  line.drift_correction_m = std::array<double, 2>{1.5, -0.25};
  focus.b.line = line;
  focus.segment =
      LineThresholds{CornerLineGeometry{LineCornerDirection::Kink, 12, std::nullopt, true}, 1.0,
                     std::nullopt, 2.0};
  focus.corner_priority = 0;
  expect_round_trip(focus);
  expect_round_trip(Channel{3, "RPM", "Engine RPM", 10, std::nullopt, 4096, 0, 3, 0});
  expect_round_trip(
      ChannelDescriptor{"aim:7:3", 3, 7, "RPM", "Engine", "rpm", 10000, 2, std::nullopt, "linear"});
}

// Covers the three rules of this map: a repeated key, null as a sample's value, and null as a
// whole list.
TEST(ChannelRecords, SampleListMapKeepsFirstPlaceAndRefusesNull) {
  // The key "b" comes twice. The later list replaces the earlier one but keeps its place, so entry
  // 0 is "b" with an empty list and the size is 2, not 3. The sample under "a" is written by
  // position, [3,null], and its null value is read as NaN.
  json::TextSource ok(R"({"b":[{"timestampMs":1,"value":2}],"a":[[3,null]],"b":[]})");
  auto m = deserialize_sample_list_map(ok);
  ASSERT_TRUE(m) << m.error().to_string();
  ASSERT_EQ(m->size(), 2u);
  EXPECT_EQ((*m)[0].key, "b");
  EXPECT_TRUE((*m)[0].value.empty());
  EXPECT_EQ((*m)[1].value.size(), 1u);
  EXPECT_TRUE(std::isnan((*m)[1].value[0].value));
  // The columns show where reading had got to. In the first text null fills columns 6 to 9, and
  // the message names its last character. The "[]" is refused before anything is consumed, hence
  // column 0. In the third the missing timestamp is noticed only when the sample's closing brace
  // arrives, at column 17.
  const std::pair<const char*, const char*> failures[] = {
      {R"({"a":null})", "invalid type: null, expected a sequence at line 1 column 9"},
      {"[]", "invalid type: sequence, expected an object at line 1 column 0"},
      {R"({"a":[{"value":1}]})", "missing field `timestampMs` at line 1 column 17"},
  };
  for (const auto& [text, want] : failures) {
    json::TextSource src(text);
    auto r = deserialize_sample_list_map(src);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().to_string(), want);
  }
}

// ---- Channel records ------------------------------------------------------------------

TEST(ChannelRecords, PresenceClassesAndPositionalLengths) {
  // unit is given as null and the measurement code is not given; both are read as absent.
  const char* descriptor_without_code =
      "{\"key\":\"k\",\"index\":1,\"sourceId\":0,\"shortName\":\"a\",\"longName\":\"b\",\"unit\":"
      "null,"
      "\"samplePeriodUs\":100,\"decoderType\":3,\"interpolation\":\"step\"}";
  auto d = json::from_json_text<ChannelDescriptor>(descriptor_without_code);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->unit);
  EXPECT_FALSE(d->measurement_code);
  // unit is left out here too, yet the message goes on to interpolation: leaving out an optional
  // member of the object is no error.
  EXPECT_EQ(error_of<ChannelDescriptor>(
                "{\"key\":\"k\",\"index\":1,\"sourceId\":0,\"shortName\":\"a\",\"longName\":"
                "\"b\",\"samplePeriodUs\":100,\"decoderType\":3}"),
            "missing field `interpolation`");
  // The figure in a length message is the zero-based position of the first missing element that
  // has no default, not the number of elements given. Eight elements fill positions 0 to 7;
  // position 8, the measurement code, has a default; position 9, interpolation, has none, so the
  // message says 9. The nine-element array below stops at the same position, and the three-element
  // one at 3.
  EXPECT_EQ(error_of<ChannelDescriptor>("[\"k\",1,0,\"a\",\"b\",null,100,3]"),
            "invalid length 9, expected struct ChannelDescriptor with 10 elements");
  EXPECT_EQ(error_of<ChannelDescriptor>("[\"k\",1,0,\"a\",\"b\",null,100,3,null]"),
            "invalid length 9, expected struct ChannelDescriptor with 10 elements");
  EXPECT_EQ(error_of<ChannelDescriptor>("[\"k\",1,0]"),
            "invalid length 3, expected struct ChannelDescriptor with 10 elements");
  EXPECT_EQ(error_of<Channel>("[1,\"a\",\"b\",10,null,null,0,1]"),
            "invalid length 8, expected struct Channel with 9 elements");
  // The range is checked as the number is read, so 70000, above the u16 limit of 65535, is
  // reported before the other members are found missing.
  EXPECT_EQ(error_of<Channel>("{\"index\":70000}"), "invalid value: integer `70000`, expected u16");
  // Channel's keys are written with underscores. The key sampleRate is not one of them and is
  // skipped, so the complaint is about the missing sample_rate and not about an unknown key.
  EXPECT_EQ(
      error_of<Channel>("{\"index\":1,\"short_name\":\"a\",\"long_name\":\"b\",\"sampleRate\":10,"
                        "\"record_type\":0,\"column_index\":1,\"some_id\":0}"),
      "missing field `sample_rate`");
}

// ---- Corner-metrics entries: every record rejects unlisted keys ------------------------

TEST(CornerMetricsEntries, RejectedKeysAndPositionalForms) {
  // The members may come in either order. A key that is not listed is an error for these records,
  // unlike for Channel above, so a misspelt key is reported under its own name instead of as a
  // missing member.
  EXPECT_EQ(error_of<CornerMetricsEntriesRequest>("{\"turns\":[],\"laps\":[]}"), "<ok>");
  EXPECT_EQ(error_of<CornerMetricsEntriesRequest>("{\"laps\":[],\"turns\":[],\"x\":1}"),
            "unknown field `x`, expected `laps` or `turns`");
  EXPECT_EQ(error_of<EntryLapSource>("{\"lap_number\":1}"),
            "unknown field `lap_number`, expected one of `lapNumber`, `population`, `thinned`");
  EXPECT_EQ(error_of<EntryLapSource>(
                "{\"lapNumber\":1,\"population\":\"FULL_PRODUCER_WINDOW\",\"thinned\":true}"),
            "unknown variant `FULL_PRODUCER_WINDOW`, expected one of `full_producer_window`, "
            "`native_retained_subset`, `stored_projection`");
  // Null for the segment time and leaving out the other metrics come to the same record: one that
  // holds only the lap number. For the same reason the bare array [4] reads.
  auto m = json::from_json_text<EntryLapMetrics>("{\"lapNumber\":4,\"segmentTimeMs\":null}");
  ASSERT_TRUE(m);
  EntryLapMetrics want;
  want.lap_number = 4;
  EXPECT_EQ(*m, want);
  EXPECT_EQ(error_of<EntryLapMetrics>("[4]"), "<ok>");
  // Position 2 has a default and position 3, the lap metrics, has none, so two elements are
  // reported as length 3. With one element the label at position 1 is missing, and the figure is
  // 1.
  EXPECT_EQ(error_of<EntryTurn>("[1,\"T1\"]"),
            "invalid length 3, expected struct EntryTurn with 4 elements");
  EXPECT_EQ(error_of<EntryTurn>("[1]"),
            "invalid length 1, expected struct EntryTurn with 4 elements");
  EXPECT_EQ(error_of<EntryTurn>("{\"turnRef\":1,\"lapMetrics\":[]}"), "missing field `turnLabel`");
  // A number inside quotes is not converted; it is refused as a string.
  EXPECT_EQ(error_of<EntryTurn>("{\"turnRef\":\"3\",\"turnLabel\":\"T\",\"lapMetrics\":[]}"),
            "invalid type: string \"3\", expected f64");
}

// ---- Coaching focus request ------------------------------------------------------------------

TEST(CoachingFocus, SidesDefaultsAndFocusKind) {
  // An empty object and an empty array both make a side with its defaults, so this request equals
  // a default-built one. The side itself may not be left out, as the next case shows for b.
  auto r = json::from_json_text<CoachingFocusRequest>("{\"a\":{},\"b\":[]}");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, CoachingFocusRequest{});
  EXPECT_EQ(error_of<CoachingFocusRequest>("{\"a\":{}}"), "missing field `b`");
  EXPECT_EQ(error_of<CoachingFocusRequest>("[{}]"),
            "invalid length 1, expected struct CoachingFocusRequest with 4 elements");
  EXPECT_EQ(error_of<CoachingFocusRequest>("{\"a\":{},\"b\":{},\"corner_priority\":256}"),
            "invalid value: integer `256`, expected u8");
  // A technique may be left out but not be null, whereas a null line is accepted: the case after
  // next gets past the line and fails only at the quoted time_ms.
  EXPECT_EQ(error_of<CoachingFocusRequest>("{\"a\":{\"technique\":null},\"b\":{}}"),
            "invalid type: null, expected struct SegmentTechnique");
  EXPECT_EQ(error_of<CoachingFocusRequest>(
                "{\"a\":{\"line\":null,\"metrics\":{\"time_ms\":\"1200\"}},\"b\":{}}"),
            "invalid type: string \"1200\", expected f64");
  EXPECT_EQ(error_of<SegmentTechnique>("{\"corner_shape\":\"V\"}"),
            "unknown variant `V`, expected `v` or `u`");
  // Elements beyond the last member give "trailing characters", not a length message. Fourteen
  // nulls are more than this record has members; the ones that do fit are accepted as null.
  EXPECT_EQ(error_of<SegmentTechnique>(
                "[null,null,null,null,null,null,null,null,null,null,null,null,null,null]"),
            "trailing characters");
  // An enumeration value may also be written as an object whose one key is the variant's text and
  // whose value is null. Anything other than null there is refused, as the 1 in the next case is.
  EXPECT_EQ(*json::from_json_text<CoachingFocusKind>("{\"later_apex\":null}"),
            CoachingFocusKind::LaterApex);
  EXPECT_EQ(error_of<CoachingFocusKind>("{\"later_apex\":1}"),
            "invalid type: integer `1`, expected unit");
  // Variant texts are matched with their exact case, and the message lists the accepted ones in
  // order.
  EXPECT_EQ(
      error_of<CoachingFocusKind>("\"Later_Apex\""),
      "unknown variant `Later_Apex`, expected one of `throttle_sooner`, `progressive_release`, "
      "`carry_minimum_speed`, `use_exit_road`, `later_apex`, `wider_entry`, `repeat_reference`");
  EXPECT_EQ(error_of<CornerLineGeometry>("{\"direction\":\"Left\",\"turn_angle_deg\":12}"),
            "unknown variant `Left`, expected one of `left`, `right`, `kink`");
  EXPECT_EQ(error_of<LinePoint>("{}"), "missing field `progress`");
  EXPECT_EQ(error_of<ApexTiming>("[0.5,null]"),
            "invalid length 2, expected struct ApexTiming with 3 elements");
}

// ---- Coaching insights and corner outputs ------------------------------------------------------

TEST(CoachingRecords, InsightPresenceAndEnumerations) {
  // Holds the members without the outer braces, so that each case can append its own before
  // closing the object. It names exactly the members an insight cannot do without in object form.
  const std::string required =
      "\"id\":\"x\",\"category\":\"Balance\",\"severity\":\"Neutral\",\"title\":\"t\","
      "\"description\":\"d\","
      "\"confidence\":0.5";
  auto i = json::from_json_text<CoachingInsight>("{" + required + "}");
  ASSERT_TRUE(i);
  EXPECT_FALSE(i->estimated);
  EXPECT_FALSE(i->corner_number);
  // A second value for the same member is an error in a record, whereas the sample list map lets
  // the later list replace the earlier one.
  EXPECT_EQ(error_of<CoachingInsight>("{" + required + ",\"severity\":\"Neutral\"}"),
            "duplicate field `severity`");
  // Reading stops at the first bad value, so the severity is reported although title and
  // description are missing as well.
  EXPECT_EQ(error_of<CoachingInsight>(
                "{\"id\":\"x\",\"category\":\"Balance\",\"severity\":\"positive\"}"),
            "unknown variant `positive`, expected one of `Positive`, `Neutral`, `Opportunity`, "
            "`Warning`");
  // Category and severity use capitalised texts while kind uses lower case with underscores, so a
  // C++ enumerator's name is not a reliable guide to its text.
  EXPECT_EQ(error_of<CoachingInsight>("{" + required + ",\"kind\":\"BrakingPoint\"}"),
            "unknown variant `BrakingPoint`, expected one of `braking_point`, `minimum_speed`, "
            "`slowest_point`, "
            "`full_throttle_delay`, `brake_overlap`, `turn_in_point`");
  EXPECT_EQ(error_of<CoachingInsight>("{\"id\":\"x\",\"confidence\":null}"),
            "invalid type: null, expected f64");
  // The default of false stands in for a missing member only. Null is a value of the wrong type
  // and is refused, although the optional time_delta_sec accepts it below.
  EXPECT_EQ(error_of<CoachingInsight>("{" + required + ",\"estimated\":null}"),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(error_of<CoachingInsight>("{" + required + ",\"support\":[2,-1]}"),
            "invalid value: integer `-1`, expected u32");
  auto s = json::from_json_text<CoachingInsight>("{" + required +
                                                 ",\"support\":[2,3],\"time_delta_sec\":null}");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->support, (InsightSupport{2, 3}));
  // Positions 6..9 are defaulted: arrays of 6 to 9 elements stop at 10, 16 reads.
  const std::string six = "[\"x\",\"Balance\",\"Neutral\",\"t\",\"d\",null";
  // Positions 10 and 11 may hold null but have to be there in an array, while the object form may
  // leave them out. That is why six elements pass over 6 to 9 and stop at 10. Fifteen elements
  // stop at 15; sixteen are enough, since 16 to 20 have defaults.
  EXPECT_EQ(error_of<CoachingInsight>(six + "]"),
            "invalid length 10, expected struct CoachingInsight with 21 elements");
  EXPECT_EQ(error_of<CoachingInsight>(six + ",null,null,null,null,null,null,0.5,null,null]"),
            "invalid length 15, expected struct CoachingInsight with 21 elements");
  EXPECT_EQ(error_of<CoachingInsight>(six + ",null,null,null,null,null,null,0.5,null,null,null]"),
            "<ok>");
}

// The reported length steps over defaulted positions. Twelve elements leave position 12 open,
// which has a default, so the figure is 13; adding one null changes nothing. Fourteen elements
// pass over position 14 and stop at 15. Twenty-one elements read, so the remaining thirteen of the
// 34 are defaulted. A new member placed among the first 21 would shift these figures.
TEST(CoachingRecords, CornerOutputsPositionalLengthsAndRanges) {
  const std::string twelve = "[1,\"Right\",\"Fast\",80,60,70,null,null,null,1.1,0.7,3.5";
  EXPECT_EQ(error_of<CornerCoachingOutput>(twelve + "]"),
            "invalid length 13, expected struct CornerCoachingOutput with 34 elements");
  EXPECT_EQ(error_of<CornerCoachingOutput>(twelve + ",null]"),
            "invalid length 13, expected struct CornerCoachingOutput with 34 elements");
  EXPECT_EQ(error_of<CornerCoachingOutput>(twelve + ",null,null]"),
            "invalid length 15, expected struct CornerCoachingOutput with 34 elements");
  EXPECT_EQ(error_of<CornerCoachingOutput>(twelve + ",null,null,null,10,20,30,null,null,null]"),
            "<ok>");
  EXPECT_EQ(error_of<CornerCoachingOutput>("{\"direction\":\"right\"}"),
            "unknown variant `right`, expected `Left` or `Right`");
  // Null for an enumeration that is read from text gives this short message, without the type or
  // the variants.
  EXPECT_EQ(error_of<CornerCoachingOutput>("{\"classification\":null}"), "expected value");
  // 4294967296 is 2^32, one more than the largest u32.
  EXPECT_EQ(error_of<CornerCoachingOutput>("{\"corner_number\":4294967296}"),
            "invalid value: integer `4294967296`, expected u32");
  // Sixteen of the zone's 17 elements. Only the last has a default, so this reads, while the array
  // of fifteen below stops at position 15 even though null would do there.
  const std::string zone16 =
      "[1,10,20,[0,0,0,10],[0,0,0,20],null,80,60,null,false,null,-1,-0.5,1.5,null,null";
  EXPECT_EQ(error_of<BrakingZoneOutput>(zone16 + "]"), "<ok>");
  EXPECT_EQ(error_of<BrakingZoneOutput>(
                "[1,10,20,[0,0,0,10],[0,0,0,20],null,80,60,null,false,null,-1,-0.5,1.5,null]"),
            "invalid length 15, expected struct BrakingZoneOutput with 17 elements");
  // The first four of the seven members are enough. The third is an unsigned count and the fourth
  // is signed: -5 passes in the fourth place, while -7 is refused in the third.
  EXPECT_EQ(error_of<CornerPerformance>("[1,2,7,-5]"), "<ok>");
  EXPECT_EQ(error_of<CornerPerformance>("[1,2,-7,5]"),
            "invalid value: integer `-7`, expected usize");
  EXPECT_EQ(error_of<TrailBrakingOutput>("[true,null,null,1,50]"),
            "invalid length 5, expected struct TrailBrakingOutput with 6 elements");
}

TEST(CoachingRecords, GeometryPointsAndComparisons) {
  EXPECT_EQ(error_of<TrackGeometryPoint>("[1,2,0.5]"), "<ok>");
  EXPECT_EQ(error_of<TrackGeometryPoint>("[1,2]"),
            "invalid length 2, expected struct TrackGeometryPoint with 4 elements");
  EXPECT_EQ(error_of<GeoPoint>("{\"lon\":1,\"timestamp_ms\":2}"), "missing field `lat`");
  EXPECT_EQ(error_of<GeoPoint>("[1,2,1500.5,3]"),
            "invalid type: floating point `1500.5`, expected i64");
  EXPECT_EQ(error_of<TurnInAnalysis>("[1,2,3,4,5,6,true,-1]"),
            "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(error_of<TurnInAnalysis>("[1,2,3,4,5,6,1,2]"),
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(error_of<CurvePhase>("[\"Tightening\",1,2]"),
            "unknown variant `Tightening`, expected one of `tightening`, `opening`, `constant`, "
            "`compound`");
  // The two forms treat a surplus differently: an unlisted key in the object is skipped, but a
  // third element in the array is refused.
  EXPECT_EQ(error_of<BrakeTracePoint>("{\"distance\":1,\"pressure\":2,\"bar\":3}"), "<ok>");
  EXPECT_EQ(error_of<BrakeTracePoint>("[1,2,3]"), "trailing characters");
  EXPECT_EQ(error_of<CornerGeometry>("[\"opening\",[],1]"),
            "invalid length 3, expected struct CornerGeometry with 4 elements");
  // Position 2 has a default, so two elements are reported as 3. For the corner delta below,
  // positions 1 and 2 both have defaults, so a single element also gives 3.
  EXPECT_EQ(error_of<BrakingComparisonDelta>("[1,2]"),
            "invalid length 3, expected struct BrakingComparisonDelta with 9 elements");
  EXPECT_EQ(error_of<CornerComparisonDelta>("[1]"),
            "invalid length 3, expected struct CornerComparisonDelta with 15 elements");
  EXPECT_EQ(error_of<LapComparisonOutput>(
                "{\"reference_lap\":1,\"comparison_lap\":2,\"total_time_delta_ms\":5,"
                "\"corner_deltas\":[],\"braking_deltas\":[]}"),
            "missing field `insights`");
  EXPECT_EQ(error_of<LapComparisonOutput>("{\"total_time_delta_ms\":1250.5}"),
            "invalid type: floating point `1250.5`, expected i64");
  EXPECT_EQ(error_of<OptimalCornerReference>("[1,2,3.5]"),
            "invalid length 3, expected struct OptimalCornerReference with 6 elements");
  // 9e4 is a whole number, yet its exponent makes it a floating point value, which an integer
  // member refuses. The message prints it as 90000.0.
  EXPECT_EQ(error_of<OptimalLapReference>("{\"optimal_time_ms\":9e4}"),
            "invalid type: floating point `90000.0`, expected i64");
  EXPECT_EQ(error_of<OptimalLapReference>("{\"laps_analyzed\":-1}"),
            "invalid value: integer `-1`, expected usize");
  // The difference is brought into the half-open range from minus half a lap up to, but not
  // including, half a lap. With a 4000 lap, 10 - 3990 = -3980, and adding one lap gives 20. The
  // lower end -2000 stays, while 2000 becomes -2000, so two points half a lap apart have one
  // answer. A lap length of 0 leaves the difference unchanged.
  EXPECT_DOUBLE_EQ(wrap_lap_distance_delta(10 - 3990, 4000), 20);
  EXPECT_DOUBLE_EQ(wrap_lap_distance_delta(-2000, 4000), -2000);
  EXPECT_DOUBLE_EQ(wrap_lap_distance_delta(2000, 4000), -2000);
  EXPECT_DOUBLE_EQ(wrap_lap_distance_delta(-3980, 0), -3980);
  CornerCoachingOutput c;
  c.corner_number = 4;
  // The name is built from the best that is known: the number alone gives "Turn 4", a label takes
  // its place, and a turn name is added to the label in brackets.
  EXPECT_EQ(corner_display_name(c), "Turn 4");
  c.turn_label = "T4";
  EXPECT_EQ(corner_display_name(c), "T4");
  c.turn_name = "Druids";
  EXPECT_EQ(corner_display_name(c), "T4 (Druids)");
}

// ---- Lap telemetry and provenance ------------------------------------------------------------

constexpr const char* kRequiredLap =
    "\"lap_number\":1,\"lap_time_ms\":90000,\"t\":[0,100,200],\"d\":[0,1,2],\"speed\":[1,2,3],"
    "\"brake\":[],"
    "\"throttle\":[],\"lat_g\":[],\"lon_g\":[],\"lat\":[0,0,0],\"lon\":[0,0,0],\"steering\":[],"
    "\"track_length\":0";

// The required members alone make a lap; what is left out becomes an empty list, an unset optional
// or a default record.
TEST(LapTelemetry, ObjectFormDefaultsAndLenientMembers) {
  auto lap = json::from_json_text<LapTelemetryData>(std::string("{") + kRequiredLap +
                                                    ",\"channel_availability\":{}}");
  ASSERT_TRUE(lap) << lap.error().to_string();
  EXPECT_TRUE(lap->yaw_rate.empty());
  EXPECT_EQ(lap->channel_source_t, ChannelSourceTimes{});
  EXPECT_FALSE(lap->timing_source);
  // track_length is 0 in this text while the distances run 0, 1, 2, so the length of 2.0 comes
  // from the distances.
  EXPECT_DOUBLE_EQ(lap->lap_length(), 2.0);
  auto with = [](std::string extra) {
    return json::from_json_text<LapTelemetryData>(std::string("{") + kRequiredLap + "," + extra +
                                                  "}");
  };
  EXPECT_EQ(with("\"timing_source\":\"logger_record\"")->timing_source,
            LapTimingSource::LoggerRecord);
  // A timing source that is not a known text counts as absent and does not fail the lap, whatever
  // its JSON type. The reader still has to consume the whole value, nested arrays and objects
  // included, to find the next member.
  for (const char* absent : {"\"LOGGER_RECORD\"", "2", "{\"a\":[1]}", "null", "[[[]]]"}) {
    auto r = with(std::string("\"timing_source\":") + absent);
    ASSERT_TRUE(r) << absent;
    EXPECT_FALSE(r->timing_source) << absent;
  }
  // The leniency covers the value, not the syntax: an array that is cut short still fails the
  // read.
  EXPECT_FALSE(with("\"timing_source\":[1,"));
  EXPECT_EQ(with("\"timing_resolution_ms\":10")->timing_resolution_ms, 10.0);
  // In this record a resolution that is zero, negative or null is read as none, but a string is an
  // error. The Lap record further down is stricter and refuses zero and negative figures.
  for (const char* absent : {"0", "-5", "-0.0", "null"}) {
    EXPECT_FALSE(with(std::string("\"timing_resolution_ms\":") + absent)->timing_resolution_ms)
        << absent;
  }
  EXPECT_EQ(with("\"timing_resolution_ms\":\"10\"").error().message,
            "invalid type: string \"10\", expected f64");
  EXPECT_EQ(with("\"channel_source_t\":null").error().message,
            "invalid type: null, expected struct ChannelSourceTimes");
  EXPECT_EQ(with("\"yaw_rate\":[0.1,null,0.3]")->yaw_rate,
            (std::vector<std::optional<double>>{0.1, {}, 0.3}));
  // The text to replace has to occur in kRequiredLap character for character. If it does not, find
  // returns npos and std::string::replace throws std::out_of_range, so a change to the constant
  // has to be carried into these calls.
  auto replaced = [](std::string_view from, std::string_view to) {
    std::string text = std::string("{") + kRequiredLap + "}";
    text.replace(text.find(from), from.size(), to);
    return error_of<LapTelemetryData>(text);
  };
  // Steering takes numbers only, while the yaw rate accepts null for a single sample, as shown
  // above.
  EXPECT_EQ(replaced("\"steering\":[]", "\"steering\":[0.1,null]"),
            "invalid type: null, expected f64");
  EXPECT_EQ(replaced("\"t\":[0,100,200]", "\"t\":[100.5]"),
            "invalid type: floating point `100.5`, expected i64");
  EXPECT_EQ(replaced("\"t\":[0,100,200]", "\"t\":[1e2]"),
            "invalid type: floating point `100.0`, expected i64");
  EXPECT_EQ(replaced("\"lap_number\":1", "\"lap_number\":65536"),
            "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(with("\"speed_from_gps\":null")->speed_from_gps, std::nullopt);
  // Missing members are reported in declaration order, not in the order of the text: with speed
  // given, the first one missing is t.
  EXPECT_EQ(error_of<LapTelemetryData>("{\"lap_number\":1}"), "missing field `lap_time_ms`");
  EXPECT_EQ(error_of<LapTelemetryData>("{\"lap_number\":1,\"lap_time_ms\":2,\"speed\":[]}"),
            "missing field `t`");
}

TEST(LapTelemetry, PositionalForm) {
  // Joins the first n of 24 texts, so n must not exceed 24. The record has 23 members; the last
  // text, "9", is the one too many for the final case.
  auto array_of = [](int n) {
    const char* elems[] = {
        "1",  "2",  "[0]", "[0]", "[1]", "[]", "[]",   "[]",   "[]", "[0]", "[0]",
        "[]", "[]", "5.5", "[]",  "{}",  "{}", "null", "null", "[]", "[]",  "\"gps_crossing\"",
        "4",  "9"};
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(elems[i]);
    return s + "]";
  };
  // Position 12, the yaw rate, has a default and position 13, the track length, has none, so
  // twelve elements are reported as 13. Ten elements stop at position 10, the longitudes. Fourteen
  // reach the track length and read, because the rest have defaults.
  EXPECT_EQ(error_of<LapTelemetryData>(array_of(12)),
            "invalid length 13, expected struct LapTelemetryData with 23 elements");
  EXPECT_EQ(error_of<LapTelemetryData>(array_of(10)),
            "invalid length 10, expected struct LapTelemetryData with 23 elements");
  EXPECT_EQ(error_of<LapTelemetryData>(array_of(14)), "<ok>");
  auto full = json::from_json_text<LapTelemetryData>(array_of(23));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->timing_resolution_ms, 4.0);
  EXPECT_EQ(error_of<LapTelemetryData>(array_of(24)), "trailing characters");
}

TEST(LapTelemetry, ProvenanceRecords) {
  // All members have defaults, so a short array reads, and its elements go to speed, brake and
  // throttle in that order. The eight nulls below are one or more too many and end in "trailing
  // characters".
  auto times = json::from_json_text<ChannelSourceTimes>("[[1],[2],null]");
  ASSERT_TRUE(times);
  EXPECT_EQ(times->brake, (std::vector<std::int64_t>{2}));
  EXPECT_FALSE(times->throttle);
  EXPECT_EQ(error_of<ChannelSourceTimes>("[null,null,null,null,null,null,null,null]"),
            "trailing characters");
  EXPECT_EQ(error_of<NativeSeries>("{\"t\":[]}"), "missing field `v`");
  EXPECT_EQ(error_of<NativeSeries>("{}"), "missing field `t`");
  EXPECT_EQ(error_of<NativeSeries>("[[]]"),
            "invalid length 1, expected struct NativeSeries with 2 elements");
  EXPECT_EQ(error_of<GChannelProvenance>("{\"lat_g\":\"IMU\"}"),
            "unknown variant `IMU`, expected `imu` or `gps_derived`");
  auto g = json::from_json_text<GChannelProvenance>("{\"lat_g\":\"imu\",\"lon_g\":null}");
  EXPECT_EQ(*g, (GChannelProvenance{GChannelOrigin::Imu, std::nullopt}));
  EXPECT_EQ(error_of<ChannelRoleAvailability>("{\"brake\":1}"),
            "invalid type: integer `1`, expected a boolean");
}

TEST(LapTelemetry, TurnWindows) {
  // Position 2 has a default, so two elements are reported as 3. Four elements lack the end
  // fraction at position 4, and with it the window is complete, as the five-element array below
  // shows.
  EXPECT_EQ(error_of<TrackTurnWindow>("[1,\"T1\"]"),
            "invalid length 3, expected struct TrackTurnWindow with 12 elements");
  EXPECT_EQ(error_of<TrackTurnWindow>("[1,\"T1\",null,0.1]"),
            "invalid length 4, expected struct TrackTurnWindow with 12 elements");
  auto w = json::from_json_text<TrackTurnWindow>("[3,\"T3\",null,0.95,0.05]");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->turn_ref, 3.0);
  EXPECT_TRUE(w->geometry.empty());
  const std::string base = "\"turn_ref\":1,\"label\":\"a\",\"start_frac\":0,\"end_frac\":1";
  // Geometry may be left out, which gives an empty list, but null is not taken for an empty list.
  EXPECT_EQ(error_of<TrackTurnWindow>("{" + base + ",\"geometry\":null}"),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(error_of<TrackTurnWindow>("{" + base + ",\"priority_override\":256}"),
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(error_of<TrackTurnWindow>("{" + base + ",\"geometry_kind\":\"Racing_Line\"}"),
            "unknown variant `Racing_Line`, expected `centerline` or `racing_line`");
  EXPECT_EQ(error_of<TrackTurnWindow>("{\"turn_ref\":\"3\"}"),
            "invalid type: string \"3\", expected f64");
}

TEST(LapTelemetry, FromParsedValues) {
  // The text goes through the parser first and the records are then read from the tree. It mixes
  // the forms: the window is an array inside an object, and the channel origin is an object with a
  // null value.
  auto tree =
      json::parse(std::string("{") + kRequiredLap + ",\"turn_windows\":[[1,\"T\",null,0.1,0.2]]," +
                  "\"g_channel_provenance\":{\"lon_g\":{\"gps_derived\":null}}}");
  ASSERT_TRUE(tree);
  auto lap = read_lap_telemetry_data_from_value(*tree);
  ASSERT_TRUE(lap) << lap.error().to_string();
  EXPECT_EQ(lap->turn_windows.size(), 1u);
  EXPECT_EQ(lap->g_channel_provenance.lon_g, GChannelOrigin::GpsDerived);
  // The same array gives two messages. The object reader refuses its kind at once; the general
  // reader takes 1 and 2 as lap number and lap time and then misses the element at position 2.
  auto arr = json::parse("[1,2]");
  EXPECT_EQ(read_lap_telemetry_object_from_value(*arr).error().message,
            "invalid type: sequence, expected struct LapTelemetryData");
  EXPECT_EQ(read_lap_telemetry_data_from_value(*arr).error().message,
            "invalid length 2, expected struct LapTelemetryData with 23 elements");
  // One bad element fails the whole list: the first window is complete, but no partial list is
  // returned.
  auto windows =
      json::parse("[{\"turn_ref\":1,\"label\":\"a\",\"start_frac\":0,\"end_frac\":1},\"x\"]");
  EXPECT_EQ(read_track_turn_windows_from_value(*windows).error().message,
            "invalid type: string \"x\", expected struct TrackTurnWindow");
  auto bad_kind = json::parse(
      "{\"turn_ref\":1,\"label\":\"a\",\"start_frac\":0,\"end_frac\":1,\"geometry_kind\":5}");
  // Read from a tree, a number in place of an enumeration is reported with its type and the two
  // accepted forms, string or map.
  EXPECT_EQ(json::from_value<TrackTurnWindow>(*bad_kind).error().message,
            "invalid type: integer `5`, expected string or map");
}

// ---- Enumeration texts -------------------------------------------------------------------------

TEST(EnumerationTexts, WrittenAndReadByTheirDeclaredTexts) {
  // The texts are part of the stored format and differ in style between enumerations, so renaming
  // an enumerator must leave its text as it is. An empty optional is written as null.
  EXPECT_EQ(json::to_json_text(InsightCategory::CornerExit), "\"CornerExit\"");
  EXPECT_EQ(json::to_json_text(InsightKind::TurnInPoint), "\"turn_in_point\"");
  EXPECT_EQ(json::to_json_text(std::optional<LapTimingSource>()), "null");
  EXPECT_EQ(json::to_json_text(std::optional<LapTimingSource>(LapTimingSource::LoggerRecord)),
            "\"logger_record\"");
  EXPECT_EQ(*json::from_json_text<LayoutMapKind>("\"unmatched\""), LayoutMapKind::Unmatched);
  EXPECT_EQ(error_of<LayoutMapKind>("\"Matched\""),
            "unknown variant `Matched`, expected `matched` or `unmatched`");
  EXPECT_EQ(json::enum_from_text<BrakingMoveQuality>("measured").error().message,
            "unknown variant `measured`, expected `Measured` or `ThinEvidence`");
}

// ---- Key tables ---------------------------------------------------------------------------------

TEST(KeyTables, ExactKeysAndNumberOrNull) {
  // The index is the key's zero-based place in its table, so reordering a table changes these
  // results. Case and length both count: "Laps" and a key with a trailing space are not found.
  EXPECT_EQ(balance_snapshot_request_field("laps"), 0u);
  EXPECT_EQ(balance_snapshot_request_field("Laps"), std::nullopt);
  EXPECT_EQ(balance_snapshot_request_field("cornerTypeOverridesByRef"), 6u);
  EXPECT_EQ(balance_snapshot_request_field("selectedTrackLayoutId "), std::nullopt);
  EXPECT_EQ(layout_turn_bounds_request_field("representativeLengthMeters"), 6u);
  EXPECT_EQ(layout_distance_map_request_field("stretch"), 6u);
  // The null keeps its place as NaN, so the list still has three entries and the 3 stays at index
  // 2.
  json::TextSource src("[1, null ,3]");
  auto list = json::NullAsNanList::read(src);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_TRUE(std::isnan((*list)[1]));
  // The input ends inside the word null, after its third character, which is reported as an early
  // end and not as a wrong type.
  json::TextSource word("nul");
  EXPECT_EQ(json::NullAsNan::read(word).error().to_string(),
            "EOF while parsing a value at line 1 column 3");
  json::TextSource text("\"12\"");
  EXPECT_EQ(json::NullAsNan::read(text).error().message,
            "invalid type: string \"12\", expected f64");
}

// ---- The capture session model and the capture record -------------------------------------------

TEST(SessionModel, OmittedMembersAndNulls) {
  // Unset members are treated in two ways here: most are written as null, but video and
  // log_rate_hz do not appear at all until they are set. Once set they follow the others, and the
  // rate of 20 is written as 20.0.
  SessionMetadata m;
  m.created_at = "2024-05-01 10:00";
  EXPECT_EQ(json::to_json_text(m),
            "{\"created_at\":\"2024-05-01 10:00\",\"serial_number\":null,\"software_version\":null,"
            "\"device_type\":null,\"sample_period\":null,\"comments\":[],\"session_data\":null,"
            "\"circuit_details\":null}");
  m.log_rate_hz = 20;
  m.video = VideoInfo{"GOPR", {"mp4"}, {VideoRun{1, 0, 5000, 100}}};
  EXPECT_NE(json::to_json_text(m).find(
                ",\"video\":{\"prefix\":\"GOPR\",\"extensions\":[\"mp4\"],\"runs\":[{"
                "\"file_index\":1,\"start_ms\":0,\"end_ms\":5000,\"video_start_ms\":100}]},"
                "\"log_rate_hz\":20.0}"),
            std::string::npos);
  // Filled by position; the last three members are unset and are left out of the text instead of
  // being written as null.
  Lap lap{65535, 90000,        90000,        0,           90000, {SectorTime{255, 1, 2, 3}},
          true,  std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_json_text(lap),
            "{\"number\":65535,\"time_ms\":90000,\"cumulative_ms\":90000,\"start_time_ms\":0,\"end_"
            "time_ms\":90000,"
            "\"sector_times\":[{\"sector\":255,\"time_ms\":1,\"start_time_ms\":2,\"end_time_ms\":3}"
            "],\"valid\":true}");
  lap.timing_source = LapTimingSource::GpsCrossing;
  lap.timing_resolution_ms = 0.5;
  EXPECT_TRUE(
      json::to_json_text(lap).ends_with(",\"valid\":true,\"timing_source\":\"gps_crossing\","
                                        "\"timing_resolution_ms\":0.5}"));
  expect_round_trip(lap);
  GPSPoint p;
  p.latitude = 51;
  // JSON has no NaN, so the altitude is written as null, exactly like the unset speed after it.
  // The text no longer tells the two apart.
  p.altitude = std::numeric_limits<double>::quiet_NaN();
  p.satellites = 255;
  EXPECT_EQ(
      json::to_json_text(p),
      "{\"latitude\":51.0,\"longitude\":0.0,\"timestamp_ms\":0,\"altitude\":null,\"speed\":null,"
      "\"heading\":null,\"satellites\":255,\"position_accuracy\":null,\"speed_accuracy\":null,"
      "\"velocity_x\":null,\"velocity_y\":null,\"velocity_z\":null,\"itow\":null,\"week_number\":"
      "null,"
      "\"fix\":null,\"pdop\":null}");
  // The timing source is in the wrong case on purpose of every call, so a lap that reads has none;
  // only the resolution varies.
  const auto lap_with = [](std::string_view resolution) {
    return json::from_json_text<Lap>(
        std::string("{\"number\":1,\"time_ms\":1,\"cumulative_ms\":1,\"start_time_ms\":0,"
                    "\"end_time_ms\":1,\"sector_times\":[],"
                    "\"valid\":true,\"timing_source\":\"GPS_CROSSING\",\"timing_resolution_ms\":") +
        std::string(resolution) + "}");
  };
  const auto lenient = lap_with("null");
  ASSERT_TRUE(lenient);
  EXPECT_FALSE(lenient->timing_source);
  EXPECT_FALSE(lenient->timing_resolution_ms);
  // 5e-324 is the smallest positive double, and it is kept. In the list below, 1e-400 is too small
  // for a double and becomes 0, so it is refused along with the zeros.
  EXPECT_EQ(lap_with("5e-324")->timing_resolution_ms, 5e-324);
  // A resolution that is no positive number is refused by its field's name,
  // never read as none.
  for (const char* bad : {"-1", "0", "-0", "-0.0", "1e-400", "-5"}) {
    const auto r = lap_with(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().message.find("expected timing_resolution_ms greater than 0"),
              std::string::npos)
        << r.error().message;
  }
  EXPECT_EQ(lap_with("-1").error().message,
            "invalid value: integer `-1`, expected timing_resolution_ms greater than 0 "
            "(milliseconds)");
  // The reason a reader gives a lap not valid goes with it, and back.
  Lap judged = lap;
  // The copy still has the timing source and resolution set above; the reason is written after
  // them, as the last member.
  judged.valid = false;
  judged.invalid_reason = "it lasts 601000 ms, over the 10 minutes a lap may last";
  EXPECT_TRUE(json::to_json_text(judged).ends_with(
      ",\"invalid_reason\":\"it lasts 601000 ms, over the 10 minutes a lap may last\"}"));
  expect_round_trip(judged);
}

// Covers the writers for a whole capture, for a single lap and for a role assignment.
TEST(SessionModel, CaptureRecordAndCaptureLap) {
  CaptureTelemetry c;
  c.channels = {Channel{0, "Speed", "Speed", 10, std::nullopt, std::nullopt, 0, 0, 0}};
  c.file_size_bytes = 1234;
  c.warnings = {"w"};
  c.native_series.push_back(NativeChannelSeries{});  // reader-side: never written
  EXPECT_EQ(serialize_capture_telemetry(c),
            "{\"channels\":[{\"index\":0,\"short_name\":\"Speed\",\"long_name\":\"Speed\",\"sample_"
            "rate\":10,"
            "\"unit\":null,\"offset\":null,\"record_type\":0,\"column_index\":0,\"some_id\":0}],"
            "\"laps\":[],"
            "\"gps_points\":[],\"track_info\":null,\"file_size_bytes\":1234,\"warnings\":[\"w\"],"
            "\"metadata\":null}");
  CaptureLap lap;
  lap.lap_number = 2;
  lap.lap_time_ms = 61000;
  lap.start_time_ms = 1000;
  lap.valid = true;
  // The channels are given as rpm, then Brake, and written as Brake, then rpm: the keys come out
  // sorted by their bytes, capitals first. The missing latitude and the NaN channel value are both
  // written as null.
  lap.points = {
      CaptureLapPoint{5,
                      1.5,
                      std::nullopt,
                      2.0,
                      {{"rpm", 3000}, {"Brake", std::numeric_limits<double>::quiet_NaN()}}}};
  // serialize_capture_lap writes members only and leaves the braces to its caller. The object
  // therefore has to be open before the call, and the caller can add a member of its own, here
  // captureBinding, before closing it.
  json::Writer w;
  w.begin_object();
  serialize_capture_lap(w, lap);
  w.key("captureBinding");
  w.null();
  w.end_object();
  EXPECT_EQ(w.str(),
            "{\"lapNumber\":2,\"lapTimeMs\":61000,\"startTimeMs\":1000,\"valid\":true,\"points\":[{"
            "\"t\":5,"
            "\"d\":1.5,\"lat\":null,\"lon\":2.0,\"channels\":{\"Brake\":null,\"rpm\":3000.0}}],"
            "\"captureBinding\":null}");
  // These two members were absent from the text above while they were empty and unset. Once filled
  // they are appended, with the aliases sorted by key, so "A" comes before "b".
  lap.channel_alias_sources = {{"b", "x"}, {"A", "y"}};
  lap.timing_source = LapTimingSource::SampleBoundary;
  EXPECT_TRUE(json::to_json_text(lap).ends_with(
      "\"channelAliasSources\":{\"A\":\"y\",\"b\":\"x\"},\"timingSource\":\"sample_boundary\"}"));
  EXPECT_EQ(serialize_role_assignment(RoleAssignment{"rpm", "RPM", std::nullopt}),
            "{\"target\":\"rpm\",\"source\":\"RPM\",\"unit\":null}");
}

TEST(SessionModel, OneMemberWritersWriteKeyAndValueOrNull) {
  // The field writers put out a key and its value, which is valid only inside an open object, so
  // this opens and closes one around each call. The result is copied into a string because the
  // writer ends with the lambda.
  const auto member = [](auto write) {
    json::Writer w;
    w.begin_object();
    write(w);
    w.end_object();
    return std::string(w.str());
  };
  // An unset value is written as null here, whereas a whole Lap leaves its timing source out. The
  // choice to omit a member thus lies outside these functions, with whoever calls them.
  const std::pair<std::string, const char*> cases[] = {
      {member([](json::Writer& w) {
         serialize_sector_times_field(w, {SectorTime{1, 2, 3, 4}});
       }),
       R"({"sector_times":[{"sector":1,"time_ms":2,"start_time_ms":3,"end_time_ms":4}]})"},
      {member([](json::Writer& w) { serialize_timing_source_field(w, std::nullopt); }),
       R"({"timing_source":null})"},
      {member([](json::Writer& w) {
         serialize_timing_source_field(w, LapTimingSource::LoggerRecord);
       }),
       R"({"timing_source":"logger_record"})"},
      {member([](json::Writer& w) { serialize_session_data_field(w, std::nullopt); }),
       R"({"session_data":null})"},
      {member([](json::Writer& w) {
         serialize_circuit_details_field(w, CircuitDetails{"NZ", std::nullopt});
       }),
       R"({"circuit_details":{"country":"NZ","circuit":null}})"},
      {member([](json::Writer& w) { serialize_video_field(w, std::nullopt); }),
       R"({"video":null})"},
      {member([](json::Writer& w) {
         // 2^40 is 1099511627776, which needs more than 32 bits and must still be written in full
         // as an integer. The second call shows that the writer puts the comma between members.
         serialize_offset_field(w, std::uint64_t{1} << 40);
         serialize_week_number_field(w, std::nullopt);
       }),
       R"({"offset":1099511627776,"week_number":null})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace telemetry
