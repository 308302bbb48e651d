#include "analysis/live/live_steps.h"
#include "telemetry/analysis/live/live_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "telemetry/json/json.h"
#include "testing/live_test_support.h"

namespace telemetry {
namespace {

using testing::Drive;
using testing::encode_fix;
using testing::Fix;
using testing::Stadium;

json::Value snapshot_of(const std::string& text) { return *json::parse(text); }

std::string status_of(const std::string& text) {
  return snapshot_of(text).find("status")->as_string();
}

LiveSession stadium_session(const std::string& coaching = "") {
  return *live_session_new(testing::stadium_config(Stadium{}, coaching));
}

std::string push(LiveSession& s, const Fix& f) { return *push_live_payload(s, encode_fix(f)); }

// Drives `seconds` at the speed the function gives; returns the last snapshot.
template <class SpeedAt>
std::string drive(LiveSession& s, Drive& car, double seconds, SpeedAt speed_at) {
  std::string last;
  const int n = static_cast<int>(seconds * 1000.0 / car.period_ms);
  for (int i = 0; i < n; ++i) last = push(s, car.next(speed_at));
  return last;
}

TEST(LiveSession, TimesLapsFromTheFirstCrossingAndGivesTheDeltaAgainstTheBestLap) {
  LiveSession s = stadium_session();
  Drive car;
  const double length = car.track.length();
  EXPECT_EQ(status_of(push(s, car.next([](double) { return 100.0; }))), "awaiting_direction");
  const json::Value first = snapshot_of(timing_snapshot(s));
  EXPECT_EQ(first.find("lap_number")->as_number().as_f64(), 0.0);
  EXPECT_TRUE(first.find("lap_elapsed_ms")->is_null());
  EXPECT_EQ(first.find("optimal_lap_ms"), nullptr);
  EXPECT_EQ(first.find("coaching"), nullptr);

  drive(s, car, 1.0, [](double) { return 100.0; });
  EXPECT_EQ(status_of(timing_snapshot(s)), "awaiting_crossing");
  // Up to the line (60 m at 100 km/h is 2.16 s), then one lap at 100 km/h
  // and one at 90 km/h.
  drive(s, car, 1.5, [](double) { return 100.0; });
  EXPECT_EQ(status_of(timing_snapshot(s)), "awaiting_reference");
  EXPECT_EQ(s.lap_number, 1u);
  while (s.lap_number < 2) push(s, car.next([](double) { return 100.0; }));
  EXPECT_EQ(status_of(timing_snapshot(s)), "timing");
  std::int64_t last_delta = 0;
  while (s.lap_number < 3) {
    push(s, car.next([](double) { return 90.0; }));
    if (s.lap_number == 2 && s.delta_ms) last_delta = *s.delta_ms;
  }
  const json::Value snap = snapshot_of(timing_snapshot(s));
  const auto& laps = snap.find("completed_laps")->as_array();
  ASSERT_EQ(laps.size(), 2u);
  const double lap1 = length / (100.0 / 3.6) * 1000.0;
  const double lap2 = length / (90.0 / 3.6) * 1000.0;
  EXPECT_NEAR(laps[0].find("time_ms")->as_number().as_f64(), lap1, 40.0);
  EXPECT_NEAR(laps[1].find("time_ms")->as_number().as_f64(), lap2, 40.0);
  EXPECT_TRUE(laps[1].find("valid")->as_bool());
  EXPECT_EQ(snap.find("best_lap_ms")->as_number().as_f64(),
            laps[0].find("time_ms")->as_number().as_f64());
  // The delta just before the line is the lap's difference to the best lap.
  EXPECT_NEAR(static_cast<double>(last_delta), lap2 - lap1, 60.0);
}

struct BreakCase {
  const char* name;
  double gap_ms;
  double hacc_m;
  std::uint8_t satellites;
  bool breaks;
};

TEST(LiveSession, GapsAndPoorFixesBreakTimingAtTheirLimits) {
  const BreakCase cases[] = {
      {"gap of 2000 ms", 2000, 0.5, 12, false}, {"gap of 2001 ms", 2001, 0.5, 12, true},
      {"accuracy 10 m", 40, 10.0, 12, false},   {"accuracy 10.001 m", 40, 10.001, 12, true},
      {"six satellites", 40, 0.5, 6, false},    {"five satellites", 40, 0.5, 5, true},
      {"repeated message", 0, 0.5, 12, true},   {"a message 1 ms later", 1, 0.5, 12, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveSession s = stadium_session();
    Drive car;
    drive(s, car, 4.0, [](double) { return 100.0; });
    ASSERT_EQ(status_of(timing_snapshot(s)), "awaiting_reference");
    Fix f = car.next([](double) { return 100.0; });
    f.unix_ms = car.unix_ms = car.unix_ms - 40 + static_cast<std::int64_t>(c.gap_ms);
    f.hacc_m = c.hacc_m;
    f.satellites = c.satellites;
    // A long gap moves the car on as far as it would have gone.
    if (c.gap_ms > 40) {
      car.distance += 100.0 / 3.6 * (c.gap_ms - 40) / 1000.0;
      const Fix moved = car.next([](double) { return 100.0; });
      f.lat = moved.lat;
      f.lon = moved.lon;
      f.unix_ms = car.unix_ms = moved.unix_ms - 40;
    }
    EXPECT_EQ(status_of(push(s, f)) == "invalid_lap", c.breaks);
  }
}

// After a gap the next fix may lie up to 120 m/s × the gap + 5 m from the
// last one: 125 m after a second's silence.
TEST(LiveSession, AJumpBeyondWhatTheGapAllowsBreaksTiming) {
  for (const double jump : {124.0, 126.0}) {
    LiveSession s = stadium_session();
    Drive car;
    drive(s, car, 4.0, [](double) { return 100.0; });  // on the start straight
    ASSERT_EQ(status_of(timing_snapshot(s)), "awaiting_reference");
    car.period_ms = 1000.0;
    const Fix f = car.next([&](double) { return jump * 3.6; });
    EXPECT_EQ(status_of(push(s, f)) == "invalid_lap", jump > 125.0) << jump << " m";
  }
}

TEST(LiveSession, WeekTimeWithoutUtcWrapsForwardAndRefusesGoingBack) {
  // Without UTC the time of week alone counts: it wraps at the week's end
  // during this drive, and a message 1 ms older than its predecessor breaks.
  LiveSession s = stadium_session();
  Drive car;
  const std::int64_t start = car.unix_ms;
  auto without_utc = [&](const Fix& f) {
    Fix g = f;
    g.utc_valid = false;
    g.itow_ms = static_cast<std::uint32_t>((604'798'000 + (f.unix_ms - start)) % 604'800'000);
    return g;
  };
  Fix last;
  for (int i = 0; i < 100; ++i) {
    last = without_utc(car.next([](double) { return 100.0; }));
    push(s, last);
  }
  ASSERT_LT(*last.itow_ms, 10'000u);
  EXPECT_EQ(status_of(timing_snapshot(s)), "awaiting_reference");
  Fix back = last;
  back.itow_ms = *last.itow_ms - 1;
  EXPECT_EQ(status_of(push(s, back)), "invalid_lap");
}

TEST(LiveSession, RefusesBadPayloadsWithoutTouchingTheSession) {
  LiveSession s = stadium_session();
  Drive car;
  drive(s, car, 1.0, [](double) { return 100.0; });
  const std::string before = timing_snapshot(s);
  const auto short_payload = push_live_payload(s, std::vector<std::uint8_t>(79, 0));
  ASSERT_FALSE(short_payload);
  EXPECT_EQ(short_payload.error().to_string(),
            "Parse error: Invalid file format: Expected an 80-byte live RaceBox payload");
  Fix f = car.next([](double) { return 100.0; });
  f.itow_ms = 604'800'000;
  const auto week = push_live_payload(s, encode_fix(f));
  ASSERT_FALSE(week);
  EXPECT_EQ(week.error().to_string(),
            "Parse error: Invalid file format: Invalid RaceBox GPS week time");
  EXPECT_EQ(timing_snapshot(s), before);
}

TEST(LiveSession, RollingBackMoreThanFiveMetresBreaksTiming) {
  for (const double back : {5.0, 5.1}) {
    LiveSession s = stadium_session();
    Drive car;
    drive(s, car, 4.0, [](double) { return 100.0; });
    ASSERT_EQ(status_of(timing_snapshot(s)), "awaiting_reference");
    car.period_ms = 400.0;
    // Back by `back` metres in one step of 400 ms.
    car.next([&](double) { return -back / 0.4 * 3.6; });
    Fix f = car.next([](double) { return 0.0; });
    f.speed_kmh = 1.0;
    EXPECT_EQ(status_of(push(s, f)) == "invalid_lap", back > 5.0) << back;
  }
}

TEST(LiveSession, ALapUnderTenSecondsBreaksTimingAtTheLine) {
  LiveSession s = stadium_session();
  Drive car;
  drive(s, car, 4.0, [](double) { return 100.0; });
  ASSERT_EQ(s.lap_number, 1u);
  car.period_ms = 20.0;
  while (!s.lap_invalid && s.lap_number == 1) push(s, car.next([](double) { return 600.0; }));
  EXPECT_TRUE(s.lap_invalid);
  EXPECT_EQ(s.lap_number, 1u);
  EXPECT_TRUE(s.completed_laps.empty());
}

TEST(LiveSession, TheLineCountsOnlyAfterNinetyFivePercentOfTheLap) {
  const double length = Stadium{}.length();  // 1302.65 m
  // A lap that missed `missing_m` of the circuit, 65.13 m being 5 %.
  for (const auto& [missing_m, counted] : {std::pair{64.6, true}, std::pair{65.6, false}}) {
    LiveSession s = stadium_session();
    Drive car;
    auto speed = [](double) { return 100.0; };
    drive(s, car, 4.0, speed);
    ASSERT_EQ(s.lap_number, 1u);
    while (car.distance < length - 30.0) push(s, car.next(speed));
    s.lap_progress_m -= missing_m;
    s.max_lap_progress_m -= missing_m;
    while (car.distance < length + 30.0) push(s, car.next(speed));
    EXPECT_EQ(s.lap_number, counted ? 2u : 1u) << missing_m;
    EXPECT_EQ(s.completed_laps.size(), counted ? 1u : 0u) << missing_m;
    if (counted) {
      EXPECT_TRUE(s.completed_laps.back().valid) << missing_m;
    }
    EXPECT_FALSE(s.lap_invalid) << missing_m;
  }
}

TEST(LiveSession, KeepsTheNewestHundredLapsAndAfterABreakCountsTheNextCrossingAsAnInvalidLap) {
  Stadium small{100.0, 60.0};  // 577 m
  LiveSession s = *live_session_new(testing::stadium_config(small));
  Drive car{small};
  car.period_ms = 200.0;
  auto speed = [](double) { return 160.0; };  // 13 s a lap
  while (s.lap_number < 3) push(s, car.next(speed));
  const std::string broken = interrupt_live_session(s);
  EXPECT_EQ(status_of(broken), "invalid_lap");
  while (s.lap_number < 4) push(s, car.next(speed));
  EXPECT_FALSE(s.completed_laps.back().valid);
  EXPECT_EQ(status_of(timing_snapshot(s)), "timing");
  while (s.lap_number < 102) push(s, car.next(speed));
  ASSERT_EQ(s.completed_laps.size(), 100u);
  EXPECT_EQ(s.completed_laps.front().lap_number, 2u);
  EXPECT_EQ(s.completed_laps.back().lap_number, 101u);

  const json::Value reset = snapshot_of(reset_live_session(s));
  EXPECT_EQ(reset.find("status")->as_string(), "awaiting_direction");
  EXPECT_TRUE(reset.find("completed_laps")->as_array().empty());
  EXPECT_TRUE(reset.find("best_lap_ms")->is_null());
}

// Laps whose times are known to the millisecond: 90 km/h (1 m a fix) with
// one stretch at 180 km/h (2 m a fix) that starts and ends on whole metres,
// so every lap's time follows from its stretch alone.
TEST(LiveSession, EqualLapTimesKeepTheEarlierLapAsTheReference) {
  const double length = Stadium{}.length();
  struct Case {
    const char* name;
    double second_lap_fast_m;  // the second lap's stretch; the first lap's is 130 m
    double delta_at_half;      // the third lap (a copy of the first) at mid-lap
  };
  // The first lap runs its stretch before mid-lap, the second after it: at
  // mid-lap they lie 2.6 s apart.
  const Case cases[] = {
      {"equal times: the first lap stays", 130.0, 0.0},
      {"40 ms quicker: the second lap takes over", 132.0, -2600.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveSession s = stadium_session();
    Drive car;
    const double lap2 = std::ceil(length) + 800.0;
    const double lap3 = std::ceil(2.0 * length) + 200.0;
    auto speed = [&](double d) {
      const bool fast = (d >= 200.0 && d < 330.0) || (d >= lap2 && d < lap2 + c.second_lap_fast_m) ||
                        (d >= lap3 && d < lap3 + 130.0);
      return fast ? 180.0 : 90.0;
    };
    std::optional<std::int64_t> at_half;
    while (s.lap_number < 4) {
      push(s, car.next(speed));
      if (s.lap_number == 3 && !at_half && s.lap_progress_m >= length / 2.0) at_half = s.delta_ms;
    }
    ASSERT_EQ(s.completed_laps.size(), 3u);
    const std::int64_t first = s.completed_laps[0].time_ms;
    EXPECT_EQ(s.completed_laps[1].time_ms,
              first - static_cast<std::int64_t>((c.second_lap_fast_m - 130.0) * 20.0));
    ASSERT_TRUE(at_half);
    EXPECT_NEAR(static_cast<double>(*at_half), c.delta_at_half, 40.0);
  }
}

// The line arms once a fix lies 5 m before it: after a silence that broke
// timing, the car must be seen that far out to count the next crossing.
TEST(LiveSession, ACrossingCountsOnlyWhenAFixLayFiveMetresBeforeTheLine) {
  const double length = Stadium{}.length();
  for (const auto& [resumed_before_m, counted] : {std::pair{6.5, true}, std::pair{4.5, false}}) {
    LiveSession s = stadium_session();
    Drive car;
    auto speed = [](double) { return 100.0; };
    while (car.distance < length - 40.0) push(s, car.next(speed));
    ASSERT_EQ(s.lap_number, 1u);
    car.unix_ms += 3000;  // three seconds without a message
    ASSERT_EQ(status_of(push(s, car.next(speed))), "invalid_lap");
    car.distance = length - resumed_before_m - 100.0 / 3.6 * car.period_ms / 1000.0;
    while (car.distance < length + 30.0) push(s, car.next(speed));
    EXPECT_EQ(s.lap_number, counted ? 2u : 1u) << resumed_before_m;
    EXPECT_EQ(s.completed_laps.size(), counted ? 1u : 0u) << resumed_before_m;
  }
}

// A coaching block of `n` corners spread evenly round the lap; the last
// ends at `last_end` of the layout.
std::string even_corners(int n, double last_end = -1.0) {
  std::string out = R"({"version":1,"delta_reference":"session_optimal","corners":[)";
  char buf[200];
  for (int i = 0; i < n; ++i) {
    const double end = i + 1 == n && last_end >= 0.0 ? last_end : (i + 1.0) / n;
    std::snprintf(buf, sizeof buf,
                  R"(%s{"ref":%d,"label":"T%d","position":%.9f,"start_position":%.9f,)"
                  R"("end_position":%.9f})",
                  i ? "," : "", i + 1, i + 1, (i + 0.5) / n, static_cast<double>(i) / n, end);
    out += buf;
  }
  return out + "]}";
}

TEST(LiveSession, SessionOptimalAddsUpTheBestSectorsAndServesAsTheDeltaReference) {
  const double length = Stadium{}.length();
  // Two bends: 200 to 451 m and 851 to 1103 m; the sectors meet halfway
  // between them, at 651 m, and at the line.
  char bends[400];
  std::snprintf(bends, sizeof bends,
                R"({"version":1,"delta_reference":"session_optimal","corners":[)"
                R"({"ref":1,"label":"A","position":%.9f,"start_position":%.9f,"end_position":%.9f},)"
                R"({"ref":2,"label":"B","position":%.9f,"start_position":%.9f,"end_position":%.9f}]})",
                325.66 / length, 200.0 / length, 451.33 / length, 977.0 / length, 851.33 / length,
                1102.65 / length);
  LiveSession s = stadium_session(bends);
  ASSERT_TRUE(s.delta_from_optimal);
  Drive car;
  // Lap 1 at 90 km/h; lap 2 at 100 km/h to the sector boundary and 80 km/h
  // after it; lap 3 at 90 km/h again.
  const double boundary = 651.33;
  auto speed = [&](double d) {
    if (s.lap_number == 2) return std::fmod(d, length) < boundary ? 100.0 : 80.0;
    return 90.0;
  };
  while (s.lap_number < 2) push(s, car.next(speed));
  json::Value snap = snapshot_of(timing_snapshot(s));
  const double lap1 = snap.find("completed_laps")->as_array()[0].find("time_ms")->as_number().as_f64();
  ASSERT_NE(snap.find("optimal_lap_ms"), nullptr);
  EXPECT_NEAR(snap.find("optimal_lap_ms")->as_number().as_f64(), lap1, 1.0);
  while (s.lap_number < 3) push(s, car.next(speed));
  snap = snapshot_of(timing_snapshot(s));
  // The best lap is still lap 1; the optimal takes lap 2's first sector.
  EXPECT_EQ(snap.find("best_lap_ms")->as_number().as_f64(), lap1);
  const double optimal = (boundary / (100.0 / 3.6) + (length - boundary) / (90.0 / 3.6)) * 1000.0;
  EXPECT_NEAR(snap.find("optimal_lap_ms")->as_number().as_f64(), optimal, 40.0);
  std::int64_t last_delta = 0;
  while (s.lap_number < 4) {
    push(s, car.next(speed));
    if (s.lap_number == 3 && s.delta_ms) last_delta = *s.delta_ms;
  }
  EXPECT_EQ(status_of(timing_snapshot(s)), "timing");
  // Lap 3 repeats lap 1: against the optimal it ends that much behind.
  EXPECT_NEAR(static_cast<double>(last_delta), lap1 - optimal, 60.0);
}

TEST(LiveSession, SessionOptimalNeedsOneToSixtyFourCornersInsideTheLayout) {
  struct Case {
    const char* name;
    std::string coaching;
    bool optimal;
  };
  const Case cases[] = {
      {"64 corners", even_corners(64), true},
      {"65 corners", even_corners(65), false},
      {"a corner ending exactly at the layout's end", even_corners(4, 1.0), true},
      {"a corner ending past it", even_corners(4, 1.000001), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveSession s = stadium_session(c.coaching);
    EXPECT_TRUE(s.delta_from_optimal);
    Drive car;
    while (s.lap_number < 2) push(s, car.next([](double) { return 160.0; }));
    const json::Value snap = snapshot_of(timing_snapshot(s));
    // Without a session optimal there is no reference at all, not even the
    // best lap.
    EXPECT_EQ(snap.find("optimal_lap_ms") != nullptr, c.optimal);
    EXPECT_EQ(snap.find("status")->as_string(), c.optimal ? "timing" : "awaiting_reference");
    EXPECT_EQ(snap.find("delta_ms")->is_null(), !c.optimal);
  }
}

TEST(LiveSession, ProfilesFillEveryBinOnTheLineFromTheLastFilledOne) {
  LiveSession s = stadium_session();
  const double length = s.route.length_m;
  record_lap_profile(s, length / 2048.0 * 0.5, 100.0);  // less than one bin
  EXPECT_EQ(s.profile_filled_to, 0u);
  record_lap_profile(s, length / 2048.0 * 4.0, 400.0);
  EXPECT_EQ(s.profile_filled_to, 4u);
  for (int i = 1; i <= 4; ++i) EXPECT_NEAR(s.lap_profile[i], 100.0 * i, 1e-9);

  std::vector<double> ref(2049);
  for (int i = 0; i <= 2048; ++i) ref[i] = 10.0 * i;
  EXPECT_EQ(delta_at_progress(ref, length, length, 20480.0 + 7.0), 7);
  EXPECT_EQ(delta_at_progress(ref, length, length / 2048.0 * 10.25, 105.0), 3);
}

TEST(LiveOptimal, TakesEachSectorsBestAndCarriesLaterSectorsWithTheGain) {
  LiveOptimal o = new_live_optimal(std::vector<double>{500.0, 1000.0}, 2048.0);  // bins 500, 1000
  auto lap_with = [](double s1, double s2, double s3) {
    std::vector<double> p(2049);
    for (int i = 0; i <= 2048; ++i) {
      if (i <= 500)
        p[i] = s1 * i / 500.0;
      else if (i <= 1000)
        p[i] = s1 + s2 * (i - 500) / 500.0;
      else
        p[i] = s1 + s2 + s3 * (i - 1000) / 1048.0;
    }
    return p;
  };
  const auto& first = update_live_optimal(o, lap_with(10000, 20000, 30000), 1, 1.0);
  EXPECT_DOUBLE_EQ(first[2048], 60000.0);
  ASSERT_EQ(o.sectors.size(), 3u);
  const auto& second = update_live_optimal(o, lap_with(11000, 18000, 31000), 2, 1.0);
  EXPECT_DOUBLE_EQ(second[2048], 58000.0);
  EXPECT_EQ(o.sectors[1].best_lap, 2u);
  EXPECT_EQ(o.sectors[2].best_lap, 1u);
  EXPECT_DOUBLE_EQ(second[1000], 10000.0 + 18000.0);  // the improved sector's own end
  EXPECT_DOUBLE_EQ(second[1500], 10000.0 + 18000.0 + 30000.0 * 500.0 / 1048.0);

  // Against the coordinate order the boundaries mirror.
  const auto mirrored =
      optimal_sectors_from_boundaries(std::vector<double>{500.0, 0.0, 2048.0}, -1.0);
  ASSERT_EQ(mirrored.size(), 2u);
  EXPECT_DOUBLE_EQ(mirrored[0].end_bin, 1548.0);
  EXPECT_DOUBLE_EQ(mirrored[1].end_bin, 2048.0);
  // A direction of 0 runs forwards.
  const auto level = optimal_sectors_from_boundaries(std::vector<double>{500.0}, 0.0);
  ASSERT_EQ(level.size(), 2u);
  EXPECT_DOUBLE_EQ(level[0].end_bin, 500.0);
}

TEST(LiveOptimal, InteriorProgressLeavesOutTheEndsOfTheLap) {
  struct Case {
    std::vector<double> values;
    double direction;
    bool interior;
  };
  const double nan = std::nan("");
  const std::vector<Case> cases{
      {{0.0, 2048.0}, 1.0, false},
      {{0.0, 2048.0}, -1.0, false},
      {{0.5}, 1.0, true},
      {{0.5}, -1.0, true},
      {{nan}, 1.0, false},
      {{nan, 1024.0}, -1.0, true},
      {{0.000000001}, 1.0, false},  // the edges themselves do not count
      {{0.0000000012}, 1.0, true},  // just inside the start
      {{2047.999999999}, 1.0, false},
      {{2047.0}, -1.0, true},  // mirrored to 1
      {{}, 1.0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(has_interior_progress(c.values, c.direction), c.interior)
        << (c.values.empty() ? -1.0 : c.values[0]) << " " << c.direction;
}

}  // namespace
}  // namespace telemetry
