// Per-fix and per-value rules shared by the lap geometry, the start/finish
// detection and the GPS quality modules: which positions and fixes are
// usable and how a capture fix becomes a timed position. The total order on
// 64-bit floats that their sorts use comes from the shared statistics.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "telemetry/gps/lap_geometry.h"
#include "telemetry/math/statistics.h"  // total_order_less
#include "telemetry/records/capture.h"

namespace telemetry {

// Both coordinates finite, |latitude| <= 90, |longitude| <= 180, not (0, 0).
inline bool is_usable_position(double latitude, double longitude) {
  return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90.0 &&
         std::fabs(longitude) <= 180.0 && !(latitude == 0.0 && longitude == 0.0);
}

// A usable position whose `fix` is absent or not 0.
inline bool is_usable_gps_fix(const GPSPoint& p) {
  return is_usable_position(p.latitude, p.longitude) && (!p.fix || *p.fix != 0);
}

// A position and time taken from a candidate whose coordinates may be
// missing.
struct CandidateFix {
  double time_ms = 0.0;
  double latitude = 0.0;
  double longitude = 0.0;
};

// Both coordinates present and a usable position; the time is copied as is.
inline std::optional<CandidateFix> fix_from_candidate(std::optional<double> latitude,
                                                      std::optional<double> longitude,
                                                      double time_ms) {
  if (!latitude || !longitude || !is_usable_position(*latitude, *longitude)) return std::nullopt;
  return CandidateFix{time_ms, *latitude, *longitude};
}

// Both coordinates present, finite and in range (here (0, 0) counts).
inline bool valid_coordinates(std::optional<double> latitude, std::optional<double> longitude) {
  return latitude && longitude && std::isfinite(*latitude) && std::isfinite(*longitude) &&
         std::fabs(*latitude) <= 90.0 && std::fabs(*longitude) <= 180.0;
}
// The latitude (longitude) of valid coordinates, else 0.
inline double valid_latitude_or_zero(std::optional<double> latitude,
                                     std::optional<double> longitude) {
  return valid_coordinates(latitude, longitude) ? *latitude : 0.0;
}
inline double valid_longitude_or_zero(std::optional<double> latitude,
                                      std::optional<double> longitude) {
  return valid_coordinates(latitude, longitude) ? *longitude : 0.0;
}

// The three values when both options are present and all three are finite.
struct FiniteTriple {
  double first = 0.0;
  double second = 0.0;
  double third = 0.0;
};
inline std::optional<FiniteTriple> all_three_finite(std::optional<double> first,
                                                    std::optional<double> second, double third) {
  if (!first || !second || !std::isfinite(*first) || !std::isfinite(*second) ||
      !std::isfinite(third))
    return std::nullopt;
  return FiniteTriple{*first, *second, third};
}

// One flag per value: value >= 0 (NaN gives false).
inline std::vector<bool> non_negative_mask(std::span<const double> values) {
  std::vector<bool> out;
  out.reserve(values.size());
  for (double v : values) out.push_back(v >= 0.0);
  return out;
}

// A finite time t with lower <= t <= upper (both bounds included).
inline bool time_in_window(double t, double lower, double upper) {
  return std::isfinite(t) && lower <= t && t <= upper;
}

// Latitude, longitude and time copied; the speed kept only when finite and
// not negative (-0 counts as not negative).
inline TimedPosition timed_point_from_fix(const GPSPoint& p) {
  TimedPosition t;
  t.latitude = p.latitude;
  t.longitude = p.longitude;
  t.time_ms = static_cast<double>(p.timestamp_ms);
  if (p.speed && std::isfinite(*p.speed) && !(*p.speed < 0.0)) t.speed = *p.speed;
  return t;
}

}  // namespace telemetry
