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
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "telemetry/analysis/analysis_laps_from_capture/analysis_laps_from_capture.h"
#include "telemetry/records/capture.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry::testing {

struct CircuitPiece {
  double length = 0.0;
  double radius = 0.0;  // 0: straight; positive turns left, negative right
};

struct CircuitPose {
  double x = 0.0, y = 0.0, heading = 0.0;  // metres east and north of the line; radians from east
  double curvature = 0.0;                  // 1/m, positive to the left
};

// Where a circuit of `pieces` starting at (0, 0) heading east is `s` metres on.
inline CircuitPose circuit_at(const std::vector<CircuitPiece>& pieces, double s) {
  CircuitPose p;
  for (const CircuitPiece& piece : pieces) {
    const double l = std::clamp(s, 0.0, piece.length);
    if (piece.radius == 0.0) {
      p.x += l * std::cos(p.heading);
      p.y += l * std::sin(p.heading);
    } else {
      const double a = l / piece.radius;
      p.x += piece.radius * (std::sin(p.heading + a) - std::sin(p.heading));
      p.y += piece.radius * (std::cos(p.heading) - std::cos(p.heading + a));
      p.heading += a;
    }
    if (s <= piece.length) {
      p.curvature = piece.radius == 0.0 ? 0.0 : 1.0 / piece.radius;
      return p;
    }
    s -= piece.length;
  }
  return p;
}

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

inline double circuit_length(const std::vector<CircuitPiece>& pieces) {
  double l = 0.0;
  for (const CircuitPiece& p : pieces) l += p.length;
  return l;
}

// The speed a driver holds `s` metres on: 9 m/s² of lateral grip in each
// corner, braking at 8 m/s² into it and pulling out at 3 m/s², 30 m/s at most.
inline double circuit_speed_at(const std::vector<CircuitPiece>& pieces, double s) {
  const double l = circuit_length(pieces);
  double v = 30.0, at = 0.0;
  for (const CircuitPiece& piece : pieces) {
    if (piece.radius != 0.0) {
      const double vc = std::sqrt(9.0 * std::fabs(piece.radius));
      const double a = at, b = at + piece.length;
      if (s >= a && s <= b) return std::min(v, vc);
      const double before = std::fmod(a - s + l, l), after = std::fmod(s - b + l, l);
      v = std::min(
          {v, std::sqrt(vc * vc + 2.0 * 8.0 * before), std::sqrt(vc * vc + 2.0 * 3.0 * after)});
    }
    at += piece.length;
  }
  return v;
}

// One lap per pace (a factor on the driver's speed, wandering a little over
// the lap); lap `wide_lap` runs up to
// 3 m wide of the line through the double apex. The recording starts 70 m
// before the line and runs on 50 m past the last lap.
inline CaptureTelemetry close_turns_capture(const std::vector<double>& pace, std::size_t wide_lap) {
  const std::vector<CircuitPiece> pieces = close_turns_circuit();
  const double l = circuit_length(pieces);
  // Where the double apex lies along the lap.
  double apex_from = 0.0;
  for (std::size_t k = 0; k < kDoubleApexPiece; ++k) apex_from += pieces[k].length;
  double apex_to = apex_from;
  for (std::size_t k = 0; k < kDoubleApexPieces; ++k)
    apex_to += pieces[kDoubleApexPiece + k].length;
  const double lat0 = 45.6, lon0 = 9.3;
  const double m_per_deg_lon = 111320.0 * std::cos(lat0 * std::numbers::pi / 180.0);
  std::mt19937 rng(20261216);
  const auto unit = [&] { return (static_cast<double>(rng()) / 4294967295.0 - 0.5) * 3.4641; };
  double noise_x = 0.0, noise_y = 0.0;
  CaptureTelemetry c;
  std::vector<std::int64_t> crossings;
  const std::size_t laps = pace.size();
  double travelled = -70.0;
  const double end = static_cast<double>(laps) * l + 50.0;
  for (std::int64_t t = 0; travelled < end; ++t) {
    const double lap_at = std::floor(travelled / l);
    const double s = travelled - lap_at * l;
    const std::size_t lap = lap_at < 0.0 ? 0 : std::min(laps - 1, static_cast<std::size_t>(lap_at));
    // Each lap's pace wanders 1.5 % about its own over the lap, so that each
    // lap has stretches where it is the fastest.
    const double wander =
        1.0 + 0.015 * std::sin(6.0 * std::numbers::pi * s / l + 1.7 * static_cast<double>(lap));
    const double v = circuit_speed_at(pieces, s) * pace[lap] * wander;
    if (t % 100 == 0) {
      CircuitPose p = circuit_at(pieces, s);
      if (lap == wide_lap && lap_at >= 0.0 && s > apex_from - 20.0 && s < apex_to + 20.0) {
        const double w = 3.0 * std::pow(std::sin((s - apex_from + 20.0) /
                                                 (apex_to - apex_from + 40.0) * std::numbers::pi),
                                        2);
        p.x += w * std::sin(p.heading);  // outward: to the right of a left turn
        p.y -= w * std::cos(p.heading);
      }
      noise_x = 0.9 * noise_x + 0.436 * 0.8 * unit();
      noise_y = 0.9 * noise_y + 0.436 * 0.8 * unit();
      GPSPoint f;
      f.latitude = lat0 + (p.y + noise_y) / 111320.0;
      f.longitude = lon0 + (p.x + noise_x) / m_per_deg_lon;
      f.timestamp_ms = t;
      f.speed = v;
      c.gps_points.push_back(f);
      c.channel_series["VSPD"].push_back({t, v * 3.6});
      // Right turns count positive on this logger.
      c.channel_series["LatAcc"].push_back({t, -v * v * p.curvature});
    }
    const double next = travelled + v / 1000.0;
    if (std::floor(next / l) > lap_at && next > 0.0) crossings.push_back(t + 1);
    travelled = next;
  }
  auto header = [](std::uint16_t index, const char* name, const char* unit_text) {
    Channel ch;
    ch.index = index;
    ch.short_name = ch.long_name = name;
    ch.unit = unit_text;
    ch.sample_rate = 10;
    return ch;
  };
  c.channels = {header(0, "VSPD", "km/h"), header(1, "LatAcc", "m/s²")};
  for (std::size_t k = 0; k + 1 < crossings.size(); ++k) {
    Lap lap;
    lap.number = static_cast<std::uint16_t>(k + 1);
    lap.start_time_ms = crossings[k];
    lap.end_time_ms = crossings[k + 1];
    lap.time_ms = lap.end_time_ms - lap.start_time_ms;
    lap.cumulative_ms = lap.end_time_ms - crossings.front();
    lap.valid = true;
    c.laps.push_back(lap);
  }
  return c;
}

// The session's laps through the capture route: seven laps, paces a few per
// cent apart, the third wide through the double apex.
inline std::vector<LapTelemetryData> close_turns_laps() {
  auto route = analysis_laps_from_capture(
      close_turns_capture({1.0, 0.975, 1.018, 0.99, 1.03, 0.985, 1.008}, 2));
  if (!route) return {};
  return std::move(route->laps);
}

}  // namespace telemetry::testing
