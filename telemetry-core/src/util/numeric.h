// Numeric conversions that every module shares, so that NaN, infinities and
// out-of-range values are handled one way everywhere.
#pragma once

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace telemetry {

// Rounds to the nearest integer, halves away from zero, saturating at the
// target type's bounds; NaN gives 0. The one way the library turns a float
// into an integer unless a rule says otherwise.
template <std::integral T>
constexpr T round_to(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

// Truncates toward zero, saturating; NaN gives 0.
template <std::integral T>
constexpr T truncate_to(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::trunc(x);
  if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

// Saturating integer arithmetic for values that come from outside.
template <std::integral T>
constexpr T saturating_add(T a, T b) {
  T r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>)
    return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  return std::numeric_limits<T>::max();
}

template <std::integral T>
constexpr T saturating_sub(T a, T b) {
  T r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>)
    return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  return 0;
}

template <std::integral T>
constexpr T saturating_mul(T a, T b) {
  T r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>)
    return ((a < 0) != (b < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  return std::numeric_limits<T>::max();
}

// a - b as a double, taken in 128 bits so that two times at opposite ends
// of the 64-bit range give their true (rounded) difference instead of a
// signed overflow.
constexpr double difference_as_double(std::int64_t a, std::int64_t b) {
  return static_cast<double>(static_cast<__int128>(a) - static_cast<__int128>(b));
}

// The double rounded to the nearest 32-bit float, overflowing to ±infinity as
// IEEE conversion does (a plain cast of an out-of-range value is undefined).
inline float round_to_f32(double v) {
  // Halfway between FLT_MAX and 2^128: from there on the rounding goes to infinity.
  constexpr double kF32Overflow = 0x1.ffffffp127;
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  if (v >= kF32Overflow) return std::numeric_limits<float>::infinity();
  if (v <= -kF32Overflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// True when the double stays finite as a 32-bit float.
inline bool finite_as_f32(double v) { return std::isfinite(round_to_f32(v)); }

// v[i], or 0 past the end of v.
inline double at_or_zero(const std::vector<double>& v, std::size_t i) {
  return i < v.size() ? v[i] : 0.0;
}

// A length, interval or time that can be divided by and measured against:
// finite and above zero (NaN is neither).
inline bool positive_finite(double x) { return std::isfinite(x) && x > 0.0; }

inline bool all_finite(std::span<const double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// a < b with NaN ordered after every number, so that sorting by it is total.
inline bool less_total(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace telemetry
