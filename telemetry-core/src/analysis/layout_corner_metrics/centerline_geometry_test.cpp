#include "telemetry/analysis/layout_corner_metrics/centerline_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include "analysis/layout_corner_metrics/centerline_geometry_internal.h"
#include "math/constants.h"

namespace telemetry::layout_metrics {
namespace {

constexpr double kLat0 = 47.0, kLon0 = 8.0;

// Degrees of a position `north` and `east` metres from (47, 8).
double lat_at(double north) { return kLat0 + north / kMetresPerDegree; }
double lon_at(double east) {
  return kLon0 + east / (kMetresPerDegree * std::cos(kLat0 * M_PI / 180.0));
}
LayoutCenterlinePoint centre(double north, double east, double d) {
  return {lat_at(north), lon_at(east), d};
}

TEST(CenterlineDistance, EndsClosingSegmentAndSinglePoint) {
  // 100 m north, then the closing segment back over the second 100 m of the lap.
  const std::vector<LayoutCenterlinePoint> line = {centre(0, 0, 0), centre(100, 0, 100)};
  struct Case {
    double length, x, north;
  } cases[] = {
      {200, -5, 0},                     // before the first point: the first point
      {200, kNaN, 0},                   // NaN reads as before the first point
      {200, 40, 40},   {200, 150, 50},  // halfway along the closing segment
      {200, 260, 0},                    // beyond the length: capped at the first point
      {200, 210, 0},                    // just beyond it: capped too
      {100, 150, 100},                  // no closing segment: the last point
  };
  for (const Case& c : cases) {
    const auto p = point_at_centerline_distance(line, c.length, c.x);
    ASSERT_TRUE(p) << c.x;
    EXPECT_NEAR((p->first - kLat0) * kMetresPerDegree, c.north, 1e-6) << c.length << " " << c.x;
  }
  const std::vector<LayoutCenterlinePoint> one = {centre(30, 0, 0)};
  for (double x : {-1.0, 0.0, 50.0})
    EXPECT_NEAR((point_at_centerline_distance(one, 100, x)->first - kLat0) * kMetresPerDegree, 30,
                1e-6);
  EXPECT_FALSE(point_at_centerline_distance({}, 100, 0));
}

// A fix beyond a corner, outside it, lies nearest the corner itself, not on
// the first segment carried on past its end.
TEST(CenterlineProjection, PastACornerTheCornerIsNearest) {
  const std::vector<LayoutCenterlinePoint> line = {centre(0, 0, 0), centre(1000, 0, 1000),
                                                   centre(1000, 1000, 2000)};
  const CenterlineIndex index(line, 2000.0 + 1000.0 * std::sqrt(2.0));
  const auto p = project_onto_centerline(std::pair{lon_at(-5), lat_at(1010)}, index);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->second, std::hypot(10.0, 5.0), 0.01);
}

TEST(CenterlineProjection, ShortSegmentsAndTheClosingSegment) {
  // The first segment is `first_m` long and its end is said to lie 1 m along
  // the line, so the fraction shows which segment answered a query 10 m
  // south of the first point.
  struct Short {
    double first_m;
    double fraction;  // of 100.005 m
  } shorts[] = {{0.009, 1.0 / 100.005}, {0.011, 0.0}};
  for (const Short& s : shorts) {
    const std::vector<LayoutCenterlinePoint> line = {centre(0, 0, 0), centre(s.first_m, 0, 1),
                                                     centre(100, 0, 100)};
    const CenterlineIndex index(line, 100.005);  // closing segment too short to count
    const auto p = project_onto_centerline(std::pair{lon_at(0), lat_at(-10)}, index);
    ASSERT_TRUE(p) << s.first_m;
    EXPECT_NEAR(p->first, s.fraction, 1e-9) << s.first_m;
  }

  // An L: 100 m north, 100 m east, then the closing diagonal back. A query
  // near the diagonal's middle is 60 m from both legs and 14.1 m from it.
  const std::vector<LayoutCenterlinePoint> ell = {centre(0, 0, 0), centre(100, 0, 100),
                                                  centre(100, 100, 200)};
  struct Closing {
    double length, distance;
  } closings[] = {{200.005, 60.0}, {200.02, 20.0 / std::sqrt(2.0)}};
  for (const Closing& c : closings) {
    const CenterlineIndex index(ell, c.length);
    const auto p = index.project(lon_at(60), lat_at(40));
    ASSERT_TRUE(p) << c.length;
    EXPECT_NEAR(p->second, c.distance, 0.05) << c.length;
  }
  // A fix exactly on the corner of the L lies at 0 m from both legs: the
  // earlier leg answers, at its own length from its start (100 m), not at the
  // 120 m a host's d gives the corner.
  const std::vector<LayoutCenterlinePoint> host_d = {centre(0, 0, 0), centre(100, 0, 120),
                                                     centre(100, 100, 220)};
  const auto corner = CenterlineIndex(host_d, 400).project(lon_at(0), lat_at(100));
  ASSERT_TRUE(corner);
  EXPECT_NEAR(corner->first, 100.0 / 400.0, 1e-6);
  const CenterlineIndex unusable(ell, kNaN);
  EXPECT_FALSE(unusable.project(lon_at(60), lat_at(40)));
  const CenterlineIndex usable(ell, 300);
  EXPECT_FALSE(usable.project(lon_at(60), 85.5));
  EXPECT_FALSE(project_onto_centerline(std::nullopt, usable));
}

TEST(CenterlineProjection, SamplesBeyondTwentyFiveMetresArePassedOver) {
  const std::vector<LayoutCenterlinePoint> line = {centre(0, 0, 0), centre(100, 0, 100)};
  const CenterlineIndex index(line, 200);
  const std::vector<std::pair<double, double>> positions = {
      {lat_at(10), lon_at(26)}, {lat_at(20), lon_at(24)}, {lat_at(30), lon_at(25.5)}};
  ProjectedSampler sampler{positions, 1, 0};
  const auto first = next_projected_sample(sampler, index);
  ASSERT_TRUE(first);
  EXPECT_NEAR(first->second, 24.0, 0.01);
  EXPECT_FALSE(next_projected_sample(sampler, index));
}

// A line long enough for the grid answers every position as measuring every
// segment does, to the last bit: the nearest segment, of equal ones the
// first, whatever cells and segments the grid passes over. Wavy closed
// lines of short segments (so many share a cell), across longitude 180, near
// a pole, with repeated points (segments of no length) and with one long
// step (larger cells); positions on the line, a few metres off it and far
// off it, some on the line's own points, some round its first point.
TEST(CenterlineProjection, TheGridAnswersAsMeasuringEverySegment) {
  struct Case {
    const char* what;
    double lat0, lon0;
    std::size_t points;
    double radius_m, wave;
    bool long_step;
    bool parked = false;  // every point at random within a box of the radius
  } cases[] = {
      {"kart circuit", 47.0, 8.0, 2200, 178.0, 0.15, false},
      {"across 180", -33.0, 179.9995, 900, 300.0, 0.3, false},
      {"near the pole", 84.0, 20.0, 700, 120.0, 0.2, false},
      {"more segments than the marks serve", 45.0, 7.0, 5000, 400.0, 0.25, false},
      {"one long step", 10.0, 30.0, 400, 2000.0, 0.1, true},
      // A receiver standing still: hundreds of segments criss-crossing one
      // cell, which is split.
      {"parked in a 5 m box", 45.0, 7.0, 800, 5.0, 0.0, false, true},
      {"parked in a 30 m box", 45.0, 7.0, 3000, 30.0, 0.0, false, true},
  };
  std::mt19937 rng(81);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (const Case& c : cases) {
    const double metres_east = kMetresPerDegree * std::cos(c.lat0 * M_PI / 180.0);
    std::vector<LayoutCenterlinePoint> line;
    double d = 0.0, px = 0.0, py = 0.0, fx = 0.0, fy = 0.0;
    for (std::size_t i = 0; i < c.points; ++i) {
      // The long step: a quarter of the round left out.
      if (c.long_step && i > c.points / 2 && i < c.points * 3 / 4) continue;
      const double a = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(c.points);
      const double r = c.radius_m * (1.0 + c.wave * std::sin(5.0 * a));
      double x = r * std::cos(a), y = r * std::sin(a);
      if (c.parked) {
        x = c.radius_m * unit(rng);
        y = c.radius_m * unit(rng);
      }
      if (!line.empty()) d += std::hypot(x - px, y - py);
      if (line.empty()) {
        fx = x;
        fy = y;
      }
      px = x;
      py = y;
      double lon = c.lon0 + x / metres_east;
      if (lon > 180.0) lon -= 360.0;
      line.push_back({c.lat0 + y / kMetresPerDegree, lon, d});
      // Repeated points, the first among them: its segment of no length is
      // the lowest of the three that meet there, and the first the grid
      // finds nearest beyond that corner.
      if (i % 97 == 0) line.push_back(line.back());
    }
    const double length = d + std::hypot(px - fx, py - fy);  // closed back to the first
    const CenterlineIndex index(line, length);
    // Straight out from the first point, across the line's heading there
    // (from its last point to its third): beyond the corner.
    const double ahead_x = (line[2].lon - line.back().lon) * metres_east;
    const double ahead_y = (line[2].lat - line.back().lat) * kMetresPerDegree;
    const double ahead = std::hypot(ahead_x, ahead_y);
    for (int k = 0; k < 3000; ++k) {
      const LayoutCenterlinePoint& at =
          k < 8 ? line[0] : line[static_cast<std::size_t>(rng()) % line.size()];
      const double offs[] = {0.0, 3.0, 20.0, 400.0};
      const double off = k < 8 ? 5.0 + 2.5 * k : offs[k % 4];
      const double east = k < 8 ? ahead_y / ahead : unit(rng);
      const double north = k < 8 ? -ahead_x / ahead : unit(rng);
      double lon = at.lon + off * east / metres_east;
      const double lat = at.lat + off * north / kMetresPerDegree;
      if (lon > 180.0) lon -= 360.0;
      if (lon < -180.0) lon += 360.0;
      const auto scan = project_by_scan(line, length, lon, lat);
      ASSERT_TRUE(scan) << c.what;
      ASSERT_EQ(index.project(lon, lat), scan) << c.what << " position " << k;
    }
  }
}

// A straight centreline 1000 m north with a gate at 500 m; a fix `north` and
// `east` metres from the centreline's start.
LayoutGeometry straight() { return {std::nullopt, {centre(0, 0, 0), centre(1000, 0, 1000)}, 2000}; }
LapPoint fix(double t, double d, double north, double east) {
  return {t, d, lat_at(north), lon_at(east)};
}
// A fix exactly on the straight's gate at 500 m, where the centreline puts it.
LapPoint on_gate(double t, double d) {
  return {t, d, lat_at(0) + 0.5 * (lat_at(1000) - lat_at(0)), lon_at(0)};
}

TEST(GateCrossing, TheCrossingNearestTheCentrelineAmongThoseAccepted) {
  // Through the gate 3 m to the side, back, and through it 0.5 m to the side.
  const std::vector<LapPoint> twice = {fix(0, 0, 490, 3), fix(100, 20, 510, 3),
                                       fix(200, 40, 490, 0.5), fix(300, 60, 510, 0.5)};
  EXPECT_NEAR(*find_gate_crossing(twice, straight(), 500, false, 5.0, accept_any_crossing()), 50.0,
              1e-6);
  // Only the crossing the filter accepts, and only within the half-width.
  EXPECT_NEAR(
      *find_gate_crossing(twice, straight(), 500, false, 5.0, [](double c) { return c < 30.0; }),
      10.0, 1e-6);
  EXPECT_FALSE(find_gate_crossing(twice, straight(), 500, false, 0.4, accept_any_crossing()));
  // Driven south, the lap crosses only a reversed gate.
  const std::vector<LapPoint> south = {fix(0, 0, 510, 0), fix(100, 20, 490, 0)};
  EXPECT_FALSE(find_gate_crossing(south, straight(), 500, false, 5.0, accept_any_crossing()));
  EXPECT_NEAR(*find_gate_crossing(south, straight(), 500, true, 5.0, accept_any_crossing()), 10.0,
              1e-6);
}

// A lap whose first fix lies on the line and which ends just short of it:
// the step from its end back to its start crosses the line however sideways
// it runs (its two ends lie nearly abreast), and the crossing counts from the
// lap's start. A mid-lap pass 40 m aside, going the lap's way, is not taken.
TEST(GateCrossing, ALapsEndsCrossTheLineBetweenThem) {
  struct Case {
    const char* what;
    double end_north, end_east;
    std::optional<double> crossing;
    bool only_ends = false;
  } cases[] = {
      {"its last fix 1 m short of the line, 1 m aside", 499.0, 1.0, 0.0},
      {"its last fix 0.3 m short, 2 m aside", 499.7, 2.0, 0.0},
      {"its last fix 3 m short, 1 m aside", 497.0, 1.0, 0.0},
      // (Nothing crosses between its ends: the pass 40 m aside is all there is.)
      {"its last fix on the line", 500.0, 1.0, 140.0 / 3.0},
      // Two fixes are the fewest that have a step back from the last to the first.
      {"only its ends: on the line, then 1 m short, 1 m aside", 499.0, 1.0, 0.0, true},
  };
  for (const Case& c : cases) {
    std::vector<LapPoint> lap = {fix(0, 0, 500, 0),     fix(100, 20, 520, 0),
                                 fix(200, 40, 480, 40), fix(300, 60, 540, 40),
                                 fix(400, 200, 560, 0), fix(500, 250, c.end_north, c.end_east)};
    if (c.only_ends) lap = {lap.front(), lap.back()};
    const auto got = search_gate_crossing(lap, straight(), 500, false, 60.0, accept_any_crossing(),
                                          251.0);
    ASSERT_EQ(got.has_value(), c.crossing.has_value()) << c.what;
    if (got) {
      EXPECT_NEAR(got->lap_m, *c.crossing, 1e-6) << c.what;
    }
  }
}

TEST(GateCrossing, BrokenStepsAndSteepSteps) {
  struct Case {
    const char* what;
    std::vector<LapPoint> fixes;
    std::optional<double> crossing;
    LayoutGeometry g = straight();
    double x = 500;
  } cases[] = {
      {"2 s gap over 40 m", {fix(0, 0, 480, 0), fix(2000, 40, 520, 0)}, 20.0},
      {"2 s gap over 60 m", {fix(0, 0, 470, 0), fix(2000, 60, 530, 0)}, std::nullopt},
      {"1.5 s over 60 m", {fix(0, 0, 470, 0), fix(1500, 60, 530, 0)}, 30.0},
      {"60 m across a fix at (0, 0)",
       {fix(0, 0, 470, 0), {50.0, 30, 0.0, 0.0}, fix(100, 60, 530, 0)},
       std::nullopt},
      {"60 m across a fix without a position",
       {fix(0, 0, 470, 0), {50.0, 30, std::nullopt, lon_at(0)}, fix(100, 60, 530, 0)},
       std::nullopt},
      {"60 m across a fix beyond the pole",
       {fix(0, 0, 470, 0), {50.0, 30, 91.0, lon_at(0)}, fix(100, 60, 530, 0)},
       std::nullopt},
      // 20 m steps through the gate centre at an angle to the track.
      {"39 degrees",
       {fix(0, 0, 500 - 10 * std::cos(0.6807), -10 * std::sin(0.6807)),
        fix(100, 20, 500 + 10 * std::cos(0.6807), 10 * std::sin(0.6807))},
       10.0},
      {"41 degrees",
       {fix(0, 0, 500 - 10 * std::cos(0.7156), -10 * std::sin(0.7156)),
        fix(100, 20, 500 + 10 * std::cos(0.7156), 10 * std::sin(0.7156))},
       std::nullopt},
      // The track's way at a gate is taken over 5 m either side of it: 2 m
      // past a right-angle bend it points 23 degrees off the way out of the
      // bend, and a step 15 degrees the other side of it is within 40.
      {"38 degrees, 2 m past a bend",
       {fix(0, 0, 500 + 10 * std::sin(M_PI / 12), 2 - 10 * std::cos(M_PI / 12)),
        fix(100, 20, 500 - 10 * std::sin(M_PI / 12), 2 + 10 * std::cos(M_PI / 12))},
       10.0,
       {std::nullopt, {centre(0, 0, 0), centre(500, 0, 500), centre(500, 500, 1000)}, 2000},
       502},
      // The standing rows: a step that touches the gate crosses it there, one
      // that leaves from it does not (the step before did); a step of no
      // length crosses nothing, nor does one fix.
      {"a step ending on the gate", {fix(0, 0, 490, 0), on_gate(100, 10)}, 10.0},
      {"a step leaving from the gate", {on_gate(0, 0), fix(100, 10, 510, 0)}, std::nullopt},
      {"through a fix on the gate",
       {fix(0, 0, 490, 0), on_gate(100, 10), fix(200, 20, 510, 0)},
       10.0},
      {"a step of no length on the gate", {on_gate(0, 0), on_gate(100, 10)}, std::nullopt},
      {"a step of no length, then through",
       {fix(0, 0, 490, 0), fix(50, 5, 490, 0), fix(100, 15, 510, 0)},
       10.0},
      {"one fix", {fix(0, 0, 490, 0)}, std::nullopt},
      // A straight north along 180 degrees, the lap stepping across it 2 m
      // east as it passes the gate: the short way round, not 360 degrees.
      {"across ±180",
       {{0.0, 0.0, lat_at(490), 180.0 - 1.0 / (kMetresPerDegree * std::cos(kLat0 * M_PI / 180))},
        {100.0, 20.0, lat_at(510), -180.0 + 1.0 / (kMetresPerDegree * std::cos(kLat0 * M_PI / 180))}},
       10.0,
       {std::nullopt, {{lat_at(0), 180.0, 0.0}, {lat_at(1000), 180.0, 1000.0}}, 2000},
       500},
      // A layout of no length has no way across its line.
      {"a layout of no length",
       {fix(0, 0, -10, 0), fix(100, 20, 10, 0)},
       std::nullopt,
       {std::nullopt, {centre(0, 0, 0), centre(1000, 0, 1000)}, 0},
       0},
  };
  for (const Case& c : cases) {
    const auto got = find_gate_crossing(c.fixes, c.g, c.x, false, 5.0, accept_any_crossing());
    ASSERT_EQ(got.has_value(), c.crossing.has_value()) << c.what;
    if (got) {
      EXPECT_NEAR(*got, *c.crossing, 1e-6) << c.what;
    }
  }
}

// The gates of a lap searched in one walk give each gate the crossings its
// own search weighs, in the same order: laps wandering round a wavy closed
// line with many gates, through short steps and long ones, fixes without a
// position, time gaps; at 47 degrees, across longitude 180 and at 84 north.
TEST(GateCrossing, GatesSearchedTogetherFindWhatEachFindsAlone) {
  struct Case {
    const char* what;
    double lat0, lon0;
  } cases[] = {{"at 47 degrees", 47.0, 8.0}, {"across 180", -33.0, 179.999}, {"at 84 north", 84.0, 20.0}};
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (const Case& c : cases) {
    const double metres_east = kMetresPerDegree * std::cos(c.lat0 * M_PI / 180.0);
    const auto at = [&](double x, double y) {
      double lon = c.lon0 + x / metres_east;
      if (lon > 180.0) lon -= 360.0;
      return std::pair{c.lat0 + y / kMetresPerDegree, lon};
    };
    LayoutGeometry g;
    double d = 0.0, px = 0.0, py = 0.0;
    constexpr double kRadius = 400.0;
    for (int i = 0; i < 300; ++i) {
      const double a = 2.0 * M_PI * i / 300.0, r = kRadius * (1.0 + 0.2 * std::sin(4.0 * a));
      const double x = r * std::cos(a), y = r * std::sin(a);
      if (i) d += std::hypot(x - px, y - py);
      px = x;
      py = y;
      const auto [lat, lon] = at(x, y);
      g.centerline.push_back({lat, lon, d});
    }
    g.length_meters = d + std::hypot(px - kRadius, py);
    std::vector<double> gates;
    for (int k = 1; k <= 12; ++k) gates.push_back(g.length_meters * k / 13.0);
    for (int lap = 0; lap < 4; ++lap) {
      std::vector<LapPoint> fixes;
      double t = 0.0, along = 0.0;
      for (int i = 0; i < 3000; ++i) {
        const double a = 2.0 * M_PI * i / 2500.0;
        const double r = kRadius * (1.0 + 0.2 * std::sin(4.0 * a)) + 20.0 * std::sin(0.01 * i + lap) +
                         0.2 * unit(rng);
        double x = r * std::cos(a), y = r * std::sin(a);
        // Now and then a long jump across the circuit.
        if (i % 211 == 0) {
          x = -x;
          y = -y;
        }
        t += i % 157 == 0 ? 2000.0 : 100.0;
        along += 1.0;
        const auto [lat, lon] = at(x, y);
        if (i % 89 == 0)
          fixes.push_back({t, along, std::nullopt, lon});
        else
          fixes.push_back({t, along, lat, lon});
      }
      for (const bool reversed : {false, true}) {
        // The other way round: the same fixes driven backwards.
        if (reversed) {
          std::reverse(fixes.begin(), fixes.end());
          for (std::size_t i = 0; i < fixes.size(); ++i) {
            fixes[i].d = static_cast<double>(i);
            fixes[i].t = 100.0 * static_cast<double>(i);
          }
        }
        const auto together = gate_crossing_candidates(fixes, g, gates, reversed, 25.0);
        ASSERT_EQ(together.size(), gates.size());
        std::size_t found = 0;
        for (std::size_t k = 0; k < gates.size(); ++k) {
          std::vector<double> alone;
          search_gate_crossing(fixes, g, gates[k], reversed, 25.0,
                               [&](double m) {
                                 alone.push_back(m);
                                 return true;
                               },
                               0.0);
          std::vector<double> got;
          for (const LapGateCrossing& x : together[k]) got.push_back(x.lap_m);
          EXPECT_EQ(got, alone) << c.what << " lap " << lap << " gate " << k;
          found += got.size();
        }
        EXPECT_GT(found, gates.size()) << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace telemetry::layout_metrics
