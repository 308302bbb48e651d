#include "analysis/curve_context/curve_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace telemetry {
namespace {

constexpr double kStep = 5.0;

// A surveyed line through a turn, driven from `start_m` on a 1000 m lap:
// 60 m straight, then each (length, curvature) piece, then 60 m straight,
// one point every 5 m.
std::vector<TrackGeometryPoint> survey(double start_m,
                                       std::vector<std::pair<double, double>> pieces,
                                       int straight_points = 12) {
  std::vector<double> kappas;
  for (int i = 0; i < straight_points; ++i) kappas.push_back(0.0);
  for (const auto& [len, k] : pieces) {
    for (int i = 0; i < static_cast<int>(len / kStep); ++i) kappas.push_back(k);
  }
  for (int i = 0; i < straight_points; ++i) kappas.push_back(0.0);
  const double phi = 45.0 * std::numbers::pi / 180.0;
  const double mlat = 111132.954 - 559.822 * std::cos(2 * phi) + 1.175 * std::cos(4 * phi);
  const double mlon = 111412.84 * std::cos(phi) - 93.5 * std::cos(3 * phi);
  std::vector<TrackGeometryPoint> out;
  double x = 0, y = 0, heading = 0, along = 0;
  for (std::size_t i = 0; i <= kappas.size(); ++i) {
    TrackGeometryPoint p;
    p.lat = 45.0 + y / mlat;
    p.lon = 7.0 + x / mlon;
    p.lap_frac = std::fmod(start_m + along, 1000.0) / 1000.0;
    out.push_back(p);
    if (i == kappas.size()) break;
    heading += kappas[i] * kStep;  // clockwise from north: a right turn
    x += kStep * std::sin(heading);
    y += kStep * std::cos(heading);
    along += kStep;
  }
  return out;
}

LapTelemetryData lap_with(std::vector<TrackGeometryPoint> geometry, double start_frac,
                          double end_frac) {
  LapTelemetryData lap;
  lap.track_length = 1000.0;
  TrackTurnWindow w;
  w.turn_ref = 3.0;
  w.label = "T3";
  w.start_frac = start_frac;
  w.end_frac = end_frac;
  w.geometry = std::move(geometry);
  lap.turn_windows.push_back(w);
  return lap;
}

TEST(LapDistanceAtLineDistance, LinearBetweenVerticesAndExtendedBeyondTheEnds) {
  // Vertices 10 m apart along the line; the lap axis steps 10 m then 15 m.
  TrackLine line;
  for (double s : {0.0, 10.0, 20.0}) line.points.push_back({7.0, 45.0, s, 0.0});
  const std::vector<double> lap = {100.0, 110.0, 125.0};
  struct Case {
    double s, lap_distance;
  };
  const Case cases[] = {
      {5.0, 105.0}, {10.0, 110.0}, {15.0, 117.5}, {-5.0, 95.0}, {30.0, 140.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(lap_distance_at_line_distance(line, lap, c.s), c.lap_distance) << c.s;
  }
}

TEST(CurveContext, TellsTheShapeOfTheCurveInsideTheWindow) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> pieces;
    CurveShape shape;
  };
  const Case cases[] = {
      {"constant radius", {{80, 0.02}}, CurveShape::Constant},
      {"tightening", {{40, 0.01}, {40, 0.03}}, CurveShape::Tightening},
      {"opening", {{40, 0.03}, {40, 0.01}}, CurveShape::Opening},
      {"chicane", {{40, 0.02}, {40, -0.02}}, CurveShape::Compound},
  };
  for (const auto& c : cases) {
    // Turn from 160 m to 240 m; the window from 150 m to 250 m.
    const auto g = corner_curve_context(lap_with(survey(100, c.pieces), 0.15, 0.25), 3.0);
    ASSERT_TRUE(g) << c.name;
    EXPECT_EQ(g->shape, c.shape) << c.name;
    EXPECT_GE(g->peak_curvature_distance, 150.0) << c.name;
    EXPECT_LE(g->peak_curvature_distance, 250.0) << c.name;
    EXPECT_FALSE(g->official_apex_distance) << c.name;
  }
  const auto tight =
      corner_curve_context(lap_with(survey(100, {{40, 0.01}, {40, 0.03}}), 0.15, 0.25), 3.0);
  ASSERT_FALSE(tight->phases.empty());
  EXPECT_EQ(tight->phases.front().kind, CurveShape::Tightening);
  EXPECT_GT(tight->peak_curvature_distance, 200.0);  // in the sharp half
}

TEST(CurveContext, NoPhaseAcrossTheChangeOfDirection) {
  // The chicanes change direction at 200 m. A point whose look-around of
  // 10 m either side sees curvature of both signs neither tightens nor opens.
  const std::vector<std::pair<double, double>> chicanes[] = {
      {{40, 0.02}, {40, -0.02}},
      {{40, 0.01}, {40, -0.03}},
  };
  for (const auto& pieces : chicanes) {
    const auto g = corner_curve_context(lap_with(survey(100, pieces), 0.15, 0.25), 3.0);
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->phases.empty());
    for (const auto& p : g->phases) {
      EXPECT_FALSE(p.start_distance >= 190.0 && p.start_distance <= 200.0)
          << pieces[1].second << ": phase from " << p.start_distance;
    }
  }
}

