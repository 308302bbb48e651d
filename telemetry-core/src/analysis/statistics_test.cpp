#include "analysis/statistics.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace telemetry {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TotalOrder, SortsEveryClassOfDoubleInIeeeOrder) {
  std::vector<double> v = {1.0, kNaN, -0.0, -kInf, 0.0, -kNaN, kInf, -2.0, 0.0, -0.0};
  sort_total_order(v);
  EXPECT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
  EXPECT_EQ(v[1], -kInf);
  EXPECT_EQ(v[2], -2.0);
  EXPECT_TRUE(v[3] == 0.0 && std::signbit(v[3]));
  EXPECT_TRUE(v[4] == 0.0 && std::signbit(v[4]));
  EXPECT_TRUE(v[5] == 0.0 && !std::signbit(v[5]));
  EXPECT_TRUE(v[6] == 0.0 && !std::signbit(v[6]));
  EXPECT_EQ(v[7], 1.0);
  EXPECT_EQ(v[8], kInf);
  EXPECT_TRUE(std::isnan(v[9]) && !std::signbit(v[9]));
  EXPECT_FALSE(total_order_less(0.0, -0.0));
  EXPECT_TRUE(total_order_less(-0.0, 0.0));
}

TEST(Median, AveragesTheMiddlePairAndRefusesNonFiniteValues) {
  EXPECT_EQ(median(std::vector<double>{1, 2, 3, 4}), 2.5);
  EXPECT_EQ(median(std::vector<double>{3, 1, 2}), 2.0);
  EXPECT_EQ(median(std::vector<double>{7}), 7.0);
  EXPECT_EQ(median(std::vector<double>{}), std::nullopt);
  EXPECT_EQ(median(std::vector<double>{1, kNaN, 3}), std::nullopt);
  EXPECT_EQ(median(std::vector<double>{1, kInf, 3}), std::nullopt);
  // The input is read only.
  const std::vector<double> input = {5, 4, 3};
  (void)median(input);
  EXPECT_EQ(input, (std::vector<double>{5, 4, 3}));
}

TEST(MedianInPlace, SortsTheCallersListAndGivesNaNWhenEmpty) {
  std::vector<double> v = {4, 1, 3, 2};
  EXPECT_EQ(median_in_place(v), 2.5);
  EXPECT_EQ(v, (std::vector<double>{1, 2, 3, 4}));
  std::vector<double> empty;
  EXPECT_TRUE(std::isnan(median_in_place(empty)));
  // NaNs sort to the ends by sign, so a list with one +NaN keeps a usable middle.
  std::vector<double> with_nan = {kNaN, 1, 2};
  EXPECT_EQ(median_in_place(with_nan), 2.0);
}

TEST(Quantile, InterpolatesBetweenRanksOfTheFiniteValues) {
  const std::vector<double> v = {4, 1, 3, 2};
  struct Case {
    double q;
    std::optional<double> want;
  };
  const Case cases[] = {
      {0.5, 2.5},   {1.0 / 3.0, 2.0},    {0.0, 1.0},           {1.0, 4.0},
      {0.25, 1.75}, {1.5, std::nullopt}, {-0.1, std::nullopt}, {kNaN, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(quantile(v, c.q), c.want) << "q=" << c.q;
  EXPECT_EQ(quantile(std::vector<double>{kNaN, kNaN}, 0.5), std::nullopt);
  EXPECT_EQ(quantile(std::vector<double>{}, 0.5), std::nullopt);
  // Infinities are skipped rather than making the answer absent.
  EXPECT_EQ(quantile(std::vector<double>{kInf, 1, 3, -kInf}, 1.0), 3.0);
}

TEST(Quantile, StaysFiniteWhenTheRangeOverflows) {
  const double big = std::numeric_limits<double>::max();
  const auto q = quantile(std::vector<double>{-big, big}, 0.5);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(*q, 0.0);
}

TEST(RobustSigma, ScalesTheMedianAbsoluteDeviation) {
  std::vector<double> v = {1, 2, 3, 4, 100};
  EXPECT_DOUBLE_EQ(robust_sigma(v), 1.4826);
  std::vector<double> two = {1, 2};
  EXPECT_EQ(robust_sigma(two), 0.0);
  std::vector<double> two_finite = {1, kNaN, 2};
  EXPECT_EQ(robust_sigma(two_finite), 0.0);
  std::vector<double> empty;
  EXPECT_EQ(robust_sigma(empty), 0.0);
  // Non-finite values are skipped: centre of 1, 2, 3, 4 is 2.5, deviations
  // 0.5, 0.5, 1.5, 1.5 give a median of 1.
  std::vector<double> mixed = {kInf, 1, kNaN, 2, 3, -kInf, 4};
  EXPECT_DOUBLE_EQ(robust_sigma(mixed), 1.4826);
}

TEST(RobustMedianSigma, NeedsThreeFiniteValues) {
  const auto s = robust_median_sigma(std::vector<double>{1, 2, 3, 4, 100});
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->count, 5u);
  EXPECT_EQ(s->median, 3.0);
  EXPECT_DOUBLE_EQ(s->sigma, 1.4826);
  EXPECT_EQ(robust_median_sigma(std::vector<double>{1, 2}), std::nullopt);
  EXPECT_EQ(robust_median_sigma(std::vector<double>{1, 2, kNaN}), std::nullopt);
  const double big = std::numeric_limits<double>::max();
  EXPECT_EQ(robust_median_sigma(std::vector<double>{-big, -big, big}), std::nullopt);
}

}  // namespace
}  // namespace telemetry
