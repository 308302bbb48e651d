#include "telemetry/analysis/balance/session_balance.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/analysis/balance/balance_gyro.h"
#include "testing/yaw_track_fixture.h"

namespace telemetry {
namespace {

// The first `n` metres of a 1000 m circuit, one sample per metre, 100 ms
// apart, at 30 m/s and half throttle.
struct MetreLap {
  LapTelemetryData lap;
  BalanceLapSignals s;

  MetreLap(std::uint16_t number, std::size_t n) {
    lap.lap_number = number;
    lap.track_length = 1000.0;
    lap.throttle.assign(n, 50.0);
    s.lap = &lap;
    s.sample_count = n;
    s.sample_interval_ms = 100.0;
    s.speed_mps.assign(n, 30.0);
    for (std::size_t i = 0; i < n; ++i) {
      lap.d.push_back(static_cast<double>(i));
      s.times_ms.push_back(100.0 * static_cast<double>(i));
    }
  }
  MetreLap(const MetreLap&) = delete;
  MetreLap& operator=(const MetreLap&) = delete;
};

// 400 m of such a lap with one corner from 100 m to 250 m whose apex is
// `apex` m at `apex_mph`. The gyro follows the course exactly, so every sample
// of a phase counts without a steering baseline and the phase's `samples` is
// the size of its window.
struct PhaseLap : MetreLap {
  PhaseLap(std::uint16_t number, double apex, double apex_mph) : MetreLap(number, 400) {
    const std::size_t n = s.sample_count;
    s.yaw_track = balance_fixture::usable_yaw_track(std::vector<double>(n, 10.0),
                                                    std::vector<double>(n, 10.0));
    s.yaw_lap_accepted = true;
    CornerCoachingOutput row;
    row.corner_number = 3;
    row.entry_distance = 100.0;
    row.apex_distance = apex;
    row.exit_distance = 250.0;
    row.apex_speed = apex_mph;
    s.corners.push_back(row);
    s.corner_keys.push_back(CornerKey{CornerKey::Kind::TurnRef, 3000});
  }
};

YawCalibration still_gyro() {
  YawCalibration yaw;
  yaw.drift_spread_deg = 0.5;
  return yaw;
}

TEST(CornerPhases, MidPhaseSpansFortyPercentOfTheApexSpeedEachSideBetweenEightAndTwentyFiveMetres) {
  struct Case {
    const char* what;
    double apex;
    double apex_mph;
    std::optional<std::string> unavailable;
    std::uint32_t entry, mid, exit;  // samples, one per metre
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      // 17.88 m each side: mid 132.12 to 167.88 m.
      {"100 mph", 150.0, 100.0, std::nullopt, 33, 35, 83},
      // 7.15 m raised to 8: mid 142 to 158 m, both ends in mid, 250 m in exit.
      {"40 mph", 150.0, 40.0, std::nullopt, 42, 17, 92},
      // 26.8 m cut to 25: mid 125 to 175 m.
      {"150 mph", 150.0, 150.0, std::nullopt, 25, 51, 75},
      // Without an apex speed mid takes the whole corner.
      {"no apex speed", 150.0, nan, std::nullopt, 0, 151, 0},
      {"apex 8 m after the start", 108.0, 100.0, std::nullopt, 0, 26, 125},
      {"apex 7 m after the start", 107.0, 100.0, "corner_too_short", 0, 0, 0},
      {"apex 8 m before the end", 242.0, 100.0, std::nullopt, 125, 26, 0},
      {"apex 7 m before the end", 243.0, 100.0, "corner_too_short", 0, 0, 0},
      {"apex at the start", 100.0, 100.0, "apex_outside_window", 0, 0, 0},
      {"apex at the end", 250.0, 100.0, "apex_outside_window", 0, 0, 0},
      {"apex after the end", 260.0, 100.0, "apex_outside_window", 0, 0, 0},
  };
  const YawCalibration yaw = still_gyro();
  for (const Case& c : cases) {
    PhaseLap lap(1, c.apex, c.apex_mph);
    BalanceLapSignals* laps[] = {&lap.s};
    const CornerPhaseResult result = corner_phase_balance(laps, nullptr, &yaw, {1});
    ASSERT_EQ(result.corners.size(), 1u) << c.what;
    const CornerBalance& corner = result.corners[0];
    EXPECT_EQ(corner.corner_number, 3u) << c.what;
    const BalancePhaseSummary* phases[] = {&corner.entry, &corner.mid, &corner.exit};
    const std::uint32_t samples[] = {c.entry, c.mid, c.exit};
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(phases[k]->laps.size(), 1u) << c.what;
      const BalancePhaseLap& l = phases[k]->laps[0];
      EXPECT_EQ(l.phase_unavailable, c.unavailable) << c.what << ", phase " << k;
      EXPECT_EQ(l.samples, samples[k]) << c.what << ", phase " << k;
    }
    EXPECT_EQ(result.records[0].size(), c.unavailable ? 0u : 1u) << c.what;
    // The corner's place on the lap is kept while its apex lies within it.
    EXPECT_EQ(corner.lap_windows.size(), c.apex <= 250.0 ? 1u : 0u) << c.what;
  }
}

// The corner's phases end at the start of the lap's next corner (the row with
// the nearest later apex; the first of them on equal apexes) when that comes
// before the corner's exit.
TEST(CornerPhases, TheNextCornerOnTheLapEndsTheExitAtItsStart) {
  struct Next {
    double apex, entry;
  };
  struct Case {
    const char* what;
    std::vector<Next> next;  // rows after the corner, in row order
    std::uint32_t exit;      // samples of the exit phase, from 168 m
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"no next corner", {}, 83},
      {"next corner starts at 200 m", {{300.0, 200.0}}, 33},
      {"next corner starts after the exit", {{300.0, 260.0}}, 83},
      {"next corner without a start", {{300.0, nan}}, 83},
      {"the nearer apex decides", {{300.0, 180.0}, {280.0, 230.0}}, 63},
      {"equal apexes: the first row decides", {{300.0, 200.0}, {300.0, 180.0}}, 33},
  };
  const YawCalibration yaw = still_gyro();
  for (const Case& c : cases) {
    PhaseLap lap(1, 150.0, 100.0);  // mid ends at 167.88 m, the corner's exit at 250 m
    for (const Next& n : c.next) {
      CornerCoachingOutput row;
      row.entry_distance = n.entry;
      row.apex_distance = n.apex;
      row.exit_distance = n.apex + 50.0;
      lap.s.corners.push_back(row);  // without a key: it only bounds the corner
    }
    BalanceLapSignals* laps[] = {&lap.s};
    const CornerPhaseResult result = corner_phase_balance(laps, nullptr, &yaw, {1});
    ASSERT_EQ(result.corners.size(), 1u) << c.what;
    ASSERT_EQ(result.corners[0].exit.laps.size(), 1u) << c.what;
    EXPECT_EQ(result.corners[0].exit.laps[0].samples, c.exit) << c.what;
  }
}

