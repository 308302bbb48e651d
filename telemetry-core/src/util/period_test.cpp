#include "util/period.h"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

TEST(Period, WrapsIntoTheHalfOpenRangeAtEveryEdge) {
  struct Row {
    double x, period, into, centred;
  };
  const Row rows[] = {
      {0.25, 1.0, 0.25, 0.25},       {1.5, 1.0, 0.5, -0.5},  // half a round is counted backward
      {-0.25, 1.0, 0.75, -0.25},     {-0.5, 1.0, 0.5, -0.5},
      {1.0, 1.0, 0.0, 0.0},     // the seam itself
      {-1e-18, 1.0, 0x1.fffffffffffffp-1, 0.0},  // would round up to the period
      {370.0, 360.0, 10.0, 10.0},    {-190.0, 360.0, 170.0, 170.0},
      {180.0, 360.0, 180.0, -180.0}, {5.0, -2.0, 1.0, -1.0},  // a negative period wraps as its size
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << " over " << r.period);
    EXPECT_DOUBLE_EQ(wrap_into_period(r.x, r.period), r.into);
    EXPECT_LT(wrap_into_period(r.x, r.period), std::abs(r.period));
    EXPECT_DOUBLE_EQ(wrap_centred(r.x, r.period), r.centred);
  }
}

}  // namespace
}  // namespace telemetry
