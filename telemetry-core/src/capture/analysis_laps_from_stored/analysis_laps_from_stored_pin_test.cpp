// Every field of the analysis laps prepared from a mixed session, pinned by
// digest: laps on GPS and on speed axes, overlapping and missing laps, brake
// in several units, wild yaw, stuck and missing speed, full-rate fixes, and
// measurement axes with and without a speed channel. Any change in any value
// of any lap shows here.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>

#include "math/constants.h"
#include "telemetry/capture/analysis_laps_from_stored/analysis_laps_from_stored.h"
#include "telemetry/json/writer.h"
#include "telemetry/stored/full_rate_fixes.h"

namespace telemetry {
namespace {

// A small deterministic noise source, so the fixture never depends on a
// library's random engine.
struct Noise {
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  double next() {  // in [-1, 1)
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
  }
};

void add_fixes(AnalysisStoredLap& lap, Noise& noise, std::int64_t step) {
  const double r = 1800.0 / (2 * kPi);
  for (std::int64_t t = 0; t <= lap.time_ms; t += step) {
    const double a = 2 * kPi * static_cast<double>(t) / static_cast<double>(lap.time_ms);
    GPSPoint p;
    p.timestamp_ms = t;
    p.latitude = 48.0 + r * std::cos(a) / 111'195.0;
    p.longitude = 11.0 + r * std::sin(a) / (111'195.0 * std::cos(48.0 * kPi / 180.0));
    p.speed = 25.0 + 8.0 * std::sin(3 * a) + 0.3 * noise.next();
    lap.fixes.push_back(p);
  }
}

// Samples of `c` every `step` ms over [from, to] from a shape of the lap
// fraction, rounded to `quantum` when it is positive.
template <typename F>
void add_series(AnalysisStoredLap& lap, AnalysisChannel c, std::int64_t from, std::int64_t to,
                std::int64_t step, double quantum, F shape) {
  for (std::int64_t t = from; t <= to; t += step) {
    double v =
        shape(static_cast<double>(t) / static_cast<double>(std::max<std::int64_t>(lap.time_ms, 1)));
    if (quantum > 0) v = std::round(v / quantum) * quantum;
    lap.channels[c].push_back({t, v});
  }
}

AnalysisStoredLap driven_lap(std::uint16_t number, std::int64_t time_ms, Noise& noise,
                             bool gps = true) {
  AnalysisStoredLap lap;
  lap.number = number;
  lap.time_ms = time_ms;
  if (gps) add_fixes(lap, noise, 100);
  add_series(lap, kSpeedMps, 0, time_ms, 50, 0.05,
             [&](double x) { return 25.0 + 8.0 * std::sin(6 * kPi * x) + 0.2 * noise.next(); });
  add_series(lap, kThrottle, 0, time_ms, 40, 0.5,
             [&](double x) { return 50.0 + 50.0 * std::sin(10 * kPi * x); });
  add_series(lap, kLatG, 0, time_ms, 40, 0.0,
             [&](double x) { return 1.2 * std::sin(8 * kPi * x) + 0.02 * noise.next(); });
  add_series(lap, kLonG, 0, time_ms, 40, 0.0,
             [&](double x) { return 0.6 * std::cos(8 * kPi * x) + 0.02 * noise.next(); });
  add_series(lap, kSteering, 0, time_ms, 20, 0.1,
             [&](double x) { return 40.0 * std::sin(8 * kPi * x); });
  add_series(lap, kYawRate, 0, time_ms, 50, 0.0, [&](double x) {
    const double v = 30.0 * std::sin(8 * kPi * x);
    return noise.next() > 0.98 ? 900.0 : v;
  });
  lap.g_channel_sources.lat_g = "GPS_LatAcc";
  lap.g_channel_sources.lon_g = "LonAcc";
  return lap;
}

std::vector<AnalysisStoredLap> mixed_session() {
  Noise noise;
  std::vector<AnalysisStoredLap> laps;
  // Lap 1: brake in bar, a stretch where the speed channel sticks near 0.
  laps.push_back(driven_lap(1, 60'000, noise));
  add_series(laps.back(), kBrake, 0, 60'000, 20, 0.1,
             [](double x) { return std::max(0.0, 60.0 * std::sin(12 * kPi * x)); });
  laps.back().brake_unit = "bar";
  for (TimedSample& s : laps.back().channels[kSpeedMps]) {
    if (s.timestamp_ms >= 10'000 && s.timestamp_ms < 12'000) s.value = 0.1;
  }
  // Lap 2: brake in psi, samples running 3 s past its end, a throttle gap,
  // no speed channel for a while, a few unusable fixes.
  laps.push_back(driven_lap(2, 61'000, noise));
  add_series(laps.back(), kBrake, 0, 64'000, 20, 1.0,
             [](double x) { return std::max(0.0, 870.0 * std::sin(12 * kPi * x)); });
  laps.back().brake_unit = "psi";
  add_series(laps.back(), kThrottle, 61'040, 64'000, 40, 0.0, [](double) { return 33.0; });
  add_series(laps.back(), kLatG, 61'040, 64'000, 40, 0.0, [](double) { return 0.4; });
  std::erase_if(laps.back().channels[kThrottle], [](const TimedSample& s) {
    return s.timestamp_ms > 20'000 && s.timestamp_ms < 26'000;
  });
  std::erase_if(laps.back().channels[kSpeedMps], [](const TimedSample& s) {
    return s.timestamp_ms > 30'000 && s.timestamp_ms < 36'000;
  });
  laps.back().fixes[40].fix = 0;
  laps.back().fixes[41].latitude = 0.0;
  laps.back().fixes[41].longitude = 0.0;
  std::swap(laps.back().fixes[70], laps.back().fixes[71]);
  // Lap 3: brake without a unit but with a pressure spike, no steering,
  // full-rate fixes at 20 Hz.
  laps.push_back(driven_lap(3, 59'500, noise));
  add_series(laps.back(), kBrake, 0, 59'500, 20, 0.5,
             [](double x) { return std::max(0.0, 110.0 * std::sin(12 * kPi * x)); });
  laps.back().channels[kBrake][500].value = 5'000.0;
  laps.back().channels[kSteering].clear();
  {
    AnalysisStoredLap fine;
    fine.time_ms = 59'500;
    Noise other;
    add_fixes(fine, other, 50);
    std::vector<FullRateFixRecord> full;
    for (const GPSPoint& p : fine.fixes)
      full.push_back({p.speed, p.timestamp_ms, p.latitude, p.longitude});
    for (GPSPoint& p : laps.back().fixes) {
      p = fine.fixes[static_cast<std::size_t>(p.timestamp_ms / 50)];
    }
    laps.back().full_rate_fixes =
        *write_full_rate_container(encode_fix_payload(full), std::nullopt);
  }
  // Lap 5: no GPS; speed from 200 ms after the start at 10 Hz; G beyond 10
  // now and then; brake as a switch.
  laps.push_back(driven_lap(5, 58'000, noise, false));
  laps.back().channels[kSpeedMps].clear();
  add_series(laps.back(), kSpeedMps, 200, 57'900, 100, 0.1,
             [&](double x) { return 22.0 + 6.0 * std::sin(6 * kPi * x); });
  for (std::size_t k = 0; k < laps.back().channels[kLatG].size(); k += 97)
    laps.back().channels[kLatG][k].value = 12.0;
  add_series(laps.back(), kBrake, 0, 58'000, 100, 0.0,
             [](double x) { return std::sin(12 * kPi * x) > 0.5 ? 1.0 : 0.0; });
  // Lap 6: no time; lap 7: a brake unit nobody knows; a second lap 1.
  laps.push_back(driven_lap(6, 0, noise));
  add_series(laps.back(), kThrottle, 0, 5'000, 100, 0.0, [](double) { return 20.0; });
  laps.push_back(driven_lap(7, 60'500, noise));
  add_series(laps.back(), kBrake, 0, 60'500, 20, 0.0, [](double) { return 30.0; });
  laps.back().brake_unit = "furlongs";
  laps.push_back(driven_lap(1, 40'000, noise));
  // Lap 8: GPS speeds but no speed channel and no yaw.
  laps.push_back(driven_lap(8, 60'000, noise));
  laps.back().channels[kSpeedMps].clear();
  laps.back().channels[kYawRate].clear();
  // Lap 9: no GPS, speed samples exactly from its start to its end.
  laps.push_back(driven_lap(9, 30'000, noise, false));
  return laps;
}

void put(std::string& out, const NativeSeries& s);
template <typename T>
void put(std::string& out, const std::optional<T>& v);
template <typename T>
void put(std::string& out, const std::vector<T>& v);

void put(std::string& out, double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%a,", v);
  out += buf;
}
void put(std::string& out, std::int64_t v) { out += std::to_string(v) + ","; }
void put(std::string& out, bool v) { out += v ? "1," : "0,"; }
void put(std::string& out, GChannelOrigin o) { out += std::to_string(static_cast<int>(o)) + ","; }
template <typename T>
void put(std::string& out, const std::optional<T>& v) {
  if (v) {
    put(out, *v);
  } else {
    out += "-,";
  }
}
template <typename T>
void put(std::string& out, const std::vector<T>& v) {
  out += "[";
  for (const auto& x : v) put(out, static_cast<T>(x));
  out += "]";
}
void put(std::string& out, const NativeSeries& s) {
  put(out, s.t);
  put(out, s.v);
}

std::string dump(const LapTelemetryData& l) {
  std::string out;
  put(out, static_cast<std::int64_t>(l.lap_number));
  put(out, l.lap_time_ms);
  put(out, l.t);
  put(out, l.d);
  put(out, l.speed);
  put(out, l.brake);
  put(out, l.throttle);
  put(out, l.lat_g);
  put(out, l.lon_g);
  put(out, l.lat);
  put(out, l.lon);
  put(out, l.steering);
  put(out, l.yaw_rate);
  put(out, l.track_length);
  put(out, static_cast<std::int64_t>(l.turn_windows.size()));
  const ChannelSourceTimes& t = l.channel_source_t;
  for (const auto* x :
       {&t.speed, &t.brake, &t.throttle, &t.steering, &t.lat_g, &t.lon_g, &t.yaw_rate})
    put(out, *x);
  const ChannelSourceSamples& s = l.channel_source_samples;
  for (const auto* x : {&s.brake, &s.throttle, &s.steering, &s.lat_g, &s.lon_g}) put(out, *x);
  put(out, l.speed_resolution_mph);
  put(out, l.speed_from_gps);
  put(out, l.g_channel_provenance.lat_g);
  put(out, l.g_channel_provenance.lon_g);
  const ChannelRoleAvailability& r = l.channel_roles;
  for (const auto* x : {&r.brake, &r.throttle, &r.steering, &r.lat_g, &r.lon_g}) put(out, *x);
  put(out, l.timing_resolution_ms);
  out += "\n";
  return out;
}

std::string dump(const NativeChannelCoverage& c) {
  std::string out;
  for (const auto* x :
       {&c.lat_g, &c.lon_g, &c.throttle, &c.brake, &c.steering, &c.speed, &c.yaw_rate})
    put(out, *x);
  return out + "\n";
}

LapTelemetryData axis_of(const LapTelemetryData& lap, std::int64_t shift) {
  LapTelemetryData axis;
  axis.lap_number = lap.lap_number;
  for (std::size_t i = 0; i < lap.t.size(); i += 3) {
    axis.t.push_back(lap.t[i] + shift);
    axis.d.push_back(lap.d[i]);
    axis.speed.push_back(i % 41 == 0 ? std::nan("") : (i % 53 == 0 ? -2.0 : lap.speed[i]));
    axis.lat.push_back(lap.lat[i]);
    axis.lon.push_back(lap.lon[i]);
    axis.brake.push_back(1.0);
    axis.throttle.push_back(2.0);
    axis.lat_g.push_back(0.3);
    axis.lon_g.push_back(0.4);
    axis.steering.push_back(5.0);
  }
  axis.track_length = lap.track_length;
  return axis;
}

TEST(AnalysisLapsPin, EveryFieldOfAMixedSessionIsPinned) {
  std::vector<AnalysisStoredLap> laps = mixed_session();
  std::string text;
  const std::vector<LapTelemetryData> plain = prepare_analysis_laps(laps, std::nullopt);
  for (const LapTelemetryData& l : plain) text += dump(l);
  EXPECT_EQ(plain.size(), 7u);

  // The same laps with stored starts, some overlapping, and steering in rad.
  std::int64_t start = 5'000;
  for (AnalysisStoredLap& l : laps) {
    l.start_ms = start;
    start += l.time_ms - 1'500;
  }
  for (const LapTelemetryData& l : prepare_analysis_laps(laps, "rad")) text += dump(l);

  // Measurement axes: every third point, shifted off the stored sample times.
  std::vector<LapTelemetryData> axes;
  for (const LapTelemetryData& l : plain) axes.push_back(axis_of(l, l.lap_number == 2 ? 7 : 0));
  const auto measured = prepare_analysis_lap_channels(laps, axes);
  ASSERT_TRUE(measured) << measured.error();
  for (const MeasuredAnalysisLap& m : *measured) text += dump(m.lap) + dump(m.coverage);

  EXPECT_EQ(text.size(), 7245703u);
  EXPECT_EQ(json::sha256_hex(text),
            "44eef3b90bf6c687253fe11c01e23747250ee853347e27dd394429ce3114e76c");
}

}  // namespace
}  // namespace telemetry
