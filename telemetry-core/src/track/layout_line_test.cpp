/*
 * Checks the layout line functions on shapes small enough to work out by hand, mainly a 100 m
 * square and straight lines laid out in metres around one fixed frame. The helpers turn those
 * metres into (lon, lat) pairs, build_layout_line makes the geometry, and the tests read
 * distances, positions, headings and side offsets back from it. A position counts vertices and
 * carries a fraction, so 1.5 is the middle of the second side. Closed lines wrap around their
 * start, while open ones clamp at their ends.
 */
#include "telemetry/track/layout_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace telemetry {
namespace {

const LocalProjection kLayoutLineFrame = LocalProjection::at(0.0, 10.0);

// Takes metres east and north of the frame's origin. The swap matters, because unproject returns
// (lat, lon) while the builder reads (lon, lat).
std::pair<double, double> line_at(double x, double y) {
  const auto [lat, lon] = kLayoutLineFrame.unproject({x, y});
  return {lon, lat};
}

// A square of side 100 m, counter-clockwise, as (lon, lat).
std::vector<std::pair<double, double>> line_square() {
  return {line_at(0, 0), line_at(100, 0), line_at(100, 100), line_at(0, 100)};
}

TEST(LayoutLine, BuildRulesAndCloseModes) {
  auto closed = build_layout_line(line_square(), LayoutCloseMode::Closed);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->closed);
  // Four corners give five entries, since a closed line also carries the distance back to its
  // start.
  EXPECT_EQ(closed->cumulative_m.size(), 5u);
  EXPECT_NEAR(closed->length_m(), 400.0, 1.0);
  auto autoline = build_layout_line(line_square(), LayoutCloseMode::Auto);  // ends 100 m apart
  ASSERT_TRUE(autoline);
  EXPECT_FALSE(autoline->closed);
  EXPECT_EQ(autoline->segment_count(), 3u);
  // Two points come out as an open line even when Closed is asked for.
  std::vector<std::pair<double, double>> two = {line_at(0, 0), line_at(0, 10)};
  EXPECT_FALSE(build_layout_line(two, LayoutCloseMode::Closed)->closed);
  // Three copies of one point have no length, and the builder refuses them.
  const std::vector<std::pair<double, double>> same = {{8, 47}, {8, 47}, {8, 47}};
  EXPECT_FALSE(build_layout_line(same, LayoutCloseMode::Open));
  const std::vector<std::pair<double, double>> high = {{8, 90.0000001}, {8, 47}};
  EXPECT_FALSE(build_layout_line(high, LayoutCloseMode::Open));
  const std::vector<std::pair<double, double>> nan = {{NAN, 47}, {8, 47}};
  EXPECT_FALSE(build_layout_line(nan, LayoutCloseMode::Open));
  // Longitudes beyond 180 are accepted, unlike the latitude just beyond 90 above.
  const std::vector<std::pair<double, double>> wide = {{400, 47}, {400.001, 47}};
  EXPECT_TRUE(build_layout_line(wide, LayoutCloseMode::Open));
  // Across the antimeridian the planar segment is short.
  const std::vector<std::pair<double, double>> seam = {{179.999, 0}, {-179.999, 0}};
  auto g = build_layout_line(seam, LayoutCloseMode::Open);
  ASSERT_TRUE(g);
  // At the equator 0.002 degrees of longitude is about 222.6 m, whereas the plain difference of
  // 359.998 degrees would go almost round the world.
  EXPECT_NEAR(std::hypot(g->planar[1].x - g->planar[0].x, g->planar[1].y - g->planar[0].y), 222.6,
              1.0);
}

TEST(LayoutLine, DistancesAndPositionsWrapOrClamp) {
  const auto g = *build_layout_line(line_square(), LayoutCloseMode::Closed);
  const double total = g.length_m();
  // The square has four segments, so position 4 is the start again and gives 0, not the full
  // length.
  EXPECT_DOUBLE_EQ(layout_distance_at_position(g, 4).distance_m, 0.0);
  EXPECT_DOUBLE_EQ(layout_distance_at_position(g, 0).distance_m, 0.0);
  EXPECT_NEAR(layout_distance_at_position(g, -0.5).distance_m,
              layout_distance_at_position(g, 3.5).distance_m, 1e-9);
  // One lap plus 150 m wraps to 150 m, halfway along the second side; below, -50 m wraps to 350 m,
  // halfway along the fourth.
  EXPECT_NEAR(layout_position_at_distance(g, total + 150.0), 1.5, 5e-3);  // frame vs sphere scale
  EXPECT_NEAR(layout_position_at_distance(g, -50.0), 3.5, 5e-3);
  const auto open = *build_layout_line(line_square(), LayoutCloseMode::Open);
  // An open square has only three segments, so position 7 clamps to the end, and a huge distance
  // clamps to vertex 3.
  EXPECT_DOUBLE_EQ(layout_distance_at_position(open, 7).distance_m, open.length_m());
  EXPECT_DOUBLE_EQ(layout_position_at_distance(open, 1e9), 3.0);
  EXPECT_DOUBLE_EQ(layout_position_at_distance(open, NAN), 0.0);
}

