// A synthetic session for the balance tests: a closed loop of four left-hand
// constant-radius arcs joined by straights, driven at 20 Hz. In each arc the
// car holds a steady speed, so lateral G is v² / (R g) and the steering angle
// follows the bicycle relation a / R + b × lateral G exactly. Chosen laps can
// arrive faster and need more steering at the first corner (understeer), or
// lift off the throttle just before the apex of the third and need less
// steering from there on (oversteer).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <set>
#include <vector>

#include <string>
#include <type_traits>

#include "telemetry/gps/lap_geometry.h"
#include "telemetry/json/writer.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry::balance_fixture {

inline constexpr double kG = 9.80665;
inline constexpr double kSteerA = 2235.0;  // degree-metres: ratio 15 on a 2.6 m wheelbase
inline constexpr double kSteerB = 5.0;     // degrees per g
inline constexpr double kStraightSpeed = 36.0;
inline constexpr std::array<double, 4> kRadius = {40.0, 60.0, 90.0, 120.0};
inline constexpr std::array<double, 4> kArcSpeed = {18.8, 18.8, 25.7,
                                                    24.3};  // 0.9, 0.6, 0.75, 0.5 g
inline constexpr std::array<double, 4> kStraight = {300.0, 250.0, 310.0,
                                                    140.0};  // before arc k (closing loop)

struct Segment {
  double start = 0.0;
  double length = 0.0;
  double radius = 0.0;  // 0: straight
};

struct Track {
  std::vector<Segment> segments;
  std::array<double, 4> arc_start{};
  std::array<double, 4> arc_end{};
  double length = 0.0;
};

inline Track make_track() {
  Track t;
  double s = 0.0;
  for (int k = 0; k < 4; ++k) {
    t.segments.push_back({s, kStraight[k], 0.0});
    s += kStraight[k];
    const double arc = kRadius[k] * std::numbers::pi / 2.0;
    t.arc_start[k] = s;
    t.segments.push_back({s, arc, kRadius[k]});
    s += arc;
    t.arc_end[k] = s;
  }
  t.length = s;
  return t;
}

struct PathPoint {
  double x = 0.0, y = 0.0, curvature = 0.0;
};

inline PathPoint path_at(const Track& t, double d) {
  double x = 0.0, y = 0.0, heading = 0.0;  // heading east, turning left
  d = std::fmod(d, t.length);
  for (const Segment& seg : t.segments) {
    const double l = std::min(seg.length, std::max(0.0, d - seg.start));
    if (seg.radius == 0.0) {
      x += l * std::cos(heading);
      y += l * std::sin(heading);
    } else {
      const double a = l / seg.radius;
      x += seg.radius * (std::sin(heading + a) - std::sin(heading));
      y += seg.radius * (std::cos(heading) - std::cos(heading + a));
      heading += a;
    }
    if (d < seg.start + seg.length) return {x, y, seg.radius == 0.0 ? 0.0 : 1.0 / seg.radius};
  }
  return {x, y, 0.0};
}

struct LapStyle {
  bool understeer_turn1 = false;  // faster at turn-in, 50 % more steering into the apex
  bool oversteer_turn3 = false;   // lift 5 m before the apex, then 40 % less steering
};

inline double speed_at(const Track& t, double d, const LapStyle& style) {
  double v = kStraightSpeed;
  for (int k = 0; k < 4; ++k) {
    const double s = t.arc_start[k], e = t.arc_end[k], vk = kArcSpeed[k];
    double ramp_end = s;
    double entry = vk;
    if (k == 0 && style.understeer_turn1) {
      ramp_end = s + 20.0;  // still braking 20 m into the arc
      entry = vk;
    }
    double vk_here = kStraightSpeed;
    if (d >= ramp_end && d <= e)
      vk_here = vk;
    else if (d >= ramp_end - 60.0 && d < ramp_end)
      vk_here = entry + (kStraightSpeed - entry) * (ramp_end - d) / 60.0;
    else if (d > e && d <= e + 60.0)
      vk_here = vk + (kStraightSpeed - vk) * (d - e) / 60.0;
    v = std::min(v, vk_here);
  }
  return v;
}

