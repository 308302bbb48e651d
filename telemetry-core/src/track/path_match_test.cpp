#include "track/path_match.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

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

namespace telemetry {
namespace {

// The indexed search against the walk, query for query, over paths that
// stall, double back, cross themselves, repeat points and hold values that
// are not numbers, with windows short and long.
TEST(DeltaPathIndexTest, SameIndexAsTheWalk) {
  std::mt19937_64 rng(35);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int round = 0; round < 40; ++round) {
    const std::size_t n = 50 + rng() % 400;
    std::vector<std::array<double, 7>> path(n);
    double x = 0.0, y = 0.0, progress = 0.0, heading = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double step = round % 4 == 0 ? 0.06 : round % 4 == 1 ? 3.0 : 12.0 * unit(rng);
      heading += (unit(rng) - 0.5) * (round % 3 == 0 ? 3.0 : 0.4);
      x += step * std::cos(heading);
      y += step * std::sin(heading);
      progress += round % 5 == 0 ? step * (unit(rng) - 0.3) : step;  // some runs go back
      path[i] = {x, y, 0.0, 0.0, progress, 1.0, 0.0};
      if (rng() % 50 == 0) path[i][4] = std::nan("");
      if (rng() % 60 == 0) path[i][0] = std::nan("");
      if (i > 0 && rng() % 20 == 0) path[i] = path[i - 1];
    }
    const DeltaPathIndex index(path);
    for (int q = 0; q < 300; ++q) {
      const std::size_t start = rng() % (n + 2);
      const auto& near = path[std::min(start + rng() % 40, n - 1)];
      const double qx = near[0] + (unit(rng) - 0.5) * 80.0;
      const double qy = near[1] + (unit(rng) - 0.5) * 80.0;
      const double window = q % 3 == 0 ? 1000.0 : 5.0 + 200.0 * unit(rng);
      ASSERT_EQ(index.match(start, window, qx, qy),
                match_path_point_delta(path, start, window, qx, qy))
          << "round " << round << " query " << q;
    }
  }
}

// Paths longer than a query first walks, whose match lies hundreds of points
// past the start: there the cells alone find the points near the query, and
// a cell keyed or listed wrongly loses the match the walk finds.
TEST(DeltaPathIndexTest, SameIndexAsTheWalkPastTheFirstWalkedPoints) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int round = 0; round < 6; ++round) {
    const std::size_t n = 1'500 + rng() % 1'500;
    std::vector<std::array<double, 7>> path(n);
    double x = -50.0, y = 20.0, progress = 0.0, heading = 0.3 * round;
    for (std::size_t i = 0; i < n; ++i) {
      const double step = round % 2 == 0 ? 0.05 : 0.4;
      heading += (unit(rng) - 0.5) * 0.05;
      x += step * std::cos(heading);
      y += step * std::sin(heading);
      progress += step;
      path[i] = {x, y, 0.0, 0.0, progress, 1.0, 0.0};
    }
    const DeltaPathIndex index(path);
    for (int q = 0; q < 200; ++q) {
      const std::size_t start = rng() % (n / 4);
      const std::size_t far = std::min(n - 1, start + 500 + rng() % (n / 2));
      const double qx = path[far][0] + (unit(rng) - 0.5) * 10.0;
      const double qy = path[far][1] + (unit(rng) - 0.5) * 10.0;
      const auto walked = match_path_point_delta(path, start, 1e6, qx, qy);
      ASSERT_EQ(index.match(start, 1e6, qx, qy), walked) << "round " << round << " query " << q;
    }
  }
}

// Paths whose progress is the length of their own moves (or more), as a
// lap's projected fixes give it: the index passes over points that cannot be
// nearer than the best, and must still give the walk's index, on paths that
// curl back on themselves within a few metres, repeat points and run past
// the query at its very distance; and paths whose progress falls short of
// their moves, where it may pass over none.
TEST(DeltaPathIndexTest, SameIndexAsTheWalkWhereProgressCoversTheMoves) {
  std::mt19937_64 rng(81);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int round = 0; round < 48; ++round) {
    const std::size_t n = 50 + rng() % 600;
    std::vector<std::array<double, 7>> path(n);
    double x = 3.0e5 * (round % 2), y = 0.0, progress = 0.0, heading = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double step = round % 4 == 0 ? 0.03 : round % 4 == 1 ? 0.5 : 6.0 * unit(rng);
      heading += (unit(rng) - 0.5) * (round % 3 == 0 ? 3.0 : 0.3);
      if (i > 0 && rng() % 25 == 0) {
        path[i] = path[i - 1];  // a repeated fix: no move, no progress
        continue;
      }
      x += step * std::cos(heading);
      y += step * std::sin(heading);
      // Some paths count less progress than they move: nothing may be passed over there.
      progress += round % 6 == 5 ? 1.5 * step : round % 6 == 4 ? 0.5 * step : step;
      path[i] = {x, y, 0.0, 0.0, progress, 1.0, 0.0};
    }
    const DeltaPathIndex index(path);
    for (int q = 0; q < 400; ++q) {
      const std::size_t start = rng() % (n + 1);
      const auto& near = path[std::min(start + rng() % 60, n - 1)];
      const double spread = q % 4 == 0 ? 0.2 : q % 4 == 1 ? 5.0 : 60.0;
      double qx = near[0] + (unit(rng) - 0.5) * spread;
      double qy = near[1] + (unit(rng) - 0.5) * spread;
      if (q % 7 == 0) {  // exactly on a point, or the match distance from it
        qx = near[0] + (q % 2 == 0 ? 0.0 : kPathMatchMaxDistanceM);
        qy = near[1];
      }
      const double window = q % 3 == 0 ? 1000.0 : 1.0 + 60.0 * unit(rng);
      ASSERT_EQ(index.match(start, window, qx, qy),
                match_path_point_delta(path, start, window, qx, qy))
          << "round " << round << " query " << q;
    }
  }
}

// Fixes a few centimetres apart that never come near the query: the walk
// reads a thousand metres of them, the index none.
TEST(DeltaPathIndexTest, FarQueriesFindNothing) {
  std::vector<std::array<double, 7>> path;
  for (int i = 0; i < 20000; ++i) path.push_back({0.06 * i, 0.0, 0.0, 0.0, 0.06 * i, 1.0, 0.0});
  const DeltaPathIndex index(path);
  for (int i = 0; i < 20000; i += 97) EXPECT_FALSE(index.match(i, 1000.0, 0.06 * i, 40.0));
  EXPECT_EQ(index.match(0, 1000.0, 3.0, 0.5), match_path_point_delta(path, 0, 1000.0, 3.0, 0.5));
}

}  // namespace
}  // namespace telemetry
