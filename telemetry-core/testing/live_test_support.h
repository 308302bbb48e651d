// Test helpers: RaceBox data-message payloads built from plain fields, a
// stadium-shaped circuit and a car driven round it at a steady rate.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/racebox/session.h"

namespace telemetry::testing {

// One fix in everyday units (degrees, km/h, metres), which encode_fix turns into the payload's
// scaled integers. The defaults make a usable fix, so a test sets only what it is about.
struct Fix {
  std::int64_t unix_ms = 1'767'150'797'440;  // 2025-12-31
  bool utc_valid = true;
  std::optional<std::uint32_t> itow_ms;  // default: taken from unix_ms
  double lat = 0.0, lon = 0.0;
  double speed_kmh = 100.0;
  double heading = 0.0;
  double hacc_m = 0.5;
  std::uint8_t satellites = 12;
  std::uint8_t fix_status = 3;
  double g_x = 0.0, g_y = 0.0;
};

// Lowest byte first: 0x12345678 is stored as 78 56 34 12. The buffer must already reach at + 4
// bytes, since nothing here makes it grow.
inline void put_u32(std::vector<std::uint8_t>& p, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_i32(std::vector<std::uint8_t>& p, std::size_t at, std::int32_t v) {
  put_u32(p, at, static_cast<std::uint32_t>(v));
}
// Going through the unsigned type keeps the two's complement pattern: -2 is 0xFFFE and is stored
// as FE FF.
inline void put_i16(std::vector<std::uint8_t>& p, std::size_t at, std::int16_t v) {
  p[at] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v));
  p[at + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
}

// Bytes that are not set below stay zero. The time must not be before 1970, because the divisions
// and remainders here expect a non-negative unix_ms.
inline std::vector<std::uint8_t> encode_fix(const Fix& f) {
  std::vector<std::uint8_t> p(80, 0);
  constexpr std::int64_t kWeek = 604'800'000;
  // The default counts within seven-day spans from the Unix epoch: the default time gives
  // 529997440. It wraps to 0 after 604800000 ms.
  const std::uint32_t itow = f.itow_ms ? *f.itow_ms : static_cast<std::uint32_t>(f.unix_ms % kWeek);
  put_u32(p, 0, itow);
  const std::int64_t seconds = f.unix_ms / 1000;
  const CivilTime c = civil_from_unix_seconds(seconds);
  p[4] = static_cast<std::uint8_t>(c.year & 0xFF);
  p[5] = static_cast<std::uint8_t>(c.year >> 8);
  p[6] = static_cast<std::uint8_t>(c.month);
  p[7] = static_cast<std::uint8_t>(c.day);
  p[8] = static_cast<std::uint8_t>(c.hour);
  p[9] = static_cast<std::uint8_t>(c.minute);
  p[10] = static_cast<std::uint8_t>(seconds % 60);
  // Clearing utc_valid changes only this byte; the date and time are still written.
  p[11] = f.utc_valid ? 0x03 : 0x00;
  // The part below a second, in nanoseconds: 440 ms becomes 440000000. The largest, 999000000,
  // fits in 32 signed bits.
  put_i32(p, 16, static_cast<std::int32_t>((f.unix_ms % 1000) * 1'000'000));
  p[20] = f.fix_status;
  p[21] = 0x01;
  p[23] = f.satellites;
  // Longitude comes before latitude, both in steps of 1e-7 degrees: 7.0 becomes 70000000, and even
  // 180 degrees fits.
  put_i32(p, 24, static_cast<std::int32_t>(std::llround(f.lon * 1e7)));
  put_i32(p, 28, static_cast<std::int32_t>(std::llround(f.lat * 1e7)));
  put_u32(p, 40, static_cast<std::uint32_t>(std::llround(f.hacc_m * 1000.0)));
  put_u32(p, 44, 1000);
  // 1 mm/s is 0.0036 km/h, so 100 km/h becomes 27778 mm/s.
  put_i32(p, 48, static_cast<std::int32_t>(std::llround(f.speed_kmh / 0.0036)));
  put_i32(p, 52, static_cast<std::int32_t>(std::llround(f.heading * 100000.0)));
  put_i16(p, 68, static_cast<std::int16_t>(std::lround(f.g_x * 1000.0)));
  put_i16(p, 70, static_cast<std::int16_t>(std::lround(f.g_y * 1000.0)));
  return p;
}

inline constexpr double kOriginLat = 45.0;
inline constexpr double kOriginLon = 7.0;
// One degree of arc on a sphere of radius 6371 km.
inline constexpr double kMetresPerDegree = 111194.92664455873;

// Treats the ground near the origin as flat, with the cosine taken at the origin's latitude: a
// degree of longitude there is about 78627 m. Longitude is returned first.
inline std::pair<double, double> to_lonlat(double x, double y) {
  const double lon =
      kOriginLon + x / (kMetresPerDegree * std::cos(kOriginLat * std::numbers::pi / 180.0));
  const double lat = kOriginLat + y / kMetresPerDegree;
  return {lon, lat};
}

// A stadium: two straights of `straight` metres joined by half circles of
// radius `radius`, run counterclockwise from the middle of the lower straight.
struct Stadium {
  double straight = 400.0;
  double radius = 80.0;
  double length() const { return 2.0 * straight + 2.0 * std::numbers::pi * radius; }
  // Metres east and north at distance s along the ring, and the heading (deg).
  std::pair<double, double> at(double s) const {
    const double L = length();
    // fmod keeps the sign of s, so L is added and the sum folded again: -60 becomes L - 60, which
    // ends up at (-60, 0), just before the line.
    s = std::fmod(std::fmod(s, L) + L, L);
    const double half = straight / 2.0;
    const double arc = std::numbers::pi * radius;
    // Each test handles one piece and each subtraction makes s count from the start of the next,
    // so the order must follow the ring. At the end of the first straight both formulas give
    // (half, 0).
    if (s < half) return {s, 0.0};
    s -= half;
    if (s < arc) {
      const double a = s / radius;
      return {half + radius * std::sin(a), radius - radius * std::cos(a)};
    }
    s -= arc;
    if (s < straight) return {half - s, 2.0 * radius};
    s -= straight;
    if (s < arc) {
      const double a = s / radius;
      return {-half - radius * std::sin(a), radius + radius * std::cos(a)};
    }
    s -= arc;
    return {-half + s, 0.0};
  }
  std::vector<std::pair<double, double>> lonlat(double step = 5.0) const {
    std::vector<std::pair<double, double>> out;
    // Rounding up makes step the largest spacing: 1302.65 m at 5 m gives 261 points 4.99 m apart.
    // The first point is not repeated at the end.
    const int n = static_cast<int>(std::ceil(length() / step));
    for (int i = 0; i < n; ++i) {
      const auto [x, y] = at(length() * i / n);
      out.push_back(to_lonlat(x, y));
    }
    return out;
  }
};

inline std::string coordinates_json(const std::vector<std::pair<double, double>>& lonlat) {
  std::string out = "[";
  char buf[96];
  for (std::size_t i = 0; i < lonlat.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%s[%.9f,%.9f]", i ? "," : "", lonlat[i].first,
                  lonlat[i].second);
    out += buf;
  }
  return out + "]";
}

