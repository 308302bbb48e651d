// Margins to registered track edges, the centreline apex record and the
// apex timing of a traversal.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "analysis/segments/line/racing_line.h"
#include "telemetry/analysis/segments/line/registration.h"

namespace telemetry {
namespace {

// A straight track running north along x = 0, from y = −50 to y = 150:
// its left edge 3 m west, its right edge 2 m east. The lap drives 0.5 m east
// of the centre, so it keeps 3.5 m to the left edge and 1.5 m to the right.
struct StraightTrack {
  RegistrationCorner corner;
  PreparedEdges edges;
  SegmentEdgeRecord record;
  LocatedPoints own;
  BaselineContext ctx;
  LapFigures lap;

  explicit StraightTrack(EdgeSide inside) {
    const auto north = [](double x) { return std::vector<PlanePoint>{{x, -50.0}, {x, 150.0}}; };
    corner.window_line = north(0.0);
    corner.extended = densify_polyline(north(0.0));
    edges.lines.left.push_back(densify_polyline(north(-3.0)));
    edges.lines.right.push_back(densify_polyline(north(2.0)));
    edges.uncertainty_m = 0.3;
    record.corner = &corner;
    record.edges = &edges;
    record.registration.covariance_m2 = {0.04, 0.0, 0.04};  // 0.2 m either way
    record.inside = inside;
    record.usable = true;
    own.matched.resize(100);
    own.curvature.assign(100, 0.0);
    for (std::size_t k = 0; k < 100; ++k) own.matched[k] = PlanePoint{0.5, static_cast<double>(k)};
    ctx.edges = &record;
    ctx.session_drift_m = 0.4;
    ctx.gps_class = GpsClass::High;
    ctx.floor_m = 0.5;
    lap.jitter_m = 0.1;
    lap.gap_s = 0.1;
  }
};

// U of the straight track with no drift counted: floor, jitter, edges, and
// the registration's 0.2 m across the east-west edge normal.
const double kStraightU = std::sqrt(0.5 * 0.5 + 0.1 * 0.1 + 0.3 * 0.3 + 0.2 * 0.2);

TEST(EdgeMargin, TheApexMeasuresTheInsideEdgeAndTheOthersTheOutside) {
  StraightTrack t(EdgeSide::Left);
  LinePoint apex, turn_in;
  measure_edge_margin(apex, LinePointKind::Apex, 40, t.own, t.ctx, t.lap, 20.0);
  ASSERT_TRUE(apex.edge_margin_m);
  EXPECT_NEAR(*apex.edge_margin_m, 3.5 - 0.9, 1e-9);
  EXPECT_NEAR(*apex.edge_margin_uncertainty_m, kStraightU, 1e-9);
  EXPECT_EQ(apex.usage, EdgeUsage::RoomLeft);
  // The registered centreline runs along x = 0: 0.5 m to its right.
  EXPECT_NEAR(*apex.centerline_offset_m, 0.5, 1e-9);

  measure_edge_margin(turn_in, LinePointKind::TurnIn, 40, t.own, t.ctx, t.lap, 20.0);
  ASSERT_TRUE(turn_in.edge_margin_m);
  EXPECT_NEAR(*turn_in.edge_margin_m, 1.5 - 0.9, 1e-9);
  EXPECT_EQ(turn_in.usage, EdgeUsage::Unclear);  // 0.6 m ± 0.6 m

  // A right-hand turn has its inside on the right.
  StraightTrack r(EdgeSide::Right);
  LinePoint right_apex;
  measure_edge_margin(right_apex, LinePointKind::Apex, 40, r.own, r.ctx, r.lap, 20.0);
  EXPECT_NEAR(*right_apex.edge_margin_m, 0.6, 1e-9);
}

TEST(EdgeMargin, DriftAndRegistrationMoveThePointOntoTheLayout) {
  StraightTrack t(EdgeSide::Left);
  // The GPS path lies 1 m east of where it was driven, and the registration
  // moves it 0.25 m further back west: the point sits 0.75 m west of the
  // matched position plus its drift.
  t.lap.drift = {1.0, 0.0};
  for (auto& m : t.own.matched) m = PlanePoint{m->x - 1.0, m->y};  // matched without the drift
  t.record.registration.correction_m = {-0.25, 0.0};
  // (−0.5 + 1.0) − (−0.25 + 1.0) = −0.25: 2.75 m to the left edge.
  LinePoint apex;
  measure_edge_margin(apex, LinePointKind::Apex, 40, t.own, t.ctx, t.lap, 20.0);
  ASSERT_TRUE(apex.edge_margin_m);
  EXPECT_NEAR(*apex.edge_margin_m, 2.75 - 0.9, 1e-9);
  EXPECT_NEAR(*apex.centerline_offset_m, -0.25, 1e-9);
  // The drift counted, so the session's drift estimate replaces the floor.
  const double u = std::sqrt(0.4 * 0.4 + 0.1 * 0.1 + 0.3 * 0.3 + 0.2 * 0.2);
  EXPECT_NEAR(*apex.edge_margin_uncertainty_m, u, 1e-9);
}

TEST(EdgeMargin, TheTrackOutTakesTheClosestApproachOverItsRange) {
  StraightTrack t(EdgeSide::Right);  // the track-out measures the left edge
  // The line drifts towards the left edge after index 50, closest at 58.
  for (std::size_t k = 50; k < 67; ++k) {
    const double x = k <= 58 ? 0.5 - 0.25 * static_cast<double>(k - 50)
                             : -1.5 + 0.25 * static_cast<double>(k - 58);
    t.own.matched[k] = PlanePoint{x, static_cast<double>(k)};
  }
  LinePoint out;
  measure_edge_margin(out, LinePointKind::TrackOut, 50, t.own, t.ctx, t.lap, 20.0);
  ASSERT_TRUE(out.edge_margin_m);
  EXPECT_NEAR(*out.edge_margin_m, 1.5 - 0.9, 1e-9);
  // The margin changes 0.25 m per index: 0.5 × 20 m/s × 0.1 s × 0.25 m.
  const double change = 0.5 * 20.0 * 0.1 * 0.25;
  EXPECT_NEAR(*out.edge_margin_uncertainty_m, std::sqrt(kStraightU * kStraightU + change * change),
              1e-9);
}

TEST(EdgeMargin, NothingWithoutEveryInputOrWithTooLargeAnUncertainty) {
  struct Case {
    const char* what;
    void (*spoil)(StraightTrack&);
  };
  const Case cases[] = {
      {"no drift estimate", [](StraightTrack& t) { t.ctx.session_drift_m.reset(); }},
      {"a kink has no inside", [](StraightTrack& t) { t.record.inside.reset(); }},
      {"no position at a neighbour", [](StraightTrack& t) { t.own.matched[41].reset(); }},
      {"no edge within 30 m",
       [](StraightTrack& t) {
         for (auto& m : t.own.matched) m = PlanePoint{60.0, m->y};
       }},
      {"a loose registration",
       [](StraightTrack& t) {
         t.record.registration.covariance_m2 = {2.0, 0.0, 2.0};
       }},
  };
  for (const Case& c : cases) {
    StraightTrack t(EdgeSide::Left);
    c.spoil(t);
    LinePoint p;
    measure_edge_margin(p, LinePointKind::Apex, 40, t.own, t.ctx, t.lap, 20.0);
    EXPECT_FALSE(p.edge_margin_m) << c.what;
    EXPECT_FALSE(p.edge_margin_uncertainty_m) << c.what;
    EXPECT_FALSE(p.usage) << c.what;
    EXPECT_FALSE(p.centerline_offset_m) << c.what;
  }
}

TEST(EdgeUsage, FromTheMarginAndItsUncertainty) {
  struct Case {
    double m, u, sagitta;
    std::optional<EdgeUsage> usage;
  };
  const Case cases[] = {
      {0.5, 0.1, 0.0, EdgeUsage::Close},   {1.2, 0.1, 0.0, EdgeUsage::RoomLeft},
      {0.1, 0.1, 0.0, EdgeUsage::AtEdge},  {0.5, 1.3, 0.0, std::nullopt},
      {1.2, 0.1, 0.4, EdgeUsage::Unclear}, {0.8, 0.6, 0.0, EdgeUsage::Unclear},
      {-0.4, 0.2, 0.0, EdgeUsage::AtEdge}, {1.0, 0.0, 0.0, EdgeUsage::Close},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edge_usage(c.m, c.u, c.sagitta), c.usage) << c.m << " ± " << c.u;
  }
}

// A 90° left-hand arc of radius 50 m round the origin, one reference index
// per degree; the traversal's inside offsets hump at a chosen index.
struct Arc {
  FixProjection frame = fix_projection_at(10.0, 20.0);
  ApexLineProfile profile;
  ReferenceLine ref;
  CentrelineApexRecord record;

