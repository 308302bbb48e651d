// A session on a circuit whose turns lie closer together than the shortest
// turn window (60 m), as a logger records it: two chicanes of two bends 12 m
// apart, a double-apex left and two plain corners; 10 Hz GPS fixes with
// about a metre of slowly wandering noise, speed and lateral G at the same
// rate, the laps between the logger's crossings of its timing line (so each
// lap's first fix comes at another point after the line), paces a few per
// cent apart with each lap the fastest somewhere, and one lap a few metres
// wide through the double apex.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "telemetry/analysis/analysis_laps_from_capture/analysis_laps_from_capture.h"
#include "telemetry/records/capture.h"
#include "telemetry/records/lap_telemetry.h"
#include "testing/logged_session.h"

namespace telemetry::testing {

// Where the double apex begins among the circuit's pieces, and how many
// pieces it takes.
inline constexpr std::size_t kDoubleApexPiece = 13;
inline constexpr std::size_t kDoubleApexPieces = 3;

// The circuit, closed by the lengths of its last two straights.
inline std::vector<CircuitPiece> close_turns_circuit() {
  constexpr double pi = std::numbers::pi;
  const double chicane = 25.0 * 40.0 * pi / 180.0;
  std::vector<CircuitPiece> pieces = {
      {120, 0},
      {chicane, 25},
      {12, 0},
      {chicane, -25},
      {150, 0},       // a left-right chicane
      {pi * 15, 30},  // 90 degrees left: north
      {200, 0},
      {pi * 10, 20},  // west
      {180, 0},
      {chicane, -25},
      {12, 0},
      {chicane, 25},
      {180, 0},  // a right-left chicane
      {pi * 15 / 4, 15},
      {8, 0},
      {pi * 15 / 4, 15},  // a double-apex left: south
      {0, 0},
      {pi * 12.5, 25},  // east
      {0, 0},
  };
  const CircuitPose open = circuit_at(pieces, 1e9);
  // Going south the last straight but one takes the circuit down to the
  // line's height (the last corner drops 25 m more), the last one east to
  // the line (the last corner moves 25 m east).
  pieces[pieces.size() - 3].length = open.y;
  pieces[pieces.size() - 1].length = -open.x;
  return pieces;
}

// What a driver's car does: lateral grip in a corner, braking into it and
// pulling out of it (m/s²), and its top speed (m/s).
struct DriverLimits {
  double grip = 9.0, braking = 8.0, pulling = 3.0, top = 30.0;
};

// The speed a driver holds `s` metres on: by default 9 m/s² of lateral grip
// in each corner, braking at 8 m/s² into it and pulling out at 3 m/s², 30 m/s
// at most.
inline double circuit_speed_at(const std::vector<CircuitPiece>& pieces, double s,
                               const DriverLimits& limits = {}) {
  const double l = circuit_length(pieces);
  double v = limits.top, at = 0.0;
  for (const CircuitPiece& piece : pieces) {
    if (piece.radius != 0.0) {
      const double vc = std::sqrt(limits.grip * std::fabs(piece.radius));
      const double a = at, b = at + piece.length;
      if (s >= a && s <= b) return std::min(v, vc);
      const double before = std::fmod(a - s + l, l), after = std::fmod(s - b + l, l);
      v = std::min({v, std::sqrt(vc * vc + 2.0 * limits.braking * before),
                    std::sqrt(vc * vc + 2.0 * limits.pulling * after)});
    }
    at += piece.length;
  }
  return v;
}

// One lap per pace (a factor on the driver's speed, wandering a little over
// the lap); lap `wide_lap` runs up to
// 3 m wide of the line through the double apex. The recording starts 70 m
// before the line and runs on 50 m past the last lap. `noise_m`: the spread
// of the fixes' slowly wandering noise.
inline CaptureTelemetry close_turns_capture(const std::vector<double>& pace, std::size_t wide_lap,
                                            double noise_m = 0.8) {
  const std::vector<CircuitPiece> pieces = close_turns_circuit();
  LoggedSessionPlan plan;
  plan.lap_length = circuit_length(pieces);
  plan.pose_at = [&pieces](double s) { return circuit_at(pieces, s); };
  plan.speed_at = [&pieces](double s) { return circuit_speed_at(pieces, s); };
  plan.pace = pace;
  // Each lap's pace wanders 1.5 % about its own over the lap, so that each
  // lap has stretches where it is the fastest.
  plan.wander = 0.015;
  // Where the double apex lies along the lap.
  plan.wide_lap = wide_lap;
  for (std::size_t k = 0; k < kDoubleApexPiece; ++k) plan.wide_from += pieces[k].length;
  plan.wide_to = plan.wide_from;
  for (std::size_t k = 0; k < kDoubleApexPieces; ++k)
    plan.wide_to += pieces[kDoubleApexPiece + k].length;
  plan.lead_in = 70.0;
  plan.run_on = 50.0;
  plan.seed = 20261216;
  plan.noise_m = noise_m;
  return logged_session(plan);
}

// The session's laps through the capture route: seven laps, paces a few per
// cent apart, the third wide through the double apex.
inline std::vector<LapTelemetryData> close_turns_laps(double noise_m = 0.8) {
  auto route = analysis_laps_from_capture(
      close_turns_capture({1.0, 0.975, 1.018, 0.99, 1.03, 0.985, 1.008}, 2, noise_m));
  if (!route) return {};
  return std::move(route->laps);
}

}  // namespace telemetry::testing
