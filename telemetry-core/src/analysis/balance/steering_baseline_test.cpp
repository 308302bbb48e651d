#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "telemetry/analysis/balance/session_balance.h"

namespace telemetry {
namespace {

constexpr double kG = 9.80665;

// A lap of 240 steady cornering samples, 100 ms and 2 m apart, through four
// corners of 60 samples each. Lateral G steps through 0.55 to 1.35 g every
// sample and speed in four steps of `speed_step` from 20 m/s every five, so
// with 5 m/s steps each of the 20 G and speed bands holds 12 samples a lap,
// 3 in each corner. The driver steers exactly a · curvature + b · G.
struct BaselineLap {
  LapTelemetryData lap;
  BalanceLapSignals s;

  BaselineLap(std::uint16_t number, double a, double b, double speed_step) {
    const std::size_t n = 240;
    lap.lap_number = number;
    s.lap = &lap;
    s.sample_count = n;
    s.sample_interval_ms = 100.0;
    for (std::size_t i = 0; i < n; ++i) {
      lap.d.push_back(2.0 * static_cast<double>(i));
      const double g = 0.55 + 0.2 * static_cast<double>(i % 5);
      const double v = 20.0 + speed_step * static_cast<double>((i / 5) % 4);
      s.lat_g_smooth.push_back(g);
      s.speed_mps.push_back(v);
      s.steering.push_back(a * kG * g / (v * v) + b * g);
    }
    s.lon_g_smooth.assign(n, 0.0);
    s.lat_g_rate.assign(n, 0.0);
    s.steering_rate.assign(n, 0.0);
    s.near_lat_g_reversal.assign(n, false);
    for (std::int64_t r = 0; r < 4; ++r) {
      CornerCoachingOutput row;
      row.entry_distance = 120.0 * static_cast<double>(r);
      row.exit_distance = row.entry_distance + 118.0;
      s.corners.push_back(row);
      s.corner_keys.push_back(CornerKey{CornerKey::Kind::TurnRef, 1000 * (r + 1)});
    }
  }
  BaselineLap(const BaselineLap&) = delete;
  BaselineLap& operator=(const BaselineLap&) = delete;
};

TEST(SteeringBaseline, LinearOnlyForAVerifiedAngleWithAPlausibleFit) {
  struct Case {
    const char* what;
    double a, b;
    SteeringUnitState unit = SteeringUnitState::VerifiedAngle;
    double speed_step = 5.0;
    const char* model = "binned";
    bool verified = true;
    std::optional<std::string> reason = std::nullopt;
    bool coefficients = false;
  };
  const Case cases[] = {
      {"a 3000, b 5", 3000, 5, SteeringUnitState::VerifiedAngle, 5.0, "linear", true, std::nullopt,
       true},
      {"a 610", 610, 5, SteeringUnitState::VerifiedAngle, 5.0, "linear", true, std::nullopt, true},
      {"a 590", 590, 5, SteeringUnitState::VerifiedAngle, 5.0, "binned", false, "fit_out_of_range"},
      {"a 200", 200, 5, SteeringUnitState::VerifiedAngle, 5.0, "binned", false, "fit_out_of_range"},
      {"a 5100", 5100, 5, SteeringUnitState::VerifiedAngle, 5.0, "binned", false,
       "fit_out_of_range"},
      // A plausible geometry with an implausible understeer gradient keeps
      // its coefficients but not the linear model.
      {"b 115", 3000, 115, SteeringUnitState::VerifiedAngle, 5.0, "linear", true, std::nullopt,
       true},
      {"b 125", 3000, 125, SteeringUnitState::VerifiedAngle, 5.0, "binned", true, std::nullopt,
       true},
      {"b -25", 4500, -25, SteeringUnitState::VerifiedAngle, 5.0, "binned", true, std::nullopt,
       true},
      // At one speed curvature is lateral G over a constant: no coefficients.
      {"one speed", 3000, 5, SteeringUnitState::VerifiedAngle, 0.0, "binned", true},
      // Within 0.3 m/s the two still move together too closely to be told
      // apart, although the fit can be solved.
      {"nearly one speed", 3000, 5, SteeringUnitState::VerifiedAngle, 0.1, "binned", true},
      {"no declared unit", 3000, 5, SteeringUnitState::NoDeclaredUnit, 5.0, "binned", false,
       "no_declared_unit"},
      {"a unit that is not an angle", 3000, 5, SteeringUnitState::DeclaredNonAngle, 5.0, "binned",
       false, "declared_non_angle"},
  };
  for (const Case& c : cases) {
    BaselineLap one(1, c.a, c.b, c.speed_step), two(2, c.a, c.b, c.speed_step);
    BalanceLapSignals* laps[] = {&one.s, &two.s};
    const auto result = fit_steering_baseline(laps, 100.0, 1.0, c.unit, 1.0);
    ASSERT_TRUE(std::holds_alternative<BalanceBaseline>(result))
        << c.what << ": " << std::get<std::string>(result);
    const BalanceBaseline& baseline = std::get<BalanceBaseline>(result);
    EXPECT_EQ(baseline.model, c.model) << c.what;
    EXPECT_EQ(baseline.units_verified, c.verified) << c.what;
    EXPECT_EQ(baseline.units_unverified_reason, c.reason) << c.what;
    EXPECT_EQ(baseline.steer_lag_ms, 0.0) << c.what;
    // A singular fit leaves no r².
    EXPECT_EQ(baseline.r2.has_value(), c.speed_step != 0.0) << c.what;
    EXPECT_EQ(baseline.samples, 480u) << c.what;
    EXPECT_EQ(baseline.laps, 2u) << c.what;
    EXPECT_EQ(baseline.corners, 4u) << c.what;
    ASSERT_EQ(baseline.a_deg_m.has_value(), c.coefficients) << c.what;
    ASSERT_EQ(baseline.b_deg_per_g.has_value(), c.coefficients) << c.what;
    if (c.coefficients) {
      EXPECT_NEAR(*baseline.a_deg_m, c.a, 1e-6 * c.a) << c.what;
      EXPECT_NEAR(*baseline.b_deg_per_g, c.b, 1e-6) << c.what;
    }
    // Every G and speed band holds 24 samples from all four corners; bands
    // are 0.1 g and 4 m/s wide.
    EXPECT_EQ(baseline.bins.size(), baseline.model == "linear" ? 0u
                                    : c.speed_step < 1.0       ? 5u
                                                               : 20u)
        << c.what;
    if (!baseline.bins.empty()) {
      EXPECT_NEAR(baseline.bins.front().lat_g_from, 0.5, 1e-9) << c.what;
      EXPECT_NEAR(baseline.bins.back().lat_g_from, 1.3, 1e-9) << c.what;
      EXPECT_EQ(baseline.bins.front().speed_from_mps, 20.0) << c.what;
      EXPECT_EQ(baseline.bins.front().samples, c.speed_step < 1.0 ? 96u : 24u) << c.what;
    }
  }
}

TEST(SteeringBaseline, NeedsTwoLapsAndFourCorners) {
  {
    BaselineLap one(1, 3000, 5, 5.0);
    BalanceLapSignals* laps[] = {&one.s};
    const auto result =
        fit_steering_baseline(laps, 100.0, 1.0, SteeringUnitState::VerifiedAngle, 1.0);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), "not_enough_cornering");
  }
  {
    BaselineLap one(1, 3000, 5, 5.0), two(2, 3000, 5, 5.0);
    for (BaselineLap* l : {&one, &two}) l->s.corner_keys[3] = l->s.corner_keys[2];
    BalanceLapSignals* laps[] = {&one.s, &two.s};
    const auto result =
        fit_steering_baseline(laps, 100.0, 1.0, SteeringUnitState::VerifiedAngle, 1.0);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), "not_enough_cornering");
  }
}

