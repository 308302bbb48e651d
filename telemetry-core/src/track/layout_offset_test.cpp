#include "telemetry/track/layout_offset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace telemetry {
namespace {

const LocalProjection kOffsetFrame = LocalProjection::at(50.0, 8.0);

// A 400 x 200 m rectangle, corners cut, as (x, y) metres every 5 m.
std::vector<PlanePoint> track() {
  std::vector<PlanePoint> out;
  const PlanePoint corners[] = {{0, 0}, {400, 0}, {400, 200}, {0, 200}, {0, 0}};
  for (int c = 0; c < 4; ++c) {
    const PlanePoint a = corners[c], b = corners[c + 1];
    const int steps = static_cast<int>(std::hypot(b.x - a.x, b.y - a.y) / 5);
    for (int i = 0; i < steps; ++i)
      out.push_back({a.x + (b.x - a.x) * i / steps, a.y + (b.y - a.y) * i / steps});
  }
  return out;
}

std::vector<TimedPosition> lap_from(const std::vector<PlanePoint>& pts, double dx, double dy) {
  std::vector<TimedPosition> out;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const auto [lat, lon] = kOffsetFrame.unproject({pts[i].x + dx, pts[i].y + dy});
    out.push_back({std::nullopt, lat, lon, 100.0 * i});
  }
  return out;
}

std::vector<std::vector<TimedPosition>> laps_of(std::vector<TimedPosition> lap) {
  return {std::move(lap)};
}

ProjectedPath layout_path() {
  std::vector<std::pair<double, double>> latlon;
  for (const PlanePoint& p : track()) {
    const auto [lat, lon] = kOffsetFrame.unproject(p);
    latlon.emplace_back(lat, lon);
  }
  latlon.push_back(latlon.front());
  return *project_latlon_points(latlon);
}

TEST(LayoutOffsetTest, ShiftedLapGivesTheShiftBack) {
  const ProjectedPath path = layout_path();
  const std::vector<std::vector<TimedPosition>> laps = {lap_from(track(), 8, 0),
                                                        {lap_from(track(), 0, 0)[0]}};
  const auto offset = estimate_layout_offset(laps, path);
  ASSERT_TRUE(offset);
  EXPECT_NEAR(offset->distance_m, 8.0, 0.01);
  EXPECT_NEAR(offset->delta_lon * path.projection.metres_per_degree_longitude, -8.0, 0.01);
  EXPECT_NEAR(offset->delta_lat, 0.0, 1e-9);
  EXPECT_EQ(offset->laps_used, 1u);
  EXPECT_EQ(offset->laps_considered, 2u);  // the one-fix lap counts as considered
}

TEST(LayoutOffsetTest, WindowsCutTheFixesIntoLapsWithBothEndsIncluded) {
  // One stream of fixes: a lap 8 m east of the layout, then from 100 s on a
  // lap 4 m east. Each window picks its own lap out of the stream.
  const ProjectedPath path = layout_path();
  std::vector<TimedPosition> fixes = lap_from(track(), 8, 0);
  const double first_end = fixes.back().time_ms;
  for (TimedPosition f : lap_from(track(), 4, 0)) {
    f.time_ms += 100000.0;
    fixes.push_back(f);
  }
  const double second_end = fixes.back().time_ms;
  using Windows = std::vector<std::pair<double, double>>;
  struct Case {
    Windows windows;
    double distance_m;
    std::size_t used;
    std::size_t considered;
  } cases[] = {
      {{{0.0, first_end}}, 8.0, 1, 1},
      {{{100000.0, second_end}}, 4.0, 1, 1},
      {{{0.0, first_end}, {100000.0, second_end}}, 6.0, 2, 2},
      // A window of one instant holds one fix: counted, not used.
      {{{0.0, first_end}, {100000.0, 100000.0}}, 8.0, 1, 2},
  };
  for (const Case& c : cases) {
    const auto offset = layout_offset_for_windows(c.windows, fixes, path);
    ASSERT_TRUE(offset) << c.windows.size();
    EXPECT_NEAR(offset->distance_m, c.distance_m, 0.01);
    EXPECT_EQ(offset->laps_used, c.used);
    EXPECT_EQ(offset->laps_considered, c.considered);
  }
  // Windows that hold no fix give no offset.
  EXPECT_FALSE(layout_offset_for_windows(Windows{{50000.0, 60000.0}}, fixes, path));
}

