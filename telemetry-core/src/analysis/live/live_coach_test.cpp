#include "telemetry/analysis/live/live_coach.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "telemetry/analysis/live/live_session.h"
#include "telemetry/json/json.h"
#include "testing/live_test_support.h"

namespace telemetry {
namespace {

using testing::Drive;
using testing::encode_fix;
using testing::Fix;
using testing::Stadium;

const double kStadiumLength = Stadium{}.length();

std::string bends(const char* extra) {
  char buf[640];
  std::snprintf(
      buf, sizeof buf,
      R"({"version":1,%s,"corners":[)"
      R"({"ref":1,"label":"Bend one","position":%.9f,"start_position":%.9f,"end_position":%.9f},)"
      R"({"ref":2,"label":"Bend two","position":%.9f,"start_position":%.9f,"end_position":%.9f}]})",
      extra, 325.66 / kStadiumLength, 200 / kStadiumLength, 451.33 / kStadiumLength,
      977 / kStadiumLength, 851.33 / kStadiumLength, 1102.65 / kStadiumLength);
  return buf;
}

// 150 km/h on the straights, `bend_kph` through the bends (`second_kph`
// through bend two when given), braking over the `brake_m` before each bend
// and accelerating over the 120 m after it.
struct Profile {
  double bend_kph = 80.0;
  double brake_m = 80.0;
  double second_kph = 0.0;
  double operator()(double s) const {
    const double L = Stadium{}.length();
    s = std::fmod(std::fmod(s, L) + L, L);
    const double entries[] = {200.0, 851.33};
    const double exits[] = {451.33, 1102.65};
    for (int i = 0; i < 2; ++i) {
      const double v = i == 1 && second_kph > 0.0 ? second_kph : bend_kph;
      if (s >= entries[i] && s <= exits[i]) return v;
      if (s >= entries[i] - brake_m && s < entries[i])
        return v + (150.0 - v) * (entries[i] - s) / brake_m;
      if (s > exits[i] && s <= exits[i] + 120.0) return v + (150.0 - v) * (s - exits[i]) / 120.0;
    }
    return 150.0;
  }
};

struct Coached {
  LiveSession session;
  Drive car;
  double previous_speed = 150.0;
  std::vector<std::pair<std::uint32_t, std::string>> cues;  // seq, utterance
  json::Value last;

  explicit Coached(const std::string& block)
      : session(*live_session_new(testing::stadium_config(Stadium{}, block))) {}

