/*
 * Compares the selection with known answers and with a full sort, then checks that invalid
 * requests end the process with their message.
 */
#include "filtering/quickselect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace telemetry {
namespace {

TEST(Quickselect, ReturnsTheKthSmallest) {
  std::vector<double> v = {5, 1, 4, 2, 3};
  EXPECT_EQ(quickselect(v, 2), 3.0);
  v = {5, 1, 4, 2, 3};
  EXPECT_EQ(quickselect(v, 0), 1.0);
  std::vector<double> one = {7.5};
  EXPECT_EQ(quickselect(one, 0), 7.5);

  // Every rank of shuffled lists with many repeats agrees with a sort.
  std::mt19937 rng(7);
  // Lists of 1 to 40 values drawn from just 0 to 5 make repeats common, and the fixed seed gives
  // the same lists on every run.
  for (int round = 0; round < 50; ++round) {
    std::vector<double> data(1 + rng() % 40);
    for (auto& x : data) x = static_cast<double>(rng() % 6);
    std::vector<double> sorted = data;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t k = 0; k < data.size(); ++k) {
      // Selection reorders its input, so each rank starts from a fresh copy.
      std::vector<double> scratch = data;
      ASSERT_EQ(quickselect(scratch, k), sorted[k]) << "round " << round << " k " << k;
    }
  }
}

TEST(QuickselectDeathTest, StopsOnImpossibleRequests) {
  std::vector<double> empty;
  EXPECT_DEATH(quickselect(empty, 0), "Cannot select from empty array");
  std::vector<double> three = {1, 2, 3};
  // Ranks count from 0, so 3 is the first one out of range here.
  EXPECT_DEATH(quickselect(three, 3), "k must be less than array length");
}

}  // namespace
}  // namespace telemetry
