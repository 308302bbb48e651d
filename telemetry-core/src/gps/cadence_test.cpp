#include "gps/cadence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace telemetry {
namespace {

std::vector<std::size_t> flagged(const std::vector<double>& intervals, double threshold) {
  const std::vector<bool> flags = mark_cadence_gaps(intervals, threshold);
  EXPECT_EQ(flags.size(), intervals.size());
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags[i]) out.push_back(i);
  }
  return out;
}

TEST(CadenceGapsTest, GapsAreLongAbsolutelyAndRelativeToTheirNeighbours) {
  const double nan = std::nan("");
  struct Case {
    std::vector<double> intervals;
    std::vector<std::size_t> gaps;
  } cases[] = {
      {{}, {}},
      {{50000}, {}},  // no neighbours
      {{100, 100, 100, 5000, 100, 100}, {3}},
      {{2000, 2000, 2000, 2000, 2000}, {}},                  // uniformly slow
      {{100, 100, 1600, 400, 400, 400, 400}, {}},            // exactly 4 x median is no gap
      {{100, 100, 1000, 100}, {}},                           // equal to the threshold: no candidate
      {{100, 100, 100, 5000, 5000, 100, 100, 100}, {3, 4}},  // one group: each sees the other
      {{100, 100, 100, 100, 100, 20000, 3000}, {5}},         // a confirmed gap bounds the next
      {{100, 100, 200, 200, 5000}, {4}},                     // even neighbourhood: upper middle 200
      {{100, 100, 200, 200, 900}, {}},                       // not over the threshold
      {{nan, 100, 100, nan, 5000, 100}, {4}},
  };
  for (const Case& c : cases) EXPECT_EQ(flagged(c.intervals, 1000.0), c.gaps);
  EXPECT_EQ(flagged({100, 100, 200, 200, 900}, 500.0), std::vector<std::size_t>{4});
  EXPECT_EQ(intervals_over(std::vector<double>{1, 5, nan, 7}, 4.0),
            (std::vector<std::size_t>{1, 3}));
}

// The median of long lists (counted in a table) and short ones (sorted)
// against a full sort, on lists whose median lies inside the table, at its
// edge, beyond it, and lists with fractional or negative intervals.
TEST(MedianIntervalTest, EqualsTheMiddleOfTheSortedIntervals) {
  std::mt19937_64 rng(7);
  const auto reference = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  struct Case {
    const char* name;
    std::size_t size;
    std::function<double(std::size_t)> interval;
  };
  const std::vector<Case> cases = {
      {"short, uniform", 11, [](std::size_t) { return 100.0; }},
      {"short, even count", 10, [&](std::size_t) { return double(rng() % 50); }},
      {"long, two rates", 20'001, [](std::size_t i) { return i % 5 < 3 ? 40.0 : 100.0; }},
      {"long, even count, split at the middle", 20'000,
       [](std::size_t i) { return i < 10'000 ? 20.0 : 21.0; }},
      {"long, jittered", 50'000, [&](std::size_t) { return double(45 + rng() % 11); }},
      {"long, median at the table's last step", 9'001,
       [](std::size_t i) { return i % 2 ? 2047.0 : 2048.0 + double(i); }},
      {"long, median beyond the table", 9'000,
       [](std::size_t i) { return i % 3 ? 5000.0 + double(i) : 10.0; }},
      {"long, repeated times below the middle", 10'000,
       [](std::size_t i) { return i % 5 < 2 ? 0.0 : i % 5 == 2 ? 50.0 : 100.0; }},
      {"long, one fractional interval", 10'000,
       [](std::size_t i) { return i == 7 ? 0.5 : double(100 + i % 3); }},
      {"long, fractional", 10'000, [&](std::size_t) { return double(rng() % 1000) / 7.0; }},
      {"long, negative intervals", 10'000,
       [&](std::size_t) { return double(rng() % 200) - 150.0; }},
  };
  for (const Case& c : cases) {
    std::vector<double> v(c.size);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = c.interval(i);
    std::shuffle(v.begin(), v.end(), rng);
    EXPECT_EQ(median_interval(v), reference(v)) << c.name;
  }
}

}  // namespace
}  // namespace telemetry