  explicit Arc(std::size_t apex_at) {
    std::vector<std::pair<double, double>> lonlat;
    for (int k = 0; k <= 90; ++k) {
      const double a = k * std::numbers::pi / 180.0;
      const PlanePoint p{50.0 * std::cos(a), 50.0 * std::sin(a)};
      const LonLat q = unproject(frame, p);
      lonlat.emplace_back(q.first, q.second);
      ref.points.push_back(p);
      record.matched.push_back(p);
      // Inside is towards the centre; the hump rises 8 m over ±16 indices.
      const double hump = std::max(0.0, 8.0 - 0.5 * std::fabs(k - static_cast<double>(apex_at)));
      record.inside_offsets.push_back(hump);
      record.inside_directions.push_back(PlanePoint{-std::cos(a), -std::sin(a)});
    }
    profile = *apex_line_profile(lonlat, apex_frame_of(frame));
    ref.first = 5;
    ref.last = 85;
    const auto apex = locate_centreline_apex(record.inside_offsets, ref.first, ref.last);
    record.apex = apex->index;
    record.held = apex->held;
  }
};

TEST(ApexTiming, ClassOfTheRecordsApexOnTheTurnsCurve) {
  // Middle of the arc: half the heading change, mid.
  Arc mid(45);
  const auto m = apex_timing_for_traversal(mid.profile, mid.ref, mid.record, 4.0, std::nullopt);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->apex_class, ApexClass::Mid);
  EXPECT_NEAR(*m->fraction, 0.5, 0.02);
  EXPECT_NEAR(*m->distance_from_mid_m, 0.0, 1.0);
  // 20° in: about 21.6 m before the middle, early and robust to 1.5 m.
  Arc early(20);
  const auto e =
      apex_timing_for_traversal(early.profile, early.ref, early.record, 4.0, std::nullopt);
  EXPECT_EQ(e->apex_class, ApexClass::Early);
  EXPECT_LT(*e->fraction, 0.4);
  // Without a tolerance the numbers stand and the class is unclear.
  const auto u =
      apex_timing_for_traversal(early.profile, early.ref, early.record, std::nullopt, std::nullopt);
  EXPECT_EQ(u->apex_class, ApexClass::Unclear);
  EXPECT_EQ(u->fraction, e->fraction);
  // A held apex is held, with no numbers.
  early.record.held = true;
  const auto h =
      apex_timing_for_traversal(early.profile, early.ref, early.record, std::nullopt, std::nullopt);
  EXPECT_EQ(h->apex_class, ApexClass::Held);
  EXPECT_FALSE(h->fraction);
  // No apex, no timing.
  early.record.apex.reset();
  EXPECT_FALSE(
      apex_timing_for_traversal(early.profile, early.ref, early.record, 4.0, std::nullopt));
}