TEST(LayoutLine, PointsHeadingsAndSideOffsets) {
  const std::vector<std::pair<double, double>> north = {line_at(0, 0), line_at(0, 100)};
  const auto g = *build_layout_line(north, LayoutCloseMode::Open);
  // A positive side offset lies to the right of travel: on a line heading north, 2.0 moves the
  // point 2 m east.
  const LayoutPointAt p = layout_point_at_distance(g, 50, 2.0);
  const PlanePoint q = kLayoutLineFrame.project(p.latitude, p.longitude);
  EXPECT_NEAR(q.x, 2.0, 0.01);
  EXPECT_NEAR(q.y, 50.0, 0.5);
  EXPECT_NEAR(p.heading_deg, 0.0, 1e-9);
  // Halfway up the east side of the square, closed or open, a point heads
  // north and its offset goes east, whatever the sides before and after it do.
  for (const LayoutCloseMode mode : {LayoutCloseMode::Closed, LayoutCloseMode::Open}) {
    const auto line = *build_layout_line(line_square(), mode);
    // 150 m is the 100 m south side plus 50 m up the east side, so the point is expected at (102,
    // 50).
    const LayoutPointAt east = layout_point_at_distance(line, 150, 2.0);
    const PlanePoint e = kLayoutLineFrame.project(east.latitude, east.longitude);
    const bool closed = mode == LayoutCloseMode::Closed;
    EXPECT_NEAR(e.x, 102.0, 0.01) << closed;
    EXPECT_NEAR(e.y, 50.0, 0.5) << closed;
    EXPECT_NEAR(east.heading_deg, 0.0, 1e-6) << closed;
  }
  struct Case {
    std::pair<double, double> a, b;
    double heading;
  } cases[] = {{line_at(0, 0), line_at(100, 0), 90},
               {line_at(100, 0), line_at(0, 0), 270},
               {line_at(0, 100), line_at(0, 0), 180}};
  for (const Case& c : cases) {
    // Headings run clockwise from north, and 10 m lies well inside each 100 m line, away from its
    // ends.
    const std::vector<std::pair<double, double>> line = {c.a, c.b};
    EXPECT_NEAR(layout_heading_at_distance(*build_layout_line(line, LayoutCloseMode::Open), 10),
                c.heading, 1e-6);
  }
  auto left = project_onto_layout_line(g, kLayoutLineFrame.unproject({-3, 40}).first,
                                       kLayoutLineFrame.unproject({-3, 40}).second);
  ASSERT_TRUE(left);
  // A point 3 m west of a northbound line is on its left, hence the negative sign; 40 m of 100 m
  // gives the fraction 0.4.
  EXPECT_NEAR(left->signed_offset_m, -3.0, 0.01);
  EXPECT_NEAR(left->distance_m, 40.0, 0.3);
  EXPECT_NEAR(left->fraction, 0.4, 1e-3);
  const auto on = project_onto_layout_line(g, kLayoutLineFrame.unproject({0, 40}).first,
                                           kLayoutLineFrame.unproject({0, 40}).second);
  // On the line itself the offset must not come out negative.
  EXPECT_GE(on->signed_offset_m, 0.0);
  EXPECT_FALSE(project_onto_layout_line(g, NAN, 10.0));
}

