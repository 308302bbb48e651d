#include "track/track_sections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "telemetry/gps/lap_geometry.h"

namespace telemetry {
namespace {

const LocalProjection kSectionsFrame = LocalProjection::at(0.0, 0.0);

// A line from (x, y) metre points every step; distances are the running sum.
TrackLine make_line(const std::vector<PlanePoint>& xy, bool closed) {
  TrackLine line;
  double d = 0;
  for (std::size_t i = 0; i < xy.size(); ++i) {
    if (i > 0) d += std::hypot(xy[i].x - xy[i - 1].x, xy[i].y - xy[i - 1].y);
    const auto [lat, lon] = kSectionsFrame.unproject(xy[i]);
    line.points.push_back({lon, lat, d, 0});
  }
  line.length_m = d;
  line.closed = closed;
  return line;
}

// Straight north for `a` m, a right arc of radius r through `turn_deg`, then
// straight for `b` m; points every metre.
std::vector<PlanePoint> bend(double a, double r, double turn_deg, double b, bool left = false) {
  std::vector<PlanePoint> out;
  for (int i = 0; i <= a; ++i) out.push_back({0, double(i)});
  const double sign = left ? -1 : 1;
  const double arc = r * turn_deg * std::numbers::pi / 180;
  PlanePoint c{sign * r, a};
  for (int i = 1; i <= arc; ++i) {
    const double t = i / r;
    out.push_back({c.x - sign * r * std::cos(t), c.y + r * std::sin(t)});
  }
  const double h = turn_deg * std::numbers::pi / 180;
  const PlanePoint end{c.x - sign * r * std::cos(h), c.y + r * std::sin(h)};
  for (int i = 1; i <= b; ++i)
    out.push_back({end.x + sign * std::sin(h) * i, end.y + std::cos(h) * i});
  return out;
}

const SectionParams kParams{20, 400, 15, 25, 10};

TEST(TrackSectionsTest, StraightLinesAndDegenerateInput) {
  const TrackLine straight = make_line(bend(300, 100, 0, 0), false);
  for (const CurvatureSample& c : curvature_profile(straight, 20))
    EXPECT_NEAR(c.curvature, 0, 1e-9);
  EXPECT_FALSE(curvature_profile(straight, 20).empty());
  EXPECT_TRUE(split_track_sections(straight, kParams).empty());
  EXPECT_TRUE(curvature_profile(straight, straight.length_m).empty());
  EXPECT_TRUE(curvature_profile(straight, -1).empty());
  // Three points give three heading entries, enough for a profile; two are not.
  EXPECT_EQ(curvature_profile(make_line({{0, 0}, {0, 50}, {0, 100}}, false), 20).size(), 3u);
  EXPECT_TRUE(curvature_profile(make_line({{0, 0}, {0, 100}}, false), 20).empty());

  const TrackLine same = make_line(std::vector<PlanePoint>(5, PlanePoint{1, 1}), false);
  EXPECT_TRUE(line_headings(same.points).headings.empty());
  // A point less than 1 mm from the previous one adds no entry.
  const TrackLine tiny = make_line({{0, 0}, {0, 0.0005}, {0, 10}, {0, 20}}, false);
  EXPECT_EQ(line_headings(tiny.points).headings.size(), 3u);
}

TEST(TrackSectionsTest, HeadingsUnwrapAcrossNorth) {
  // Heading north-west then north-east: 359 deg to 1 deg is a small change.
  const TrackLine line = make_line({{0, 0}, {-0.1745, 10}, {0, 20}, {0.1745, 30}}, false);
  const HeadingTable t = line_headings(line.points);
  for (std::size_t i = 1; i < t.headings.size(); ++i)
    EXPECT_LT(std::fabs(t.headings[i] - t.headings[i - 1]), 0.1);
}

TEST(TrackSectionsTest, ClosedCircleCurvesEverywhere) {
  std::vector<PlanePoint> circle;
  for (int i = 0; i <= 628; ++i) {
    const double a = i / 100.0;
    circle.push_back({100 * std::sin(a), 100 * std::cos(a)});  // clockwise
  }
  circle.back() = circle.front();
  const TrackLine line = make_line(circle, true);
  const HeadingTable t = line_headings(line.points);
  EXPECT_NEAR(heading_winding(t, true), 2 * std::numbers::pi, 1e-9);
  const auto profile = curvature_profile(line, 20);
  ASSERT_FALSE(profile.empty());
  EXPECT_NEAR(profile.front().curvature, 0.01, 5e-4);
  EXPECT_NEAR(profile[300].curvature, 0.01, 5e-4);
  EXPECT_NEAR(profile.back().curvature, 0.01, 5e-4);
}

TEST(TrackSectionsTest, TurnsAreFoundAndGentleOrShortOnesAbsorbed) {
  const auto right = split_track_sections(make_line(bend(200, 100, 90, 200), false), kParams);
  ASSERT_EQ(right.size(), 3u);
  EXPECT_EQ(right[1].kind, SectionKind::RightTurn);
  EXPECT_NEAR(right[1].start_m, 200, 15);
  EXPECT_NEAR(right[1].end_m, 200 + 157, 15);

  // A 50 m arc of radius 300 m turns about 9.5 degrees: straight.
  EXPECT_TRUE(
      split_track_sections(make_line(bend(200, 300, 9.55, 200), false), {20, 400, 15, 25, 10})
          .empty());

  // A 5 m left kink between long straights is absorbed.
  EXPECT_TRUE(
      split_track_sections(make_line(bend(200, 5, 57, 300, true), false), {4, 400, 0, 25, 10})
          .empty());
}

TEST(TrackSectionsTest, ClosedLineTurnAcrossTheStartIsReportedOnce) {
  // A rounded square (corners radius 40) starting in the middle of a corner.
  std::vector<PlanePoint> ring;
  const double r = 40, side = 300;
  auto corner = [&](double cx, double cy, double a0) {
    for (int i = 0; i < 63; ++i) {
      const double a = a0 - i / r;
      ring.push_back({cx + r * std::sin(a), cy + r * std::cos(a)});
    }
  };
  auto straight = [&](PlanePoint a, PlanePoint b) {
    for (int i = 0; i < side; ++i)
      ring.push_back({a.x + (b.x - a.x) * i / side, a.y + (b.y - a.y) * i / side});
  };
  // Clockwise: corners at (side,side), (side,0), (0,0), (0,side).
  const double pi = std::numbers::pi;
  for (int i = 0; i < 32; ++i)
    ring.push_back({side + r * std::sin(pi / 4 + i / r), side + r * std::cos(pi / 4 + i / r)});
  straight({side + r, side}, {side + r, 0});
  corner(side, 0, pi / 2);
  straight({side, -r}, {0, -r});
  corner(0, 0, pi);
  straight({-r, 0}, {-r, side});
  corner(0, side, 3 * pi / 2);
  straight({0, side + r}, {side, side + r});
  for (int i = 0; i < 32; ++i)
    ring.push_back({side + r * std::sin(i / r), side + r * std::cos(i / r)});
  ring.push_back(ring.front());
  const TrackLine line = make_line(ring, true);
  const auto sections = split_track_sections(line, {20, 100, 15, 25, 10});
  int rights = 0, across = 0;
  for (const TrackSection& s : sections) {
    if (s.kind == SectionKind::RightTurn) ++rights;
    if (s.end_m < s.start_m) ++across;
  }
  EXPECT_EQ(rights, 4);
  EXPECT_EQ(across, 1);
}

}  // namespace
}  // namespace telemetry