TEST(LayoutOffsetTest, DetourRejectsParallelRoadAndStandingStartDoNot) {
  const ProjectedPath path = layout_path();
  // Leaves the bottom straight at x = 200 northwards... inside the loop and back.
  std::vector<PlanePoint> detour;
  for (const PlanePoint& p : track()) {
    detour.push_back(p);
    if (p.x == 200 && p.y == 0) {
      for (int i = 1; i <= 40; ++i) detour.push_back({200, -5.0 * i});
      for (int i = 39; i >= 1; --i) detour.push_back({200.5, -5.0 * i});
    }
  }
  EXPECT_FALSE(estimate_layout_offset(laps_of(lap_from(detour, 0, 0)), path));
  // So is a lap whose third fix lies far off the line, reached sideways (the
  // fourth lies as far the other way, so the lap's centre stays put).
  std::vector<PlanePoint> early = track();
  early[2] = {early[2].x, -60};
  early[3] = {early[3].x, 260};
  EXPECT_FALSE(estimate_layout_offset(laps_of(lap_from(early, 0, 0)), path));

  // 25 m beside the bottom straight for a stretch: passes by heading.
  std::vector<PlanePoint> parallel;
  for (const PlanePoint& p : track())
    parallel.push_back(p.y == 0 && p.x > 100 && p.x < 300 ? PlanePoint{p.x, -25} : p);
  EXPECT_TRUE(estimate_layout_offset(laps_of(lap_from(parallel, 0, 0)), path));

  // Standing still at the start (steps under 0.5 m) never rejects.
  std::vector<PlanePoint> standing(20, PlanePoint{3, 60});
  for (const PlanePoint& p : track()) standing.push_back(p);
  EXPECT_TRUE(estimate_layout_offset(laps_of(lap_from(standing, 0, 0)), path));

  // A lap 25 m inside a circular line all the way round follows it by
  // heading alone, its steps turning a little either side of the line's.
  auto circle = [](double r) {
    std::vector<PlanePoint> out;
    for (int i = 0; i <= 400; ++i)
      out.push_back({r * std::cos(2 * M_PI * i / 400), r * std::sin(2 * M_PI * i / 400)});
    return out;
  };
  std::vector<std::pair<double, double>> ring;
  for (const PlanePoint& p : circle(225)) {
    const auto [lat, lon] = kOffsetFrame.unproject(p);
    ring.emplace_back(lat, lon);
  }
  const auto inside =
      estimate_layout_offset(laps_of(lap_from(circle(200), 0, 0)), *project_latlon_points(ring));
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->laps_used, 1u);
}

// The track as a stored layout candidate, closed.
LayoutCandidate track_candidate() {
  LayoutCandidate candidate{"t1", {}, std::nullopt};
  for (const PlanePoint& p : track()) {
    const auto [lat, lon] = kOffsetFrame.unproject(p);
    candidate.coordinates.emplace_back(lat, lon);
  }
  candidate.coordinates.push_back(candidate.coordinates.front());
  return candidate;
}

// Fixes with their longitudes taken relative to the reference longitude m,
// as the fit expects them.
std::vector<TimedPosition> relative_fixes(std::vector<TimedPosition> lap, double m) {
  for (TimedPosition& p : lap) {
    double r = std::fmod(p.longitude - m + 270.0, 360.0);
    p.longitude = (r < 0 ? r + 360 : r) - 180.0;
  }
  return lap;
}

TEST(LayoutOffsetTest, FitKeepsOnlyPlausibleHelpfulOffsets) {
  const LayoutCandidate candidate = track_candidate();
  const double m = 8.0;
  struct Case {
    double shift;
    bool offered;
  } cases[] = {{8.0, true}, {0.3, false}, {35.0, false}};
  for (const Case& c : cases) {
    const std::vector<std::vector<TimedPosition>> laps = {
        relative_fixes(lap_from(track(), c.shift, 0), m)};
    const LayoutFit fit = layout_fit(candidate, laps, std::span<const TimedPosition>(laps[0]), m);
    EXPECT_EQ(fit.id, "t1");
    EXPECT_EQ(fit.offset.has_value(), c.offered) << c.shift;
    ASSERT_TRUE(fit.mean_distance_m);
    if (c.offered) {
      EXPECT_LT(*fit.mean_distance_m, 0.1);
    }
  }
  // Without fixes an offered offset comes without a mean distance.
  const std::vector<std::vector<TimedPosition>> laps = {relative_fixes(lap_from(track(), 8, 0), m)};
  const LayoutFit no_fixes = layout_fit(candidate, laps, std::nullopt, m);
  EXPECT_TRUE(no_fixes.offset);
  EXPECT_FALSE(no_fixes.mean_distance_m);
  // A layout of fewer than two usable points gives neither.
  LayoutCandidate tiny{"t2", {{50.0, 8.0}, {50.0, NAN}}, std::nullopt};
  EXPECT_EQ(layout_fit(tiny, laps, std::nullopt, m), (LayoutFit{"t2", std::nullopt, std::nullopt}));
  EXPECT_EQ(layout_points_relative(std::vector<std::pair<double, double>>{{8.0, 50.0}}, 8.0),
            (std::vector<std::pair<double, double>>{{50.0, 90.0}}));
}