TEST(LayoutLine, ProjectionFindsTheNearestSegmentOfTheWholeLine) {
  // A zigzag of 300 segments; queries near and far agree with a full scan.
  std::vector<std::pair<double, double>> pts;
  // Each step goes 20 m east and 15 m up or down, so every segment is 25 m long and the whole
  // zigzag spans 6000 m.
  for (int i = 0; i <= 300; ++i) pts.push_back(line_at(i * 20.0, (i % 2) * 15.0));
  const auto g = *build_layout_line(pts, LayoutCloseMode::Open);
  std::mt19937 rng(3);
  // The queries reach 500 m beyond both ends and 3000 m to either side, so many are far from every
  // segment. The fixed seed makes a failure repeatable.
  std::uniform_real_distribution<double> ux(-500, 6500), uy(-3000, 3000);
  for (int k = 0; k < 300; ++k) {
    const PlanePoint q{ux(rng), uy(rng)};
    const auto [lat, lon] = kLayoutLineFrame.unproject(q);
    const auto proj = project_onto_layout_line(g, lat, lon);
    ASSERT_TRUE(proj);
    // The query is converted with the line's own frame, not the test's, because g.planar is
    // expressed in it and the scan below must measure in the same plane.
    const PlanarPoint pq{(lon - g.frame.origin_longitude) * g.frame.metres_per_degree_longitude,
                         (lat - g.frame.origin_latitude) * g.frame.metres_per_degree_latitude};
    double best = 1e18;
    for (std::size_t i = 0; i + 1 < g.planar.size(); ++i)
      best = std::min(best, distance_to_segment(pq, g.planar[i], g.planar[i + 1]));
    // The whole part of the position is the segment index. At the very end, position 300 has no
    // segment of its own, so the cap gives segment 299 with t = 1.
    const std::size_t seg =
        std::min<std::size_t>(static_cast<std::size_t>(proj->position), g.planar.size() - 2);
    const double t = proj->position - static_cast<double>(seg);
    const PlanarPoint a = g.planar[seg], b = g.planar[seg + 1];
    // Distances are compared rather than segment indices, so a query equally near to two segments
    // passes with either.
    EXPECT_NEAR(std::hypot(a.x + t * (b.x - a.x) - pq.x, a.y + t * (b.y - a.y) - pq.y), best, 1e-9)
        << k;
  }
}

TEST(LayoutLine, RotateReverseAndDirection) {
  const auto g = *build_layout_line(line_square(), LayoutCloseMode::Closed);
  // Position 1.5 lies between vertices, so the new start is added as a point of its own and four
  // coordinates become five.
  const auto r15 = rotate_layout_line(g, 1.5);
  EXPECT_EQ(r15.coordinates.size(), 5u);
  const PlanePoint first =
      kLayoutLineFrame.project(r15.coordinates[0].second, r15.coordinates[0].first);
  EXPECT_NEAR(first.x, 100.0, 0.05);
  EXPECT_NEAR(first.y, 50.0, 0.05);
  // A whole position starts at an existing vertex and adds none; vertex 3 then follows vertex 2.
  const auto r2 = rotate_layout_line(g, 2);
  ASSERT_EQ(r2.coordinates.size(), 4u);
  EXPECT_NEAR(r2.coordinates[1].first, line_square()[3].first, 1e-12);
  // Reversing a closed line keeps its first point and runs 0, 3, 2, 1, so the start stays in
  // place; an open line swaps its ends.
  const auto rev = reverse_layout_line(g);
  const auto sq = line_square();
  ASSERT_EQ(rev.coordinates.size(), 4u);
  EXPECT_EQ(rev.coordinates[0], sq[0]);
  EXPECT_EQ(rev.coordinates[1], sq[3]);
  EXPECT_EQ(rev.coordinates[3], sq[1]);
  const auto open = *build_layout_line(std::vector<std::pair<double, double>>{sq[0], sq[1], sq[2]},
                                       LayoutCloseMode::Open);
  const auto open_rev = reverse_layout_line(open);
  EXPECT_EQ(open_rev.coordinates[0], sq[2]);
  EXPECT_EQ(open_rev.coordinates[2], sq[0]);
  EXPECT_EQ(layout_is_counter_clockwise(g), std::optional<bool>(true));
  EXPECT_EQ(layout_is_counter_clockwise(rev), std::optional<bool>(false));
  // An open line has no winding, so there is no answer rather than false.
  EXPECT_FALSE(layout_is_counter_clockwise(open));
  EXPECT_NEAR(layout_fraction_at_planar_fraction(g, 0.25), 0.25, 1e-3);
  // Planar fractions wrap on a closed line: 1.25 is the same place as 0.25.
  EXPECT_NEAR(layout_fraction_at_planar_fraction(g, 1.25), 0.25, 1e-3);
  EXPECT_NEAR(layout_fraction_at_planar_fraction(g, 0.875), 0.875, 1e-3);  // on the last side
  EXPECT_EQ(layout_fraction_at_planar_fraction(g, NAN), 0.0);
}

}  // namespace
}  // namespace telemetry
