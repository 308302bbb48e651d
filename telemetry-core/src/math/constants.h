// Numbers the library's computations share: the missing-value and unbounded
// markers, and the angle and acceleration conversions.
#pragma once

#include <limits>
#include <numbers>

namespace telemetry {

// A channel value that is not there (the analyses carry gaps as NaN).
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kPi = std::numbers::pi;

inline constexpr double kRadPerDeg = 0.017453292519943295;
inline constexpr double kDegPerRad = 57.29577951308232;

// Standard gravity (m/s² per g), by which lateral and longitudinal
// accelerations are turned into g.
inline constexpr double kStandardGravity = 9.80665;

// 2^53 - 1: every whole number up to it is exactly a double.
inline constexpr double kMaxWhole = 9007199254740991.0;

}  // namespace telemetry
