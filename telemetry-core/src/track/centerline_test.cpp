/*
 * Checks centre lines built from GeoJSON text or raw points, and the questions asked of a finished
 * line: position at a distance, nearest point, direction of travel and sideways offset. Much of
 * the geometry is laid out in metres around latitude 47, longitude 8 and turned into degrees by
 * one helper, so expected values can be read off the plan. Line points are (longitude, latitude)
 * pairs, while the nearest-point and direction calls take latitude first, hence the swaps of first
 * and second. The tests share no state.
 */
#include "telemetry/track/centerline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "telemetry/json/json.h"

namespace telemetry {
namespace {

TEST(CenterlineGeoJson, ReadsLinesFromEveryWrapper) {
  // The second text carries an altitude, which must be ignored. In the third, the first line of
  // the MultiLineString has two points and the second three, so a count of 2 proves that the first
  // is taken. The last nests its positions one level too deep for a LineString and is still read.
  const char* ok[] = {
      R"({"type":"LineString","coordinates":[[8,47],[8.001,47]]})",
      R"({"type":"Feature","geometry":{"type":"LineString","coordinates":[[8,47],[8.001,47,400]]}})",
      R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"MultiLineString","coordinates":[[[8,47],[8.001,47]],[[0,0],[1,1],[2,2]]]}},{"x":1}]})",
      R"({"type":"LineString","coordinates":[[[8,47],[8.001,47]]]})",
  };
  for (const char* text : ok) {
    const auto line = centerline_from_geojson(text);
    ASSERT_TRUE(line) << text << ": " << line.error();
    EXPECT_EQ(line->points.size(), 2u) << text;
    // 0.001 degrees of longitude at latitude 47 is about 111.2 m × cos 47° = 75.8 m; swapped
    // coordinates would give a different length.
    EXPECT_NEAR(line->total_length_m, 75.8, 0.1) << text;
  }
}

TEST(CenterlineGeoJson, ErrorTexts) {
  struct Case {
    const char* text;
    // The first item of the coordinates decides between the errors: a bare number there means an
    // unsupported format, while a bad item after a proper position is an invalid coordinate.
    const char* error;
  } cases[] = {
      {R"({"type":"Feature","geometry":null})", "Unsupported GeoJSON format"},
      {R"({"type":"Polygon","coordinates":[[[8,47],[8,48],[9,48],[8,47]]]})",
       "Unsupported GeoJSON format"},
      {R"({"type":"LineString","coordinates":[]})", "Unsupported GeoJSON format"},
      {R"({"type":"LineString","coordinates":[8,47]})", "Unsupported GeoJSON format"},
      {R"({"type":"LineString","coordinates":[[8,47],5]})", "Invalid coordinate"},
      {R"({"type":"LineString","coordinates":[[8,47],[5]]})", "Invalid lat"},
      {R"({"type":"LineString","coordinates":[[8,47],["8",47]]})", "Invalid lon"},
      {R"({"type":"LineString","coordinates":[[8,47]]})", "Not enough coordinates"},
      {R"([1,2])", "Unsupported GeoJSON format"},
  };
  for (const Case& c : cases) {
    const auto line = centerline_from_geojson(c.text);
    ASSERT_FALSE(line) << c.text;
    EXPECT_EQ(line.error(), c.error) << c.text;
  }
  const auto bad = centerline_from_geojson("{");
  ASSERT_FALSE(bad);
  // Only the prefix is compared, since the parser's own message follows it; rfind from position 0
  // can match only at the start.
  EXPECT_EQ(bad.error().rfind("Invalid JSON: ", 0), 0u);
}

// (lon, lat) of a point x metres east and y metres north of (8, 47).
std::pair<double, double> centerline_at(double x, double y) {
  const LocalProjection f = LocalProjection::at(47.0, 8.0);
  const auto [lat, lon] = f.unproject({x, y});
  return {lon, lat};
}