TEST(ApexStability, AClassThatThePositionErrorCanFlipIsUnclear) {
  // 15° before the middle: about 12.9 m from it, inside a 13.5 m tolerance
  // but at a fraction of about 0.34, where leaving the tolerance means early.
  Arc near(30);
  const double d = std::fabs(*near.profile.mid_distance - 45.0 * std::numbers::pi / 180.0 * 50.0);
  ASSERT_LT(d, 0.5);  // the arc's half-heading point is its middle
  // Moved by 1.5 m along the track the apex leaves the tolerance: unclear.
  const auto loose =
      apex_timing_for_traversal(near.profile, near.ref, near.record, 13.5, std::nullopt);
  EXPECT_EQ(loose->apex_class, ApexClass::Unclear);
  EXPECT_TRUE(
      apex_stability(near.profile, near.ref, near.record, ApexClass::Mid, 13.5, std::nullopt));
  // A registration good to 5 cm keeps it mid.
  const std::optional<std::array<double, 3>> tight = std::array<double, 3>{0.0025, 0.0, 0.0025};
  const auto firm = apex_timing_for_traversal(near.profile, near.ref, near.record, 13.5, tight);
  EXPECT_EQ(firm->apex_class, ApexClass::Mid);
  EXPECT_FALSE(apex_stability(near.profile, near.ref, near.record, ApexClass::Mid, 13.5, tight));
  // An error of 1.5 m along the track (north at 30°) flips it again.
  const std::optional<std::array<double, 3>> along = std::array<double, 3>{0.5625, -0.974, 1.6875};
  EXPECT_TRUE(apex_stability(near.profile, near.ref, near.record, ApexClass::Mid, 13.5, along));
  // A line flat against the centreline holds its apex: held is not mid.
  Arc flat(30);
  for (auto& v : flat.record.inside_offsets) v = 0.0;
  EXPECT_TRUE(apex_stability(flat.profile, flat.ref, flat.record, ApexClass::Mid, 13.5, tight));
}