TEST(CornerPhases, ThrottlePickupIsTwentyPercentAboveTheLowestBeforeTheApex) {
  struct Case {
    std::size_t from;  // throttle `after` from this metre on
    double after;
    std::optional<double> pickup_m;
  };
  // The walk for the pickup ends at the corner's exit (250 m), which counts.
  for (const Case& c : {Case{170, 50.0, 20.0}, Case{170, 49.9, std::nullopt},
                        Case{250, 50.0, 100.0}, Case{251, 50.0, std::nullopt}}) {
    PhaseLap lap(1, 150.0, 100.0);
    for (std::size_t i = 0; i < lap.lap.throttle.size(); ++i) {
      // 80 % into the corner, 30 % from 120 m (the lowest; the last of them
      // before the apex is at 150 m), then `after`. A blip at 130 m comes
      // before the last lowest sample and does not count.
      lap.lap.throttle[i] = i < 120 ? 80.0 : i < c.from ? 30.0 : c.after;
    }
    lap.lap.throttle[130] = 55.0;
    lap.s.corners[0].time_to_full_throttle = 2.0;
    lap.s.corners[0].full_throttle_distance = 120.0;  // before the apex: a lap later
    BalanceLapSignals* laps[] = {&lap.s};
    const YawCalibration yaw = still_gyro();
    const CornerPhaseResult result = corner_phase_balance(laps, nullptr, &yaw, {1});
    const BalancePhaseLap& l = result.corners[0].exit.laps[0];
    EXPECT_EQ(l.throttle_pickup_m, c.pickup_m) << c.after;
    EXPECT_EQ(l.full_throttle_m, 970.0) << c.after;
  }
}

