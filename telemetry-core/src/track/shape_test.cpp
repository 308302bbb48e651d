/*
 * Checks the polyline functions against values worked out by hand, and the grid searches against a
 * brute-force scan of all segments. scan_nearest is the reference: random points are put to it and
 * to the grid, and both must agree on whether there is a hit and on which segment. The remaining
 * grid tests pin down edge cases such as ties, the inclusive radius, skipped segments, and queries
 * too large or too far out for cell arithmetic.
 */
#include "telemetry/track/shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include "math/constants.h"

namespace telemetry {
namespace {

// A counter-clockwise square with perimeter 40 and area 100, shared by several tests below.
const std::vector<PlanarPoint> kSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};

// The ASSERT leaves only this helper, before the empty optional would be read; the calling test
// goes on.
void expect_point(std::optional<PlanarPoint> p, double x, double y) {
  ASSERT_TRUE(p.has_value());
  EXPECT_NEAR(p->x, x, 1e-12);
  EXPECT_NEAR(p->y, y, 1e-12);
}

TEST(Segment, ProjectionGivesFootParameterAndDistance) {
  struct Case {
    PlanarPoint p, a, b;
    double t, distance;
    PlanarPoint foot;
  };
  const Case cases[] = {
      {{5, 3}, {0, 0}, {10, 0}, 0.5, 3.0, {5, 0}},
      {{-4, 3}, {0, 0}, {10, 0}, 0.0, 5.0, {0, 0}},    // before A: clamped
      {{13, -4}, {0, 0}, {10, 0}, 1.0, 5.0, {10, 0}},  // past B: clamped
      {{3, 4}, {0, 0}, {0, 0}, 0.0, 5.0, {0, 0}},      // A = B: t = 0, distance to A
  };
  for (const Case& c : cases) {
    const SegmentFoot f = project_point_on_segment(c.p, c.a, c.b);
    EXPECT_EQ(f.t, c.t);
    EXPECT_EQ(f.distance, c.distance);
    EXPECT_EQ(f.point, c.foot);
    EXPECT_EQ(distance_to_segment(c.p, c.a, c.b), c.distance);
  }
}

TEST(Polyline, CumulativeLengthsOpenAndClosed) {
  EXPECT_EQ(cumulative_lengths(kSquare, false), (std::vector<double>{0, 10, 20, 30}));
  EXPECT_EQ(cumulative_lengths(kSquare, true), (std::vector<double>{0, 10, 20, 30, 40}));
  // A closed single point has one segment from the point to itself, which gives a second entry of
  // 0.
  EXPECT_EQ(cumulative_lengths(std::vector<PlanarPoint>{{3, 4}}, true),
            (std::vector<double>{0, 0}));
  EXPECT_TRUE(cumulative_lengths({}, true).empty());
  EXPECT_EQ(polyline_length({}, false), 0.0);
}

// On the ring of length 40, 45 wraps to 5 and -5 to 35, halfway down the last side at (0, 5). On
// the open line of length 30, 35 and -3 stop at the ends.
TEST(Polyline, LocateWrapsClosedAndClampsOpen) {
  const auto closed = cumulative_lengths(kSquare, true);
  const auto open = cumulative_lengths(kSquare, false);
  struct Case {
    bool closed;
    double s, x, y;
  } cases[] = {
      {true, 45, 5, 0},   {true, -5, 0, 5},  {true, 10, 10, 0},  {true, 40, 0, 0},
      {false, 35, 0, 10}, {false, -3, 0, 0}, {false, 15, 10, 5},
  };
  for (const Case& c : cases) {
    // Failures inside expect_point are reported at the helper's own lines, so the trace adds which
    // s was being tried.
    SCOPED_TRACE(c.s);
    expect_point(locate_along_polyline(kSquare, c.closed ? closed : open, c.closed, c.s), c.x, c.y);
  }
  // A line whose points coincide is located by clamping.
  const std::vector<PlanarPoint> same = {{2, 3}, {2, 3}, {2, 3}};
  // The total is 0 here, so the closed case cannot wrap and takes the same clamping path as the
  // open one.
  for (bool cl : {false, true}) {
    const auto cum = cumulative_lengths(same, cl);
    expect_point(locate_along_polyline(same, cum, cl, 17.0), 2, 3);
    expect_point(locate_along_polyline(same, cum, cl, -1.0), 2, 3);
  }
}

TEST(Polyline, LocateOnShortInputsStaysInBounds) {
  // Fewer than two points or cumulative entries: the first point, or none.
  EXPECT_FALSE(locate_along_polyline({}, {}, false, 1.0).has_value());
  const std::vector<PlanarPoint> one = {{7, 8}};
  // The open list has one entry and the closed one below has two, so the two calls reach the early
  // return through different halves of its condition.
  expect_point(locate_along_polyline(one, cumulative_lengths(one, false), false, 5.0), 7, 8);
  expect_point(locate_along_polyline(one, cumulative_lengths(one, true), true, 5.0), 7, 8);
  // Here the points are fine and the cumulative list is too short; the first point is the answer.
  expect_point(locate_along_polyline(kSquare, std::vector<double>{}, true, 5.0), 0, 0);
  expect_point(locate_along_polyline(kSquare, std::vector<double>{0}, true, 5.0), 0, 0);
}

// ceil(10 / 3) = 4 pieces of 2.5 m, hence 5 points on the open line. Closing a two-point line adds
// the way back, 8 points in all, without repeating the start.
TEST(Polyline, ResampleKeepsVerticesAndEqualPieces) {
  const std::vector<PlanarPoint> line = {{0, 0}, {10, 0}};
  const auto open = resample_polyline(line, false, 3);
  ASSERT_EQ(open.size(), 5u);
  for (std::size_t i = 0; i < open.size(); ++i) EXPECT_DOUBLE_EQ(open[i].x, 2.5 * i);
  const auto closed = resample_polyline(line, true, 3);
  const double xs[] = {0, 2.5, 5, 7.5, 10, 7.5, 5, 2.5};
  ASSERT_EQ(closed.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(closed[i].x, xs[i]);
  // A zero or NaN spacing hands back the two input points.
  EXPECT_EQ(resample_polyline(line, false, 0).size(), 2u);
  EXPECT_EQ(resample_polyline(line, false, kNaN).size(), 2u);
}

// With tolerance 1, point 3 is 5 m off the chord and is kept. Point 2 is then 1.7 m off the chord
// from 0 to 3 and is kept too, while point 1 ends up 0.05 m off its chord and is dropped.
TEST(Polyline, SimplifyKeepsOnlyPointsOffTheirChord) {
  const std::vector<PlanarPoint> pts = {{0, 0}, {1, 0.05}, {2, 0}, {3, 5}, {4, 0}};
  EXPECT_EQ(simplify_indices(pts, 1), (std::vector<std::size_t>{0, 2, 3, 4}));
  EXPECT_EQ(simplify_indices(pts, 10), (std::vector<std::size_t>{0, 4}));
  // A NaN tolerance behaves like an infinite one: no comparison with it holds.
  EXPECT_EQ(simplify_indices(pts, kNaN), (std::vector<std::size_t>{0, 4}));
  const std::vector<PlanarPoint> straight = {{0, 0}, {1, 0}, {2, 0}};
  // Even a negative tolerance does not keep a point lying exactly on the chord.
  EXPECT_EQ(simplify_indices(straight, -1), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(simplify_polyline(pts, 10).size(), 2u);
}

TEST(Polyline, SanePathLengthSkipsJumpsButNotNaN) {
  using Lines = std::vector<std::vector<PlanarPoint>>;
  struct Case {
    const char* name;
    Lines lines;
    double want;
  };
  // The last case shows that a jump costs only its own step: the 1 m step after it still counts.
  const Case cases[] = {
      {"no lines", {}, 0.0},
      {"one point adds nothing", {{{1, 1}}}, 0.0},
      {"two lines summed", {{{0, 0}, {3, 4}}, {{0, 0}, {0, 2}, {0, 3}}}, 8.0},
      {"5000 m step counts", {{{0, 0}, {5000, 0}}}, 5000.0},
      {"5000.001 m step is a jump", {{{0, 0}, {5000.001, 0}, {5000.001, 1}}}, 1.0},
  };
  for (const auto& c : cases) EXPECT_EQ(sane_path_length(c.lines), c.want) << c.name;
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign of the empty sum needs a check of its own.
  EXPECT_TRUE(std::signbit(sane_path_length(Lines{})));

  // One NaN difference: the other decides, and the NaN reaches the total.
  const double nan_total = sane_path_length(Lines{{{0, 0}, {kNaN, 10}}});
  EXPECT_TRUE(std::isnan(nan_total));
  // A NaN total has to fail the check instead of slipping through.
  EXPECT_FALSE(path_length_is_sane(nan_total));
  // Both differences NaN: no larger one to compare, the step is left out.
  EXPECT_EQ(sane_path_length(Lines{{{0, 0}, {kNaN, kNaN}, {0, 1}}}), 0.0);
  // A NaN next to a jump is still a jump.
  EXPECT_EQ(sane_path_length(Lines{{{0, 0}, {kNaN, 6000}}}), 0.0);

  // The limit is inclusive.
  EXPECT_TRUE(path_length_is_sane(200000.0));
  EXPECT_TRUE(path_length_is_sane(-0.0));
  EXPECT_FALSE(path_length_is_sane(200000.001));
  EXPECT_FALSE(path_length_is_sane(std::numeric_limits<double>::infinity()));
}

// Reversing the ring flips the sign of its area. Latitude and longitude limits are inclusive, but
// the point (0, 0) is refused although it is in range.
TEST(Polyline, SignedAreaAndLatLonValidity) {
  EXPECT_DOUBLE_EQ(signed_area(kSquare), 100.0);
  std::vector<PlanarPoint> rev(kSquare.rbegin(), kSquare.rend());
  EXPECT_DOUBLE_EQ(signed_area(rev), -100.0);
  EXPECT_FALSE(is_valid_lat_lon(0, 0));
  EXPECT_TRUE(is_valid_lat_lon(90, 180));
  EXPECT_TRUE(is_valid_lat_lon(-90, -180));
  EXPECT_FALSE(is_valid_lat_lon(90.0001, 0));
  EXPECT_FALSE(is_valid_lat_lon(kNaN, 1));
}

// ---- Grid ----------------------------------------------------------------------

// Brute force nearest segment within a radius, ties to the lower index.
std::optional<SegmentHit> scan_nearest(std::span<const PlanarPoint> pts, bool closed, PlanarPoint p,
                                       double r) {
  std::optional<SegmentHit> best;
  const std::size_t segs = pts.size() < 2 ? 0 : (closed ? pts.size() : pts.size() - 1);
  for (std::size_t i = 0; i < segs; ++i) {
    const SegmentPoint c = closest_point_on_segment(p, pts[i], pts[(i + 1) % pts.size()]);
    const double d = std::hypot(c.point.x - p.x, c.point.y - p.y);
    // Uses the same projection and hypot as the grid search, so a mismatch points to the search
    // and not to the arithmetic. The strict comparison leaves ties with the lower index.
    if (d <= r && (!best || d < best->distance_m)) best = SegmentHit{c.point, i, c.t, d};
  }
  return best;
}

TEST(Grid, NearestSegmentAgreesWithAFullScan) {
  // A wiggly closed line of 600 points; random queries around it.
  std::vector<PlanarPoint> pts;
  // The radius swings between 280 and 320 in seven waves, and neighbouring points are roughly 3 m
  // apart, less than one 5 m cell.
  for (int i = 0; i < 600; ++i) {
    const double a = 2 * M_PI * i / 600;
    const double r = 300 + 20 * std::sin(7 * a);
    pts.push_back({r * std::cos(a), r * std::sin(a)});
  }
  // The two grids cover different paths: small cells with stored boxes for the ring search, large
  // cells without boxes for the candidate list. The small cells are numerous enough that the 13 x
  // 13 square is searched ring by ring and not in a single pass.
  const PolylineGrid grid = build_boxed_polyline_grid(pts, true, 5.0);
  const PolylineGrid plain = build_polyline_grid(pts, true, 25.0, std::nullopt, false);
  // A fixed seed makes a run repeat the same queries.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-360, 360);
  // One instance serves all queries, so marks left over from an earlier query would show up as
  // missing hits.
  VisitedSegments visited;
  int hits = 0;
  for (int q = 0; q < 3000; ++q) {
    const PlanarPoint p{u(rng), u(rng)};
    const auto expect = scan_nearest(pts, true, p, 30.0);
    const auto ring = ring_search_for(grid, p, 30.0);
    ASSERT_TRUE(ring.has_value());
    // The answer must be the same with the visited marks and without them.
    for (VisitedSegments* v : {&visited, static_cast<VisitedSegments*>(nullptr)}) {
      const auto got = grid_nearest_segment(grid, p, 30.0, *ring, v);
      ASSERT_EQ(got.has_value(), expect.has_value());
      if (got) {
        EXPECT_EQ(got->segment, expect->segment);
        EXPECT_DOUBLE_EQ(got->distance_m, expect->distance_m);
      }
    }
    const auto within = nearest_point_within(plain, p, 30.0);
    ASSERT_EQ(within.has_value(), expect.has_value());
    if (within) {
      EXPECT_EQ(within->segment, expect->segment);
      ++hits;
    }
  }
  // Guards against an empty success, where both searches agree because neither finds anything.
  EXPECT_GT(hits, 100);
}

// Long strokes of a zig-zag over small cells: each stroke sits in the cells
// it crosses (a few per column), not in the square of its box, and every
// query still finds the nearest segment a full scan finds.
TEST(Grid, LongStrokesSitInTheCellsTheyCross) {
  struct Case {
    const char* what;
    double stroke_x, stroke_y, cell;
  } cases[] = {
      {"diagonal strokes", 1000.0, 1000.0, 5.0},
      {"steep strokes", 40.0, 1200.0, 4.0},
      {"flat strokes", 1500.0, 30.0, 3.0},
  };
  std::mt19937 rng(35);
  for (const Case& c : cases) {
    std::vector<PlanarPoint> pts;
    // The points alternate between two far corners and drift a little each time, so the 59 strokes
    // run close together without coinciding. Even the longest, 500 cells wide, stays under the
    // limit of 1000 cells and is indexed.
    for (int i = 0; i < 60; ++i)
      pts.push_back({c.stroke_x * (i % 2) + 0.37 * i, c.stroke_y * (i % 2) + 1.3 * i});
    // With stored boxes or with boxes worked out on demand, the results have to match.
    for (const bool boxed : {true, false}) {
      const PolylineGrid grid = build_polyline_grid(pts, false, c.cell, std::nullopt, boxed);
      std::size_t entries = 0;
      grid.cells.for_each(
          [&](CellKey, std::span<const std::uint32_t> list) { entries += list.size(); });
      // For the diagonal case this allows 4 * 202 + 2 * 202 = 1212 entries per stroke, where
      // filling the stroke's whole box would take about 40000.
      const double columns = c.stroke_x / c.cell + 2.0, rows = c.stroke_y / c.cell + 2.0;
      EXPECT_LE(static_cast<double>(entries), 59.0 * (4.0 * columns + 2.0 * rows)) << c.what;
      std::uniform_real_distribution<double> ux(-50.0, c.stroke_x + 50.0);
      // The upper margin is wider because the drift raises the last points by up to 1.3 * 59,
      // about 77 m.
      std::uniform_real_distribution<double> uy(-50.0, c.stroke_y + 120.0);
      int hits = 0;
      for (int q = 0; q < 600; ++q) {
        const PlanarPoint p{ux(rng), uy(rng)};
        const auto expect = scan_nearest(pts, false, p, 30.0);
        const auto within = nearest_point_within(grid, p, 30.0);
        ASSERT_EQ(within.has_value(), expect.has_value()) << c.what << " " << q;
        if (within) {
          EXPECT_EQ(within->segment, expect->segment) << c.what;
          ++hits;
        }
        const auto ring = ring_search_for(grid, p, 30.0);
        ASSERT_TRUE(ring.has_value());
        const auto got = grid_nearest_segment(grid, p, 30.0, *ring, nullptr);
        ASSERT_EQ(got.has_value(), expect.has_value()) << c.what << " " << q;
        if (got) {
          EXPECT_EQ(got->segment, expect->segment) << c.what;
          EXPECT_DOUBLE_EQ(got->distance_m, expect->distance_m) << c.what;
        }
      }
      // As above, agreement counts only if enough queries really hit something.
      EXPECT_GT(hits, 50) << c.what;
    }
  }
}

TEST(Grid, TiesAndRadiusBoundary) {
  // Two parallel segments at the same distance from the query.
  const std::vector<PlanarPoint> pts = {{0, 10}, {10, 10}, {10, -10}, {0, -10}};
  const PolylineGrid grid = build_boxed_polyline_grid(pts, false, 5.0);
  const PlanarPoint p{5, 0};
  const auto hit = grid_nearest_segment(grid, p, 30.0, *ring_search_for(grid, p, 30.0), nullptr);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->segment, 1u);  // x = 10 line is 5 m away: nearer than both
  // The vertical segment at x = 5 is 5 m from the origin and the two horizontal ones are 10 m
  // away, so both searches must name segment 1.
  const std::vector<PlanarPoint> pair = {{-5, 10}, {5, 10}, {5, -10}, {-5, -10}};
  const PolylineGrid g2 = build_boxed_polyline_grid(pair, false, 5.0);
  const PlanarPoint q{0, 0};
  EXPECT_EQ(grid_nearest_segment(g2, q, 30.0, *ring_search_for(g2, q, 30.0), nullptr)->segment, 1u);
  EXPECT_EQ(nearest_point_within(g2, q, 30.0)->segment, 1u);
  const std::vector<PlanarPoint> lr = {{-10, 5}, {10, 5}, {10, -5}, {-10, -5}};
  // Segments 0 and 3 are both 5 m away: the lower index wins.
  const PolylineGrid g3 = build_boxed_polyline_grid(lr, false, 5.0);
  // The lines y = 5 and y = -5, segments 0 and 2, are equally near, and segment 1 is 10 m away.
  EXPECT_EQ(nearest_point_within(g3, q, 30.0)->segment, 0u);

  // The radius is inclusive: a segment at exactly 30 m is found, and moving the query a millionth
  // of a metre away loses it.
  const std::vector<PlanarPoint> far = {{30, -5}, {30, 5}};
  const PolylineGrid g4 = build_boxed_polyline_grid(far, false, 5.0);
  EXPECT_TRUE(nearest_point_within(g4, q, 30.0).has_value());
  EXPECT_FALSE(nearest_point_within(g4, {-0.000001, 0}, 30.0).has_value());
}

TEST(Grid, SkippedSegmentsAndBadInputs) {
  // The step from y = 0 to y = 5010 is 1002 cells of 5 m, just over the limit of 1000.
  const std::vector<PlanarPoint> bad = {{0, 0}, {kNaN, 0}, {10, 0}, {10, 5010}, {10, 5020}};
  const PolylineGrid grid = build_polyline_grid(bad, false, 5.0, std::nullopt, true);
  // Segments 0, 1 (non-finite end) and 2 (1002 cells long) are never found;
  // segment 3 is, alone.
  EXPECT_TRUE(grid_candidates(grid, {5, 0}, 30).empty());
  EXPECT_TRUE(grid_candidates(grid, {10, 100}, 30).empty());
  // The remaining segment keeps its number from the input although the three before it were
  // skipped.
  EXPECT_EQ(grid_candidates(grid, {10, 5015}, 30), std::vector<std::size_t>{3});
  // The validating builder refuses the same points outright instead of skipping segments.
  EXPECT_FALSE(build_validated_polyline_grid(bad, 5.0));
  const std::vector<PlanarPoint> ok = {{0, 0}, {10, 0}};
  for (double cell : {0.0, -1.0, kNaN, std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(build_validated_polyline_grid(ok, cell)) << cell;
  }
  EXPECT_TRUE(build_validated_polyline_grid(ok, 5.0));
  // A single point has no segments even when closed, so the table is empty and each query returns
  // early.
  const PolylineGrid empty = build_boxed_polyline_grid(std::vector<PlanarPoint>{{1, 1}}, true, 5.0);
  EXPECT_TRUE(grid_candidates(empty, {1, 1}, 30).empty());
  EXPECT_FALSE(nearest_point_within(empty, {1, 1}, 30));
  EXPECT_FALSE(any_segment_on_side(empty, {1, 1}, {1, 0}, 1, 30));
  // Cell arithmetic that would overflow answers empty.
  const PolylineGrid g = build_boxed_polyline_grid(ok, false, 5.0);
  EXPECT_TRUE(grid_candidates(g, {1e300, 0}, 30).empty());
  EXPECT_FALSE(ring_search_for(g, {0, 1e300}, 30).has_value());
}

TEST(Grid, HugeRadiusCostsNoMoreThanTheMap) {
  // A radius of 1e15 m would be a square of 4e28 cells; the answer must still
  // come (the occupied cells are walked instead).
  const std::vector<PlanarPoint> pts = {{0, 0}, {10, 0}, {10, 10}};
  const PolylineGrid g = build_boxed_polyline_grid(pts, false, 5.0);
  // The radius is 2e14 cells, far below 2^61, so the query still fits and both segments are found.
  EXPECT_EQ(grid_candidates(g, {1e6, 1e6}, 1e15), (std::vector<std::size_t>{0, 1}));
  const auto ring = ring_search_for(g, {1e6, 0}, 1e15);
  ASSERT_TRUE(ring);
  const auto hit = grid_nearest_segment(g, {1e6, 0}, 1e15, *ring, nullptr);
  ASSERT_TRUE(hit);
  // The nearest point (10, 0) is the end of segment 0 and the start of segment 1; the tie goes to
  // the lower index.
  EXPECT_EQ(hit->segment, 0u);
  // The direction (-1, 0) points from the far query back to the line, so the side test holds.
  EXPECT_TRUE(any_segment_on_side(g, {1e6, 0}, {-1, 0}, 1, 1e15));
}

// The cases step through powers of two around the limit of 2^61 cells, for the radius and for the
// centre separately.
TEST(Grid, QueryFitsOnlyAFiniteRadiusAroundACentreWellInsideTheCells) {
  // 5 m cells; the segment sits in cell (0, 0), which a query within the
  // radius reaches.
  const std::vector<PlanarPoint> pts = {{0, 0}, {1, 0}};
  const PolylineGrid g = build_boxed_polyline_grid(pts, false, 5.0);
  const double two61 = 2305843009213693952.0, inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    PlanarPoint centre;
    double radius;
    bool fits;
  } cases[] = {
      {"a plain query", {2, 2}, 30, true},
      {"radius 0", {2, 2}, 0.0, true},
      {"radius -0 counts as 0", {2, 2}, -0.0, true},
      {"a negative radius", {2, 2}, -1e-9, false},
      {"a NaN radius", {2, 2}, kNaN, false},
      {"an infinite radius", {2, 2}, inf, false},
      {"a radius of 2^60 cells", {2, 2}, 5.0 * two61 / 2, true},
      {"a radius of 2^61 cells", {2, 2}, 5.0 * two61, false},
      {"a centre 2^60 cells out", {5.0 * two61 / 2, 0}, 30, true},
      {"a centre 2^61 cells out", {0, -5.0 * two61}, 30, false},
      {"a centre 2^62 cells out", {5.0 * two61 * 2, 0}, 30, false},
      {"a NaN centre", {kNaN, 0}, 30, false},
      {"an infinite centre", {0, -inf}, 30, false},
  };
  // ring_search_for is checked alongside grid_query_fits, so a search that stopped asking it would
  // be noticed.
  for (const Case& c : cases) {
    EXPECT_EQ(grid_query_fits(5.0, c.centre, c.radius), c.fits) << c.what;
    // A query that does not fit answers nothing.
    EXPECT_EQ(ring_search_for(g, c.centre, c.radius).has_value(), c.fits) << c.what;
    if (!c.fits) {
      EXPECT_TRUE(grid_candidates(g, c.centre, c.radius).empty()) << c.what;
    }
  }
  EXPECT_EQ(grid_candidates(g, {2, 2}, 30), (std::vector<std::size_t>{0}));
  // Zero, negative and NaN cell sizes fail whatever the query is.
  for (double cell : {0.0, -5.0, kNaN}) EXPECT_FALSE(grid_query_fits(cell, {2, 2}, 30)) << cell;
  EXPECT_TRUE(grid_query_fits(0.25, {2, 2}, 30));
  // At the bound: |cell| + ceil(radius / cell) + 2 reaches 2^61 (as doubles).
  EXPECT_FALSE(grid_query_fits(1.0, {two61 - 512, 0}, 510));
  // Doubles just below 2^61 lie 256 apart: 2^61 - 1024 + 510 rounds to 2^61 - 512, adding 2 leaves
  // it there, and it is still under the limit.
  EXPECT_TRUE(grid_query_fits(1.0, {two61 - 1024, 0}, 510));
}

TEST(Grid, RingSearchReachesOuterRingsAndClosingSegment) {
  // Only a segment 12 m away (ring 2 of 5 m cells), and a closed triangle whose
  // closing segment is the nearest.
  const std::vector<PlanarPoint> pts = {{12.5, -50}, {12.5, 50}};
  const PolylineGrid g = build_boxed_polyline_grid(pts, false, 5.0);
  // The point is in cell (0, 0) and the segment in column 2, at a distance of 12.5 - 0.5 = 12.
  const PlanarPoint p{0.5, 0.5};
  const auto hit = grid_nearest_segment(g, p, 30.0, *ring_search_for(g, p, 30.0), nullptr);
  ASSERT_TRUE(hit);
  EXPECT_DOUBLE_EQ(hit->distance_m, 12.0);
  const std::vector<PlanarPoint> tri = {{0, 0}, {100, 0}, {0, 100}};
  const PolylineGrid gt = build_boxed_polyline_grid(tri, true, 5.0);
  // Segment 2 runs from the last point (0, 100) back to (0, 0) and passes 3 m from the query.
  EXPECT_EQ(nearest_point_within(gt, {-3, 50}, 30)->segment, 2u);
}

// The edge is north of the origin, so the direction north qualifies with s = 1. South fails, and
// south with s = -1 qualifies again because the sign flips the side.
TEST(Grid, OneSidedQueries) {
  const std::vector<PlanarPoint> edge = {{-50, 10}, {50, 10}};  // 10 m north
  const std::vector<PlanarPoint> pts = {{0, 0}};
  const PolylineGrid g = build_boxed_polyline_grid(edge, false, 25.0);
  const std::vector<PolylineGrid> grids = {g};
  const std::vector<PlanarPoint> north = {{0, 1}}, south = {{0, -1}}, east = {{1, 0}};
  EXPECT_EQ(nearest_on_side_distances(pts, north, 1, grids)[0], std::optional<double>(10.0));
  EXPECT_FALSE(nearest_on_side_distances(pts, south, 1, grids)[0].has_value());
  EXPECT_TRUE(nearest_on_side_distances(pts, south, -1, grids)[0].has_value());
  // A dot product of exactly 0 does not qualify.
  EXPECT_FALSE(near_segment_on_side({0, 0}, east[0], 1, edge, 0).qualifies);
  EXPECT_TRUE(any_on_side_flags(pts, north, 1, grids)[0]);
  EXPECT_FALSE(any_on_side_flags(pts, south, 1, grids)[0]);
  EXPECT_FALSE(
      any_on_side_flags(std::vector<PlanarPoint>{{0, -25}}, north, 1, grids)[0]);  // 35 m away
  // Radius 30 over 25 m cells gives k = 2, so the window spans columns -2..2, which is the whole
  // edge here. A window may drop cells but not add any, hence a size no larger than that of the
  // full grid.
  const PolylineGrid windowed = build_polyline_grid_for_queries(edge, 25.0, pts, 30.0);
  EXPECT_LT(windowed.cells.size(), g.cells.size() + 1);
  // The windowed grid must still answer the query it was built for.
  EXPECT_TRUE(any_segment_on_side(windowed, {0, 0}, {0, 1}, 1, 30));
}

}  // namespace
}  // namespace telemetry
