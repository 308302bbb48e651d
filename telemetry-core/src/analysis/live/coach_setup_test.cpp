/*
 * Checks how a coaching block is validated and turned into placed corners, markers, corner options
 * and a preview sentence, all on one synthetic stadium circuit. Small builders assemble JSON text
 * from distances in metres divided by the circuit's length, and prepare() runs that text through
 * validate_coaching_config against a route built from the same stadium. The later tests embed the
 * block in a whole timing configuration instead. Many results are compared as complete strings, so
 * a change of wording or member order fails here too.
 */
#include "telemetry/analysis/live/coach_setup.h"

#include <gtest/gtest.h>

#include "telemetry/analysis/live/live_session.h"
#include "telemetry/json/json.h"
#include "testing/live_test_support.h"

namespace telemetry {
namespace {

using testing::Stadium;

// The stadium's bends as fractions of its own centreline (which starts on
// the finish line in the middle of the lower straight).
std::string bend(double ref, double start, double apex, double end, const char* label = "T") {
  char buf[256];
  std::snprintf(
      buf, sizeof buf,
      R"({"ref":%g,"label":"%s","position":%.9f,"start_position":%.9f,"end_position":%.9f})", ref,
      label, apex, start, end);
  return buf;
}

// Two 400 m straights and two 251.33 m bends make about 1302.65 m. The bend strings below are
// computed from kL at start-up, so it has to stay defined above them.
const double kL = Stadium{}.length();
const std::string kBend1 = bend(1, 200 / kL, 325.66 / kL, 451.33 / kL, "Bend one");
const std::string kBend2 = bend(2, 851.33 / kL, 977 / kL, 1102.65 / kL, "Bend two");

// Empty `corners` stands for both bends, so a block without corners has to be written out by hand.
// `extra` is raw members without a leading comma.
std::string coaching(const std::string& extra, const std::string& corners = "") {
  return R"({"version":1,"corners":[)" + (corners.empty() ? kBend1 + "," + kBend2 : corners) + "]" +
         (extra.empty() ? "" : "," + extra) + "}";
}

// The block is not part of the configuration that builds the route; it reaches the validator as
// raw text, which lets wrong types and repeated keys be tried.
PreparedCoachKind prepare(const std::string& block) {
  const Stadium track;
  const auto config = *parse_timing_config(testing::stadium_config(track));
  const auto route = *build_circuit_route(config);
  return validate_coaching_config(block, route, config.coordinates);
}

std::string reason_of(const PreparedCoachKind& k) {
  if (const auto* u = std::get_if<CoachUnavailable>(&k)) return std::string(u->reason);
  if (std::holds_alternative<CoachOff>(k)) return "off";
  if (std::holds_alternative<CoachLapTimeOnly>(k)) return "lap_time_only";
  return "full";
}

std::string many(const std::string& item, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + item;
  return out;
}

TEST(CoachSetup, ChecksTheBlockInOrderAndNamesTheReason) {
  const std::string sixty_five = many(bend(1, 0.1, 0.15, 0.2), 65);
  // Sixty-four corners are the most accepted. These are copies of one bend, about 200 m to 451 m,
  // all with ref 1, so repeated refs and overlapping corners pass as well.
  const std::string sixty_four = many(bend(1, 0.1535, 0.25, 0.3465), 64);
  const std::string records = many(R"({"ref":1})", 65);
  // An annotation line round the circuit fifty times (65 km): too many samples.
  std::string long_line;
  {
    auto lap = Stadium{}.lonlat(25.0);
    std::vector<std::pair<double, double>> line;
    for (int i = 0; i < 50; ++i) line.insert(line.end(), lap.begin(), lap.end());
    long_line = testing::coordinates_json(line);
  }
  // Where two reasons could apply, the expected one shows which check wins: an end position of 1.5
  // is refused even with mode off, and focus_turn without corners reports no_corners rather than
  // focus_turn_missing. Null is refused for mode and speed_unit.
  const std::pair<std::string, const char*> cases[] = {
      {R"({"version":2,"corners":[]})", "invalid_config"},
      {R"({"corners":[],"mode":"lap_time"})", "invalid_config"},
      {R"({"version":1,"corners":[)" + sixty_five + "]}", "too_many_corners"},
      {R"({"version":1,"mode":"focus_turn","focus_turn_ref":1,"corners":[)" + sixty_four + "]}",
       "full"},
      {coaching(R"("turn_records":[)" + records + "]"), "invalid_config"},
      {coaching(R"("mode":"off")", kBend1 + "," + bend(3, 0.5, 0.6, 1.5)), "invalid_config"},
      {coaching(R"("mode":"off")"), "off"},
      {R"({"version":1,"mode":"lap_time"})", "lap_time_only"},
      {R"({"version":1,"mode":"focus_turn"})", "no_corners"},
      {R"({"version":1,"mode":"top_opportunity"})", "no_corners"},
      {coaching(R"("mode":"focus_turn")"), "focus_turn_missing"},
      {coaching(R"("mode":"focus_turn","focus_turn_ref":3)"), "focus_turn_missing"},
      {coaching(R"("mode":"focus_turn","focus_turn_ref":2.0)"), "full"},
      {coaching(R"("mode":null)"), "invalid_config"},
      {coaching(R"("mode":"lap_time","speed_unit":null)"), "invalid_config"},
      {coaching(R"("mode":"lap_time","mode":"off")"), "invalid_config"},
      {coaching(
           R"("mode":"lap_time","annotation_line":[[7,45],[7.0005,45],[7.0005,45.0005],[7.00077,45]])"),
       "invalid_config"},  // ends 60 m from its start: not closed
      {coaching(R"("mode":"lap_time","annotation_line":)" + long_line), "invalid_config"},
      {coaching(R"("mode":"lap_time","annotation_line":[[8,46],[8.01,46],[8.01,46.01],[8,46]])"),
       "annotations_off_route"},
  };
  for (const auto& [block, reason] : cases)
    EXPECT_EQ(reason_of(prepare(block)), reason) << block.substr(0, 200);
}

TEST(CoachSetup, PlacesCornersWidensShortOnesAndSwapsEntryAndExitForAReverseHint) {
  const std::string shorty = bend(3, 600 / kL, 620 / kL, 640 / kL);  // 40 m on the upper straight
  const auto prepared = std::get<PreparedCoaching>(
      prepare(coaching(R"("mode":"lap_time","route_latency_ms":null)", kBend1 + "," + shorty)));
  // A null latency falls back to 400 ms instead of failing the block.
  EXPECT_EQ(prepared.route_latency_ms, 400u);
  EXPECT_EQ(prepared.direction_sign, 1.0);
  EXPECT_NEAR(prepared.corners[0].placed.entry, 200.0, 0.5);
  EXPECT_NEAR(prepared.corners[0].placed.exit, 451.3, 0.5);
  EXPECT_EQ(prepared.corners[0].placed.widening, 0.0);
  // The 40 m corner gains 10 m at each end, 600 to 640 becoming 590 to 650, while the 251 m bend
  // stays as configured.
  EXPECT_NEAR(prepared.corners[1].placed.widening, 10.0, 0.1);
  EXPECT_NEAR(prepared.corners[1].placed.entry, 590.0, 0.5);
  EXPECT_NEAR(prepared.corners[1].placed.exit, 650.0, 0.5);

  // With the direction reversed, a distance d becomes kL - d: the configured end at 451.3 gives
  // the entry at 851.3, and the start at 200 gives the exit at 1102.65.
  const auto reversed = std::get<PreparedCoaching>(
      prepare(coaching(R"("mode":"lap_time","direction_hint":"reverse")", kBend1)));
  EXPECT_EQ(reversed.direction_sign, -1.0);
  EXPECT_TRUE(reversed.reversed);
  // Driven the other way from the line: entry is the configured end.
  EXPECT_NEAR(reversed.corners[0].placed.entry, kL - 451.3, 0.5);
  EXPECT_NEAR(reversed.corners[0].placed.exit, kL - 200.0, 0.5);
}

TEST(CoachSetup, ResolvesMarkersAndPriorityOverrides) {
  const auto at = [](double s) {
    return testing::to_lonlat(Stadium{}.at(s).first, Stadium{}.at(s).second);
  };
  // `extra` goes inside the object after lon, so it must bring its own leading comma.
  auto marker = [&](double s, const char* extra = "") {
    const auto [lon, lat] = at(s);
    char buf[160];
    std::snprintf(buf, sizeof buf, R"({"lat":%.9f,"lon":%.9f%s})", lat, lon, extra);
    return std::string(buf);
  };
  // Bend one runs from 200 m to 451 m. Fraction 0.1 is 130 m from the line, 70 m ahead of the
  // entry; 0.6 is 782 m, past the exit. A position at 150 m with fraction 0.05, or 65 m, disagrees
  // by 85 m. A fraction above 1 counts as absent.
  const std::pair<std::string, MarkerRouteStatus> cases[] = {
      {R"({"lap_fraction":1.2})", MarkerRouteStatus::Absent},
      {R"({"lap_fraction":0.6})", MarkerRouteStatus::OutsideApproach},
      {R"({"lap_fraction":0.1})", MarkerRouteStatus::Resolved},  // 130 m before the entry
      {marker(150.0), MarkerRouteStatus::Resolved},
      {marker(150.0, R"(,"lap_fraction":0.05)"), MarkerRouteStatus::Disagrees},
      {marker(700.0), MarkerRouteStatus::OutsideApproach},
      {R"({"lat":45.01,"lon":7.0})", MarkerRouteStatus::OffRoute},
      {"null", MarkerRouteStatus::Absent},
  };
  for (const auto& [config, status] : cases) {
    // std::get throws unless the block was prepared in full, so each case also shows that an
    // unusable marker does not make the whole block unavailable.
    const auto prepared = std::get<PreparedCoaching>(prepare(coaching(
        R"("mode":"lap_time","turn_records":[{"ref":1,"brake_marker":)" + config + "}]", kBend1)));
    EXPECT_EQ(prepared.corners[0].brake_marker.status, status) << config;
  }
  // Of these values only the whole number 2 holds; 2.5, 0 and 4 are flagged on the corner while
  // the block stays usable.
  const std::pair<const char*, bool> overrides[] = {
      {"2", true}, {"2.5", false}, {"0", false}, {"4", false}};
  for (const auto& [value, valid] : overrides) {
    const auto prepared = std::get<PreparedCoaching>(prepare(
        coaching(std::string(R"("mode":"lap_time","turn_records":[{"ref":1,"priority_override":)") +
                     value + "}]",
                 kBend1)));
    EXPECT_EQ(prepared.corners[0].override_valid, valid) << value;
  }
}

TEST(CoachSetup, CornerOptionsAndSummariesOfEveryKind) {
  auto options = [](const std::string& block) {
    return *corner_options_json(testing::stadium_config(Stadium{}, block));
  };
  const std::string off = R"({"status":"off","reason":null,"corners":[]})";
  EXPECT_EQ(*corner_options_json(testing::stadium_config(Stadium{})), off);
  EXPECT_EQ(options("null"), off);
  EXPECT_EQ(options(coaching(R"("mode":"off")")), off);
  const std::string too_many =
      R"({"version":1,"corners":[)" + many(bend(1, 0.1, 0.15, 0.2), 65) + "]}";
  EXPECT_EQ(options(too_many),
            R"({"status":"unavailable","reason":"too_many_corners","corners":[]})");
  EXPECT_EQ(coach_summary_json(*live_session_new(testing::stadium_config(Stadium{}, too_many))),
            R"({"status":"unavailable","reason":"too_many_corners","corners":[]})");
  EXPECT_EQ(coach_summary_json(*live_session_new(testing::stadium_config(Stadium{}))), off);
  // Lap-time mode without corners still runs as a coach in a session, as the next summary shows,
  // yet it has no corners to offer as options.
  EXPECT_EQ(options(R"({"version":1,"mode":"lap_time"})"),
            R"({"status":"unavailable","reason":"no_corners","corners":[]})");
  const std::string lap_only = coach_summary_json(
      *live_session_new(testing::stadium_config(Stadium{}, R"({"version":1,"mode":"lap_time"})")));
  EXPECT_NE(lap_only.find(R"("mode":"lap_time","counts":{)"), std::string::npos) << lap_only;
  EXPECT_EQ(lap_only.find("cue_counts"), std::string::npos);

  // Listed by entry distance, whatever the configured order.
  const json::Value listed = *json::parse(options(coaching(
      R"("mode":"focus_turn","focus_turn_ref":1,"turn_records":[{"ref":2,"priority_override":1}])",
      kBend2 + "," + kBend1)));
  EXPECT_EQ(listed.find("status")->as_string(), "available");
  const auto& corners = listed.find("corners")->as_array();
  ASSERT_EQ(corners.size(), 2u);
  EXPECT_EQ(corners[0].find("label")->as_string(), "Bend one");
  EXPECT_EQ(corners[0].find("spoken_label")->as_string(), "Turn one");
  EXPECT_EQ(corners[0].find("priority_source")->as_string(), "geometry");
  // Only ref 2 has a turn record with an override, so only it takes its priority from the driver.
  EXPECT_EQ(corners[1].find("priority_source")->as_string(), "driver");
  EXPECT_EQ(corners[1].find("priority")->as_number().as_f64(), 1.0);
  EXPECT_EQ(corners[1].find("brake_marker_status")->as_string(), "absent");
}

// An absent or invalid block falls back to the same sample about turn five. Lap-time mode previews
// a lap time, focus_turn names the chosen ref, and top_opportunity, with no turn fixed, says just
// "Turn".
TEST(CoachSetup, PreviewSentenceFollowsTheCoach) {
  auto preview = [](const std::string& block) {
    return *preview_cue_utterance(testing::stadium_config(Stadium{}, block));
  };
  EXPECT_EQ(*preview_cue_utterance(testing::stadium_config(Stadium{})),
            "Turn five, exit speed up two.");
  EXPECT_EQ(preview(R"({"version":2})"), "Turn five, exit speed up two.");
  EXPECT_EQ(preview(R"({"version":1,"mode":"lap_time"})"),
            "One twenty-four point three, two tenths quicker.");
  EXPECT_EQ(preview(coaching(R"("mode":"focus_turn","focus_turn_ref":2,"speed_unit":"mph")")),
            "Turn two, exit speed up two.");
  EXPECT_EQ(preview(coaching(R"("mode":"top_opportunity")")), "Turn, exit speed up two.");
  // A configuration with a single coordinate yields no sentence at all.
  EXPECT_FALSE(preview_cue_utterance(R"({"coordinates":[[7,45]],"start_finish_position":0})"));
}

}  // namespace
}  // namespace telemetry