TEST(CornerPhases, WithoutSteeringTheGyroCallsAPhaseNeutralOnTwoPaceLaps) {
  struct Case {
    LapNumberSet pace;
    std::optional<BalanceLean> lean;
  };
  for (const Case& c : {Case{{1, 2}, BalanceLean::Neutral}, Case{{2}, std::nullopt}}) {
    PhaseLap one(1, 150.0, 100.0), two(2, 150.0, 100.0);
    BalanceLapSignals* laps[] = {&one.s, &two.s};
    const YawCalibration yaw = still_gyro();
    const CornerPhaseResult result = corner_phase_balance(laps, nullptr, &yaw, c.pace);
    EXPECT_EQ(result.corners[0].mid.lean, c.lean) << c.pace.size() << " pace laps";
    EXPECT_FALSE(result.corners[0].mid.laps[0].index_pct);
  }
}

// A 1000 m lap, one sample per metre, with three corners (turns 1 to 3 from
// 100, 400 and 700 m, 150 m long) taken at 1 g and 30 m/s. The baseline
// expects 20° at 1 g; the driver's steering in turn 1 is `turn1_pct` % off it
// (−100 for a countersteer), exactly on it in turns 2 and 3.
struct LeanLap : MetreLap {
  LeanLap(std::uint16_t number, double turn1_pct) : MetreLap(number, 1000) {
    const std::size_t n = s.sample_count;
    s.lat_g_smooth.assign(n, 1.0);
    const double turn1 = turn1_pct == -100.0 ? -10.0 : 20.0 + turn1_pct / 5.0;
    for (std::size_t i = 0; i < n; ++i) s.steering_lagged.push_back(i < 300 ? turn1 : 20.0);
    for (std::int64_t k = 0; k < 3; ++k) {
      CornerCoachingOutput row;
      row.corner_number = static_cast<std::uint32_t>(k + 1);
      row.entry_distance = 100.0 + 300.0 * static_cast<double>(k);
      row.apex_distance = row.entry_distance + 50.0;
      row.exit_distance = row.entry_distance + 150.0;
      row.apex_speed = 100.0;
      s.corners.push_back(row);
      s.corner_keys.push_back(CornerKey{CornerKey::Kind::TurnRef, 1000 * (k + 1)});
    }
  }
};

// One pace lap per entry of `turn1_pct`, numbered from 1.
struct LeanLaps {
  std::vector<std::unique_ptr<LeanLap>> laps;
  std::vector<BalanceLapSignals*> signals;
  LapNumberSet pace;

  explicit LeanLaps(const std::vector<double>& turn1_pct) {
    for (double pct : turn1_pct) {
      const auto number = static_cast<std::uint16_t>(laps.size() + 1);
      laps.push_back(std::make_unique<LeanLap>(number, pct));
      signals.push_back(&laps.back()->s);
      pace.insert(number);
    }
  }
};

// The linear baseline the lean laps are measured against: 20° at 1 g.
BalanceBaseline twenty_degrees_at_one_g() {
  BalanceBaseline baseline;
  baseline.model = "linear";
  baseline.a_deg_m = 0.0;
  baseline.b_deg_per_g = 20.0;
  baseline.units_verified = true;
  baseline.g_ref = 1.0;
  baseline.steering_scale = 20.0;
  baseline.speed_range_mps = std::array<double, 2>{20.0, 40.0};
  return baseline;
}

TEST(CornerPhases, LeanNeedsTwentyPercentFromTheSessionAndSixtyPercentOfTheLapsOrTwoCountersteers) {
  struct Case {
    const char* what;
    std::vector<double> turn1_pct;  // one pace lap each
    std::optional<BalanceLean> lean;
  };
  const double cs = -100.0;
  const Case cases[] = {
      // Turns 2 and 3 keep the session median at 0.
      {"30 % over on every lap", {30, 30, 30, 30}, BalanceLean::Understeer},
      {"25 % over", {25, 25, 25, 25}, BalanceLean::Understeer},
      {"15 % over", {15, 15, 15, 15}, BalanceLean::Neutral},
      {"30 % under", {-30, -30, -30, -30}, BalanceLean::Oversteer},
      {"30 % over on three laps of four", {30, 30, 30, -10}, BalanceLean::Understeer},
      {"30 % under on three laps of four", {-30, -30, -30, 10}, BalanceLean::Oversteer},
      {"a median of 27.5 % over from two laps of four", {-10, -5, 60, 60}, BalanceLean::Neutral},
      {"a median of 27.5 % under from two laps of four", {-60, -60, 5, 10}, BalanceLean::Neutral},
      {"two countersteers, median on the session", {cs, cs, 0, 0, 0}, BalanceLean::Oversteer},
      {"one countersteer", {cs, 0, 0, 0, 0}, BalanceLean::Neutral},
  };
  const BalanceBaseline baseline = twenty_degrees_at_one_g();
  for (const Case& c : cases) {
    const LeanLaps laps(c.turn1_pct);
    const CornerPhaseResult result =
        corner_phase_balance(laps.signals, &baseline, nullptr, laps.pace);
    ASSERT_EQ(result.corners.size(), 3u) << c.what;
    EXPECT_EQ(result.corners[0].mid.lean, c.lean) << c.what;
    EXPECT_EQ(result.corners[1].mid.lean, BalanceLean::Neutral) << c.what;
  }
}

