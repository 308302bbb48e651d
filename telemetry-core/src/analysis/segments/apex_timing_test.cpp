/*
 * Checks the apex line profile and the apex classes against shapes whose answers follow from plain
 * geometry. One set of tests builds a path in metres, turns it into longitude and latitude, and
 * lets the profile code bring it back through the same frame, so errors of projection stay out of
 * the result. The class tests skip that path and fill in a profile by hand, which lets the share
 * of the turning and the distance from the middle be set apart from each other.
 */
#include "analysis/segments/apex_timing.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace telemetry {
namespace {

constexpr double kLat0 = 45.0;
constexpr double kLon0 = 10.0;
// Metres per degree along a great circle of a sphere with a radius of 6371 km, about 111195.
constexpr double kMetresPerDeg = 6371000.0 * std::numbers::pi / 180.0;

LocalMetricFrame frame() {
  return {.origin_lat = kLat0,
          .origin_lon = kLon0,
          .metres_per_deg_lat = kMetresPerDeg,
          .metres_per_deg_lon = kMetresPerDeg * std::cos(kLat0 * std::numbers::pi / 180.0),
          .reference_lon = kLon0};
}

// The inverse of the local projection, through the same frame, so a point given as (x, y) comes
// back as those metres up to rounding. The pair is longitude first.
std::pair<double, double> to_lonlat(double x, double y) {
  const auto f = frame();
  return {kLon0 + x / f.metres_per_deg_lon, kLat0 + y / f.metres_per_deg_lat};
}

// 30 m north, a 90-degree bend of radius 50 m (right, or left when mirrored),
// then 30 m east (or west), one point every 2 m. The arc's middle is at
// 30 m + a quarter circle's half.
std::vector<std::pair<double, double>> bend(bool left) {
  const double side = left ? -1.0 : 1.0;
  std::vector<std::pair<double, double>> xy;
  // The strict bound leaves the corner (0, 30) to the arc, whose first point at a = 0 is exactly
  // there; with <= it would appear twice.
  for (double s = 0; s < 30.0; s += 2.0) xy.emplace_back(0.0, s);
  const double arc = std::numbers::pi / 2.0 * 50.0;
  for (double s = 0; s < arc; s += 2.0) {
    const double a = s / 50.0;
    xy.emplace_back(side * (50.0 - 50.0 * std::cos(a)), 30.0 + 50.0 * std::sin(a));
  }
  // Starts at the arc's exact end (50, 80). The arc is 78.54 m long and its last sample lies at 78
  // m, so one step here is about half a metre instead of 2 m.
  for (double s = 0; s <= 30.0; s += 2.0) xy.emplace_back(side * (50.0 + s), 80.0);
  std::vector<std::pair<double, double>> lonlat;
  for (const auto& [x, y] : xy) lonlat.push_back(to_lonlat(x, y));
  return lonlat;
}

TEST(ApexLineProfile, FindsTheHalfHeadingPointOfABendAndMirrorsIt) {
  const double arc_middle = 30.0 + std::numbers::pi / 4.0 * 50.0;
  for (const bool left : {false, true}) {
    SCOPED_TRACE(left ? "left" : "right");
    const auto profile = apex_line_profile(bend(left), frame());
    ASSERT_TRUE(profile);
    EXPECT_NEAR(profile->total_heading_change, std::numbers::pi / 2.0, 0.1);
    ASSERT_TRUE(profile->mid_distance);
    EXPECT_NEAR(*profile->mid_distance, arc_middle, 2.0);
    EXPECT_FALSE(profile->second_peak);
    // Must hold for the left bend too: the heading change is counted in the direction of the bend,
    // not as a signed angle.
    EXPECT_GE(profile->heading_change.back(), 0.0);
    EXPECT_EQ(profile->frame_points.size(), bend(left).size());
  }
  const auto right = apex_line_profile(bend(false), frame());
  const auto left = apex_line_profile(bend(true), frame());
  // Apexes late in the bend, mirrored across the approach.
  const double a = 0.6 * std::numbers::pi / 2.0;
  // On a circle the heading turns with the angle travelled, so 54 of 90 degrees is a share of 0.6.
  // The point is near (20.6, 70.5), about 7.85 m past the arc's middle.
  const double x = 50.0 - 50.0 * std::cos(a);
  const double y = 30.0 + 50.0 * std::sin(a);
  const auto r = project_onto_polyline_with_value(*right, x, y);
  const auto l = project_onto_polyline_with_value(*left, -x, y);
  ASSERT_TRUE(r && l);
  // The mirrored results must agree almost exactly, while the checks against the ideal arc below
  // are loose because the line is sampled every 2 m.
  EXPECT_NEAR(r->fraction, l->fraction, 1e-9);
  EXPECT_NEAR(r->distance_from_mid_m, l->distance_from_mid_m, 1e-9);
  EXPECT_NEAR(r->fraction, 0.6, 0.05);
  EXPECT_NEAR(r->distance_from_mid_m, 0.1 * std::numbers::pi / 2.0 * 50.0, 2.0);

  // Before the first point: the foot clamps to the line's start.
  const auto before = project_onto_polyline_with_value(*right, 0.0, -20.0);
  ASSERT_TRUE(before);
  EXPECT_DOUBLE_EQ(before->fraction, 0.0);
  // The distance is signed and negative before the middle, so the line's start lies at minus the
  // middle's own distance.
  EXPECT_NEAR(before->distance_from_mid_m, -*right->mid_distance, 1e-9);
}

TEST(ApexLineProfile, LinesWithoutAMiddleGiveNoAnswer) {
  // Two points give no profile at all, whereas the straight below gives a profile that lacks a
  // middle.
  EXPECT_FALSE(apex_line_profile(std::vector{to_lonlat(0, 0), to_lonlat(0, 50)}, frame()));
  std::vector<std::pair<double, double>> straight;
  for (double s = 0; s <= 60.0; s += 2.0) straight.push_back(to_lonlat(0.0, s));
  const auto profile = apex_line_profile(straight, frame());
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->total_heading_change, 0.0);
  EXPECT_FALSE(profile->mid_distance);
  EXPECT_FALSE(project_onto_polyline_with_value(*profile, 0.0, 30.0));
}