TEST(SteeringBaseline, TakesOnlySteadyCorneringSamples) {
  // Two laps of 240 samples; every tenth sample of each lap is changed as
  // the case says, just inside or just outside one rule of steady cornering
  // (a lateral-G reference of 1 g puts the cornering gate at 0.35 g).
  struct Case {
    const char* what;
    void (*change)(BalanceLapSignals& s, std::size_t i);
    std::uint32_t samples;
  };
  const Case cases[] = {
      {"lateral G at the gate",
       [](BalanceLapSignals& s, std::size_t i) { s.lat_g_smooth[i] = 0.35; }, 480},
      {"lateral G below the gate",
       [](BalanceLapSignals& s, std::size_t i) { s.lat_g_smooth[i] = 0.349; }, 432},
      {"12 m/s", [](BalanceLapSignals& s, std::size_t i) { s.speed_mps[i] = 12.0; }, 480},
      {"below 12 m/s", [](BalanceLapSignals& s, std::size_t i) { s.speed_mps[i] = 11.99; }, 432},
      {"lateral G changing 0.8 g/s",
       [](BalanceLapSignals& s, std::size_t i) { s.lat_g_rate[i] = -0.8; }, 480},
      {"lateral G changing faster",
       [](BalanceLapSignals& s, std::size_t i) { s.lat_g_rate[i] = -0.81; }, 432},
      {"0.2 g braking", [](BalanceLapSignals& s, std::size_t i) { s.lon_g_smooth[i] = -0.2; }, 480},
      {"harder braking", [](BalanceLapSignals& s, std::size_t i) { s.lon_g_smooth[i] = -0.21; },
       432},
      {"near a change of direction",
       [](BalanceLapSignals& s, std::size_t i) { s.near_lat_g_reversal[i] = true; }, 432},
  };
  for (const Case& c : cases) {
    BaselineLap one(1, 3000, 5, 5.0), two(2, 3000, 5, 5.0);
    for (BaselineLap* l : {&one, &two}) {
      l->s.lon_g_usable = true;
      for (std::size_t i = 0; i < l->s.sample_count; i += 10) c.change(l->s, i);
    }
    BalanceLapSignals* laps[] = {&one.s, &two.s};
    const auto result =
        fit_steering_baseline(laps, 100.0, 1.0, SteeringUnitState::VerifiedAngle, 1.0);
    ASSERT_TRUE(std::holds_alternative<BalanceBaseline>(result))
        << c.what << ": " << std::get<std::string>(result);
    EXPECT_EQ(std::get<BalanceBaseline>(result).samples, c.samples) << c.what;
  }
}

TEST(SteeringBaseline, LagSearchRunsToFourHundredMilliseconds) {
  // The driver's steering leads the lateral G by `lead` samples of 100 ms;
  // the search tries 0 to 400 ms in steps of the session interval.
  for (std::size_t lead : {0u, 1u, 4u}) {
    BaselineLap one(1, 3000, 5, 5.0), two(2, 3000, 5, 5.0);
    for (BaselineLap* l : {&one, &two}) {
      const std::vector<std::optional<double>> steering = l->s.steering;
      for (std::size_t i = 0; i < steering.size(); ++i)
        l->s.steering[i] = steering[std::min(i + lead, steering.size() - 1)];
    }
    BalanceLapSignals* laps[] = {&one.s, &two.s};
    const auto result =
        fit_steering_baseline(laps, 100.0, 1.0, SteeringUnitState::VerifiedAngle, 1.0);
    ASSERT_TRUE(std::holds_alternative<BalanceBaseline>(result))
        << lead << ": " << std::get<std::string>(result);
    EXPECT_EQ(std::get<BalanceBaseline>(result).steer_lag_ms, 100.0 * static_cast<double>(lead))
        << lead;
  }
}

}  // namespace
}  // namespace telemetry