TEST(CurveContext, ATurnWithoutAnyStraightIsStillRead) {
  // Only curve, 300 m of it at a radius of 50 m, around the window.
  const auto g = corner_curve_context(lap_with(survey(100, {{300, 0.02}}, 0), 0.15, 0.25), 3.0);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->shape, CurveShape::Constant);
}

TEST(CurveContext, UnwrapsGeometryAcrossTheStartFinishLine) {
  // The turn runs from 960 m across the line to 40 m.
  const auto g =
      corner_curve_context(lap_with(survey(900, {{40, 0.01}, {40, 0.03}}), 0.95, 0.05), 3.0);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->shape, CurveShape::Tightening);
  EXPECT_GE(g->peak_curvature_distance, 0.0);
  EXPECT_LT(g->peak_curvature_distance, 1000.0);
  bool crossing = false;
  for (const auto& p : g->phases) crossing = crossing || p.end_distance < p.start_distance;
  EXPECT_TRUE(crossing);
}

TEST(CurveContext, OfficialApexOutsideTheLapKeepsTheRestOfTheGeometry) {
  auto lap = lap_with(survey(100, {{80, 0.02}}), 0.15, 0.25);
  lap.turn_windows[0].official_apex_frac = 0.2;
  EXPECT_DOUBLE_EQ(*corner_curve_context(lap, 3.0)->official_apex_distance, 200.0);
  lap.turn_windows[0].official_apex_frac = 1.0;
  const auto g = corner_curve_context(lap, 3.0);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->official_apex_distance);
}

TEST(CurveContext, RefusesGeometryItCannotTrust) {
  const auto good = lap_with(survey(100, {{80, 0.02}}), 0.15, 0.25);
  ASSERT_TRUE(corner_curve_context(good, 3.0));
  struct Case {
    const char* name;
    LapTelemetryData lap;
    double ref = 3.0;
  };
  auto eleven = good;
  eleven.turn_windows[0].geometry.resize(11);
  auto frac_one = good;
  frac_one.turn_windows[0].geometry[20].lap_frac = 1.0;
  auto null_island = good;
  null_island.turn_windows[0].geometry[20].lat = 0.0;
  null_island.turn_windows[0].geometry[20].lon = 0.0;
  auto wide_step = good;  // a 15 m jump on the lap axis
  for (std::size_t i = 20; i < wide_step.turn_windows[0].geometry.size(); ++i) {
    wide_step.turn_windows[0].geometry[i].lap_frac += 0.01;
  }
  auto mismatched = good;  // fractions that run 1.5 times faster than the shape
  for (std::size_t i = 0; i < mismatched.turn_windows[0].geometry.size(); ++i) {
    mismatched.turn_windows[0].geometry[i].lap_frac =
        (100.0 + 7.5 * static_cast<double>(i)) / 1000.0;
  }
  auto short_window = good;
  short_window.turn_windows[0].start_frac = 0.19;
  short_window.turn_windows[0].end_frac = 0.2099;
  auto no_spare = good;  // the geometry starts only 9 m before the window
  no_spare.turn_windows[0].start_frac = 0.109;
  auto straight = lap_with(survey(100, {{80, 0.0}}), 0.15, 0.25);
  auto no_length = good;
  no_length.track_length = 0.0;
  const Case cases[] = {
      {"unknown turn", good, 4.0},    {"nan turn", good, std::nan("")},   {"11 points", eleven},
      {"lap fraction 1.0", frac_one}, {"fix at (0, 0)", null_island},     {"15 m step", wide_step},
      {"axes disagree", mismatched},  {"window of 19.9 m", short_window}, {"9 m spare", no_spare},
      {"no turn", straight},          {"no lap length", no_length},
  };
  for (const auto& c : cases) EXPECT_FALSE(corner_curve_context(c.lap, c.ref)) << c.name;

  // Up to 10 000 points are read: the turn, then a long straight of 5 m steps.
  const auto at_most = lap_with(survey(100, {{80, 0.02}, {49795, 0.0}}), 0.15, 0.25);
  ASSERT_EQ(at_most.turn_windows[0].geometry.size(), 10'000u);
  EXPECT_TRUE(corner_curve_context(at_most, 3.0));
  const auto too_many = lap_with(survey(100, {{80, 0.02}, {49800, 0.0}}), 0.15, 0.25);
  ASSERT_EQ(too_many.turn_windows[0].geometry.size(), 10'001u);
  EXPECT_FALSE(corner_curve_context(too_many, 3.0));
}

}  // namespace
}  // namespace telemetry