  // `imu_g`: what the logger's accelerometer reads, by default the change of speed.
  void step(double speed_kph, std::optional<double> imu_g = std::nullopt) {
    Fix f = car.next([&](double) { return speed_kph; });
    f.g_x =
        imu_g ? *imu_g : (speed_kph - previous_speed) / 3.6 / (car.period_ms / 1000.0) / 9.80665;
    previous_speed = speed_kph;
    last = *json::parse(*push_live_payload(session, encode_fix(f)));
    const json::Value* cue = last.find("coaching")->find("cue");
    if (cue->is_object()) {
      const auto seq = static_cast<std::uint32_t>(cue->find("seq")->as_number().as_f64());
      if (cues.empty() || cues.back().first != seq)
        cues.emplace_back(seq, cue->find("utterance")->as_string());
    }
  }
  void lap(double bend_kph, double brake_m = 80.0, double second_kph = 0.0) {
    const std::uint32_t start = session.lap_number;
    Profile p{bend_kph, brake_m, second_kph};
    while (session.lap_number == start) step(p(car.distance));
  }
  json::Value summary() const { return *json::parse(coach_summary_json(session)); }
};

double count(const json::Value& summary, const char* name) {
  return summary.find("counts")->find(name)->as_number().as_f64();
}

TEST(LiveCoach, SetsAReferenceThenSpeaksTheFocusCornersExitSpeedOnTheNextStraight) {
  Coached c(bends(R"("mode":"focus_turn","focus_turn_ref":1)"));
  EXPECT_EQ(c.summary().find("reason")->as_string(), "direction_pending");
  c.lap(80.0);  // out-lap: the crossing starts lap 1
  c.lap(80.0);
  c.lap(80.0);
  const json::Value s = c.summary();
  EXPECT_EQ(s.find("direction")->as_string(), "forward");
  EXPECT_EQ(count(s, "suppressed_unclean"), 0.0);
  EXPECT_EQ(count(s, "suppressed_reference_set"), 1.0);  // lap 1
  EXPECT_EQ(count(s, "suppressed_inside_floor"), 1.0);   // lap 2, the same as lap 1
  EXPECT_EQ(s.find("status")->as_string(), "armed");
  const auto& corner = s.find("corners")->as_array()[0];
  EXPECT_EQ(corner.find("geometric_priority")->as_number().as_f64(),
            1.0);  // a 400 m straight follows
  EXPECT_NEAR(corner.find("entry_m")->as_number().as_f64(), 200.0, 1.0);
  EXPECT_EQ(corner.find("clean_count")->as_number().as_f64(), 2.0);
  EXPECT_NEAR(corner.find("typical")->find("min_speed_kph")->as_number().as_f64(), 80.0, 0.5);

  c.lap(86.0);  // faster through bend one: a new best segment
  ASSERT_EQ(c.cues.size(), 1u);
  EXPECT_EQ(c.cues.back().second.rfind("Turn one, new best, ", 0), 0u) << c.cues.back().second;
  c.lap(76.0);  // slower, no gain: the exit speed against the typical 80 km/h
  ASSERT_EQ(c.cues.size(), 2u);
  EXPECT_EQ(c.cues.back().second, "Turn one, exit speed down four.");
  const json::Value after = c.summary();
  EXPECT_EQ(count(after, "spoken"), 2.0);
  EXPECT_EQ(after.find("cue_counts")->find("cues_published")->as_number().as_f64(), 2.0);
  EXPECT_EQ(after.find("cue_counts")->find("outcome_unknown")->as_number().as_f64(), 2.0);
}

TEST(LiveCoach, ACueOfMoreThanNineWordsIsNeverScheduled) {
  // A turn numbered beyond 999 is spoken by its label; the new-best cue adds
  // four words to it ("<label>, new best, four tenths.").
  struct Case {
    const char* label;
    bool spoken;
  };
  for (const Case& c :
       {Case{"The long left hand sweeper", true}, Case{"The long fast left hand sweeper", false}}) {
    char block[640];
    std::snprintf(
        block, sizeof block,
        R"({"version":1,"mode":"focus_turn","focus_turn_ref":1000,"route_latency_ms":0,"corners":[)"
        R"({"ref":1000,"label":"%s","position":%.9f,"start_position":%.9f,"end_position":%.9f},)"
        R"({"ref":2,"label":"Bend two","position":%.9f,"start_position":%.9f,"end_position":%.9f}]})",
        c.label, 325.66 / kStadiumLength, 200 / kStadiumLength, 451.33 / kStadiumLength,
        977 / kStadiumLength, 851.33 / kStadiumLength, 1102.65 / kStadiumLength);
    Coached coached(block);
    for (double kph : {80.0, 80.0, 80.0, 86.0}) coached.lap(kph);
    EXPECT_EQ(coached.cues.size(), c.spoken ? 1u : 0u) << c.label;
    EXPECT_EQ(count(coached.summary(), "suppressed_no_room"), c.spoken ? 0.0 : 1.0) << c.label;
  }
}

TEST(LiveCoach, TopOpportunityChoosesItsFocusTurnOnTheThirdCleanLap) {
  Coached c(bends(R"("mode":"top_opportunity")"));
  const auto& coach = std::get<LiveCoach>(c.session.coach);
  c.lap(80.0);  // out-lap: the crossing starts lap 1
  for (int clean = 1; clean <= 3; ++clean) {
    EXPECT_EQ(coach.focus, FocusState::NoneChosen) << "before clean lap " << clean;
    c.lap(80.0);
  }
  EXPECT_EQ(coach.focus, FocusState::Chosen);
  EXPECT_EQ(coach.clean_laps, 3u);
}

TEST(LiveCoach, TopOpportunityMovesOnOnceTheGapStaysClosedForTwoLaps) {
  // Bend one has the larger gap at the choice (one lap 6 km/h faster there);
  // the driver then keeps that pace, so its typical time closes on the best,
  // while one fast lap through bend two opens a gap there.
  Coached c(bends(R"("mode":"top_opportunity")"));
  const auto& coach = std::get<LiveCoach>(c.session.coach);
  c.lap(80.0);              // out-lap
  c.lap(86.0, 80.0, 80.0);  // lap 1
  c.lap(80.0);              // lap 2
  c.lap(80.0);              // lap 3: the choice
  ASSERT_EQ(coach.focus, FocusState::Chosen);
  EXPECT_EQ(coach.focus_corner, 0u);
  struct Row {
    double first_kph, second_kph;
    std::uint8_t streak;
    std::size_t focus;
  };
  const Row rows[] = {
      {86.0, 86.0, 0, 0},  // lap 4: bend one's typical is still the slow pace
      {86.0, 80.0, 1, 0},  // lap 5: closed once
      {86.0, 80.0, 0, 1},  // lap 6: closed twice, three laps after the choice: moves on
  };
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    c.lap(rows[k].first_kph, 80.0, rows[k].second_kph);
    EXPECT_EQ(coach.clean_laps, 4u + k);
    EXPECT_EQ(coach.focus_corner, rows[k].focus) << "lap " << k + 4;
    EXPECT_EQ(coach.closed_gap_streak, rows[k].streak) << "lap " << k + 4;
  }
}

TEST(LiveCoach, TheClosedGapStreakStopsAt255) {
  // The same laps as above up to lap 4; a streak already at its ceiling stays
  // there on the closed lap 5 instead of wrapping to 0.
  Coached c(bends(R"("mode":"top_opportunity")"));
  auto& coach = std::get<LiveCoach>(c.session.coach);
  c.lap(80.0);
  c.lap(86.0, 80.0, 80.0);
  c.lap(80.0);
  c.lap(80.0);
  c.lap(86.0, 80.0, 86.0);
  ASSERT_EQ(coach.focus, FocusState::Chosen);
  ASSERT_EQ(coach.closed_gap_streak, 0u);
  coach.closed_gap_streak = 255;
  c.lap(86.0, 80.0, 80.0);
  EXPECT_EQ(coach.clean_laps, 5u);
  EXPECT_EQ(coach.focus_corner, 0u);
  EXPECT_EQ(coach.closed_gap_streak, 255u);
}

TEST(LiveCoach, TakesEachDeliveryReportOnceAndMutesOnlyWhenStationary) {
  Coached c(bends(R"("mode":"focus_turn","focus_turn_ref":1)"));
  for (double kph : {80.0, 80.0, 80.0, 86.0}) c.lap(kph);
  ASSERT_FALSE(c.cues.empty());
  const std::uint32_t seq = c.cues.back().first;
  EXPECT_FALSE(report_cue_delivery(c.session, seq, "Finished"));
  EXPECT_FALSE(report_cue_delivery(c.session, seq, "done"));
  EXPECT_FALSE(report_cue_delivery(c.session, seq, "muted"));  // it was not muted
  EXPECT_FALSE(report_cue_delivery(c.session, seq + 1, "finished"));
  EXPECT_TRUE(report_cue_delivery(c.session, seq, "finished"));
  EXPECT_FALSE(report_cue_delivery(c.session, seq, "finished"));
  const json::Value s = c.summary();
  EXPECT_EQ(s.find("cue_counts")->find("cues_spoken")->as_number().as_f64(), 1.0);
  EXPECT_EQ(s.find("cue_counts")->find("outcome_unknown")->as_number().as_f64(), 0.0);
  EXPECT_EQ(s.find("cues")->as_array().back().find("outcome")->as_string(), "finished");

  EXPECT_FALSE(set_coach_muted(c.session, true));
  EXPECT_FALSE(c.last.find("coaching")->find("mute_available")->as_bool());
  // Standing still for three seconds of good fixes offers muting.
  for (int i = 0; i < 80; ++i) c.step(0.0);
  EXPECT_TRUE(c.last.find("coaching")->find("mute_available")->as_bool());
  EXPECT_TRUE(set_coach_muted(c.session, true));
  EXPECT_TRUE(json::parse(timing_snapshot(c.session))->find("coaching")->find("muted")->as_bool());
  // Without a coach nothing is taken.
  LiveSession plain = *live_session_new(testing::stadium_config(Stadium{}));
  EXPECT_FALSE(report_cue_delivery(plain, 1, "finished"));
  EXPECT_FALSE(set_coach_muted(plain, true));
}

// Muting is offered once the car has stood (below 10 km/h, on good fixes
// at most 2 s apart) for three seconds; anything else starts the wait again.
TEST(LiveCoach, MutingIsOfferedAfterThreeSecondsStandingOnGoodFixes) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> gaps_ms;  // after a first standing fix
    double speed_kmh;
    bool offered;
  };
  const Case cases[] = {
      {"three seconds", {1000, 1000, 1000}, 0.0, true},
      {"a moment short of three seconds", {1000, 1000, 999}, 0.0, false},
      {"a gap of 2000 ms keeps the wait", {1000, 2000}, 0.0, true},
      {"a gap of 2001 ms starts it again", {2001, 1000, 1000}, 0.0, false},
      {"creeping at 9.9 km/h", {1000, 1000, 1000}, 9.9, true},
      {"rolling at 10 km/h", {1000, 1000, 1000}, 10.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveSession s = *live_session_new(
        testing::stadium_config(Stadium{}, bends(R"("mode":"focus_turn","focus_turn_ref":1)")));
    Fix f = Drive{}.next([](double) { return 0.0; });
    f.speed_kmh = c.speed_kmh;
    std::string last = *push_live_payload(s, encode_fix(f));
    for (const std::int64_t gap : c.gaps_ms) {
      f.unix_ms += gap;
      last = *push_live_payload(s, encode_fix(f));
    }
    EXPECT_EQ(json::parse(last)->find("coaching")->find("mute_available")->as_bool(), c.offered);
  }
}

