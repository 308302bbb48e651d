// The correction of a lap's line against a reference line: a planar shift
// and its covariance. The GPS line quality carries one (always absent from
// its own measurement); the registration against track edges fills it.
#pragma once

#include <array>

namespace telemetry {

struct LineRegistration {
  std::array<double, 2> correction_m{};   // (x, y): registered point = point - correction
  std::array<double, 3> covariance_m2{};  // (xx, xy, yy)
  friend bool operator==(const LineRegistration&, const LineRegistration&) = default;
};

}  // namespace telemetry