TEST(ApexLineProfile, LongitudesAreUnwrappedAroundTheReference) {
  LocalMetricFrame f{.origin_lat = 0,
                     .origin_lon = 179.9,
                     .metres_per_deg_lat = 1000,
                     .metres_per_deg_lon = 1000,
                     .reference_lon = 179.9};
  // -179.9 lies 0.2 degrees east of 179.9 across the antimeridian, so 200 m at 1000 m per degree.
  // A plain difference would give -359800 m.
  const auto [x, y] = to_local_metric_frame(f, -179.9, 0.001);
  EXPECT_NEAR(x, 200.0, 1e-6);
  EXPECT_NEAR(y, 1.0, 1e-9);
}

// A straight line of 100 m whose heading change grows evenly to 1 rad; the
// half-heading point is placed by hand.
ApexLineProfile even_profile(double mid) {
  // A point at x metres has the share x / 100, whatever `mid` is. A line that turns this evenly
  // would have its middle at 50; moving it lets a case combine any share with any distance.
  ApexLineProfile p;
  p.mid_distance = mid;
  p.frame_points = {{0, 0}, {100, 0}};
  p.point_distances = {0, 100};
  p.curvature_distances = {0, 100};
  p.heading_change = {0, 1};
  p.total_heading_change = 1;
  p.line_length = 100;
  return p;
}

TEST(ApexTiming, ClassOfAnApex) {
  // Zero variance along, between and across the axes: the position counts as exact and only the
  // boundaries decide.
  const std::array<double, 3> exact{0, 0, 0};
  struct Case {
    double x, mid;
    std::optional<double> tolerance;
    std::optional<std::array<double, 3>> covariance;
    ApexClass expected;
  };
  // The line runs along x, so only the first covariance entry moves a point along it: a variance
  // of 4 is 2 m, which takes 41 back to 39 and over the 0.4 boundary. The last entry, 20 m across
  // the line, changes nothing.
  const Case cases[] = {
      {35, 33, 3.0, exact, ApexClass::Mid},    // early share but within the tolerance
      {35, 31, 3.0, exact, ApexClass::Early},  // 4 m before the middle
      {50, 20, 3.0, exact, ApexClass::Mid},    // in the middle share whatever the distance
      {70, 40, 3.0, exact, ApexClass::Late},
      {70, 68, 3.0, exact, ApexClass::Mid},
      {35, 31, std::nullopt, exact, ApexClass::Unclear},  // no tolerance
      {35, 33, 3.0, std::nullopt, ApexClass::Unclear},    // 1.5 m of error crosses the tolerance
      {20, 50, 3.0, std::nullopt, ApexClass::Early},      // far from any boundary
      {75, 40, 3.0, std::array<double, 3>{0, 0, 400.0},
       ApexClass::Late},  // error across the line only
      {41, 10, 3.0, std::array<double, 3>{4.0, 0, 0}, ApexClass::Unclear},  // 2 m along crosses 0.4
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    SCOPED_TRACE(c.mid);
    const auto timing = apex_timing_for_point(
        even_profile(c.mid), ApexPoint{.x = c.x, .covariance = c.covariance}, c.tolerance);
    ASSERT_TRUE(timing);
    EXPECT_EQ(timing->apex_class, c.expected);
    EXPECT_NEAR(*timing->fraction, c.x / 100.0, 1e-12);
    EXPECT_NEAR(*timing->distance_from_mid_m, c.x - c.mid, 1e-12);
  }
  EXPECT_FALSE(apex_timing_for_point(even_profile(50), std::nullopt, 3.0));
  // A held apex still gets a class but carries no numbers, unlike a missing apex, which gives no
  // timing at all.
  const auto held = apex_timing_for_point(even_profile(50),
                                          ApexPoint{.held = true, .covariance = std::nullopt}, 3.0);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->apex_class, ApexClass::Held);
  EXPECT_FALSE(held->fraction || held->distance_from_mid_m);
  auto no_middle = even_profile(50);
  no_middle.mid_distance.reset();
  EXPECT_FALSE(
      apex_timing_for_point(no_middle, ApexPoint{.x = 30, .covariance = std::nullopt}, 3.0));
}

}  // namespace
}  // namespace telemetry
