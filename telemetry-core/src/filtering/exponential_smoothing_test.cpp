/*
 * Checks the smoothing against hand-worked values, at both clamped ends, with a NaN factor and on
 * empty input.
 */
#include "telemetry/filtering/exponential_smoothing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace telemetry {
namespace {

TEST(ExponentialSmoothing, FactorsAndClamping) {
  const std::vector<SpikeSample> in{{10, 2.0}, {20, 4.0}, {30, 8.0}};
  const auto half = exponential_smoothing(in, 0.5);
  // Half of the old average plus half of the new value: 2, then 1 + 2 = 3, then 1.5 + 4 = 5.5.
  EXPECT_EQ(half, (std::vector<SpikeSample>{{10, 2.0}, {20, 3.0}, {30, 5.5}}));
  EXPECT_EQ(exponential_smoothing(in, 1.5), in);
  EXPECT_EQ(exponential_smoothing(in, -0.2),
            (std::vector<SpikeSample>{{10, 2.0}, {20, 2.0}, {30, 2.0}}));
  const auto nan = exponential_smoothing(in, NAN);
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(nan[i].first, in[i].first);
    EXPECT_TRUE(std::isnan(nan[i].second));
  }
  EXPECT_TRUE(exponential_smoothing({}, 0.5).empty());
}

}  // namespace
}  // namespace telemetry
