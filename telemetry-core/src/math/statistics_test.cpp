#include "telemetry/math/statistics.h"

#include <gtest/gtest.h>


#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <algorithm>
#include <limits>
#include <optional>
#include <random>
#include <vector>
#include "math/constants.h"

namespace telemetry {
namespace {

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

// The statistics of GPS quality pass over values that are not finite.
TEST(FiniteStatistics, MediansQuantilesAndSpreadOfTheFiniteValues) {
  const double nan = std::nan("");
  EXPECT_EQ(nearest_rank_quantile(std::vector<double>{10, 20, 30, 40}, 0.95), 40.0);
  EXPECT_EQ(nearest_rank_quantile(std::vector<double>{40, 30, 20, 10}, 0.5), 30.0);
  EXPECT_EQ(nearest_rank_quantile(std::vector<double>{nan}, 0.5), std::nullopt);
  EXPECT_EQ(finite_median(std::vector<double>{1, nan, 3, 2}), 2.0);
  EXPECT_EQ(finite_median(std::vector<double>{4, 1, 3, 2}), 2.5);
  EXPECT_EQ(finite_median(std::vector<double>{}), std::nullopt);
  EXPECT_EQ(finite_median(std::vector<double>{nan, INFINITY}), std::nullopt);
  EXPECT_DOUBLE_EQ(*finite_robust_spread(std::vector<double>{1, 2, 3, 4, 100}), 1.4826);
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
        if (x == 0.0 && (r & 16)) x = -0.0;
        if (round == 3) x = static_cast<double>(r % 100000) / 7.0;
      }
      lists.push_back(v);
    }
  }
  const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  for (const auto& list : lists) {
    std::vector<double> sorted = list;
    sort_total_order(sorted);
    const std::size_t n = sorted.size();
    const double want = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
    const auto got = median(list);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(bits(*got), bits(want)) << "n=" << n;
    std::vector<double> scratch = list;
    EXPECT_EQ(bits(median_by_selection(scratch)), bits(want)) << "n=" << n;
    for (double q : {0.0, 0.1, 0.5, 0.95, 1.0}) {
      const double pos = q * static_cast<double>(n - 1);
      const auto lo = static_cast<std::size_t>(std::floor(pos));
      const auto hi = static_cast<std::size_t>(std::ceil(pos));
      const double a = sorted[lo], b = sorted[hi];
      const double expect = a + (pos - static_cast<double>(lo)) * (b - a);
      const auto qv = quantile(list, q);
      ASSERT_TRUE(qv.has_value());
      EXPECT_EQ(bits(*qv), bits(expect)) << "n=" << n << " q=" << q;
    }
  }
  std::vector<double> empty;
  EXPECT_TRUE(std::isnan(median_by_selection(empty)));
}

// Every pairwise slope listed, then their median: what the median without
// the list must give, bit for bit.
std::optional<double> listed_slope_median(const std::vector<double>& x,
                                          const std::vector<double>& y) {
  std::vector<double> slopes;
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = i + 1; j < x.size(); ++j)
      if (x[i] != x[j]) slopes.push_back((y[j] - y[i]) / (x[j] - x[i]));
  return median(slopes);
}

// Lap numbers against offsets: spread values, whole metres (many equal
// slopes), a constant, an exact line, repeated and shuffled lap numbers,
// and counts odd and even; small lists are listed, larger ones bracketed.
TEST(MedianPairwiseSlope, SameAsTheListOfEveryPair) {
  std::mt19937_64 rng(35);
  for (int round = 0; round < 60; ++round) {
    const std::size_t n = round < 10 ? 2 + rng() % 60 : 257 + rng() % 300;
    std::vector<double> x(n), y(n);
    const int kind = round % 6;
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = kind == 1   ? static_cast<double>(rng() % 20)    // many laps per number
             : kind == 2 ? static_cast<double>(rng() % 5000)  // shuffled, some repeated
                         : static_cast<double>(i + 1);
      const double u = std::uniform_real_distribution<double>(-5.0, 5.0)(rng);
      y[i] = kind == 3 ? 0.0 : kind == 4 ? 2.0 * x[i] - 7.0 : kind == 5 ? std::round(u) : u;
    }
    const auto want = listed_slope_median(x, y);
    const auto got = median_pairwise_slope(x, y);
    ASSERT_EQ(got.has_value(), want.has_value()) << round;
    if (want) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*want))
          << "round " << round << ": " << *got << " against " << *want;
    }
  }
}