TEST(LiveCoach, ABreakPausesTheCoachAndAResetLearnsTheOtherDirection) {
  Coached c(bends(R"("mode":"focus_turn","focus_turn_ref":1)"));
  c.lap(80.0);
  c.lap(80.0);
  interrupt_live_session(c.session);
  const json::Value paused = *json::parse(timing_snapshot(c.session));
  EXPECT_EQ(paused.find("coaching")->find("status")->as_string(), "paused");
  EXPECT_EQ(paused.find("coaching")->find("reason")->as_string(), "gps_quality");
  // After a reset the car drives the circuit the other way round: the coach
  // places the corners for that direction (entry and exit swap).
  reset_live_session(c.session);
  c.car.distance = 800.0;
  for (int i = 0; i < 400; ++i) {
    Fix f = c.car.next([](double) { return -100.0; });
    f.speed_kmh = 100.0;
    push_live_payload(c.session, encode_fix(f));
  }
  EXPECT_EQ(std::get<LiveCoach>(c.session.coach).observed_direction, -1.0);
  const json::Value s = c.summary();
  EXPECT_EQ(s.find("direction")->as_string(), "reverse");
  const auto& corner = s.find("corners")->as_array()[0];
  EXPECT_NEAR(corner.find("entry_m")->as_number().as_f64(), kStadiumLength - 451.33, 1.0);
  EXPECT_NEAR(corner.find("exit_m")->as_number().as_f64(), kStadiumLength - 200.0, 1.0);
  EXPECT_EQ(corner.find("clean_count")->as_number().as_f64(), 0.0);
}

