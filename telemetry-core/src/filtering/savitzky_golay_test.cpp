#include "filtering/savitzky_golay.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace telemetry {
namespace {

using Values = std::vector<double>;

TEST(SavgolFilter, RepeatsTheEndSamples) {
  EXPECT_EQ(savgol_filter(Values{1, 2, 3}, Values{0.25, 0.5, 0.25}), (Values{1.25, 2, 2.75}));
  EXPECT_EQ(savgol_filter(Values{1, 2, 3}, Values{2}), (Values{2, 4, 6}));
  // An even window reaches one sample further back: weights (1, 0) delay by one.
  EXPECT_EQ(savgol_filter(Values{1, 2, 3}, Values{1, 0}), (Values{1, 1, 2}));
  // A window longer than the series clamps on both sides.
  EXPECT_EQ(savgol_filter(Values{4}, Values{0.2, 0.2, 0.2, 0.2, 0.2}), (Values{4}));
  EXPECT_EQ(savgol_filter(Values{}, Values{1}), Values{});
  EXPECT_EQ(savgol_filter(Values{1, 2}, Values{}), (Values{1, 2}));
  // The weights are applied as given, never normalised.
  EXPECT_EQ(savgol_filter(Values{1, 1}, Values{1, 1, 1}), (Values{3, 3}));
}

TEST(SavgolKernels, AreSymmetricAndSumToOne) {
  struct Case {
    SavgolKernel k;
    std::size_t window;
    std::size_t order;
    double first;
    double centre;
  };
  const Case cases[] = {
      {savgol_kernel_7(), 7, 2, -2.0 / 21, 7.0 / 21},
      {savgol_kernel_11(), 11, 3, -36.0 / 429, 89.0 / 429},
      {savgol_kernel_15(), 15, 3, -78.0 / 1105, 167.0 / 1105},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.k.coefficients.size(), c.window);
    EXPECT_EQ(c.k.window, c.window);
    EXPECT_EQ(c.k.order, c.order);
    EXPECT_EQ(c.k.coefficients.front(), c.first);
    EXPECT_EQ(c.k.coefficients[c.window / 2], c.centre);
    for (std::size_t i = 0; i < c.window; ++i)
      EXPECT_EQ(c.k.coefficients[i], c.k.coefficients[c.window - 1 - i]);
    EXPECT_NEAR(std::accumulate(c.k.coefficients.begin(), c.k.coefficients.end(), 0.0), 1.0, 1e-12);
    // A straight line passes through unchanged away from the ends.
    Values line(40);
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = 3.0 * static_cast<double>(i) - 7.0;
    const Values smooth = savgol_filter(line, c.k.coefficients);
    EXPECT_NEAR(smooth[20], line[20], 1e-9);
  }
}

}  // namespace
}  // namespace telemetry
