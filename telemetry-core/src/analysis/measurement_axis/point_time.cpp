#include "analysis/measurement_axis/point_time.h"

#include <cmath>
#include <limits>

namespace telemetry {

double point_time_rounded(double time_ms) {
  const double f = std::floor(time_ms);
  return time_ms - f >= 0.5 ? f + 1.0 : f;
}

std::int64_t point_time_whole_ms(double time_ms) {
  if (std::isnan(time_ms)) return 0;
  const double r = point_time_rounded(time_ms);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (r >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (r < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace telemetry