TEST(LiveCoach, LapTimeModeSetsAReferenceThenSpeaksTheLapAgainstTheMedian) {
  Coached c(bends(R"("mode":"lap_time")"));
  c.lap(80.0);  // out-lap
  c.lap(80.0);
  c.lap(80.0);
  c.lap(75.0);  // slower through both bends
  c.lap(80.0);  // the cue waits for the straight after bend one
  const json::Value s = c.summary();
  EXPECT_EQ(count(s, "suppressed_reference_set"), 1.0);
  EXPECT_GE(count(s, "suppressed_inside_floor"), 1.0);
  std::vector<std::string> texts;
  for (const auto& [seq, text] : c.cues) texts.push_back(text);
  ASSERT_FALSE(texts.empty()) << coach_summary_json(c.session).substr(0, 900);
  EXPECT_NE(texts.front().find("tenths slower."), std::string::npos) << texts.front();
  EXPECT_EQ(s.find("laps")->as_array()[2].find("deferred")->as_bool(), true);
}

TEST(LiveCoach, ALapMoreThanAQuarterSlowerThroughTheCornerIsAnOutlier) {
  // From braking to the exit bend one takes 11.3 s at 80 km/h; at 70 km/h
  // 14 % longer (1.6 s), at 62 km/h 29 %, at 55 km/h 45 %.
  struct Case {
    double bend_kph;
    double outliers;
  };
  for (const Case c : {Case{70.0, 0}, Case{62.0, 1}, Case{55.0, 1}}) {
    Coached coached(bends(R"("mode":"focus_turn","focus_turn_ref":1)"));
    for (int k = 0; k < 4; ++k) coached.lap(80.0);  // out-lap, then three typical laps
    coached.lap(c.bend_kph);
    const json::Value s = coached.summary();
    const auto& corner = s.find("corners")->as_array()[0];
    EXPECT_EQ(corner.find("outlier_count")->as_number().as_f64(), c.outliers) << c.bend_kph;
  }
}

