#include "telemetry/track/line_registration_json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "telemetry/json/json.h"
#include "telemetry/track/gps_quality.h"

namespace telemetry {
namespace {

// A reference line running north along x = 0 (right normal +x), edges at
// x = -5 (left) and x = +5 (right), 200 m long.
RegistrationLine north_line(double x) { return densify_polyline({{x, 0}, {x, 200}}); }

struct Track {
  std::vector<RegistrationLine> refs;
  EdgeReferences edges;
};
Track straight_track() {
  Track t;
  t.refs.push_back(north_line(0));
  t.edges.left.push_back(north_line(-5));
  t.edges.right.push_back(north_line(5));
  return t;
}

std::vector<LapLinePoint> points_at(double x, int count = 40) {
  std::vector<LapLinePoint> out;
  for (int i = 0; i < count; ++i) out.push_back({x, 10.0 + 4.0 * i, 0});
  return out;
}

TEST(LineRegistration, CentredLapNeedsNoCorrection) {
  const Track t = straight_track();
  const auto r = register_line(t.refs, t.edges, points_at(0));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->correction_m, (std::array<double, 2>{0, 0}));
  EXPECT_EQ(r->covariance_m2, (std::array<double, 3>{4, 0, 4}));
  VisitedSegments v;
  const auto c = edge_clearance(t.refs[0], t.edges, {0, 50}, v);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->clearance_m, 4.1, 1e-12);
}

TEST(LineRegistration, PushesAPointsNearTheEdgeBackInside) {
  const Track t = straight_track();
  const auto r = register_line(t.refs, t.edges, points_at(4.5));
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->correction_m[0], 0.698, 0.001);
  EXPECT_LT(r->correction_m[0], 0.7);
  EXPECT_NEAR(r->correction_m[1], 0.0, 1e-12);
  // Registered points lie about 1.2 m from the right edge.
  EXPECT_NEAR(5.0 - (4.5 - r->correction_m[0]), 1.2, 0.01);
}

TEST(LineRegistration, Refusals) {
  const Track t = straight_track();
  std::vector<LapLinePoint> split = points_at(7, 20);
  for (const LapLinePoint& p : points_at(-7, 20)) split.push_back(p);
  EXPECT_EQ(register_line(t.refs, t.edges, split).error(), LineUnavailableReason::EdgesDisagree);
  EXPECT_EQ(register_line(t.refs, t.edges, points_at(10)).error(),
            LineUnavailableReason::Registration);
  std::vector<LapLinePoint> one_far = points_at(0);
  one_far[5].y = 260;  // beyond the reference line's end by 60 m
  EXPECT_EQ(register_line(t.refs, t.edges, one_far).error(), LineUnavailableReason::Registration);
  EXPECT_EQ(register_line(t.refs, t.edges, {}).error(), LineUnavailableReason::Registration);
  std::vector<LapLinePoint> bad_ref = points_at(0);
  bad_ref[0].reference = 7;
  EXPECT_EQ(register_line(t.refs, t.edges, bad_ref).error(), LineUnavailableReason::Registration);
}

TEST(LineRegistration, TheShareOfPointsLeftBeyondTheEdgesDecidesTheRefusal) {
  // Centred points plus pairs of points 4 m beyond either edge: the pairs
  // pull equally both ways, so no shift brings them back.
  struct Case {
    int centred;
    int pairs;
    std::optional<LineUnavailableReason> refused;
  };
  const Case cases[] = {
      {78, 1, std::nullopt},                          // 2.5 % bad
      {58, 1, LineUnavailableReason::Registration},   // 3.3 %
      {36, 2, LineUnavailableReason::Registration},   // exactly 10 %
      {44, 3, LineUnavailableReason::EdgesDisagree},  // 12 %
  };
  const Track t = straight_track();
  for (const Case& c : cases) {
    std::vector<LapLinePoint> pts;
    for (int i = 0; i < c.centred; ++i) pts.push_back({0.0, 10.0 + 2.0 * i, 0});
    for (int k = 0; k < c.pairs; ++k) {
      pts.push_back({9.0, 20.0 + 8.0 * k, 0});
      pts.push_back({-9.0, 24.0 + 8.0 * k, 0});
    }
    const auto r = register_line(t.refs, t.edges, pts);
    if (!c.refused) {
      ASSERT_TRUE(r) << c.centred;
      EXPECT_NEAR(r->correction_m[0], 0.0, 1e-9);
    } else {
      ASSERT_FALSE(r) << c.centred;
      EXPECT_EQ(r.error(), *c.refused) << c.centred;
    }
  }
}

