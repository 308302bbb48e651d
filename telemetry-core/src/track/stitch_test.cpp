/*
 * Exercises the joining of map ways into one line, on shapes laid out in metres on a flat plane
 * and turned into longitude and latitude. Each test builds its ways with the small shape helpers,
 * passes them to the stitching calls, and compares the order of joined indices, the rejected
 * indices and the gaps reported for them. The tests share only a constant projection, so they can
 * run in any order.
 */
#include "track/stitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "telemetry/gps/lap_geometry.h"

namespace telemetry {
namespace {

const LocalProjection kFrame = LocalProjection::at(50.0, 8.0);

// The projection returns latitude first while LonLat holds longitude first, so the pair is swapped
// here.
LonLat at(double x, double y) {
  const auto [lat, lon] = kFrame.unproject({x, y});
  return {lon, lat};
}

// A straight way from (x0, y0) to (x1, y1), a point every 10 m.
std::vector<LonLat> way(double x0, double y0, double x1, double y1) {
  std::vector<LonLat> out;
  // The step count is rounded down and is at least one, so both ends are exact and the spacing
  // stretches: 197 m gives 19 steps of about 10.4 m.
  const int n = std::max(1, static_cast<int>(std::hypot(x1 - x0, y1 - y0) / 10));
  for (int i = 0; i <= n; ++i) out.push_back(at(x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n));
  return out;
}

// Returns n + 1 points, clockwise from the top; the last repeats the first up to rounding, which
// makes the ring closed.
std::vector<LonLat> circle_of(double radius, int n) {
  std::vector<LonLat> out;
  for (int i = 0; i <= n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    out.push_back(at(radius * std::sin(a), radius * std::cos(a)));
  }
  return out;
}

TEST(StitchTest, HaversinePathLengthSumsTheSteps) {
  EXPECT_EQ(haversine_path_length({}), 0.0);
  const std::vector<LonLat> one{{8.0, 50.0}};
  EXPECT_EQ(haversine_path_length(one), 0.0);
  const std::vector<LonLat> three{{8.0, 50.0}, {8.001, 50.0}, {8.001, 50.001}};
  EXPECT_DOUBLE_EQ(haversine_path_length(three),
                   haversine_between(three[0], three[1]) + haversine_between(three[1], three[2]));
  // One degree of latitude on the 6,371,000 m sphere.
  const std::vector<LonLat> meridian{{0.0, 0.0}, {0.0, 1.0}};
  EXPECT_NEAR(haversine_path_length(meridian), 6371000.0 * std::numbers::pi / 180.0, 1e-6);
}

// The copy's ends touch the chain, well within the tolerance of 10, yet it is rejected: a reported
// gap near zero does not mean a way was joined.
TEST(StitchTest, RepeatedWaysAreDropped) {
  const std::vector<std::vector<LonLat>> ways = {way(0, 0, 300, 0), way(0, 0, 300, 0)};
  const StitchedWays s = stitch_ways(ways, 10);
  EXPECT_EQ(s.points, ways[0]);
  EXPECT_EQ(s.way_indices, std::vector<std::uint64_t>{0});
  EXPECT_EQ(s.rejected_way_indices, std::vector<std::uint64_t>{1});
  ASSERT_EQ(s.rejected_end_gaps_m.size(), 1u);
  EXPECT_NEAR(*s.rejected_end_gaps_m[0], 0.0, 1e-6);
}

TEST(StitchTest, AClosedRingIsTheWholeResult) {
  const double r = 1000 / (2 * std::numbers::pi);
  const auto loop = circle_of(r, 60);
  // Ten of the ring's own points, so this piece lies on the ring and the loop misses nothing.
  std::vector<LonLat> spur(loop.begin() + 5, loop.begin() + 15);
  const StitchedWays on_ring = stitch_ways(std::vector{loop, spur}, 10);
  EXPECT_EQ(on_ring.way_indices, std::vector<std::uint64_t>{0});
  EXPECT_EQ(on_ring.rejected_way_indices, std::vector<std::uint64_t>{1});
  EXPECT_FALSE(on_ring.loop_misses_ways);

  // Starts on the ring at its quarter point and runs 300 m outward, so the ring still wins but the
  // flag is set.
  const StitchedWays off_ring = stitch_ways(std::vector{loop, way(r, 0, r + 300, 0)}, 10);
  EXPECT_EQ(off_ring.way_indices, std::vector<std::uint64_t>{0});
  EXPECT_TRUE(off_ring.loop_misses_ways);
}

TEST(StitchTest, PiecesAreJoinedNearestEndsFirst) {
  // An open road in three pieces, out of order and pointing different ways,
  // with 3 m gaps; the longest (index 1) starts the chain.
  const std::vector<std::vector<LonLat>> ways = {way(503, 0, 703, 0), way(0, 0, 300, 0),
                                                 way(500, 0, 303, 0)};
  const StitchedWays s = stitch_ways(ways, 10);
  // Way 2 is stored from 500 to 303, so it has to be turned round to meet the chain's end at 300;
  // way 0 then follows at 503.
  EXPECT_EQ(s.way_indices, (std::vector<std::uint64_t>{1, 2, 0}));
  EXPECT_TRUE(s.rejected_way_indices.empty());
  EXPECT_EQ(s.points.front(), ways[1].front());
  EXPECT_EQ(s.points.back(), ways[0].back());

  const std::vector<std::vector<LonLat>> far = {way(0, 0, 300, 0), way(311, 0, 400, 0)};
  const StitchedWays g = stitch_ways(far, 10);
  EXPECT_EQ(g.rejected_way_indices, std::vector<std::uint64_t>{1});
  EXPECT_NEAR(*g.rejected_end_gaps_m[0], 11.0, 0.05);
  // A NaN tolerance joins nothing beyond the first piece.
  EXPECT_EQ(stitch_ways(ways, std::nan("")).way_indices, std::vector<std::uint64_t>{1});
}

TEST(StitchTest, UnusableWaysAndStartIndex) {
  auto with_nan = way(0, 10, 100, 10);
  with_nan[3].second = std::nan("");
  const std::vector<std::vector<LonLat>> ways = {
      way(0, 0, 300, 0), {at(5, 5)}, with_nan, way(303, 0, 400, 0)};
  const StitchedWays s = stitch_ways(ways, 10);
  EXPECT_EQ(s.rejected_way_indices, (std::vector<std::uint64_t>{1, 2}));
  // Gaps run parallel to the rejected indices: entry 0 is the one-point way, which has none, and
  // entry 1 is the way with the NaN, still measured at 10 m.
  EXPECT_FALSE(s.rejected_end_gaps_m[0]);
  ASSERT_TRUE(s.rejected_end_gaps_m[1]);
  EXPECT_NEAR(*s.rejected_end_gaps_m[1], 10.0, 0.05);
  // An unusable start index gives the same result as naming none; a usable one starts the chain
  // even if another way is longer.
  EXPECT_EQ(stitch_ways_from(ways, 10, 2), s);
  EXPECT_EQ(stitch_ways_from(ways, 10, 3).way_indices, (std::vector<std::uint64_t>{3, 0}));

  const StitchedWays none = stitch_ways(std::vector<std::vector<LonLat>>{{at(0, 0)}}, 10);
  EXPECT_TRUE(none.points.empty());
  EXPECT_EQ(none.rejected_end_gaps_m, std::vector<std::optional<double>>{std::nullopt});
}

TEST(StitchTest, FollowingTest) {
  const auto line = way(0, 0, 300, 0);
  EXPECT_TRUE(piece_follows_line(way(50, 10, 250, 10), line));
  EXPECT_FALSE(piece_follows_line(way(50, 30, 250, 30), line));
  // 150 of its 200 m lie past the line's end at 300.
  EXPECT_FALSE(piece_follows_line(way(250, 0, 450, 0), line));  // beyond the open end
  EXPECT_FALSE(piece_follows_line({}, line));
  EXPECT_FALSE(piece_follows_line(line, std::vector<LonLat>{at(0, 0)}));
}

}  // namespace
}  // namespace telemetry
