// A session on a drawn circuit as a logger records it: 10 Hz GPS fixes with
// about a metre of slowly wandering noise, speed and lateral G at the same
// rate, one lap on a line a few metres wide through one stretch, and the
// laps between the logger's crossings of its timing line (each lap's first
// fix the first after its crossing, its last the last before the next).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "telemetry/records/capture.h"

namespace telemetry::testing {

// A circuit drawn as straights and arcs from its timing line at (0, 0),
// where it runs east.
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

inline double circuit_length(const std::vector<CircuitPiece>& pieces) {
  double l = 0.0;
  for (const CircuitPiece& p : pieces) l += p.length;
  return l;
}

struct LoggedSessionPlan {
  double lap_length = 0.0;
  std::function<CircuitPose(double)> pose_at;  // where the circuit is `s` metres on
  std::function<double(double)> speed_at;      // the driver's speed (m/s) there
  // Each lap's pace, as a factor on the driver's speed; one lap per factor.
  std::vector<double> pace;
  // How far each lap's pace wanders about its own over the lap (a fraction;
  // 0: it holds it).
  double wander = 0.0;
  // The lap (index) that runs up to `wide_m` wide, to the right, from 20 m
  // before `wide_from` to 20 m past `wide_to` (metres along the lap).
  std::size_t wide_lap = 0;
  double wide_from = 0.0, wide_to = 0.0;
  double wide_m = 3.0;
  // How far before the line the recording starts and past the last lap it
  // runs on (m).
  double lead_in = 0.0, run_on = 0.0;
  std::uint32_t seed = 0;  // the noise's
  // The spread (standard deviation, m) of the noise in each direction.
  double noise_m = 0.8;
  // How far (ms) each lap's record begins and ends after the logger's
  // crossings (negative: before them), lap by lap: a logger that cuts its
  // laps a few metres either side of the line. None: at the crossings.
  std::vector<std::pair<std::int64_t, std::int64_t>> ends_ms;
  // The fixes' clock, in ms past the session's first millisecond (0 to
  // the interval less 1), and the interval between fixes (ms).
  std::int64_t clock_phase_ms = 0;
  std::int64_t fix_interval_ms = 100;
  // How far (east, north, m) each lap's fixes lie from where it drove, lap by
  // lap: a receiver that drifted. None: no lap drifted.
  std::vector<std::pair<double, double>> drift_m;
};

inline CaptureTelemetry logged_session(const LoggedSessionPlan& o) {
  const double l = o.lap_length;
  const double lat0 = 45.6, lon0 = 9.3;
  const double m_per_deg_lon = 111320.0 * std::cos(lat0 * std::numbers::pi / 180.0);
  std::mt19937 rng(o.seed);
  const auto unit = [&] { return (static_cast<double>(rng()) / 4294967295.0 - 0.5) * 3.4641; };
  double noise_x = 0.0, noise_y = 0.0;

  CaptureTelemetry c;
  std::vector<std::int64_t> crossings;
  const std::size_t laps = o.pace.size();
  double travelled = -o.lead_in;  // along the track from the line, over every lap
  const double end = static_cast<double>(laps) * l + o.run_on;
  for (std::int64_t t = 0; travelled < end; ++t) {
    const double lap_at = std::floor(travelled / l);
    const double s = travelled - lap_at * l;
    const std::size_t lap = lap_at < 0.0 ? 0 : std::min(laps - 1, static_cast<std::size_t>(lap_at));
    // A wandering pace gives each lap stretches where it is the fastest.
    const double wander =
        1.0 + o.wander * std::sin(6.0 * std::numbers::pi * s / l + 1.7 * static_cast<double>(lap));
    const double v = o.speed_at(s) * o.pace[lap] * wander;
    if (t % o.fix_interval_ms == o.clock_phase_ms) {
      CircuitPose p = o.pose_at(s);
      const double a = o.wide_from, b = o.wide_to;
      if (lap == o.wide_lap && lap_at >= 0.0 && s > a - 20.0 && s < b + 20.0) {
        const double w =
            o.wide_m * std::pow(std::sin((s - a + 20.0) / (b - a + 40.0) * std::numbers::pi), 2);
        p.x += w * std::sin(p.heading);  // outward: to the right of a left turn
        p.y -= w * std::cos(p.heading);
      }
      noise_x = 0.9 * noise_x + 0.436 * o.noise_m * unit();
      noise_y = 0.9 * noise_y + 0.436 * o.noise_m * unit();
      if (lap_at >= 0.0 && lap < o.drift_m.size()) {
        p.x += o.drift_m[lap].first;
        p.y += o.drift_m[lap].second;
      }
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
  auto header = [&o](std::uint16_t index, const char* name, const char* unit_text) {
    Channel ch;
    ch.index = index;
    ch.short_name = ch.long_name = name;
    ch.unit = unit_text;
    ch.sample_rate = static_cast<std::uint32_t>(1000 / o.fix_interval_ms);
    return ch;
  };
  c.channels = {header(0, "VSPD", "km/h"), header(1, "LatAcc", "m/s²")};
  for (std::size_t k = 0; k + 1 < crossings.size(); ++k) {
    Lap lap;
    lap.number = static_cast<std::uint16_t>(k + 1);
    lap.start_time_ms = crossings[k];
    lap.end_time_ms = crossings[k + 1];
    if (k < o.ends_ms.size()) {
      lap.start_time_ms += o.ends_ms[k].first;
      lap.end_time_ms += o.ends_ms[k].second;
    }
    lap.time_ms = lap.end_time_ms - lap.start_time_ms;
    lap.cumulative_ms = lap.end_time_ms - crossings.front();
    lap.valid = true;
    c.laps.push_back(lap);
  }
  return c;
}

}  // namespace telemetry::testing
