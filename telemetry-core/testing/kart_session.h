// A kart session as a logger records it: a compact circuit of about 500 m
// whose straights (20 to 90 m) run 20 to 45 m beside each other, driven at
// 10 to 20 m/s with fixes at 20 Hz and a few tenths of a metre of slowly
// wandering noise, as a kart's receiver gives them; each lap's fixes may lie
// a known offset from where it drove.
#pragma once

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "telemetry/analysis/analysis_laps_from_capture/analysis_laps_from_capture.h"
#include "telemetry/records/lap_telemetry.h"
#include "testing/close_turns_session.h"
#include "testing/logged_session.h"

namespace telemetry::testing {

// The circuit from its timing line at (0, 0) heading east: two hairpins,
// a tight left pair, a long back straight and a sweeping left pair, closed
// by the lengths of its last two straights.
inline std::vector<CircuitPiece> kart_circuit() {
  constexpr double pi = std::numbers::pi;
  std::vector<CircuitPiece> pieces = {
      {60, 0},         {pi * 12, 12},       // a left hairpin: west
      {40, 0},         {pi * 10, -10},      // a right hairpin: east
      {50, 0},         {pi * 5, 10},        // left: north
      {20, 0},         {pi * 7.5, 15},      // left: west
      {70, 0},         {pi * 5, 20},        // 45 degrees left
      {30, 0},         {pi * 5, 20},        // 45 degrees left: south
      {0, 0},          {pi * 7.5, 15},      // left: east
      {0, 0},
  };
  const CircuitPose open = circuit_at(pieces, 1e9);
  pieces[pieces.size() - 3].length = open.y;
  pieces[pieces.size() - 1].length = -open.x;
  return pieces;
}

// A longer kart circuit of 1.39 km from its timing line at (0, 0) heading
// east: straights of 93 to 330 m, two hairpins sending it back west 18 m
// north of the line and east again 37 m north of it.
inline std::vector<CircuitPiece> kart_circuit_with_long_straights() {
  constexpr double pi = std::numbers::pi;
  return {
      {100, 0},      {pi * 9, 9},   {160, 0},      {pi * 9.5, -9.5}, {210, 0},
      {pi * 10, 20}, {93, 0},       {pi * 10, 20}, {330, 0},         {pi * 10, 20},
      {130, 0},      {pi * 10, 20}, {180, 0},
  };
}

// A kart: 7 m/s² of lateral grip in each corner, braking at 6 m/s² into it
// and pulling out at 2.5 m/s², 20 m/s at most.
inline constexpr DriverLimits kKartLimits{7.0, 6.0, 2.5, 20.0};

// One lap per entry of `drift_m` (east, north: where that lap's fixes lie
// from where it drove), paces within a few per cent, round `pieces`
// (the compact circuit unless given), through the capture route. `noise_m`
// is the spread of the receiver's wandering noise.
inline std::vector<LapTelemetryData> kart_laps(std::vector<std::pair<double, double>> drift_m,
                                               double noise_m = 0.3,
                                               std::uint32_t seed = 20261216,
                                               std::vector<CircuitPiece> pieces = kart_circuit()) {
  LoggedSessionPlan plan;
  plan.lap_length = circuit_length(pieces);
  plan.pose_at = [&pieces](double s) { return circuit_at(pieces, s); };
  plan.speed_at = [&pieces](double s) { return circuit_speed_at(pieces, s, kKartLimits); };
  for (std::size_t k = 0; k < drift_m.size(); ++k)
    plan.pace.push_back(1.0 - 0.01 * static_cast<double>((k * 7) % 5));
  plan.wander = 0.015;
  plan.wide_lap = drift_m.size();  // none
  plan.lead_in = 40.0;
  plan.run_on = 30.0;
  plan.seed = seed;
  plan.noise_m = noise_m;
  plan.fix_interval_ms = 50;
  plan.drift_m = std::move(drift_m);
  auto route = analysis_laps_from_capture(logged_session(plan));
  if (!route) return {};
  return std::move(route->laps);
}

}  // namespace telemetry::testing