TEST(LineRegistration, ATieBetweenTheEdgesIsTheRightOne) {
  // Edges 1.1 m either side: a centred point keeps 0.2 m of clearance on both
  // sides, too little, and the right edge's normal pushes the line left.
  Track t;
  t.refs.push_back(north_line(0));
  t.edges.left.push_back(north_line(-1.1));
  t.edges.right.push_back(north_line(1.1));
  const auto r = register_line(t.refs, t.edges, points_at(0));
  ASSERT_TRUE(r);
  EXPECT_GT(r->correction_m[0], 0.09);
  EXPECT_LT(r->correction_m[0], 0.1);
}

TEST(LineRegistration, EndRuleBeyondEitherEndOfAnEdge) {
  // The right edge starts at y = 50; a point at y = 45 lies before it (its
  // nearest point is the first vertex): no other segment has its foot within
  // it, so the edge gives no offset.
  EdgeReferences edges;
  edges.right.push_back(densify_polyline({{5, 50}, {5, 200}}));
  VisitedSegments v;
  EXPECT_FALSE(nearest_edge_offset(edges, {0, 45}, {1, 0}, EdgeSide::Right, v));
  EXPECT_TRUE(nearest_edge_offset(edges, {0, 100}, {1, 0}, EdgeSide::Right, v));
  EXPECT_NEAR(nearest_edge_offset(edges, {0, 100}, {1, 0}, EdgeSide::Right, v)->offset_m, 5.0,
              1e-12);
  // The same beyond its end at y = 200, already 2 m past it.
  EXPECT_FALSE(nearest_edge_offset(edges, {0, 202}, {1, 0}, EdgeSide::Right, v));
  EXPECT_TRUE(nearest_edge_offset(edges, {0, 198}, {1, 0}, EdgeSide::Right, v));
}

TEST(LineRegistration, DensifyAndHelpers) {
  const RegistrationLine a = densify_polyline({{0, 0}, {0, 22}});
  ASSERT_EQ(a.points.size(), 6u);
  const double ys[] = {0, 4.4, 8.8, 13.2, 17.6, 22};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.points[i].y, ys[i], 1e-12);
  EXPECT_EQ(densify_polyline({{0, 0}, {0, 20}}).points.size(), 2u);
  EXPECT_EQ(densify_polyline({{0, 0}, {0, 6000}}).points.size(), 2u);
  EXPECT_TRUE(densify_polyline({}).points.empty());
  VisitedSegments v;
  EXPECT_NEAR(signed_offset_from_line(north_line(0), {2, 50}, v)->offset_m, 2.0, 1e-12);
  EXPECT_NEAR(signed_offset_from_line(north_line(0), {-2, 50}, v)->offset_m, -2.0, 1e-12);
  const std::vector<PlanarPoint> north = {{0, 0}, {0, 10}};
  EXPECT_DOUBLE_EQ(registration_sigma_across(north, LineRegistration{{0, 0}, {4, 0, 1}}), 2.0);
  EXPECT_EQ(significant_correction({0.6, 0}, GpsClass::High), (std::array<double, 2>{0.6, 0}));
  EXPECT_EQ(significant_correction({0.6, 0}, GpsClass::Standard), (std::array<double, 2>{0, 0}));
  EXPECT_DOUBLE_EQ(
      guarded_polyline_length(std::vector<PlanarPoint>{{0, 0}, {0, 10}, {6000, 12}, {6000, 20}}),
      18.0);
}

