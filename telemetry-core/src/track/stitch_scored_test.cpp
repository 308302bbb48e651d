#include "track/stitch_scored.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>

#include "telemetry/gps/lap_geometry.h"

namespace telemetry {
namespace {

const LocalProjection kScoredFrame = LocalProjection::at(50.0, 8.0);

LonLat scored_at(double x, double y) {
  const auto [lat, lon] = kScoredFrame.unproject({x, y});
  return {lon, lat};
}

ScoredWay scored_way(double x0, double y0, double x1, double y1, bool one_way = false) {
  ScoredWay w;
  const int n = std::max(1, static_cast<int>(std::hypot(x1 - x0, y1 - y0) / 10));
  for (int i = 0; i <= n; ++i)
    w.points.push_back(scored_at(x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n));
  w.one_way = one_way;
  return w;
}

// A way through the given (x, y) corners, in metres.
ScoredWay through(std::initializer_list<std::pair<double, double>> corners) {
  ScoredWay w;
  for (const auto& [x, y] : corners) w.points.push_back(scored_at(x, y));
  return w;
}

// The stitch of an accepted list of ways; a refusal fails the test.
ScoredStitch stitch(std::span<const ScoredWay> ways, std::uint64_t seed,
                    ScoredStitchOptions options) {
  auto r = stitch_scored_ways(ways, seed, options);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? std::move(*r) : ScoredStitch{};
}

TEST(ScoredStitchTest, InteriorPointsSplitAGapEvenly) {
  using Points = std::vector<LonLat>;
  const LonLat a{8.0, 47.0}, b{8.4, 47.8};
  struct Case {
    const char* name;
    std::size_t n, lo, hi;
    Points expected;
  };
  const Case cases[] = {
      {"one point: the midpoint", 1, 1, 1, {{8.2, 47.4}}},
      {"three points: the quarters, ends excluded",
       3,
       1,
       3,
       {{8.1, 47.2}, {8.2, 47.4}, {8.3, 47.6}}},
      {"a range out of the middle", 3, 2, 3, {{8.2, 47.4}, {8.3, 47.6}}},
      {"an empty range", 3, 2, 1, {}},
  };
  for (const Case& c : cases) {
    Points out{{0.0, 0.0}};  // appended after what is there
    interior_points_between(a, b, c.n, c.lo, c.hi, out);
    ASSERT_EQ(out.size(), c.expected.size() + 1) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_NEAR(out[i + 1].first, c.expected[i].first, 1e-12) << c.name << i;
      EXPECT_NEAR(out[i + 1].second, c.expected[i].second, 1e-12) << c.name << i;
    }
  }
  // The last index ends the range without running past it.
  Points last;
  const std::size_t top = std::numeric_limits<std::size_t>::max();
  interior_points_between(a, b, 1, top, top, last);
  EXPECT_EQ(last.size(), 1u);
}

TEST(ScoredStitchTest, SeedOutOfRangeAndSingleWay) {
  const std::vector<ScoredWay> ways = {scored_way(0, 0, 100, 0), scored_way(100, 0, 200, 0)};
  const ScoredStitch none = stitch(ways, 2, {});
  EXPECT_TRUE(none.points.empty());
  EXPECT_EQ(none.leftover_way_indices, (std::vector<std::uint64_t>{0, 1}));

  // A U of 300 m whose ends are 50 m apart: returned as it is, closed.
  ScoredWay u = scored_way(0, 0, 0, 100);
  const ScoredWay top = scored_way(0, 100, 50, 100), down = scored_way(50, 100, 50, 0);
  u.points.insert(u.points.end(), top.points.begin() + 1, top.points.end());
  u.points.insert(u.points.end(), down.points.begin() + 1, down.points.end());
  const ScoredStitch single = stitch(std::vector{u}, 0, {});
  EXPECT_EQ(single.points, u.points);
  EXPECT_TRUE(single.closed);
  EXPECT_NEAR(single.closing_gap_m, 50, 0.5);
  EXPECT_EQ(single.legs, (std::vector<StitchedWay>{{0, 0, 0, u.points.size() - 1, false}}));
}

TEST(ScoredStitchTest, GapsAreBridgedWithFillerPoints) {
  const std::vector<ScoredWay> ways = {scored_way(0, 0, 100, 0), scored_way(130, 0, 230, 0)};
  const ScoredStitch s = stitch(ways, 0, {});
  ASSERT_EQ(s.legs.size(), 2u);
  EXPECT_EQ(s.legs[0], (StitchedWay{0, 0, 0, 10, false}));
  EXPECT_NEAR(s.legs[1].gap_m, 30, 0.3);
  EXPECT_EQ(s.legs[1].start_index, 11u);  // the two filler points belong to it
  EXPECT_EQ(s.points.size(), 11u + 2 + 11);
  EXPECT_NEAR(haversine_between(s.points[10], s.points[11]), 10, 0.1);
  EXPECT_FALSE(s.closed);

  // 3 m: no filler; a next way starting 1.5 m away loses its first point.
  const std::vector<ScoredWay> near = {scored_way(0, 0, 100, 0), scored_way(101.5, 0, 201.5, 0)};
  const ScoredStitch n = stitch(near, 0, {});
  EXPECT_EQ(n.points.size(), 11u + 10);
  // Prepending shifts the seed's leg; the filler points after a prepended
  // leg fall to the seed's range.
  const ScoredStitch p = stitch(ways, 1, {});
  ASSERT_EQ(p.legs.size(), 2u);
  EXPECT_EQ(p.legs[0].way_index, 0u);
  EXPECT_EQ(p.legs[0].end_index, 10u);
  EXPECT_EQ(p.legs[1], (StitchedWay{1, 0, 11, 23, false}));
}

TEST(ScoredStitchTest, OneWayWaysAndTheFinalPass) {
  // Reversed one-way fit at 10 m loses to a forward fit at 40 m.
  const std::vector<ScoredWay> rivals = {scored_way(0, 0, 100, 0), scored_way(300, 0, 110, 0, true),
                                         scored_way(140, 0, 300, 0)};
  const ScoredStitch r = stitch(rivals, 0, {});
  ASSERT_EQ(r.legs.size(), 3u);
  EXPECT_EQ(r.legs[1].way_index, 0u);  // the one-way way is prepended (its own direction)
  EXPECT_EQ(r.legs[2].way_index, 2u);
  EXPECT_FALSE(r.legs[0].reversed);
  // Alone, its forward option (600 m) wins over the penalised reversed one,
  // fails the reach and is deferred; the final pass appends it reversed.
  const std::vector<ScoredWay> alone = {scored_way(0, 0, 300, 0), scored_way(900, 0, 310, 0, true)};
  const ScoredStitch a = stitch(alone, 0, {});
  ASSERT_EQ(a.legs.size(), 2u);
  EXPECT_TRUE(a.legs[1].reversed);
  EXPECT_NEAR(a.legs[1].gap_m, 10, 0.1);
  // 300 m away at both ends: deferred, then joined at the nearer end.
  const std::vector<ScoredWay> far = {scored_way(0, 0, 100, 0), scored_way(400, 0, 500, 0)};
  const ScoredStitch f = stitch(far, 0, {});
  EXPECT_TRUE(f.leftover_way_indices.empty());
  EXPECT_NEAR(f.legs[1].gap_m, 300, 3);
  EXPECT_TRUE(stitch(far, 0, {.max_join_m = 100}).leftover_way_indices ==
              std::vector<std::uint64_t>{1});
  // Way 0 left over is listed too.
  const std::vector<ScoredWay> far_first = {far[1], far[0]};
  EXPECT_TRUE(stitch(far_first, 1, {.max_join_m = 100}).leftover_way_indices ==
              std::vector<std::uint64_t>{0});
  // A way exactly max_join_m away is joined while the line grows, so the way
  // after it follows; a hair nearer reach defers it to the final pass, which
  // joins only the deferred way and leaves the next one over.
  const std::vector<ScoredWay> chain = {scored_way(0, 0, 100, 0), scored_way(130, 0, 230, 0),
                                        scored_way(240, 0, 340, 0)};
  const double reach = haversine_between(chain[0].points.back(), chain[1].points.front());
  EXPECT_EQ(stitch(chain, 0, {.max_join_m = reach}).legs.size(), 3u);
  const ScoredStitch short_reach = stitch(chain, 0, {.max_join_m = std::nextafter(reach, 0.0)});
  EXPECT_EQ(short_reach.legs.size(), 2u);
  EXPECT_EQ(short_reach.leftover_way_indices, std::vector<std::uint64_t>{2});
}

// Against its direction a one-way way costs 50,000 more: with a reach wide
// enough for both, one whose own end is 10 m from the line (50,010) still
// beats its start 60 km away (60,000) and is joined reversed.
TEST(ScoredStitchTest, TheWrongWayPenaltyIsFiftyThousand) {
  ScoredWay one_way = through({{60'100, 0}, {110, 0}});
  one_way.one_way = true;
  const std::vector<ScoredWay> ways = {scored_way(0, 0, 100, 0), one_way};
  const ScoredStitch s = stitch(ways, 0, {.max_join_m = 1e6});
  ASSERT_EQ(s.legs.size(), 2u);
  EXPECT_TRUE(s.legs[1].reversed);
  EXPECT_NEAR(s.legs[1].gap_m, 10, 0.1);
}

TEST(ScoredStitchTest, TheHeadingDecidesHowAWayContinuesTheLine) {
  // The seed runs 20 degrees east of north and ends at (0, 0).
  const ScoredWay seed = through({{-34.2, -94.0}, {0, 0}});
  struct Case {
    const char* name;
    std::vector<ScoredWay> ways;
    std::uint64_t seed;
    std::vector<StitchedWay> legs;  // gap_m compared to 0.5 m
  };
  const Case cases[] = {
      // Heading 250 is 130 degrees off 20 (not 230): forward at 10 m scores
      // 270, reversed at 190 m with 50 degrees off scores 290.
      {"a heading difference folds to 180 at most",
       {seed, through({{0, 10}, {-181.6, -56.1}})},
       0,
       {{0, 0, 0, 1, false}, {1, 10, 2, 4, false}}},
      // The same with a seed of three points: the heading is its last step.
      {"the line's end heading is its last step",
       {through({{200, -94.0}, {-34.2, -94.0}, {0, 0}}), through({{0, 10}, {-181.6, -56.1}})},
       0,
       {{0, 0, 0, 2, false}, {1, 10, 3, 5, false}}},
      // Before a seed running south, whose start heads north: a one-point
      // way offers 180 either way round, and as it is wins the tie.
      {"a one-point way is taken as it is",
       {through({{0, 300}, {0, 0}}), through({{0, 330}})},
       0,
       {{1, 30, 0, 0, false}, {0, 0, 1, 4, false}}},
      // The first step heads north (20 degrees off: 50), not towards the
      // last point; reversed, its last step is 30 degrees off at 30.9 m (90.9).
      {"a way's heading is its first step",
       {seed, through({{0, 10}, {0, 40}, {-23, 20.7}})},
       0,
       {{0, 0, 0, 1, false}, {1, 10, 2, 5, false}}},
      // Before a seed running north from (0, -400): reversed, the way would
      // join at 10 m but heads west, 90 degrees off (190); forward it ends
      // heading north at 78.1 m (78.1). Too far from the seed's end, it
      // waits for the growth at the start.
      {"a reversed way's heading at the start is its first step turned round",
       {through({{0, -400}, {0, 0}}), through({{0, -410}, {-60, -410}, {-60, -350}})},
       0,
       {{1, 78.1, 0, 2, false}, {0, 0, 3, 8, false}}},
      // Way 0 is out of reach in the first cycle, which joins way 2; the next
      // cycle still looks at way 0 and, by heading, joins it forward at
      // 41.2 m, where the final pass would take its nearer end reversed.
      {"every way left is grown on",
       {through({{-40, 110}, {-25.9, 124.1}}), through({{0, -100}, {0, 0}}),
        through({{0, 10}, {0, 100}})},
       1,
       {{1, 0, 0, 1, false}, {2, 10, 2, 4, false}, {0, 41.2, 5, 9, false}}},
  };
  for (const Case& c : cases) {
    const ScoredStitch r = stitch(c.ways, c.seed, {});
    ASSERT_EQ(r.legs.size(), c.legs.size()) << c.name;
    for (std::size_t i = 0; i < c.legs.size(); ++i) {
      EXPECT_EQ(r.legs[i].way_index, c.legs[i].way_index) << c.name << " leg " << i;
      EXPECT_NEAR(r.legs[i].gap_m, c.legs[i].gap_m, 0.5) << c.name << " leg " << i;
      EXPECT_EQ(r.legs[i].start_index, c.legs[i].start_index) << c.name << " leg " << i;
      EXPECT_EQ(r.legs[i].end_index, c.legs[i].end_index) << c.name << " leg " << i;
      EXPECT_EQ(r.legs[i].reversed, c.legs[i].reversed) << c.name << " leg " << i;
    }
  }
}

// Whatever the fill spacing, a gap gets between one and kMaxFillerPoints
// filler points: a spacing that is not a positive finite number means the
// default 20 m, a spacing too fine for the gap (or one whose quotient
// overflows) spreads the cap evenly, a huge one leaves a single midpoint.
TEST(ScoredStitchTest, FillerPointsPerGapAreBounded) {
  const std::vector<ScoredWay> ways = {scored_way(0, 0, 100, 0), scored_way(130, 0, 230, 0)};
  const double gap = haversine_between(ways[0].points.back(), ways[1].points.front());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double spacing;
    std::size_t fillers;
    std::size_t points;  // fillers under 2 m apart take the next way's first point's place
  };
  const std::size_t cap = kMaxFillerPoints;
  const Case cases[] = {
      {"default", 20, 2, 11 + 2 + 11},
      {"zero means the default", 0, 2, 11 + 2 + 11},
      {"negative means the default", -1, 2, 11 + 2 + 11},
      {"NaN means the default", nan, 2, 11 + 2 + 11},
      {"infinity means the default", inf, 2, 11 + 2 + 11},
      {"huge: one midpoint", 1e300, 1, 11 + 1 + 11},
      {"just under the cap", gap / 998.5, 999, 11 + 999 + 10},
      {"exactly the cap", gap / 999.5, cap, 11 + cap + 10},
      {"just over the cap", gap / 1000.5, cap, 11 + cap + 10},
      {"a micrometre", 1e-6, cap, 11 + cap + 10},
      {"the quotient overflows", std::numeric_limits<double>::denorm_min(), cap, 11 + cap + 10},
  };
  for (const Case& c : cases) {
    const ScoredStitch s = stitch(ways, 0, {.fill_spacing_m = c.spacing});
    ASSERT_EQ(s.points.size(), c.points) << c.name;
    EXPECT_EQ(s.legs[1].start_index, 11u) << c.name;
    // Evenly spread from the line's end toward the next way's start.
    const double step = gap / static_cast<double>(c.fillers + 1);
    for (std::size_t i : {std::size_t{10}, 10 + c.fillers / 2})
      EXPECT_NEAR(haversine_between(s.points[i], s.points[i + 1]), step, 1e-3 * step + 1e-6)
          << c.name << " " << i;
  }
  // Prepending takes the same count; the last filler, 3 cm from the line's
  // first point, is then dropped as the same point.
  const ScoredStitch p = stitch(ways, 1, {.fill_spacing_m = 1e-6});
  EXPECT_EQ(p.points.size(), 11 + kMaxFillerPoints - 1 + 11);

  // A gap across a continent, and the closing gap back, at the default
  // spacing: 5,000 km would be 250,000 points each.
  const std::vector<ScoredWay> far = {scored_way(0, 0, 100, 0), scored_way(5e6, 0, 5e6 + 100, 0)};
  const ScoredStitch f = stitch(far, 0, {.max_join_m = 1e7, .close_gap_m = 1e300});
  ASSERT_EQ(f.legs.size(), 2u);
  EXPECT_TRUE(f.closed);
  EXPECT_EQ(f.points.size(), 11 + kMaxFillerPoints + 11 + kMaxFillerPoints + 1);
}

// The work is quadratic in the number of ways, so the list is bounded: at
// the bound every way is still stitched, one more and the list is refused
// before any way is looked at (a missing seed or unusable ways included).
TEST(ScoredStitchTest, TheNumberOfWaysIsBounded) {
  // One-point ways 4 m apart along a street.
  std::vector<ScoredWay> ways;
  for (std::size_t i = 0; i < kMaxScoredWays; ++i)
    ways.push_back(through({{4.0 * static_cast<double>(i), 0}}));
  const ScoredStitch all = stitch(ways, 0, {});
  EXPECT_EQ(all.legs.size(), kMaxScoredWays);
  EXPECT_TRUE(all.leftover_way_indices.empty());

  const std::string refusal = "too many ways to stitch: 1025 (at most 1024)";
  ways.push_back(through({{4.0 * static_cast<double>(kMaxScoredWays), 0}}));
  const auto over = stitch_scored_ways(ways, 0, {});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), refusal);
  ways.back().points.clear();
  const auto unusable = stitch_scored_ways(ways, 0, {});
  ASSERT_FALSE(unusable.has_value());
  EXPECT_EQ(unusable.error(), refusal);
  const auto no_seed = stitch_scored_ways(ways, ways.size(), {});
  ASSERT_FALSE(no_seed.has_value());
  EXPECT_EQ(no_seed.error(), refusal);
}

ScoredWay joined(ScoredWay a, const ScoredWay& b) {
  a.points.insert(a.points.end(), b.points.begin() + 1, b.points.end());
  return a;
}

TEST(ScoredStitchTest, ClosingAndOptions) {
  const std::vector<ScoredWay> square = {
      joined(scored_way(0, 0, 200, 0), scored_way(200, 0, 200, 200)),
      joined(scored_way(200, 200, 0, 200), scored_way(0, 200, 0, 3))};
  const ScoredStitch c = stitch(square, 0, {});
  EXPECT_TRUE(c.closed);
  EXPECT_NEAR(c.closing_gap_m, 3, 0.05);
  // The shared corner point is taken once; nothing is added to close.
  EXPECT_EQ(c.points.size(), square[0].points.size() + square[1].points.size() - 1);
  EXPECT_NEAR(c.length_m, 797, 3);

  const std::vector<ScoredWay> open = {
      joined(scored_way(0, 0, 200, 0), scored_way(200, 0, 200, 200)),
      joined(scored_way(200, 200, 0, 200), scored_way(0, 200, 0, 150))};
  EXPECT_FALSE(stitch(open, 0, {}).closed);
  const ScoredStitch filled = stitch(open, 0, {.close_gap_m = 200});
  EXPECT_TRUE(filled.closed);
  EXPECT_EQ(filled.points.front(), filled.points.back());
  EXPECT_EQ(filled.points.size(), open[0].points.size() + open[1].points.size() - 1 + 8 + 1);

  const std::vector<ScoredWay> two = {scored_way(0, 0, 100, 0), scored_way(130, 0, 230, 0)};
  const ScoredStitch defaults = stitch(two, 0, {});
  const ScoredStitch odd =
      stitch(two, 0, {.max_join_m = -1, .close_gap_m = 100, .fill_spacing_m = 0});
  EXPECT_EQ(odd.points, defaults.points);
  EXPECT_FALSE(stitch(square, 0, {.close_gap_m = 0}).closed);
}

}  // namespace
}  // namespace telemetry
