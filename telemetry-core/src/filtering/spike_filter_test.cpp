/*
 * Checks a windowed outlier filter over (abscissa, value) pairs against hand-made cases, against a
 * sort-based reference that recomputes the centre and spread for each point, and against the
 * single-point test. The filter takes a full window width, while the point test and the reference
 * take a half-width, so the comparisons pass window / 2. Random series use fixed seeds, so a
 * failure repeats.
 */
#include "telemetry/filtering/spike_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>
#include "math/constants.h"

namespace telemetry {
namespace {

using Series = std::vector<SpikeSample>;

Series series(std::initializer_list<double> ys) {
  Series out;
  double x = 0;
  for (double y : ys) out.push_back({x++, y});
  return out;
}

// The test written out with full sorts, for comparison.
bool reference_kept(const Series& s, std::size_t half, double threshold, std::size_t i) {
  const std::size_t begin = i > half ? i - half : 0;
  // The window is clipped at both ends, not padded. The sum wraps for a half-width near the type's
  // maximum, so this reference suits moderate ones only.
  const std::size_t end = std::min(s.size(), i + half + 1);
  std::vector<double> w;
  for (std::size_t j = begin; j < end; ++j) w.push_back(s[j].second);
  // Needs values without NaN, which would break the ordering the sort relies on.
  std::sort(w.begin(), w.end());
  const double c = w[w.size() / 2];
  std::vector<double> d;
  for (std::size_t j = begin; j < end; ++j) d.push_back(std::fabs(s[j].second - c));
  std::sort(d.begin(), d.end());
  // In a flat window such as {0, 0, 10, 0, 0} the median deviation is 0. The floor of 0.01 then
  // leaves a limit of 0.03 at threshold 3 instead of rejecting every tiny departure from the
  // centre.
  const double spread = std::max(d[d.size() / 2] * 1.4826, 0.01);
  return spread * threshold >= std::fabs(s[i].second - c);
}

TEST(SpikeFilter, DropsAnIsolatedSpike) {
  const Series s = series({0, 0, 0, 10, 0, 0, 0});
  const Series kept = spike_filter(s, 5, 3.0);
  ASSERT_EQ(kept.size(), 6u);
  for (const auto& p : kept) EXPECT_EQ(p.second, 0.0);
  EXPECT_EQ(kept[3].first, 4.0);  // abscissa travels with its value
  EXPECT_FALSE(spike_point_test(s, 2, 3.0, 3));
  EXPECT_TRUE(spike_point_test(s, 2, 3.0, 2));
}

TEST(SpikeFilter, SmallWindowsKeepEverything) {
  const Series s = series({1, 100, -50, 3});
  // A negative threshold would reject even a zero deviation, so equality here shows that the
  // threshold is not applied at this width.
  EXPECT_EQ(spike_filter(s, 0, -1.0), s);
  EXPECT_EQ(spike_filter(s, 1, 0.0), s);
  EXPECT_TRUE(spike_filter(Series{}, 5, 3.0).empty());
}

TEST(SpikeFilter, MatchesTheSortedReferenceOnNoisyData) {
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 1.0);
  Series s;
  for (int i = 0; i < 400; ++i) {
    double y = std::round(noise(rng) * 4) / 4;  // many ties
    if (i % 37 == 0) y += 25;
    s.push_back({i * 0.1, y});
  }
  // Widths 2 and 3 share half-width 1; 1000 reaches past both ends from every one of the 400
  // points.
  for (std::size_t window : {2u, 3u, 6u, 11u, 1000u}) {
    Series want;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (reference_kept(s, window / 2, 3.0, i)) want.push_back(s[i]);
    EXPECT_EQ(spike_filter(s, window, 3.0), want) << "window " << window;
  }
}

TEST(SpikeFilter, NeverKeepsANaNAndSurvivesOne) {
  const Series s = series({0, 0, kNaN, 0, 0, 0});
  const Series kept = spike_filter(s, 3, 3.0);
  for (const auto& p : kept) EXPECT_FALSE(std::isnan(p.second));
  EXPECT_FALSE(spike_point_test(s, 1, 3.0, 2));
  EXPECT_FALSE(spike_point_test(s, 1, 3.0, 99));  // out of range: not kept
  // A half-width beyond the series takes the whole series.
  const Series tail = series({0, 0, 0, 0, 1});
  EXPECT_TRUE(spike_point_test(tail, std::numeric_limits<std::size_t>::max(), 3.0, 0));
  EXPECT_FALSE(spike_point_test(tail, std::numeric_limits<std::size_t>::max(), 3.0, 4));
}

// The sliding window and the per-point test must agree everywhere, also where
// NaNs and infinities force the selection path.
TEST(SpikeFilter, AgreesWithThePointTestAroundNaNsAndInfinities) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::mt19937 rng(5);
  Series s;
  for (int i = 0; i < 300; ++i) {
    double y = static_cast<double>(rng() % 7);
    const auto r = rng() % 20;
    if (r == 0) y = kNaN;
    if (r == 1) y = kInf;
    if (r == 2) y = -kInf;
    s.push_back({static_cast<double>(i), y});
  }
  // Ten in a row outnumber the other samples even in a 15-point window centred on the run, where
  // infinity minus infinity gives NaN deviations.
  for (int i = 100; i < 110; ++i) s[i].second = kInf;  // an infinite centre
  for (std::size_t window : {1u, 4u, 7u, 15u}) {
    Series want;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (spike_point_test(s, window / 2, 2.0, i)) want.push_back(s[i]);
    const Series got = spike_filter(s, window, 2.0);
    ASSERT_EQ(got.size(), want.size()) << "window " << window;
    // Abscissas are unique and finite, so they identify samples without comparing values, where a
    // NaN would not equal itself.
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i].first, want[i].first) << "window " << window;
  }
}

}  // namespace
}  // namespace telemetry
