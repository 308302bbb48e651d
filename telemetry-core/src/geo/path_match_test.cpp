#include "geo/path_match.h"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

// Points along x, 1 m apart, progress = index.
std::vector<std::array<double, 3>> line(int n) {
  std::vector<std::array<double, 3>> out;
  for (int i = 0; i < n; ++i) out.push_back({double(i), 0.0, double(i)});
  return out;
}

TEST(PathMatchTest, NearestPointAheadWithinTheWindow) {
  const auto path = line(100);
  EXPECT_EQ(match_path_point_xy(path, 10, 50, 30.2, 3), 30u);
  EXPECT_FALSE(match_path_point_xy(path, 10, 50, 30, 30));    // 30 m off the path
  EXPECT_EQ(match_path_point_xy(path, 10, 5, 30, 0), 15u);    // best within the window
  EXPECT_FALSE(match_path_point_xy(path, 10, 5, 50, 0));      // nothing within 25 m in the window
  EXPECT_EQ(match_path_point_xy(path, 99, 50, 120, 0), 99u);  // only the last point, 21 m away
  EXPECT_EQ(match_path_point_xy(path, 40, 0, 40, 1), 40u);
  EXPECT_FALSE(match_path_point_xy(path, 100, 10, 0, 0));
}

TEST(PathMatchTest, StopsOnceACloseMatchHasBeenPassed) {
  // Point s + 3 is 5 m from the query; point s + 40 would be 7 m away but
  // lies more than 15 m of progress beyond it.
  const std::size_t s = 20;
  std::vector<std::array<double, 3>> moved = line(100);
  for (std::size_t i = 0; i < moved.size(); ++i) {
    if (i != s + 3 && i != s + 40) moved[i][1] = 100.0;  // everything else far away
  }
  moved[s + 40] = {23.0, 12.0, double(s + 40)};
  EXPECT_EQ(match_path_point_xy(moved, s, 100, 23, 5), s + 3);
}

TEST(PathMatchTest, TiesAndFieldPositions) {
  std::vector<std::array<double, 4>> tie = {{-1, 0, 0, 9}, {1, 0, 1, 9}};
  EXPECT_EQ(match_path_point(tie, 0, 10, 0, 0), 0u);
  // Progress read from the fourth value: a window of 0 stops at index 1.
  std::vector<std::array<double, 4>> line_form = {{0, 0, 99, 0}, {0, 1, 99, 0}, {0, 2, 99, 5}};
  EXPECT_EQ(match_path_point_line(line_form, 0, 0, 0, 2), 1u);
  std::vector<std::array<double, 7>> delta = {{0, 0, 0, 0, 0, 0, 0}, {5, 0, 0, 0, 1, 0, 0}};
  EXPECT_EQ(match_path_point_delta(delta, 0, 10, 5, 0), 1u);
  EXPECT_EQ(match_path_point_delta(delta, 0, 0.5, 5, 0), 0u);
}

}  // namespace
}  // namespace telemetry
