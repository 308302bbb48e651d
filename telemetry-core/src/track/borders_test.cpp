#include "telemetry/track/borders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace telemetry {
namespace {

// Degrees per metre near the equator, where the frame's scales are nearly equal.
constexpr double kLat = 1.0 / 110574.0;
constexpr double kLon = 1.0 / 111319.0;

// An open line 200 m due east along the equator, a point every 10 m.
std::vector<LonLat> east_line() {
  std::vector<LonLat> v;
  for (int i = 0; i <= 20; ++i) v.push_back({i * 10.0 * kLon, 0.0});
  return v;
}

double north_m(const LonLat& p) { return p.second / kLat; }

TEST(TrackBorders, HalfWidthRulesOnAnOpenLine) {
  const auto line = east_line();
  struct Case {
    const char* name;
    std::vector<double> left, right;
    double left_first, left_last, right_first, right_last;  // metres north of the line
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"no widths: 5.5 m", {}, {}, 5.5, 5.5, -5.5, -5.5},
      {"one width everywhere", {3.0}, {2.0}, 3.0, 3.0, -2.0, -2.0},
      {"short list repeats its last", {1.0, 4.0}, {2.0, 2.0, 6.0}, 1.0, 4.0, -2.0, -6.0},
      {"invalid widths are 0", {-2.0}, {nan}, 0.0, 0.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    const auto b = build_track_borders(line, c.left, c.right, std::nullopt);
    ASSERT_TRUE(b.has_value()) << c.name;
    EXPECT_FALSE(b->closed);
    ASSERT_GE(b->left.size(), 2U);
    EXPECT_NEAR(north_m(b->left.front()), c.left_first, 0.01) << c.name;
    EXPECT_NEAR(north_m(b->left.back()), c.left_last, 0.01) << c.name;
    EXPECT_NEAR(north_m(b->right.front()), c.right_first, 0.01) << c.name;
    EXPECT_NEAR(north_m(b->right.back()), c.right_last, 0.01) << c.name;
    EXPECT_NEAR(b->left.back().first, 200.0 * kLon, 1e-9) << c.name;
  }
}

TEST(TrackBorders, LeftIsLeftOfTheDirectionOfTravel) {
  // Driving north the left border lies west, driving south it lies east.
  std::vector<LonLat> north;
  for (int i = 0; i <= 10; ++i) north.push_back({0.0, i * 10.0 * kLat});
  const std::vector<LonLat> south(north.rbegin(), north.rend());
  for (const auto& [line, west_is_left] : {std::pair{north, true}, std::pair{south, false}}) {
    const auto b =
        build_track_borders(line, std::vector<double>{3.0}, std::vector<double>{5.0}, false);
    ASSERT_TRUE(b.has_value());
    const double left_east_m = b->left[1].first / kLon, right_east_m = b->right[1].first / kLon;
    EXPECT_NEAR(left_east_m, west_is_left ? -3.0 : 3.0, 0.01);
    EXPECT_NEAR(right_east_m, west_is_left ? 5.0 : -5.0, 0.01);
  }
}

TEST(TrackBorders, ClosedRingEndsOnItsFirstPointAtTheStraightestPlace) {
  // A 100 m by 60 m rectangle, counter-clockwise, its first point repeated;
  // the seam must lie on a straight stretch, away from the corners.
  std::vector<LonLat> ring;
  const auto add_side = [&](double x0, double y0, double x1, double y1) {
    for (int i = 0; i < 10; ++i)
      ring.push_back({(x0 + (x1 - x0) * i / 10.0) * kLon, (y0 + (y1 - y0) * i / 10.0) * kLat});
  };
  add_side(0, 0, 100, 0);
  add_side(100, 0, 100, 60);
  add_side(100, 60, 0, 60);
  add_side(0, 60, 0, 0);
  ring.push_back(ring.front());
  const auto b =
      build_track_borders(ring, std::vector<double>{4.0}, std::vector<double>{4.0}, std::nullopt);
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(b->closed);
  for (const auto* side : {&b->left, &b->right}) {
    ASSERT_GE(side->size(), 4U);
    EXPECT_EQ(side->front(), side->back());
    const double x = side->front().first / kLon, y = side->front().second / kLat;
    // Five 1 m steps clear of every corner: no turning within the window.
    const bool mid_bottom_or_top = x > 5 && x < 95;
    const bool mid_left_or_right = y > 5 && y < 55;
    EXPECT_TRUE(mid_bottom_or_top || mid_left_or_right) << x << "," << y;
  }
}

bool segments_cross(PlanarPoint a, PlanarPoint b, PlanarPoint c, PlanarPoint d) {
  const auto orient = [](PlanarPoint p, PlanarPoint q, PlanarPoint r) {
    return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
  };
  return orient(a, b, c) * orient(a, b, d) < 0 && orient(c, d, a) * orient(c, d, b) < 0;
}

TEST(TrackBorders, LoopOfAFoldedBorderIsCutAtTheCrossing) {
  // The line runs east, loops back over itself and continues east: the loop
  // between the two crossing segments goes.
  const std::vector<PlanarPoint> pts = {{0, 0}, {4, 0},  {6, 0},  {6, 2},
                                        {3, 2}, {3, -2}, {8, -2}, {10, -2}};
  const auto cut = cut_border_loops(pts, 100);
  for (std::size_t i = 1; i < cut.size(); ++i)
    for (std::size_t j = i + 2; j < cut.size(); ++j)
      EXPECT_FALSE(segments_cross(cut[i - 1], cut[i], cut[j - 1], cut[j])) << i << " " << j;
  ASSERT_GE(cut.size(), 3U);
  EXPECT_EQ(cut[1], (PlanarPoint{3, 0}));  // the crossing of (0,0)-(4,0) with (3,2)-(3,-2)
  EXPECT_EQ(cut.back(), (PlanarPoint{10, -2}));
  // A reach too short to see the crossing leaves the loop.
  EXPECT_EQ(cut_border_loops(pts, 0).size(), pts.size());
  EXPECT_EQ(cut_border_loops(std::span(pts).first(3), 100).size(), 3U);
  // With a reach beyond the line the last segment is looked at too, and a
  // crossing a quarter of the way along it counts.
  const std::vector<PlanarPoint> hook = {{0, 0}, {10, 0}, {10, 2.5}, {5, 2.5}, {5, -7.5}};
  EXPECT_EQ(cut_border_loops(hook, 100), (std::vector<PlanarPoint>{{0, 0}, {5, 0}, {5, -7.5}}));
}

TEST(TrackBorders, LoopCuttingReachIsBoundedForHostileWidths) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double widest;
    std::size_t points, reach;
  };
  const Case cases[] = {
      {0.0, 1000, 20},     {5.5, 1000, 42},       {12.2, 1000, 69},       {nan, 1000, 20},
      {1e300, 1000, 2020}, {1e9, 10'000'000, 40}, {5.5, 100'000'000, 20}, {500.0, 200'000, 2000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(border_loop_reach(c.widest, c.points), c.reach) << c.widest << " " << c.points;
  // A hostile width on a 30 km line still answers promptly.
  std::vector<LonLat> line;
  for (int i = 0; i <= 300; ++i) line.push_back({i * 100.0 * kLon, 0.0});
  const std::vector<double> huge = {1e12};
  const auto b = build_track_borders(line, huge, huge, false);
  ASSERT_TRUE(b.has_value());
}

std::vector<LonLat> parallel(double north_offset_m, double from_m, double to_m) {
  return {{from_m * kLon, north_offset_m * kLat}, {to_m * kLon, north_offset_m * kLat}};
}

TEST(HalfWidths, NearestEdgeOnEachSideGapsAndDefaults) {
  const auto line = east_line();
  // Left edge 4 m north from 100 m on; right edge 7 m south all along.
  const auto w =
      measure_half_widths(line, {parallel(4.0, 100, 300)}, {parallel(-7.0, -10, 300)}, 9.0);
  ASSERT_TRUE(w.has_value());
  ASSERT_EQ(w->left.size(), line.size());
  // The edge's end at (100, 4) is the nearest point for the vertices before
  // it: 80 m is the first vertex within 30 m, and the vertices before it
  // take its value.
  for (std::size_t i = 0; i < line.size(); ++i) {
    const double want = i >= 10  ? 4.0
                        : i >= 8 ? std::hypot(100.0 - i * 10.0, 4.0)
                                 : std::hypot(20.0, 4.0);
    EXPECT_NEAR(w->left[i], want, 0.01) << i;
    EXPECT_NEAR(w->right[i], 7.0, 0.01) << i;
  }
  // Edges on the wrong side or beyond 30 m do not count: the default holds.
  const auto none =
      measure_half_widths(line, {parallel(-3.0, -10, 300), parallel(31.0, -10, 300)}, {}, 9.0);
  ASSERT_TRUE(none.has_value());
  for (std::size_t i = 0; i < line.size(); ++i) {
    EXPECT_EQ(none->left[i], 9.0);
    EXPECT_EQ(none->right[i], 9.0);
  }
  // Between two measured stretches the value is interpolated by distance.
  const auto gap =
      measure_half_widths(line, {parallel(2.0, -10, 40), parallel(6.0, 160, 300)}, {}, 9.0);
  ASSERT_TRUE(gap.has_value());
  // Last measured before the gap: 60 m, 20 m from the end (40, 2); first
  // after it: 140 m, 20 m from (160, 6). 100 m lies halfway.
  EXPECT_NEAR(gap->left[10], (std::hypot(20.0, 2.0) + std::hypot(20.0, 6.0)) / 2.0, 0.01);
  EXPECT_NEAR(gap->left[8], 0.75 * std::hypot(20.0, 2.0) + 0.25 * std::hypot(20.0, 6.0), 0.01);
}

TEST(EdgeCoverage, FlagsPerPointAndSide) {
  const auto line = east_line();
  const auto cov = edge_coverage(line, {parallel(25.0, 50, 120)}, {parallel(-35.0, -10, 300)});
  ASSERT_TRUE(cov.has_value());
  ASSERT_EQ(cov->first.size(), line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    const double x = i * 10.0;
    EXPECT_EQ(cov->first[i], x >= 40 && x <= 130) << x;  // within 30 m of the segment
    EXPECT_FALSE(cov->second[i]) << x;
  }
}

TEST(TrackBorders, AbsentWithoutAFrame) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<LonLat> one = {{0.0, 0.0}};
  const std::vector<LonLat> bad = {{0.0, 0.0}, {nan, 0.0}, {1e-3, 0.0}};
  for (const auto* line : {&one, &bad}) {
    EXPECT_FALSE(build_track_borders(*line, {}, {}, std::nullopt));
    EXPECT_FALSE(measure_half_widths(*line, {}, {}, 5.0));
    EXPECT_FALSE(edge_coverage(*line, {}, {}));
  }
}

}  // namespace
}  // namespace telemetry