inline LapTelemetryData make_lap(std::uint16_t number, const LapStyle& style = {},
                                 bool with_yaw = true) {
  const Track track = make_track();
  LapTelemetryData lap;
  lap.lap_number = number;
  // Fixes in the same local frame that measures GPS paths, so that every
  // lap's distances are its path length.
  const LocalProjection frame = LocalProjection::at(45.0, 7.0);
  double d = 0.0, prev_v = speed_at(track, 0.0, style);
  std::int64_t t = 0;
  while (d < track.length) {
    const double v = speed_at(track, d, style);
    const PathPoint p = path_at(track, d);
    const double g = v * v * p.curvature / kG;
    double steer = kSteerA * p.curvature + kSteerB * g;
    double throttle = 100.0;
    double brake = 0.0;
    if (v < prev_v - 1e-9) {
      throttle = 0.0;
      brake = 50.0;
    } else if (p.curvature > 0.0) {
      throttle = 40.0;
    }
    const int arc = [&] {
      for (int k = 0; k < 4; ++k) {
        if (d >= track.arc_start[k] && d <= track.arc_end[k]) return k;
      }
      return -1;
    }();
    if (arc == 0 && style.understeer_turn1) {
      const double apex = (track.arc_start[0] + track.arc_end[0]) / 2.0;
      if (d <= apex + 4.0) steer *= 1.5;
    }
    if (arc == 2 && style.oversteer_turn3) {
      const double apex = (track.arc_start[2] + track.arc_end[2]) / 2.0;
      if (d >= apex - 5.0 && d <= apex + 25.0) {
        steer *= 0.6;
        throttle = 5.0;
      }
    }
    lap.t.push_back(t);
    lap.d.push_back(d);
    lap.speed.push_back(v / 0.44704);
    lap.lat_g.push_back(g);
    lap.lon_g.push_back((v - prev_v) / 0.05 / kG);
    // A sensor never holds one value bit for bit through a corner.
    lap.steering.push_back(steer + 0.02 * std::sin(static_cast<double>(lap.t.size()) * 1.7));
    lap.throttle.push_back(throttle);
    lap.brake.push_back(brake);
    const auto [lat, lon] = frame.unproject({p.x, p.y});
    lap.lat.push_back(lat);
    lap.lon.push_back(lon);
    if (with_yaw) lap.yaw_rate.push_back(v * p.curvature * 180.0 / std::numbers::pi);
    prev_v = v;
    d += v * 0.05;
    t += 50;
  }
  lap.lap_time_ms = t;
  lap.track_length = track.length;
  for (int k = 0; k < 4; ++k) {
    TrackTurnWindow w;
    w.turn_ref = k + 1;
    w.label = "T";
    w.label.append(std::to_string(k + 1));
    w.start_frac = (track.arc_start[k] - 30.0) / track.length;
    w.end_frac = (track.arc_end[k] + 30.0) / track.length;
    lap.turn_windows.push_back(w);
  }
  auto& src = lap.channel_source_t;
  src.speed = lap.t;
  src.brake = lap.t;
  src.throttle = lap.t;
  src.steering = lap.t;
  src.lat_g = lap.t;
  src.lon_g = lap.t;
  if (with_yaw) src.yaw_rate = lap.t;
  lap.channel_roles.brake = true;
  lap.channel_roles.throttle = true;
  lap.channel_roles.steering = true;
  lap.channel_roles.lat_g = true;
  lap.channel_roles.lon_g = true;
  return lap;
}

// Laps 1–4 clean, 5 and 6 understeering at turn 1, 7 and 8 oversteering at turn 3.
inline std::vector<LapTelemetryData> make_session(bool with_yaw = true) {
  std::vector<LapTelemetryData> laps;
  for (std::uint16_t n = 1; n <= 8; ++n) {
    LapStyle style;
    style.understeer_turn1 = n == 5 || n == 6;
    style.oversteer_turn3 = n == 7 || n == 8;
    laps.push_back(make_lap(n, style, with_yaw));
  }
  return laps;
}

// A long session: the eight laps above repeated and renumbered 1..count in
// turn (the balance bench and its pinned result use thirty).
inline std::vector<LapTelemetryData> make_long_session(std::uint16_t count) {
  std::vector<LapTelemetryData> laps;
  const auto eight = make_session();
  for (std::uint16_t n = 1; n <= count; ++n) {
    LapTelemetryData lap = eight[(n - 1) % eight.size()];
    lap.lap_number = n;
    laps.push_back(std::move(lap));
  }
  return laps;
}

// The synthetic session as the web application sends it: points with GPS
// fixes and raw logger channels with their units, found by their names.
inline std::string session_request_text(const std::vector<LapTelemetryData>& laps) {
  json::Writer w;
  w.begin_object();
  w.key("laps");
  w.begin_array();
  for (const LapTelemetryData& lap : laps) {
    w.begin_object();
    w.key("lapNumber");
    w.uint(lap.lap_number);
    w.key("lapTimeMs");
    w.sint(lap.lap_time_ms);
    w.key("isValid");
    w.boolean(true);
    w.key("points");
    w.begin_array();
    for (std::size_t i = 0; i < lap.t.size(); ++i) {
      w.begin_object();
      w.key("t");
      w.sint(lap.t[i]);
      w.key("lat");
      w.f64(lap.lat[i]);
      w.key("lon");
      w.f64(lap.lon[i]);
      w.end_object();
    }
    w.end_array();
    const auto series = [&](const char* name, const auto& values, double scale) {
      w.key(name);
      w.begin_array();
      for (std::size_t i = 0; i < lap.t.size(); ++i) {
        w.begin_object();
        w.key("timestampMs");
        w.sint(lap.t[i]);
        w.key("value");
        if constexpr (std::is_same_v<std::decay_t<decltype(values[0])>, std::optional<double>>) {
          w.f64(*values[i] * scale);
        } else {
          w.f64(values[i] * scale);
        }
        w.end_object();
      }
      w.end_array();
    };
    w.key("rawChannels");
    w.begin_object();
    series("Speed", lap.speed, 1.0);
    series("Steering Angle", lap.steering, 1.0);
    series("LatG", lap.lat_g, 1.0);
    series("LongG", lap.lon_g, 1.0);
    series("Throttle", lap.throttle, 1.0);
    series("Brake", lap.brake, 1.0);
    series("YawRate", lap.yaw_rate, 1.0);
    series("Unused", lap.speed, 1.0);
    w.end_object();
    w.key("channelUnits");
    w.begin_object();
    for (auto [k, u] : {std::pair{"Speed", "mph"},
                        {"Steering Angle", "deg"},
                        {"LatG", "g"},
                        {"LongG", "g"},
                        {"Throttle", "%"},
                        {"Brake", "%"},
                        {"YawRate", "deg/s"}}) {
      w.key(k);
      w.string(u);
    }
    w.end_object();
    w.key("nativeChannelKeys");
    w.begin_array();
    for (const char* k :
         {"Speed", "Steering Angle", "LatG", "LongG", "Throttle", "Brake", "YawRate"})
      w.string(k);
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace telemetry::balance_fixture
