/*
 * Pins down order-based statistics on doubles: a total-order sort, medians, quantiles and a robust
 * spread. The sort serves as the yardstick, since the selection-based results must match values
 * computed from a fully sorted copy. Non-finite input is treated differently by each: median
 * refuses the list, quantile and the sigmas skip such values, and median_in_place sorts them along
 * with the rest.
 */
#include "analysis/statistics.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace telemetry {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TotalOrder, SortsEveryClassOfDoubleInIeeeOrder) {
  std::vector<double> v = {1.0, kNaN, -0.0, -kInf, 0.0, -kNaN, kInf, -2.0, 0.0, -0.0};
  sort_total_order(v);
  // NaN equals nothing, itself included, and the two zeros compare equal, so these checks read the
  // class and the sign bit instead of comparing values.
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
  // A single non-finite value makes the whole median absent, even where the middle of the sorted
  // list would be finite.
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

// The selection behind the median and the quantile must give the sorted
// list's answer bit for bit: odd and even counts, ties, both zeros (whose
// order decides the sign of a zero result) and lists long enough for the
// selection to partition rather than insertion-sort.
TEST(Median, SelectionGivesTheSortedListsAnswerBitForBit) {
  std::vector<std::vector<double>> lists = {
      {-0.0, 0.0}, {0.0, -0.0},  {0.0, -0.0, -0.0, 0.0}, {0.0, 0.0, -0.0, -0.0, 0.0, -0.0},
      {2, 1},      {5, 5, 5, 5},
  };
  // The fixed seed gives the same lists on every run. It must not be zero, because shifts and xors
  // would then yield zero for ever.
  std::uint64_t state = 88172645463325252ULL;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (std::size_t n : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 31u, 64u, 101u, 200u}) {
    for (int round = 0; round < 4; ++round) {
      std::vector<double> v(n);
      for (double& x : v) {
        const auto r = next();
        // Few distinct values, so ties and both zeros are common.
        x = static_cast<double>(static_cast<int>(r % 9) - 4) * 0.5;
        // The line above gives -2.0 to 2.0 in steps of 0.5 but no negative zero, so one bit of r
        // chooses the sign.
        if (x == 0.0 && (r & 16)) x = -0.0;
        // The last round replaces the coarse values with widely spread ones, so that ties are rare
        // there.
        if (round == 3) x = static_cast<double>(r % 100000) / 7.0;
      }
      lists.push_back(v);
    }
  }
  // Comparing with == would let -0.0 pass for 0.0; the bit patterns tell them apart.
  const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  for (const auto& list : lists) {
    std::vector<double> sorted = list;
    sort_total_order(sorted);
    const std::size_t n = sorted.size();
    // The sign of a zero median depends on the pair picked: -0.0 and 0.0 add up to 0.0, but two
    // -0.0 stay -0.0.
    const double want = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
    const auto got = median(list);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(bits(*got), bits(want)) << "n=" << n;
    // Selection gets its own copy, so that list stays as it was for the quantile calls below.
    std::vector<double> scratch = list;
    EXPECT_EQ(bits(median_by_selection(scratch)), bits(want)) << "n=" << n;
    for (double q : {0.0, 0.1, 0.5, 0.95, 1.0}) {
      // With n = 4 and q = 0.1 the rank is 0.3, so the result lies 0.3 of the way from sorted[0]
      // to sorted[1]. At a whole rank lo equals hi and b - a is zero.
      const double pos = q * static_cast<double>(n - 1);
      const auto lo = static_cast<std::size_t>(std::floor(pos));
      const auto hi = static_cast<std::size_t>(std::ceil(pos));
      const double a = sorted[lo], b = sorted[hi];
      // The form of this sum matters for a bitwise match: another arrangement could round
      // differently, and at a whole rank it turns a -0.0 into 0.0.
      const double expect = a + (pos - static_cast<double>(lo)) * (b - a);
      const auto qv = quantile(list, q);
      ASSERT_TRUE(qv.has_value());
      EXPECT_EQ(bits(*qv), bits(expect)) << "n=" << n << " q=" << q;
    }
  }
  std::vector<double> empty;
  EXPECT_TRUE(std::isnan(median_by_selection(empty)));
}

TEST(Quantile, InterpolatesBetweenRanksOfTheFiniteValues) {
  const std::vector<double> v = {4, 1, 3, 2};
  struct Case {
    double q;
    std::optional<double> want;
  };
  // Over the sorted 1, 2, 3, 4 a q of 0.25 gives rank 0.75 and so 1.75. A q outside 0 to 1, or
  // NaN, has no answer.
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
  // The difference big - (-big) overflows to infinity, although the midpoint is 0.
  const auto q = quantile(std::vector<double>{-big, big}, 0.5);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(*q, 0.0);
}

TEST(RobustSigma, ScalesTheMedianAbsoluteDeviation) {
  // The centre is 3 and the deviations are 2, 1, 0, 1 and 97, whose median is 1; the outlier does
  // not widen the result.
  std::vector<double> v = {1, 2, 3, 4, 100};
  EXPECT_DOUBLE_EQ(robust_sigma(v), 1.4826);
  std::vector<double> two = {1, 2};
  // Two values deviate by 0.5 each from their centre, yet fewer than three finite values give 0.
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
  // The NaN does not count towards the three.
  EXPECT_EQ(robust_median_sigma(std::vector<double>{1, 2, kNaN}), std::nullopt);
  const double big = std::numeric_limits<double>::max();
  // Three finite values can still fail: the centre is -big, and the deviation of big from it
  // overflows to infinity.
  EXPECT_EQ(robust_median_sigma(std::vector<double>{-big, -big, big}), std::nullopt);
}

}  // namespace
}  // namespace telemetry
