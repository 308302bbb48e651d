/*
 * Checks that offsets count forward round the lap's end, and that the window search needs both a
 * matching window number and an offset within the limit.
 */
#include "analysis/layout_axis_map/window_check.h"

#include <gtest/gtest.h>

#include <vector>

namespace telemetry {
namespace {

TEST(WindowCheck, OffsetsWrapPastTheLapEnd) {
  EXPECT_NEAR(fraction_offset(0.01, 0.99), 0.02, 1e-12);
  EXPECT_NEAR(fraction_offset(0.5, 0.25), 0.25, 1e-12);
  EXPECT_EQ(fraction_offset(0.3, 0.3), 0.0);
  const double tiny = fraction_offset(0.5 - 1e-17, 0.5);
  EXPECT_GE(tiny, 0.0);
  EXPECT_LT(tiny, 1.0);
}

TEST(WindowCheck, OnlySamplesOfTheWindowCount) {
  const std::vector<FractionSample> samples{{.fraction = 0.01, .window = 2},
                                            {.fraction = 0.995, .window = 1}};
  // The sample at 0.01 lies 0.02 after 0.99; the added 1e-12 keeps rounding from deciding a
  // comparison right at the limit.
  EXPECT_TRUE(window_has_sample_within(samples, 2, 0.99, 0.02 + 1e-12));  // wraps past the end
  EXPECT_FALSE(window_has_sample_within(samples, 2, 0.99, 0.015));
  EXPECT_FALSE(window_has_sample_within(samples, 3, 0.99, 0.5));  // no sample of window 3
  EXPECT_TRUE(window_has_sample_within(samples, 1, 0.99, 0.005 + 1e-12));
  EXPECT_FALSE(window_has_sample_within(samples, 1, 0.0, 0.5));  // 0.995 is far after 0
  // Without samples even a limit of a whole lap finds nothing.
  EXPECT_FALSE(window_has_sample_within({}, 0, 0.0, 1.0));
}

}  // namespace
}  // namespace telemetry