TEST(Centerline, ClosingRuleAndPositions) {
  // Square-ish loop of 1000 m path; the gap between ends decides `closed`.
  auto loop = [](double gap) {
    // The path is 300 + 300 + 300 + (300 - gap) metres, and its last point lies `gap` metres north
    // of the first. Gaps of 49.5 and 51 bracket the closing limit for this length.
    return std::vector<std::pair<double, double>>{centerline_at(0, 0), centerline_at(300, 0),
                                                  centerline_at(300, 300), centerline_at(0, 300),
                                                  centerline_at(0, gap)};
  };
  const auto closed = build_centerline(loop(49.5));
  const auto open = build_centerline(loop(51));
  ASSERT_TRUE(closed && open);
  EXPECT_TRUE(closed->closed);
  EXPECT_FALSE(open->closed);
  const double total = closed->total_length_m;
  // 900 + 250.5 = 1150.5; counting the closing gap would give 1200, far outside the tolerance.
  EXPECT_NEAR(total, 1150.5, 6.0);  // closing segment not included
  const auto wrapped = centerline_position_at(*closed, total + 250);
  const auto direct = centerline_position_at(*closed, 250);
  EXPECT_DOUBLE_EQ(wrapped.lon_lat.first, direct.lon_lat.first);
  // A negative distance is held at the first point even on a closed line; only distances past the
  // end wrap round.
  EXPECT_EQ(centerline_position_at(*closed, -10).lon_lat, closed->points[0].lon_lat);
  EXPECT_EQ(centerline_position_at(*open, total + 250).lon_lat, open->points.back().lon_lat);
  EXPECT_EQ(centerline_segment_index_at(*closed, 310), 1u);
  // Bearings 350 -> 10 interpolate through north.
  CenterlinePoint a{{8, 47}, 0, 350}, b{{8, 47.001}, 100, 10};
  TrackCenterline t{{a, b, CenterlinePoint{{8, 47.002}, 200, 10}}, 200, false, nullptr, {}};
  // Halfway along the first 100 m the bearing is 350 + 20 / 2 = 360, left as 360 and not reduced
  // to 0. A plain mean of 350 and 10 would point south at 180.
  EXPECT_DOUBLE_EQ(centerline_position_at(t, 50).bearing_deg, 360.0);
}

TEST(Centerline, ProjectionSidesAndGridAgreesWithFullScan) {
  const std::vector<std::pair<double, double>> north = {centerline_at(0, 0), centerline_at(0, 100),
                                                        centerline_at(0, 200)};
  const auto line = *build_centerline(north);
  const auto on_first = nearest_centerline_point(line, north[0].second, north[0].first);
  EXPECT_EQ(on_first.progress_m, 0.0);
  EXPECT_EQ(on_first.distance_to_line_m, 0.0);
  EXPECT_EQ(on_first.offset_m, 0.0);
  const auto right = centerline_at(5, 50), left = centerline_at(-5, 50);
  // The line runs north, so east is its right-hand side, and right is positive.
  EXPECT_NEAR(nearest_centerline_point(line, right.second, right.first).offset_m, 5.0, 0.05);
  EXPECT_NEAR(nearest_centerline_point(line, left.second, left.first).offset_m, -5.0, 0.05);
  TrackCenterline empty;
  EXPECT_EQ(nearest_centerline_point(empty, 47, 8).distance_to_line_m,
            std::numeric_limits<double>::max());

  // A wiggly 2 km line: grid answers equal a copy without grid.
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i <= 400; ++i) pts.push_back(centerline_at(5.0 * i, 40 * std::sin(i / 15.0)));
  const auto g = *build_centerline(pts);
  // Without a grid here both sides of the comparison below would be full scans and prove nothing.
  ASSERT_TRUE(g.grid);
  TrackCenterline scan = g;
  scan.grid.reset();
  std::mt19937 rng(5);
  // The line spans about 0 to 2000 m east and 40 m to either side, so many queries fall well away
  // from it or beyond its ends.
  std::uniform_real_distribution<double> ux(-300, 2300), uy(-400, 400);
  for (int k = 0; k < 400; ++k) {
    const auto q = centerline_at(ux(rng), uy(rng));
    const auto a1 = nearest_centerline_point(g, q.second, q.first);
    const auto a2 = nearest_centerline_point(scan, q.second, q.first);
    // Exact equality is intended: the grid may only narrow the search, never change the segment
    // chosen or the arithmetic.
    EXPECT_EQ(a1.progress_m, a2.progress_m) << k;
    EXPECT_EQ(a1.offset_m, a2.offset_m) << k;
  }
}

