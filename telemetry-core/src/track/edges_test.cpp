#include "telemetry/track/edges.h"

#include <gtest/gtest.h>

#include <cmath>

namespace telemetry {
namespace {

const LocalProjection kEdgesFrame = LocalProjection::at(47.0, 8.0);

std::pair<double, double> edges_at(double x, double y) {
  const auto [lat, lon] = kEdgesFrame.unproject({x, y});
  return {lon, lat};
}

// A straight line north from y0 to y1 at x, every `step` metres.
LonLatLine north(double x, double y0, double y1, double step = 5.0) {
  LonLatLine out;
  if (y1 >= y0) {
    for (double y = y0; y <= y1 + 1e-9; y += step) out.push_back(edges_at(x, y));
  } else {
    for (double y = y0; y >= y1 - 1e-9; y -= step) out.push_back(edges_at(x, y));
  }
  return out;
}

TEST(Edges, RecentresBetweenParallelEdges) {
  const LonLatLine centre = north(2, 0, 400, 10);  // 2 m east of the middle
  // Edges drawn every 5 m, and edges drawn as one straight segment each.
  for (double step : {5.0, 440.0}) {
    const std::vector<LonLatLine> left = {north(-6, -20, 420, step)},
                                  right = {north(6, -20, 420, step)};
    const auto out = centre_between_edges(centre, left, right);
    ASSERT_TRUE(out) << step;
    ASSERT_EQ(out->size(), centre.size());
    EXPECT_EQ(recentre_between_edges(centre, left, right), out) << step;
    for (std::size_t k = 0; k < out->size(); ++k) {
      const PlanePoint p = kEdgesFrame.project((*out)[k].second, (*out)[k].first);
      EXPECT_NEAR(p.x, 0.0, 0.01) << step << " " << k;
      EXPECT_NEAR(p.y, 10.0 * k, 0.01) << step << " " << k;
    }
  }
}

TEST(Edges, AbsentBelowNinetyPercentMoved) {
  // 41 points; the right edge stops short so that k points find no edge.
  auto with_right_until = [](double y_end) {
    const LonLatLine centre = north(0, 0, 400, 10);
    const std::vector<LonLatLine> left = {north(-6, -20, 420)}, right = {north(6, -20, y_end)};
    return centre_between_edges(centre, left, right);
  };
  EXPECT_TRUE(
      with_right_until(344).has_value());  // last edge point 340: 4 of 41 unmoved (90.2 % moved)
  EXPECT_FALSE(with_right_until(304).has_value());  // last edge point 300: 8 of 41 unmoved
  const LonLatLine centre = north(0, 0, 100, 10);
  EXPECT_FALSE(centre_between_edges(LonLatLine{edges_at(0, 0)},
                                    std::vector<LonLatLine>{north(-6, 0, 100)},
                                    std::vector<LonLatLine>{north(6, 0, 100)}));
  EXPECT_FALSE(centre_between_edges(centre, std::vector<LonLatLine>{north(-6, 0, 100)},
                                    std::vector<LonLatLine>{}));
  EXPECT_FALSE(centre_between_edges(centre, std::vector<LonLatLine>{north(-6, 0, 100)},
                                    std::vector<LonLatLine>{LonLatLine{edges_at(6, 0)}}));
  LonLatLine bad = centre;
  bad[3].second = NAN;
  EXPECT_FALSE(centre_between_edges(bad, std::vector<LonLatLine>{north(-6, 0, 100)},
                                    std::vector<LonLatLine>{north(6, 0, 100)}));
}

TEST(Edges, OppositeEdgesAreSkippedAndTheTrackerKeepsToItsBranch) {
  // The right edge recorded southwards: every segment runs against the
  // centreline, so nothing is found.
  const LonLatLine centre = north(0, 0, 200, 10);
  EXPECT_FALSE(centre_between_edges(centre, std::vector<LonLatLine>{north(-6, -10, 210)},
                                    std::vector<LonLatLine>{north(6, 210, -10)}));
  // A hairpin edge: up at x = 6, back down at x = -14 (the far branch, more
  // than 250 m further along the edge). Following from a find on the near
  // branch keeps to it.
  EdgeTracker t;
  LonLatLine hair = north(6, -10, 600);
  for (const auto& p : north(-14, 600, -10)) hair.push_back(p);
  std::vector<PlanarPoint> pts;
  for (const auto& [lon, lat] : hair) pts.push_back(kEdgesFrame.project(lat, lon));
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    t.starts.push_back(t.total);
    t.segments.push_back({pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y});
    t.total += std::hypot(pts[i + 1].x - pts[i].x, pts[i + 1].y - pts[i].y);
  }
  // Without a direction both branches are open; after a find on the near one
  // the window stays on it.
  const auto first = track_edge_point(t, {-3, 0}, std::nullopt);  // no grid: no full search
  EXPECT_FALSE(first.has_value());
  t.has_previous = true;
  t.previous = 2;
  for (double y = 10; y <= 150; y += 10) {
    const auto q = track_edge_point(t, {-5, y}, std::nullopt);
    ASSERT_TRUE(q) << y;
    EXPECT_NEAR(q->x, 6.0, 0.01)
        << y;  // the far branch at x = -14 is nearer but outside the window
  }
}

// A ring of `sides` straight edges 200 m long, run counter-clockwise from
// vertex 0, its last edge stopping `gap_m` short of closing it; and a centreline 5 m
// inside it that runs 70 m up to vertex 0 and 70 m on, a point every 10 m.
struct RingCase {
  LonLatLine ring, centre;
};
RingCase ring_around_its_start(int sides, double gap_m) {
  const double turn = 2 * M_PI / sides;
  const double outer = 100.0 / std::sin(turn / 2);  // corner radius for 200 m sides
  const double inner = outer - 5.0 / std::cos(turn / 2);
  auto corner = [&](double radius, int i) {
    const double a = -M_PI / 2 + turn * (i % sides);
    return PlanarPoint{radius * std::cos(a), radius * std::sin(a)};
  };
  RingCase out;
  for (int i = 0; i < sides; ++i)
    out.ring.push_back(edges_at(corner(outer, i).x, corner(outer, i).y));
  const PlanarPoint start = corner(outer, 0), last = corner(outer, sides - 1);
  const double dx = start.x - last.x, dy = start.y - last.y, len = std::hypot(dx, dy);
  out.ring.push_back(edges_at(start.x - gap_m * dx / len, start.y - gap_m * dy / len));
  // Along the inner side before vertex 0 and the one after it.
  const PlanarPoint c0 = corner(inner, 0), before = corner(inner, sides - 1),
                    after = corner(inner, 1);
  const double side = std::hypot(after.x - c0.x, after.y - c0.y);
  for (double s = -70; s <= 70 + 1e-9; s += 10) {
    const PlanarPoint to = s < 0 ? before : after;
    const double f = std::fabs(s) / side;
    out.centre.push_back(edges_at(c0.x + (to.x - c0.x) * f, c0.y + (to.y - c0.y) * f));
  }
  return out;
}

TEST(Edges, ARingEdgeIsFollowedPastItsStart) {
  // On a ring (more than 2 segments, ends within 1 m) the search window runs
  // on from the last segment into the first, so every centreline point moves
  // onto the edge 5 m away. An edge line 1.2 m short of closing is no ring:
  // two points past its start find nothing and too few points move.
  struct Case {
    int sides;
    double gap_m;
    bool ring;
  };
  for (const Case c :
       {Case{3, 0.0, true}, Case{4, 0.0, true}, Case{4, 0.8, true}, Case{4, 1.2, false}}) {
    const RingCase r = ring_around_its_start(c.sides, c.gap_m);
    const std::vector<LonLatLine> edge = {r.ring};
    const auto out = centre_between_edges(r.centre, edge, edge);
    ASSERT_EQ(out.has_value(), c.ring) << c.sides << " sides, gap " << c.gap_m;
    if (!out) continue;
    ASSERT_EQ(out->size(), r.centre.size());
    for (std::size_t k = 0; k < out->size(); ++k) {
      const PlanePoint p = kEdgesFrame.project((*out)[k].second, (*out)[k].first);
      const PlanePoint q = kEdgesFrame.project(r.centre[k].second, r.centre[k].first);
      EXPECT_NEAR(std::hypot(p.x - q.x, p.y - q.y), 5.0, 0.05) << c.sides << " sides, point " << k;
    }
  }
}

TEST(Edges, PolylinesBecomeOneChainOfSegmentsWithTheirStartOffsets) {
  const FrameOrigin frame = local_metric_frame_at(47.0, 8.0);
  const auto lonlat = [&](double x, double y) { return unproject_from_frame(frame, {x, y}); };
  // Three points, one point (no segment), two points: three segments in order.
  const std::vector<LonLatLine> lines = {{lonlat(0, 0), lonlat(3, 4), lonlat(3, 14)},
                                         {lonlat(50, 50)},
                                         {lonlat(100, 0), lonlat(100, 20)}};
  const std::vector<EdgeSegment> segments = project_polylines_to_segments(frame, lines);
  ASSERT_EQ(segments.size(), 3u);
  const double ends[3][4] = {{0, 0, 3, 4}, {3, 4, 3, 14}, {100, 0, 100, 20}};
  for (std::size_t s = 0; s < 3; ++s)
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(segments[s][k], ends[s][k], 1e-6) << s << k;
  EXPECT_EQ(segments[0][2], segments[1][0]);  // one projection for a shared point
  EXPECT_TRUE(
      project_polylines_to_segments(frame, std::vector<LonLatLine>{{lonlat(1, 1)}, {}}).empty());

  // The offsets run on over the join between polylines; the total ends them.
  const std::vector<EdgeSegment> plain = {{0, 0, 3, 4}, {3, 4, 3, 14}, {100, 0, 100, 20}};
  double total = -1.0;
  EXPECT_EQ(segment_start_offsets(plain, &total), (std::vector<double>{0, 5, 15}));
  EXPECT_EQ(total, 35.0);
  EXPECT_EQ(segment_start_offsets(std::span(plain).first(1), &total), std::vector<double>{0});
  EXPECT_EQ(total, 5.0);
  EXPECT_TRUE(segment_start_offsets({}, &total).empty());
  EXPECT_EQ(total, 0.0);
}

TEST(Edges, VertexDirection) {
  const std::vector<PlanarPoint> pts = {{0, 0}, {0, 0}, {0, 0}, {3, 4}};
  EXPECT_FALSE(vertex_direction(pts, 1).has_value());
  const auto d = vertex_direction(pts, 3);
  ASSERT_TRUE(d);
  EXPECT_NEAR(d->x, 0.6, 1e-12);
  EXPECT_NEAR(d->y, 0.8, 1e-12);
}

}  // namespace
}  // namespace telemetry