// A bracket round the median holding more slopes than can be kept: 5,000
// laps of which some lie on one exact line (millions of slopes exactly 1)
// and the rest below it, so the two middle slopes lie just under the tied
// ones and a rank off by one changes them. Random offsets put the ties 0.5 %
// of the ranks above the median, where the narrowing can leave them out; one
// offset for the last 2,535 laps puts them 25 ranks above it (2,465 x 2,535
// slopes under 1 against a middle rank of 6,248,750), so no sample can leave
// them out and the bracket is searched by digits.
TEST(MedianPairwiseSlope, BracketTooLargeToKeepIsSearchedByDigits) {
  constexpr std::size_t n = 5000;
  struct Fixture {
    std::size_t on_line;
    bool one_offset;
  };
  for (const Fixture f : {Fixture{3308, false}, Fixture{2465, true}}) {
    std::mt19937_64 rng(37);
    std::vector<double> x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = static_cast<double>(i);
      const double below =
          f.one_offset ? 0.5 : std::uniform_real_distribution<double>(0.5, 5.0)(rng);
      y[i] = i < f.on_line ? x[i] : x[i] - below;
    }
    // 12,497,500 slopes, all finite: the two middle ones selected directly.
    std::vector<double> slopes;
    slopes.reserve(n * (n - 1) / 2);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) slopes.push_back((y[j] - y[i]) / (x[j] - x[i]));
    const auto upper = slopes.begin() + static_cast<std::ptrdiff_t>(slopes.size() / 2);
    std::nth_element(slopes.begin(), upper, slopes.end());
    const double want = (*std::max_element(slopes.begin(), upper) + *upper) * 0.5;
    ASSERT_LT(want, 1.0) << f.on_line;
    const auto got = median_pairwise_slope(x, y);
    ASSERT_TRUE(got) << f.on_line;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(want))
        << f.on_line << ": " << *got << " against " << want;
  }
}