TEST(LineRegistration, SegmentsAreDensifiedIntoEvenPieces) {
  // A 30 m segment in 6 pieces: its start and 5 inner points 5 m apart; a
  // range picks the same points out of the middle.
  std::vector<PlanarPoint> out;
  densify_segment_points({10, 0}, {10, 30}, 6, 0, 6, out);
  ASSERT_EQ(out.size(), 6u);
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].x, 10.0) << i;
    EXPECT_DOUBLE_EQ(out[i].y, 5.0 * static_cast<double>(i)) << i;
  }
  std::vector<PlanarPoint> middle;
  densify_segment_points({10, 0}, {10, 30}, 6, 2, 4, middle);
  EXPECT_EQ(middle, (std::vector<PlanarPoint>{out[2], out[3]}));
  // The whole line: every piece of the segment and its end point once.
  const RegistrationLine line = densify_polyline({{10, 0}, {10, 30}});
  out.push_back({10, 30});
  EXPECT_EQ(line.points, out);
}

TEST(LineRegistration, RegistrationWithinOneMetreTakesTheWidestSegment) {
  // Spread across a segment: sqrt((c0 dy² - 2 c1 dx dy + c2 dx²) / h²).
  const LineRegistration apart{{0, 0}, {1.2, 0, 0.5}};
  const LineRegistration skewed{{0, 0}, {1.0, 0.5, 1.0}};
  const LineRegistration one{{0, 0}, {1.0, 0, 0}};
  struct Case {
    const char* name;
    LineRegistration registration;
    std::vector<PlanarPoint> line;
    double sigma;
    bool within;
  };
  const Case cases[] = {
      {"north step: sqrt(1.2)", apart, {{0, 0}, {0, 10}}, std::sqrt(1.2), false},
      {"east step: sqrt(0.5)", apart, {{0, 0}, {10, 0}}, std::sqrt(0.5), true},
      {"the widest segment decides", apart, {{0, 0}, {10, 0}, {10, 10}}, std::sqrt(1.2), false},
      {"a repeated point is skipped", apart, {{0, 0}, {0, 0}, {10, 0}}, std::sqrt(0.5), true},
      {"a short step counts as much as a long one",
       apart,
       {{0, 0}, {0, 0.4}},
       std::sqrt(1.2),
       false},
      {"no segment", apart, {{0, 0}}, 0.0, true},
      {"no point", apart, {}, 0.0, true},
      {"north-east: the cross term cancels", skewed, {{0, 0}, {10, 10}}, std::sqrt(0.5), true},
      {"south-east: the cross term adds", skewed, {{0, 0}, {10, -10}}, std::sqrt(1.5), false},
      {"exactly one metre passes", one, {{0, 0}, {0, 10}}, 1.0, true},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(registration_sigma_across(c.line, c.registration), c.sigma, 1e-12) << c.name;
    EXPECT_EQ(registration_within_one_metre(c.line, c.registration), c.within) << c.name;
  }
}

TEST(LineRegistration, JsonForms) {
  const LineRegistration want{{0.1, -0.2}, {0.01, 0, 0.02}};
  EXPECT_EQ(*json::from_json_text<LineRegistration>(
                R"({"correction_m":[0.1,-0.2],"covariance_m2":[0.01,0,0.02],"x":1})"),
            want);
  EXPECT_EQ(*json::from_json_text<LineRegistration>(R"([[0.1,-0.2],[0.01,0,0.02]])"), want);
  const auto short_one =
      json::from_json_text<LineRegistration>(R"({"correction_m":[0.1],"covariance_m2":[0,0,0]})");
  ASSERT_FALSE(short_one);
  EXPECT_NE(short_one.error().to_string().find("an array of length 2"), std::string::npos);
  EXPECT_FALSE(json::from_json_text<LineRegistration>(
      R"({"correction_m":[0.1,0,0],"covariance_m2":[0,0,0]})"));
  EXPECT_FALSE(json::from_json_text<LineRegistration>(R"([[0.1,-0.2],[0.01,0,0.02],1])"));
  EXPECT_EQ(json::to_json_text(want),
            R"({"correction_m":[0.1,-0.2],"covariance_m2":[0.01,0.0,0.02]})");
}

}  // namespace
}  // namespace telemetry
