/*
 * Pins exact results of the halving and mean helpers at rounding ties, signed zero, infinity and
 * NaN.
 */
#include "parsers/xrk/averages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace telemetry::xrk {
namespace {

TEST(XrkAverages, HalfValue) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kTiny = std::numeric_limits<double>::denorm_min();
  struct Case {
    double in, want;
  };
  // Half of the smallest subnormal is a tie and rounds to even, giving 0; 3 * kTiny halves to 1.5
  // units and ties up to 2.
  const Case cases[] = {{3.0, 1.5}, {-7.0, -3.5}, {kInf, kInf}, {kTiny, 0.0}, {3 * kTiny, 2 * kTiny}};
  for (const Case& c : cases) {
    EXPECT_EQ(half_value(c.in), c.want) << c.in;
    EXPECT_EQ(half_value(c.in), c.in / 2.0) << c.in;
  }
  // -0.0 == 0.0 compares true, so only the sign bit shows the sign survived.
  EXPECT_TRUE(std::signbit(half_value(-0.0)));
  EXPECT_TRUE(std::isnan(half_value(std::nan(""))));
}

TEST(XrkAverages, MeanOfPairKeepsTheCount) {
  EXPECT_EQ(mean_of_pair({10.0, 4}), (MeanPair{2.5, 4}));
  EXPECT_EQ(mean_of_pair({-3.0, 1}), (MeanPair{-3.0, 1}));
  // No guard against an empty pair.
  EXPECT_EQ(mean_of_pair({1.0, 0}).first, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(mean_of_pair({0.0, 0}).first));
}

}  // namespace
}  // namespace telemetry::xrk