TEST(LiveCoach, AMarkerCueNeedsTheBrakingPointToMoveFromTheFirstReading) {
  // Bend one, made a priority-2 corner, has its brake marker 90 m into the
  // lap; braking over 80 m before the bend begins about 33 m past it. The
  // marker floor comes out at about 15.5 m.
  char extra[200];
  std::snprintf(extra, sizeof extra,
                R"("mode":"focus_turn","focus_turn_ref":1,"turn_records":[)"
                R"({"ref":1,"priority_override":2,"brake_marker":{"lap_fraction":%.9f}}])",
                90.0 / kStadiumLength);
  Coached c(bends(extra));
  c.lap(80.0);  // out-lap
  struct Row {
    double brake_m;
    const char* marker;  // the side logged for the lap, nullptr: none
    bool marker_cue;
  };
  const Row rows[] = {
      {80.0, nullptr, false},        // lap 1: sets the reference and the first marker reading
      {80.0, "past_marker", false},  // the same place as the first reading
      {70.0, "past_marker", false},  // 40 m past: within the floor of 33 m
      {50.0, "past_marker", true},   // 60 m past
      {105.0, "at_marker", false},   // 5 m past: at the marker, now the first reading
      {80.0, "past_marker", true},   // 33 m past is far from 5 m
  };
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    c.lap(80.0, rows[k].brake_m);
    const json::Value s = c.summary();
    const json::Value* entry = nullptr;
    for (const auto& e : s.find("laps")->as_array())
      if (e.find("lap_number")->as_number().as_f64() == static_cast<double>(k + 1)) entry = &e;
    ASSERT_NE(entry, nullptr) << "lap " << k + 1;
    const json::Value* marker = entry->find("marker");
    if (rows[k].marker == nullptr) {
      EXPECT_EQ(marker, nullptr) << "lap " << k + 1;
    } else {
      ASSERT_NE(marker, nullptr) << "lap " << k + 1;
      EXPECT_EQ(marker->as_string(), rows[k].marker) << "lap " << k + 1;
    }
    const json::Value* kind = entry->find("kind");
    const bool marker_cue = kind != nullptr && (kind->as_string() == "past_marker" ||
                                                kind->as_string() == "before_marker");
    EXPECT_EQ(marker_cue, rows[k].marker_cue) << "lap " << k + 1;
  }
}

TEST(LiveCoach, DistrustsAnAccelerometerThatDisagreesWithGpsBraking) {
  // Fixes every 50 ms; the car brakes at 0.8 g for 2 s and the accelerometer
  // reads `imu_g` instead for `fixes` fixes from the 13th on. Reading
  // forward acceleration counts towards the 500 ms limit (the first 6 fixes
  // fill the 9-fix mean), reading nothing only towards the 1000 ms one (the
  // mean is 0.4 g off the GPS from the 5th).
  struct Case {
    double imu_g;
    int fixes;
    bool disagrees;
  };
  for (const Case k : {Case{0.5, 14, false},                       // exactly 500 ms
                       Case{0.5, 15, true}, Case{0.0, 20, false},  // exactly 1000 ms
                       Case{0.0, 21, true}}) {
    Coached c(bends(R"("mode":"focus_turn","focus_turn_ref":1)"));
    c.car.period_ms = 50.0;
    c.lap(80.0);
    for (int i = 0; i < 20; ++i) c.step(150.0);
    double kph = 150.0;
    for (int i = 0; i < 40; ++i) {
      kph -= 0.8 * 9.80665 * 0.05 * 3.6;
      const bool off = i >= 12 && i < 12 + k.fixes;
      c.step(kph, off ? std::optional<double>(k.imu_g) : std::nullopt);
    }
    for (int i = 0; i < 20; ++i) c.step(kph);
    const json::Value* flag = c.last.find("coaching")->find("imu_disagrees");
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(flag->as_bool(), k.disagrees) << k.imu_g << " g for " << k.fixes << " fixes";
  }
}

TEST(LiveCoach, TypicalReadingTakesMediansOfTheNewestFive) {
  CornerHistory h;
  EXPECT_FALSE(typical_reading(h));
  for (double ms : {9000.0, 5000.0, 5200.0, 5100.0, 5300.0, 5050.0}) {
    Reading r;
    r.segment_ms = ms;
    r.exit_speed_kph = ms / 100.0;
    if (ms < 5100.0) r.brake_onset = ms / 10.0;
    h.readings.push(r);
  }
  const auto t = typical_reading(h);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->segment_ms, 5100.0);  // 5000, 5200, 5100, 5300, 5050
  EXPECT_EQ(t->exit_speed_kph, 51.0);
  ASSERT_TRUE(t->brake_onset);
  EXPECT_EQ(*t->brake_onset, 502.5);  // of the two that have one

  // Braking that starts just before the finish line on some laps and just
  // after it on others is one place, not the middle of the lap.
  CornerHistory across;
  across.lap_length = 2000.0;
  for (double onset : {1994.0, 4.0, 1998.0}) {
    Reading r;
    r.brake_onset = onset;
    across.readings.push(r);
  }
  EXPECT_EQ(*typical_reading(across)->brake_onset, 1998.0);
}

}  // namespace
}  // namespace telemetry