TEST(Centerline, RunsForwardAcrossTheStartAndOffsetPoints) {
  std::vector<std::pair<double, double>> ring;
  for (int i = 0; i < 100; ++i) {
    const double a = 2 * M_PI * i / 100;
    // The last point is one step of about 10 m short of the first, so the ring counts as closed
    // without repeating its start.
    ring.push_back(centerline_at(159.155 * std::cos(a),
                                 159.155 * std::sin(a)));  // ~1000 m round, counter-clockwise
  }
  const auto line = *build_centerline(ring);
  ASSERT_TRUE(line.closed);
  auto path_from = [&](std::vector<int> idx) {
    std::vector<std::pair<double, double>> p;
    // Indices wrap at 100, so 97 to 102 is a path over the start, where progress falls from about
    // 990 m to 0 and must still count as forward.
    for (int i : idx) p.emplace_back(ring[i % 100].second, ring[i % 100].first);
    return p;
  };
  EXPECT_TRUE(centerline_runs_forward(line, path_from({97, 98, 99, 100, 101, 102})));
  EXPECT_FALSE(centerline_runs_forward(line, path_from({102, 101, 100, 99, 98})));
  // A single point has no step to judge, and the answer is then forward.
  EXPECT_TRUE(centerline_runs_forward(line, path_from({5})));
  // Two points decide by their one step, whichever way the line runs.
  const auto east = *build_centerline(
      std::vector<std::pair<double, double>>{centerline_at(0, 0), centerline_at(100, 0)});
  const auto north_line = *build_centerline(
      std::vector<std::pair<double, double>>{centerline_at(0, 0), centerline_at(0, 100)});
  auto two = [](std::pair<double, double> a, std::pair<double, double> b) {
    return std::vector<std::pair<double, double>>{{a.second, a.first}, {b.second, b.first}};
  };
  EXPECT_FALSE(centerline_runs_forward(east, two(centerline_at(60, 0), centerline_at(40, 0))));
  EXPECT_FALSE(
      centerline_runs_forward(north_line, two(centerline_at(0, 60), centerline_at(0, 40))));
  EXPECT_TRUE(centerline_runs_forward(east, two(centerline_at(40, 0), centerline_at(60, 0))));
  const std::vector<std::pair<double, double>> north = {centerline_at(0, 0), centerline_at(0, 100)};
  const auto l2 = *build_centerline(north);
  const auto p = centerline_offset_position(l2, 50, 3.0);
  const PlanePoint q = LocalProjection::at(47.0, 8.0).project(p.latitude, p.longitude);
  EXPECT_NEAR(q.x, 3.0, 0.02);
  EXPECT_NEAR(q.y, 50.0, 0.5);
}

TEST(Centerline, FromPointsClosesWithinTolerance) {
  const std::vector<std::pair<double, double>> far = {
      centerline_at(0, 0), centerline_at(200, 0), centerline_at(200, 200), centerline_at(0, 25)};
  const auto closed = centerline_from_points(far, 30.0);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->closed);
  // The end is 25 m from the start, within the 30 m tolerance, so a copy of the first point is
  // appended: 4 + 1 = 5.
  EXPECT_EQ(closed->points.size(), 5u);
  EXPECT_EQ(closed->points.back().lon_lat, far[0]);
  const std::vector<std::pair<double, double>> near = {
      centerline_at(0, 0), centerline_at(200, 0), centerline_at(200, 200), centerline_at(0, 0.1)};
  const auto replaced = centerline_from_points(near, 30.0);
  // An end only 0.1 m from the start is overwritten by the first point instead, which avoids a
  // tiny closing segment.
  ASSERT_EQ(replaced->points.size(), 4u);
  EXPECT_EQ(replaced->points.back().lon_lat, near[0]);
  EXPECT_FALSE(centerline_from_points(far, 10.0)->closed);
  // A point 0.25 m from the last one kept is kept, one 0.1 m away is not.
  const std::vector<std::pair<double, double>> close_points = {
      centerline_at(0, 0), centerline_at(0, 0.25), centerline_at(0, 0.5), centerline_at(0, 0.6),
      centerline_at(0, 100)};
  // Only the point at 0.6 m goes, being 0.1 m from the one kept at 0.5 m.
  EXPECT_EQ(centerline_from_points(close_points, 10.0)->points.size(), 4u);
  // Thinning leaves one point, too few for a line.
  EXPECT_FALSE(centerline_from_points(
      std::vector<std::pair<double, double>>{centerline_at(0, 0), centerline_at(0, 0.1)}, 30.0));
}

TEST(Centerline, GeoJsonOutReadsBackInLongitudeLatitudeOrder) {
  const std::vector<std::pair<double, double>> line = {
      {121.1164, 31.0781}, {121.1170, 31.0790}, {NAN, 1.0}, {121.1180, 31.0795}};
  const std::string text = centerline_to_geojson(line);
  const auto tree = json::parse(text);
  ASSERT_TRUE(tree) << text;
  const json::Value* geometry = tree->find("geometry");
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->find("type")->as_string(), "LineString");
  const json::Array& coords = geometry->find("coordinates")->as_array();
  // The position with a NaN is left out, so the fourth input point comes back as the third.
  ASSERT_EQ(coords.size(), 3u);
  EXPECT_EQ(coords[0].as_array()[0].as_number().as_f64(), 121.1164);  // longitude first
  EXPECT_EQ(coords[0].as_array()[1].as_number().as_f64(), 31.0781);
  const auto back = centerline_from_geojson(text);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->points.size(), 3u);
  // Exact equality requires the text to keep enough digits to restore the same doubles.
  EXPECT_EQ(back->points[2].lon_lat, line[3]);
}

}  // namespace
}  // namespace telemetry