// Offsets of few values make most slopes tie at zero, -0 where the later
// point has the smaller x; the median may lie among the negative slopes,
// the zeros, the positive ones, or across two of them. Each as the list of
// every pair gives it, bit for bit, also where a zero y of either sign or a
// y near zero leaves the zeros to be met one by one.
TEST(MedianPairwiseSlope, TiedSlopesAsTheListOfEveryPair) {
  struct Case {
    const char* what;
    std::size_t n;
    std::function<double(std::size_t)> x;
    std::function<double(std::size_t)> y;
  };
  const auto lap = [](std::size_t i) { return static_cast<double>(i + 1); };
  const auto nine = [](std::size_t i) { return 0.37 * static_cast<double>((i * 7919) % 9); };
  const Case cases[] = {
      {"nine values, laps in order", 2'001, lap, nine},
      {"nine values, even count", 2'000, lap, nine},
      {"nine values, laps in reverse: the zeros are -0", 1'500,
       [](std::size_t i) { return static_cast<double>(3'000 - i); }, nine},
      {"one value, laps in reverse: every slope -0", 600,
       [](std::size_t i) { return static_cast<double>(3'000 - i); }, [](std::size_t) { return 4.0; }},
      {"one value, laps shuffled: the middle between -0 and +0", 601,
       [](std::size_t i) { return static_cast<double>((i * 37) % 601); },
       [](std::size_t) { return 4.0; }},
      {"drifting up in steps: the median among the positive slopes", 2'000, lap,
       [](std::size_t i) { return 1.5 * static_cast<double>(i / 400) + 0.25 * ((i * 13) % 3); }},
      {"drifting down in steps: the median among the negative slopes", 2'000, lap,
       [](std::size_t i) { return -1.5 * static_cast<double>(i / 400) + 0.25 * ((i * 13) % 3); }},
      {"half flat, half rising: the median at the zeros' edge", 1'000, lap,
       [](std::size_t i) { return i < 707 ? 2.0 : 2.0 + static_cast<double>(i); }},
      // 324 flat points hold C(324, 2) = 52,326 zero slopes, the middle rank
      // of 458 points' 104,653 pairs: the median is the least positive slope.
      {"the middle slope the first above the zeros, odd count", 458, lap,
       [](std::size_t i) { return i < 324 ? 0.0 : 1.0 + static_cast<double>(i); }},
      // 493 flat points: 121,278 zeros, the upper of 697 points' two middle
      // ranks: the median halves the least positive slope.
      {"the upper middle slope the first above the zeros, even count", 697, lap,
       [](std::size_t i) { return i < 493 ? 0.0 : 1.0 + static_cast<double>(i); }},
      // 105 points falling to 254 flat ones: 32,130 negative slopes, so the
      // middle rank of 64,261 is the first zero.
      {"the middle slope the first of the zeros", 359, lap,
       [](std::size_t i) { return i < 105 ? 200.0 - static_cast<double>(i) : 0.0; }},
      {"untied", 3'000, lap,
       [](std::size_t i) { return std::sin(static_cast<double>(i) * 12.9898) * 43.5; }},
      {"one exact line", 1'200, lap, [](std::size_t i) { return 2.0 * static_cast<double>(i) - 7; }},
      {"repeated lap numbers", 2'000, [](std::size_t i) { return static_cast<double>(i % 40); },
       nine},
      {"a y of -0 among +0", 800, lap,
       [](std::size_t i) { return i % 3 == 0 ? -0.0 : (i % 3 == 1 ? 0.0 : 1.0); }},
      {"+0 then -0: the middle slopes -0", 800, lap,
       [](std::size_t i) { return i < 400 ? 0.0 : -0.0; }},
      {"y near zero", 800, lap,
       [](std::size_t i) { return i % 2 == 0 ? 0x1p-1000 * static_cast<double>(i % 7) : 0.0; }},
  };
  for (const Case& k : cases) {
    std::vector<double> x(k.n), y(k.n);
    for (std::size_t i = 0; i < k.n; ++i) x[i] = k.x(i), y[i] = k.y(i);
    const auto want = listed_slope_median(x, y);
    const auto got = median_pairwise_slope(x, y);
    ASSERT_EQ(got.has_value(), want.has_value()) << k.what;
    if (want) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*want))
          << k.what << ": " << *got << " against " << *want;
    }
  }
}

TEST(MedianPairwiseSlope, AbsentCasesAndTheListingBound) {
  std::vector<double> x(400), y(400, 1.0);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i);
  y[17] = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(median_pairwise_slope(x, y));  // a slope that is not finite
  std::fill(y.begin(), y.end(), 1.0);
  std::fill(x.begin(), x.end(), 3.0);
  EXPECT_FALSE(median_pairwise_slope(x, y));  // no pair of different x
  EXPECT_FALSE(median_pairwise_slope({}, {}));
  // x that are not whole numbers are listed, up to 4,194,304 pairs.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.5 * static_cast<double>(i);
  EXPECT_EQ(median_pairwise_slope(x, y), 0.0);
  std::vector<double> wide(3000), flat(3000, 1.0);
  for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = 0.5 * static_cast<double>(i);
  EXPECT_FALSE(median_pairwise_slope(wide, flat));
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
  // Three values are the fewest with a spread: deviations 1, 0, 2 from 2.
  std::vector<double> three = {1, 2, 4};
  EXPECT_DOUBLE_EQ(robust_sigma(three), 1.4826);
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
  const auto three = robust_median_sigma(std::vector<double>{1, 2, 4});
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->count, 3u);
  EXPECT_DOUBLE_EQ(three->sigma, 1.4826);
  EXPECT_EQ(robust_median_sigma(std::vector<double>{1, 2}), std::nullopt);
  EXPECT_EQ(robust_median_sigma(std::vector<double>{1, 2, kNaN}), std::nullopt);
  const double big = std::numeric_limits<double>::max();
  EXPECT_EQ(robust_median_sigma(std::vector<double>{-big, -big, big}), std::nullopt);
}

}  // namespace
}  // namespace telemetry