// Steering 30 % short of the baseline leans a phase to oversteer; a gyro that
// turns the car no more than 0.88 of what that steering asks for (and shows no
// slide) says the car is not rotating either, so the phase is mixed. The gain
// is read only where the lateral G reaches the phase's gate.
TEST(CornerPhases, AnOversteerLeanWithALowYawGainIsMixed) {
  struct Case {
    double gain;
    std::vector<double> turn1_pct;  // one pace lap each
    BalanceLean lean;
    double steer = 14.0;  // turn 1 steering of the laps without countersteer
    // Steering and baseline both this many times as large (a slower steering
    // ratio: the same lean and gain) ...
    double scale = 1.0;
    // ... with turn 1's mid phase from 133 to 152 m at this lateral G and the
    // gyro turning twice as fast there.
    std::optional<double> light_g = std::nullopt;
  };
  const double cs = -100.0;  // a countersteer: no yaw gain on that lap
  const std::vector<double> short30{-30, -30, -30, -30};
  // Turn 1 steering: 30 % under 20° at 30 m/s and 1 g.
  const double v = 30.0, g = 9.80665, deg_per_rad = 180.0 / std::numbers::pi;
  const Case cases[] = {
      {0.88, short30, BalanceLean::Mixed},
      {0.8, short30, BalanceLean::Mixed},
      {0.9, short30, BalanceLean::Oversteer},
      // Two countersteers keep the oversteer whatever the gain.
      {0.88, {cs, cs, -30, -30}, BalanceLean::Oversteer},
      // A median exactly 20 % under the session counts as a strong reading.
      {0.88, {-20, -20, -20, -20}, BalanceLean::Mixed, 16.0},
      // At 80° per g a sample at 0.24 g asks for 19° of steering, yet lies
      // under the gate of 0.25 g: its gyro does not count.
      {0.88, short30, BalanceLean::Mixed, 14.0, 4.0, 0.24},
  };
  for (const Case& c : cases) {
    BalanceBaseline baseline = twenty_degrees_at_one_g();
    baseline.b_deg_per_g = *baseline.b_deg_per_g * c.scale;
    baseline.steering_scale *= c.scale;
    const double per_unit_gain = v * c.steer / (v * 20.0 * v / g) * deg_per_rad;
    const LeanLaps laps(c.turn1_pct);
    for (BalanceLapSignals* s : laps.signals) {
      for (auto& steer : s->steering_lagged) *steer *= c.scale;
      std::vector<double> rate(s->sample_count, c.gain * per_unit_gain);
      if (c.light_g) {
        for (std::size_t i = 133; i <= 152; ++i) {
          s->lat_g_smooth[i] = *c.light_g;
          rate[i] *= 2.0;
        }
      }
      s->yaw_track = balance_fixture::usable_yaw_track(rate, rate);
      s->yaw_lap_accepted = true;
    }
    const YawCalibration yaw = still_gyro();
    const CornerPhaseResult result = corner_phase_balance(laps.signals, &baseline, &yaw, laps.pace);
    ASSERT_EQ(result.corners.size(), 3u) << c.gain;
    ASSERT_TRUE(result.corners[0].mid.laps.back().yaw_gain) << c.gain;
    EXPECT_NEAR(*result.corners[0].mid.laps.back().yaw_gain, c.gain, 1e-12);
    EXPECT_EQ(result.corners[0].mid.lean, c.lean)
        << "yaw gain " << c.gain << " with " << c.turn1_pct[0] << " % on lap 1";
  }
}

}  // namespace
}  // namespace telemetry