TEST(ApexClass, ToleranceFirstThenTheFraction) {
  struct Case {
    double fraction, distance, tolerance;
    ApexClass cls;
  };
  const Case cases[] = {
      {0.39, 2.0, 3.0, ApexClass::Mid},  {0.35, 4.0, 3.0, ApexClass::Early},
      {0.5, -9.0, 3.0, ApexClass::Mid},  {0.61, 3.0, 3.0, ApexClass::Late},
      {0.61, -2.9, 3.0, ApexClass::Mid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apex_class_of({c.fraction, c.distance}, c.tolerance), c.cls) << c.fraction;
  }
}

TEST(CentrelineApexRecord, RecomputedOnTheOwnPathMovedByTheOrigin) {
  // The reference runs round the arc; the own path is the same arc 2 m
  // further out, recorded with a 1 m east shift that the origin removes.
  Arc arc(45);
  arc.ref.first = 20;
  CentrelineData centre;
  for (int k = -10; k <= 100; ++k) {
    const double a = k * std::numbers::pi / 180.0;
    centre.points.push_back({50.0 * std::cos(a), 50.0 * std::sin(a)});
  }
  arc.ref.normals = reference_normals(arc.ref.points);
  TraversalPath own;
  for (int k = -10; k <= 100; ++k) {
    const double a = k * std::numbers::pi / 180.0;
    own.points.push_back({52.0 * std::cos(a) + 1.0, 52.0 * std::sin(a), 0.0, k * 100.0});
  }
  own.gaps.assign(own.points.size() - 1, false);
  const auto r = recompute_centreline_apex(arc.ref, centre, 1, own, {1.0, 0.0});
  ASSERT_TRUE(r);
  // 2 m outside the centreline everywhere: inside offset −2, a flat plateau
  // over the whole window, so the apex is held at the later peak index.
  ASSERT_TRUE(r->inside_offsets[45]);
  EXPECT_NEAR(*r->inside_offsets[45], -2.0, 0.01);
  EXPECT_NEAR(r->matched[45]->x, 52.0 * std::cos(std::numbers::pi / 4.0), 0.05);
  EXPECT_TRUE(r->apex);
  // Indices before the window less 5 get no crossing.
  EXPECT_FALSE(r->matched[arc.ref.first - 6]);
  EXPECT_TRUE(r->matched[arc.ref.first - 5]);
  // A path that covers too little of the window gives no record.
  own.points.resize(40);
  own.gaps.resize(39);
  EXPECT_FALSE(recompute_centreline_apex(arc.ref, centre, 1, own, {1.0, 0.0}));
}

TEST(PrepareLayoutEdges, NamedSourceAndABoundedLength) {
  const FixProjection frame = fix_projection_at(10.0, 20.0);
  const auto line_of = [&](int steps) {
    std::vector<LonLat> line;
    for (int k = 0; k <= steps; ++k) line.push_back(unproject(frame, {4000.0 * k, 0.0}));
    return line;
  };
  struct Case {
    const char* source;
    int steps;  // of 4 km each, on the first list
    std::optional<LineUnavailableReason> refused;
  };
  const Case cases[] = {
      {"reference", 53, LineUnavailableReason::EdgeCoverage},  // 212 km
      {"editor", 37, std::nullopt},                            // 148 km
      {"painted", 2, LineUnavailableReason::EdgeSource},
      {"Editor", 2, LineUnavailableReason::EdgeSource},
  };
  for (const Case& c : cases) {
    SegmentLayoutEdges edges{{line_of(c.steps)}, {}, c.source};
    const auto prepared = prepare_layout_edges(edges, frame);
    if (c.refused) {
      ASSERT_FALSE(prepared) << c.source;
      EXPECT_EQ(prepared.error(), *c.refused);
    } else {
      ASSERT_TRUE(prepared) << c.source;
      EXPECT_EQ(prepared->lines.left.size(), 1u);
      EXPECT_DOUBLE_EQ(prepared->uncertainty_m, 0.5);
    }
  }
  // Lines too short or not finite are dropped; jumps over 5 km on an axis
  // do not count towards the length.
  SegmentLayoutEdges odd{{{unproject(frame, {0, 0})},
                          {unproject(frame, {0, 0}), {std::nan(""), 10.0}},
                          {unproject(frame, {0, 0}), unproject(frame, {0, 900000.0})}},
                         {},
                         "reference"};
  const auto p = prepare_layout_edges(odd, frame);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->lines.left.size(), 1u);
  EXPECT_DOUBLE_EQ(p->uncertainty_m, 0.3);
}

}  // namespace
}  // namespace telemetry
