#include "telemetry/math/sample_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

namespace telemetry {
namespace {

using Times = std::vector<std::int64_t>;

TEST(PositiveTimeDeltas, SkipsEqualAndBackwardSteps) {
  EXPECT_EQ(positive_time_deltas(Times{0, 100, 50, 150}), (Times{100, 100}));
  EXPECT_EQ(positive_time_deltas(Times{0, 0, 0}), Times{});
  EXPECT_EQ(positive_time_deltas(Times{5}), Times{});
  const auto lo = std::numeric_limits<std::int64_t>::min();
  const auto hi = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(positive_time_deltas(Times{lo, hi}), (Times{hi}));
}

TEST(MedianSampleInterval, TakesTheUpperMiddleStep) {
  EXPECT_EQ(median_sample_interval_s(Times{0, 100, 200, 200, 500}), 0.1);
  EXPECT_EQ(median_sample_interval_s(Times{0, 100, 400}), 0.3);
  EXPECT_EQ(median_sample_interval_s(Times{0, 300, 400, 450}), 0.1);  // 300, 100, 50 -> 100
  EXPECT_EQ(median_sample_interval_s(Times{42}), std::nullopt);
  EXPECT_EQ(median_sample_interval_s(Times{10, 10, 5}), std::nullopt);
}

TEST(Haversine, MatchesKnownDistancesAndNeverExceedsHalfCircumference) {
  EXPECT_EQ(haversine_distance_m(52.1, 4.3, 52.1, 4.3), 0.0);
  // One degree of latitude on the 6,371 km sphere.
  EXPECT_NEAR(haversine_distance_m(0, 0, 1, 0), 111194.93, 0.01);
  const double half = std::numbers::pi * 6371000.0;
  const double antipodal = haversine_distance_m(0, 0, 0, 180);
  EXPECT_LE(antipodal, half);
  EXPECT_NEAR(antipodal, half, 1e-6);
  EXPECT_LE(haversine_distance_m(45, 10, -45, -170), half);
}

TEST(WrapToPeriod, LandsInZeroUpToThePeriod) {
  struct Case {
    double x, period, want;
  };
  for (const Case& c : {Case{0, 360, 0}, Case{720, 360, 0}, Case{-360, 360, 0}, Case{-90, 360, 270},
                        Case{370, -360, 10}, Case{0.25, 1, 0.25}}) {
    EXPECT_EQ(wrap_to_period(c.x, c.period), c.want) << c.x << " " << c.period;
  }
}

TEST(HasInteriorSpacing, NeedsAnInteriorExactMatchWithAPositiveGap) {
  const std::vector<double> axis = {0, 1, 1, 3, 4};
  struct Case {
    double x;
    bool want;
  };
  const Case cases[] = {
      {3.0, true},    // interior, gaps 2 and 1
      {0.0, false},   // first
      {4.0, false},   // last
      {2.0, false},   // not in the list
      {1.0, true},    // last position of the 1s is index 2: gaps 2 and 0
      {-0.0, false},  // −0 sorts before +0 and is not the same bits
  };
  for (const auto& c : cases) EXPECT_EQ(has_interior_spacing(axis, c.x), c.want) << c.x;
  EXPECT_FALSE(has_interior_spacing(std::vector<double>{}, 1.0));
  EXPECT_FALSE(has_interior_spacing(std::vector<double>{1.0}, 1.0));
  EXPECT_FALSE(has_interior_spacing(std::vector<double>{2, 2, 2}, 2.0));  // last position
  EXPECT_FALSE(has_interior_spacing(std::vector<double>{1, 2, 2, 2}, 2.0));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(has_interior_spacing(std::vector<double>{0, 1, inf}, 1.0));
}

TEST(ElementAtFraction, RoundsInSinglePrecisionAndClamps) {
  const std::vector<int> five = {10, 11, 12, 13, 14};
  struct Case {
    float f;
    std::optional<int> want;
  };
  const Case cases[] = {
      {0.6F, 12},    // 2.4 rounds down
      {0.625F, 13},  // 2.5 rounds half away from zero
      {7.0F, 14},    // clamped to the last
      {-3.0F, 10},   // clamped to the first
      {0.0F, 10},   {1.0F, 14}, {std::numeric_limits<float>::quiet_NaN(), 10},
  };
  for (const auto& c : cases)
    EXPECT_EQ(element_at_fraction(std::span<const int>(five), c.f), c.want) << c.f;
  EXPECT_EQ(element_at_fraction(std::span<const int>(), 0.5F), std::nullopt);
  EXPECT_EQ(index_at_fraction(1, 0.9F), 0U);
}

TEST(ElementAtFraction, IndexRoundedPastTheEndIsAbsent) {
  // n - 1 = 2^25 - 1 is not a single-precision number: it rounds up to n.
  const std::size_t n = std::size_t{1} << 25;
  EXPECT_EQ(index_at_fraction(n, 1.0F), std::nullopt);
  EXPECT_EQ(index_at_fraction(n, 0.0F), 0U);
  // Exactly representable n - 1 stays reachable.
  EXPECT_EQ(index_at_fraction((std::size_t{1} << 24) + 1, 1.0F), std::size_t{1} << 24);
}

TEST(SpacingGapsPlausible, GapsWithinTheLimitAndTheirRatio) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<double> previous;
    double time;
    std::optional<double> next;
    bool want;
  };
  // Limit 1500 ms, the sample at 10,000 ms.
  const Case cases[] = {
      {std::nullopt, 10000.0, std::nullopt, false},  // no neighbour
      {9000.0, 10000.0, std::nullopt, true},
      {8500.0, 10000.0, std::nullopt, true},  // a gap exactly at the limit
      {8499.0, 10000.0, std::nullopt, false},
      {10000.0, 10000.0, std::nullopt, false},  // no gap
      {std::nullopt, 10000.0, 11500.0, true},
      {std::nullopt, 10000.0, 11501.0, false},
      {std::nullopt, 10000.0, 9999.0, false},  // next before the sample
      {9700.0, 10000.0, 10900.0, true},        // ratio exactly 3
      {9700.0, 10000.0, 10901.0, false},       // ratio above 3
      {9099.0, 10000.0, 10300.0, false},       // the longer gap before
      {9000.0, 10000.0, 10000.0, false},       // one gap of zero
      {nan, 10000.0, std::nullopt, false},
      {9000.0, nan, 11000.0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spacing_gaps_plausible(1500.0, c.previous, c.time, c.next), c.want)
        << c.previous.value_or(-1) << " " << c.time << " " << c.next.value_or(-1);
  }
}

}  // namespace
}  // namespace telemetry