TEST(LayoutOffsetTest, MeanDistanceSamplesEveryKthFixFromTheFirst) {
  // Fixes below the track's bottom side, 20 to 380 m along it. Fix i lies
  // 1 m from it when i is a multiple of 5, else 2 m when i is even and 4 m
  // when odd. 1000 fixes sample every 5th from the first (all 1 m); 150 fixes
  // sample every fix. No lap gives an offset, so the fit reports this mean.
  auto fixes_of = [](int n) {
    std::vector<PlanePoint> pts;
    for (int i = 0; i < n; ++i) {
      const double d = i % 5 == 0 ? 1.0 : (i % 2 == 0 ? 2.0 : 4.0);
      pts.push_back({20.0 + 360.0 * i / n, -d});
    }
    return relative_fixes(lap_from(pts, 0, 0), 8.0);
  };
  struct Case {
    int n;
    double mean_m;
  };
  for (const Case c : {Case{1000, 1.0}, Case{150, (30 * 1.0 + 60 * 2.0 + 60 * 4.0) / 150}}) {
    const std::vector<TimedPosition> fixes = fixes_of(c.n);
    const LayoutFit fit = layout_fit(track_candidate(), {}, fixes, 8.0);
    EXPECT_FALSE(fit.offset);
    ASSERT_TRUE(fit.mean_distance_m) << c.n;
    EXPECT_NEAR(*fit.mean_distance_m, c.mean_m, 1e-4) << c.n;
  }
}

TEST(LayoutOffsetTest, SomeStridedFixLiesOnTheReferencePath) {
  const ProjectedPath path = layout_path();
  const PathSegmentIndex index(path.points);
  const TimedPosition good = lap_from({{100, 3}}, 0, 0)[0];
  const TimedPosition lost{std::nullopt, NAN, 8.0, 0.0};
  const std::vector<TimedPosition> fixes{lost, good, lost};
  struct Case {
    std::vector<TimedPosition> fixes;
    std::size_t stride;
    double shift_lat;
    bool want;
  };
  const Case cases[] = {
      {fixes, 1, 0.0, true},
      {fixes, 2, 0.0, false},  // the stride passes over the only usable fix
      {fixes, 0, 0.0, true},   // a stride of 0 walks every fix
      {{good}, 1, NAN, false},
      {{good}, 1, 0.5, true},  // far from the path is still on it
      {{}, 1, 0.0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_point_on_reference_path(c.fixes, c.stride, c.shift_lat, 0.0, path, index),
              c.want)
        << c.fixes.size() << " fixes, stride " << c.stride << ", shift " << c.shift_lat;
  }
  // A path of one point has no segment.
  ProjectedPath dot = path;
  dot.points.resize(1);
  const PathSegmentIndex dot_index(dot.points);
  EXPECT_FALSE(first_point_on_reference_path(fixes, 1, 0.0, 0.0, dot, dot_index));
}

TEST(PathSegmentIndex, AgreesWithAScanOfEverySegment) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(-3, 3);
  // The rectangle (repeated points and whole-metre corners give exact ties),
  // a wandering path, and one with a 40 km segment.
  std::vector<std::vector<PlanePoint>> paths{track()};
  paths.back().push_back(paths.back().back());
  std::vector<PlanePoint> wander{{0, 0}};
  for (int i = 1; i < 3000; ++i)
    wander.push_back({wander.back().x + 4 + jitter(rng), wander.back().y + jitter(rng)});
  paths.push_back(wander);
  paths.push_back({{0, 0}, {10, 0}, {40'000, 5}, {40'010, 20}});
  std::uniform_real_distribution<double> near(-50, 450), far(-20'000, 60'000);
  for (const auto& path : paths) {
    const PathSegmentIndex index(path);
    const std::size_t segments = path.size() - 1;
    for (int k = 0; k < 2000; ++k) {
      const bool whole = k % 3 == 0;
      double x = k % 2 ? far(rng) : near(rng), y = k % 2 ? far(rng) / 10 : near(rng) / 2;
      if (whole) {
        x = std::round(x);
        y = std::round(y);
      }
      const SegmentMatch want = nearest_segment(path, x, y, segments);
      const SegmentMatch got = index.nearest(x, y);
      ASSERT_EQ(got.index, want.index) << x << "," << y;
      ASSERT_EQ(got.distance_m, want.distance_m);
      ASSERT_EQ(got.bearing_deg, want.bearing_deg);
    }
  }
  // Points beyond the rectangle's corners are equally near the two segments
  // that meet there: the earlier one answers, as in the scan.
  const std::vector<PlanePoint> rectangle = track();
  const PathSegmentIndex corners(rectangle);
  for (const PlanePoint q : {PlanePoint{410, -10}, PlanePoint{410, 210}, PlanePoint{-10, 210}}) {
    const SegmentMatch want = nearest_segment(rectangle, q.x, q.y, rectangle.size() - 1);
    EXPECT_EQ(corners.nearest(q.x, q.y).index, want.index) << q.x << "," << q.y;
  }
  // Too few points: no segment, as the scan says.
  const std::vector<PlanePoint> one{{1, 1}};
  EXPECT_EQ(PathSegmentIndex(one).nearest(0, 0).distance_m,
            nearest_segment(one, 0, 0, 0).distance_m);
}

}  // namespace
}  // namespace telemetry
