#include "geo/cadence.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace telemetry
