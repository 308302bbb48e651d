/*
 * Pins the rounding of point times at its edges: halves on both sides of zero, values beyond 64
 * bits, infinities and NaN.
 */
#include "analysis/measurement_axis/point_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace telemetry {
namespace {

TEST(PointTime, RoundsHalfUpAndSaturates) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double time;
    std::int64_t whole;
  };
  // Rounding goes through the floor: -1000.5 has floor -1001 and a remainder of exactly 0.5, so it
  // moves up to -1000, while -1000.51 leaves 0.49 and stays at -1001. 2^63 is one too large and
  // saturates; -2^63 fits exactly.
  const Case cases[] = {
      {1000.5, 1001},
      {-1000.5, -1000},
      {1000.49, 1000},
      {-1000.51, -1001},
      {-0.0, 0},
      {4294967295.5, 4294967296},
      {1e300, kMax},
      {inf, kMax},
      {-1e300, kMin},
      {-inf, kMin},
      {9223372036854775808.0, kMax},
      {-9223372036854775808.0, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(point_time_whole_ms(c.time), c.whole);
  }
  EXPECT_EQ(point_time_whole_ms(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_TRUE(std::isnan(point_time_rounded(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(point_time_rounded(1000.5), 1001.0);
  EXPECT_EQ(point_time_rounded(-1000.5), -1000.0);
}

}  // namespace
}  // namespace telemetry