// The coaching text goes in as it stands, so it must be valid JSON itself; when empty, its key is
// left out.
inline std::string stadium_config(const Stadium& s, const std::string& coaching = "") {
  std::string out =
      "{\"coordinates\":" + coordinates_json(s.lonlat()) + ",\"start_finish_position\":0.0";
  if (!coaching.empty()) out += ",\"coaching\":" + coaching;
  return out + "}";
}

// A car on the stadium: position and speed follow `speed_at(distance)`;
// fixes every `period_ms`.
struct Drive {
  Stadium track;
  double distance = -60.0;  // start a little before the line
  std::int64_t unix_ms = 1'767'150'797'440;
  double period_ms = 40.0;

  // Holds the speed found at the old distance for one period, then reports the new place: 100 km/h
  // over 40 ms moves 1.11 m. The starting position itself is never returned.
  template <class SpeedAt>
  Fix next(SpeedAt speed_at) {
    const double v = speed_at(distance);
    distance += v / 3.6 * period_ms / 1000.0;
    unix_ms += static_cast<std::int64_t>(period_ms);
    const auto [x, y] = track.at(distance);
    const auto [x2, y2] = track.at(distance + 1.0);
    Fix f;
    f.unix_ms = unix_ms;
    std::tie(f.lon, f.lat) = to_lonlat(x, y);
    f.speed_kmh = v;
    // The direction to a point 1 m ahead. With east as the first argument the angle runs clockwise
    // from north: east gives 90, and west's -90 becomes 270.
    f.heading = std::fmod(std::atan2(x2 - x, y2 - y) * 180.0 / std::numbers::pi + 360.0, 360.0);
    return f;
  }
};

}  // namespace telemetry::testing
