#include "analysis/segments/line/racing_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace telemetry {
namespace {

TEST(ForwardFractionGap, WrapsAroundTheLapAndNeedsAnotherFraction) {
  const std::vector<std::optional<double>> two = {0.9, std::nullopt, 0.1};
  const auto g = forward_fraction_gap(two);
  EXPECT_NEAR(*g[0], 0.2, 1e-12);
  EXPECT_FALSE(g[1]);
  EXPECT_NEAR(*g[2], 0.8, 1e-12);
  const std::vector<std::optional<double>> one = {0.4};
  EXPECT_FALSE(forward_fraction_gap(one)[0]);
}

TEST(ExitLimitFractions, ReadOnlyTheBaselineLapsWindows) {
  // Lap "b"'s windows start elsewhere; only lap "a"'s, the baseline's, count.
  const auto traversal = [](const char* id, std::optional<double> start) {
    SegmentTraversal t;
    t.lap_id = id;
    if (start) t.window = SegmentWindow{*start, *start + 0.05};
    return t;
  };
  std::vector<SegmentResult> segments(3);
  segments[0].individual = {traversal("b", 0.5), traversal("a", 0.2)};
  segments[1].individual = {traversal("a", 0.6), traversal("b", 0.9)};
  segments[2].individual = {traversal("a", std::nullopt), traversal("b", 0.95)};
  LineQuality quality;
  quality.baseline_lap_id = "a";
  const auto g = exit_limit_fractions(segments, quality);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_NEAR(*g[0], 0.4, 1e-12);
  EXPECT_NEAR(*g[1], 0.6, 1e-12);
  EXPECT_FALSE(g[2]);  // the baseline lap has no window here
  quality.baseline_lap_id.reset();
  for (const auto& f : exit_limit_fractions(segments, quality)) EXPECT_FALSE(f);
}

TEST(WindowPathPoints, SelectsForwardFromTheWindowAcrossTheLine) {
  // A 1000 m lap with a fix every 10 m; window 0.95 .. 0.05 with 20 m margins.
  std::vector<FixPoint> path;
  for (int k = 0; k < 100; ++k) path.push_back({static_cast<double>(k), 0.0, k * 100.0, k * 10.0});
  const auto w = window_path_points(path, 0.95, 0.05, 1000.0, 20.0, 20.0);
  ASSERT_FALSE(w.empty());
  EXPECT_DOUBLE_EQ(w.front().x, 93.0);  // 930 m: 20 m before 950 m
  EXPECT_DOUBLE_EQ(w.front().forward_m, 0.0);
  EXPECT_DOUBLE_EQ(w.back().x, 7.0);  // 70 m: 20 m after 50 m, the line crossed
  EXPECT_DOUBLE_EQ(w.back().forward_m, 140.0);
  EXPECT_EQ(w.size(), 15u);
  EXPECT_TRUE(window_path_points(path, 0.1, 0.2, 0.0, 0.0, 0.0).empty());
}

TEST(LocateApexPlateau, MiddleOfAShortPlateauElseTheHeldPeak) {
  using V = std::vector<std::optional<double>>;
  // Window of 10 indices: a plateau of 3 (30 %) gives its middle.
  V three = {0, 0, 0, 1.0, 1.0, 1.0, 0, 0, 0, 0};
  auto a = locate_apex_plateau(three, 0, 9, 0.9);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->index, 4u);
  EXPECT_FALSE(a->held);
  // One more index: the peak (the later of equal values), held.
  V four = {0, 0, 0, 1.0, 1.0, 1.0, 1.0, 0, 0, 0};
  a = locate_apex_plateau(four, 0, 9, 0.9);
  EXPECT_EQ(a->index, 6u);
  EXPECT_TRUE(a->held);
  // Two humps with a dip between: the peak, held.
  V humps = {0, 1.0, 0, 0, 0, 0.95, 0, 0, 0, 0};
  a = locate_apex_plateau(humps, 0, 9, 0.9);
  EXPECT_EQ(a->index, 1u);
  EXPECT_TRUE(a->held);
  EXPECT_FALSE(locate_apex_plateau(V(10), 0, 9, 0.0));
}

TEST(SmoothedCurvature, ACircleOfRadiusFiftyHasCurvatureOneFiftieth) {
  std::vector<std::optional<PlanePoint>> circle;
  for (int k = 0; k < 80; ++k) {
    const double a = k / 50.0;  // 1 m steps on a 50 m radius, counter-clockwise
    circle.push_back(PlanePoint{50.0 * std::cos(a), 50.0 * std::sin(a)});
  }
  const auto c = smoothed_curvature(circle);
  EXPECT_FALSE(c[11]);
  EXPECT_FALSE(c[68]);
  ASSERT_TRUE(c[40]);
  EXPECT_NEAR(*c[40], 1.0 / 50.0, 1e-4);
  circle[40].reset();  // a missing position leaves itself and the indices ±12 away without a value
  const auto gap = smoothed_curvature(circle);
  EXPECT_FALSE(gap[28]);
  EXPECT_FALSE(gap[40]);
  EXPECT_FALSE(gap[52]);
  EXPECT_TRUE(gap[45]);
}

// Two located traversals on a straight reference line running north.
struct Fixture {
  LocatedPoints own, base;
  SegmentTraversal traversal;
  FixProjection frame = fix_projection_at(10.0, 20.0);
  BaselineContext ctx;
  LapFigures lap;

  Fixture() {
    for (auto* l : {&own, &base}) {
      l->across.assign(100, 0.0);
      l->matched.resize(100);
      l->curvature.assign(100, 0.0);
      for (std::size_t k = 0; k < 100; ++k) l->matched[k] = PlanePoint{0.0, static_cast<double>(k)};
    }
    own.turn_in = 42;
    base.turn_in = 40;
    for (std::size_t k = 0; k < 100; ++k) own.across[k] = 1.5;
    SegmentTracePoint p;
    p.progress = 0.25;
    p.lat = 10.0 + 42.0 / frame.metres_per_degree_latitude;
    p.lon = 20.0;
    p.speed_mph = 20.0 / 0.44704;  // 20 m/s
    traversal.trace.push_back(p);
    ctx.half_window = 3;
    ctx.floor_m = 0.8;
    lap.gap_s = 0.2;  // R = 4 m
    lap.rate_hz = 10.0;
  }
};

TEST(MeasureLinePoint, AlongThresholdFollowsTheTurnInSource) {
  struct Case {
    std::optional<LinePointSource> source;
    double along_threshold;
  };
  for (const Case c :
       {Case{LinePointSource::Steering, 6.0}, Case{LinePointSource::GpsCurvature, 10.0}}) {
    Fixture f;
    f.own.turn_in_source = c.source;
    const auto p = measure_line_point(LinePointKind::TurnIn, f.own, f.base, f.ctx, f.lap,
                                      f.traversal, f.frame);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->progress, 0.25);
    EXPECT_DOUBLE_EQ(*p->along_vs_baseline_m, 2.0);
    EXPECT_DOUBLE_EQ(*p->across_vs_baseline_m, 1.5);
    EXPECT_DOUBLE_EQ(*p->along_threshold_m, c.along_threshold);
    EXPECT_DOUBLE_EQ(*p->across_threshold_m, 0.8);  // the floor: no jitter, drift or curvature
  }
}

TEST(MeasureLinePoint, HeldApexHasNoAlongAndOutOfRangeIndicesGiveNothing) {
  Fixture f;
  f.own.apex = 42;
  f.base.apex = 40;
  f.base.apex_held = true;
  const auto p =
      measure_line_point(LinePointKind::Apex, f.own, f.base, f.ctx, f.lap, f.traversal, f.frame);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->along_vs_baseline_m);
  EXPECT_FALSE(p->along_threshold_m);
  // The track-out reads the outside offsets, which only centreline data give.
  f.own.track_out = 50;
  f.base.track_out = 50;
  const auto t = measure_line_point(LinePointKind::TrackOut, f.own, f.base, f.ctx, f.lap,
                                    f.traversal, f.frame);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->across_vs_baseline_m);
  EXPECT_FALSE(t->along_vs_baseline_m);

  f.own.turn_in = 500;  // beyond the reference line
  EXPECT_FALSE(
      measure_line_point(LinePointKind::TurnIn, f.own, f.base, f.ctx, f.lap, f.traversal, f.frame));
  // A traversal whose trace has no positions gives no point.
  Fixture g;
  g.traversal.trace[0].lat.reset();
  EXPECT_FALSE(
      measure_line_point(LinePointKind::TurnIn, g.own, g.base, g.ctx, g.lap, g.traversal, g.frame));
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

TEST(CentrelineOffset, SignedByTheSideAndNothingBeyondTheOpenEnds) {
  const CentrelineData east{{{0, 0}, {10, 0}, {20, 0}}};  // running east
  const auto left = centreline_offset(east, {5, 3});
  ASSERT_TRUE(left);
  EXPECT_DOUBLE_EQ(left->offset_m, -3.0);  // left of travel is negative
  EXPECT_DOUBLE_EQ(left->normal.y, -1.0);  // the right-hand normal
  EXPECT_DOUBLE_EQ(centreline_offset(east, {15, -2})->offset_m, 2.0);
  EXPECT_FALSE(centreline_offset(east, {-4, 1}));   // before the start
  EXPECT_FALSE(centreline_offset(east, {25, 1}));   // after the end
  EXPECT_FALSE(centreline_offset(east, {10, 26}));  // beyond 25 m
}

TEST(LocateCentrelineApex, SmoothsThenTakesThePlateauWithinHalfAMetreOfThePeak) {
  std::vector<std::optional<double>> inside(60, 0.0);
  for (std::size_t k = 25; k <= 35; ++k) inside[k] = 3.0;  // a flat stretch deep on the inside
  const auto a = locate_centreline_apex(inside, 0, 59);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->index, 30u);
  EXPECT_FALSE(a->held);
}

// A baseline lap of 1000 m driven at 100 mph with a fix every 2 m: east on a
// straight to 400 m, a left-hand arc of `radius_m` through `angle_deg`, then
// straight on. The segment window reaches 20 m either side of the arc.
TEST(TraceLateralOffsets, SignedDistanceFromTheNearestPointOfACurvedLine) {
  // A left-hander of radius 10 m, one reference point per metre of arc; the
  // normals point to the right of travel, away from the centre.
  ReferenceLine ref;
  for (int k = 0; k < 30; ++k) {
    const double a = 0.1 * k;
    ref.points.push_back({10.0 * std::sin(a), 10.0 - 10.0 * std::cos(a)});
  }
  ref.normals = reference_normals(ref.points);
  FixProjection frame;
  frame.origin_latitude = 45.0;
  frame.origin_longitude = 7.0;
  frame.wrap_longitude = 7.0;
  frame.metres_per_degree_latitude = 100000.0;
  frame.metres_per_degree_longitude = 100000.0;
  auto at = [&](double angle, double radius) {
    SegmentTracePoint p;
    p.lon = 7.0 + radius * std::sin(angle) / 100000.0;
    p.lat = 45.0 + (10.0 - radius * std::cos(angle)) / 100000.0;
    return p;
  };
  SegmentTraversal traversal;
  traversal.trace = {at(0.2, 11.0), at(0.5, 12.0), SegmentTracePoint{}, at(1.2, 9.0)};
  const auto offsets = trace_lateral_offsets(ref, traversal, frame, PlanePoint{});
  ASSERT_EQ(offsets.size(), 4u);
  const std::optional<double> expected[] = {1.0, 2.0, std::nullopt, -1.0};
  for (std::size_t k = 0; k < 4; ++k) {
    ASSERT_EQ(offsets[k].has_value(), expected[k].has_value()) << k;
    if (expected[k]) {
      EXPECT_NEAR(*offsets[k], *expected[k], 1e-6) << k;
    }
  }
}

TEST(MatchReferenceOntoPath, FootOnEitherNeighbouringPieceOfOneStretch) {
  // A reference line running east along y = 0, one point per metre from 0 to
  // 10 m; the path runs 2 m to its left (negative) with fixes 5 m apart.
  ReferenceLine ref;
  for (int k = 0; k <= 10; ++k) ref.points.push_back({static_cast<double>(k), 0.0});
  ref.normals = reference_normals(ref.points);
  const auto path_of = [](std::vector<PlanePoint> pts, std::vector<bool> gaps) {
    TraversalPath p;
    for (const PlanePoint& q : pts) p.points.push_back({q.x, q.y, 0.0, 0.0});
    p.gaps = std::move(gaps);
    return shift_path(p, PlanePoint{});
  };
  struct Case {
    const char* what;
    ShiftedPath path;
    std::vector<std::optional<PlanePoint>> feet;  // one per reference point
  };
  std::vector<std::optional<PlanePoint>> beside(11), gapped(11);
  for (int k = 0; k <= 10; ++k) beside[k] = PlanePoint{static_cast<double>(k), 2.0};
  for (int k = 0; k <= 7; ++k) gapped[k] = PlanePoint{std::min(k, 5) * 1.0, 2.0};
  const Case cases[] = {
      // Points nearest the last fix but one lie on the path's last piece.
      {"ends at 10 m", path_of({{0, 2}, {5, 2}, {10, 2}}, {false, false}), beside},
      // The piece after the nearest fix, not a chord to the fix beyond it.
      {"bends away after 10 m", path_of({{0, 2}, {5, 2}, {10, 2}, {15, 12}}, {false, false, false}),
       beside},
      // A sampling gap between the fixes at 5 and 10 m splits the path in two
      // stretches: no piece bridges it, and no crossing lies beyond its start.
      {"gap after 5 m", path_of({{0, 2}, {5, 2}, {10, 2}}, {false, true}), gapped},
  };
  for (const Case& c : cases) {
    const auto crossings = match_reference_onto_path(ref, c.path, 10, 0);
    ASSERT_EQ(crossings.size(), 11u) << c.what;
    for (std::size_t k = 0; k <= 10; ++k) {
      ASSERT_EQ(crossings[k].has_value(), c.feet[k].has_value()) << c.what << " at " << k;
      if (!c.feet[k]) continue;
      EXPECT_NEAR(crossings[k]->foot.x, c.feet[k]->x, 1e-12) << c.what << " at " << k;
      EXPECT_NEAR(crossings[k]->foot.y, c.feet[k]->y, 1e-12) << c.what << " at " << k;
      EXPECT_NEAR(crossings[k]->signed_distance, -std::hypot(c.feet[k]->x - k, 2.0), 1e-12)
          << c.what << " at " << k;
    }
  }
}

TEST(PathSpeedAt, OverBothNeighbouringStepsAndNoneWhenNotMoving) {
  // Steps of 5 m and 6 m between fixes 100 ms and 200 ms apart.
  const std::vector<FixPoint> moving = {
      {0.0, 0.0, 0.0}, {3.0, 4.0, 100.0}, {3.0, 10.0, 300.0}, {100.0, 100.0, 400.0}};
  const std::vector<FixPoint> standing = {{5.0, 5.0, 0.0}, {5.0, 5.0, 100.0}, {5.0, 5.0, 200.0}};
  const std::vector<FixPoint> no_time = {{0.0, 0.0, 0.0}, {3.0, 4.0, 0.0}, {3.0, 10.0, 0.0}};
  struct Case {
    const std::vector<FixPoint>* path;
    std::size_t c;
    std::optional<double> speed;
  };
  const Case cases[] = {
      {&moving, 1, 11.0 / 0.3},  // (5 + 6) m over 300 ms
      {&moving, 0, 5.0 / 0.1},   // the start counts its forward step only
      {&moving, 3, std::nullopt},
      // A car standing still has no speed here: the caller falls back to the
      // traversal's own speeds rather than taking 0.
      {&standing, 1, std::nullopt},
      {&no_time, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = path_speed_at(*c.path, c.c);
    ASSERT_EQ(got.has_value(), c.speed.has_value()) << c.c;
    if (c.speed) {
      EXPECT_NEAR(*got, *c.speed, 1e-9) << c.c;
    }
  }
}

struct ArcSegment {
  LapTelemetryData lap;
  std::vector<SegmentResult> segments;
  LineQualityAnalysis context;
};

// The point at lap distance d of that lap, moved `right_m` to the right of
// the direction of travel.
PlanePoint arc_point(double d, double radius_m, double angle_deg, double right_m) {
  const double turn = angle_deg * M_PI / 180.0;
  const double arc = radius_m * turn;
  double x = d, y = 0.0, h = 0.0;
  if (d > 400.0 && d <= 400.0 + arc) {
    h = (d - 400.0) / radius_m;
    x = 400.0 + radius_m * std::sin(h);
    y = radius_m * (1.0 - std::cos(h));
  } else if (d > 400.0) {
    const double past = d - 400.0 - arc;
    h = turn;
    x = 400.0 + radius_m * std::sin(turn) + past * std::cos(turn);
    y = radius_m * (1.0 - std::cos(turn)) + past * std::sin(turn);
  }
  return {x + right_m * std::sin(h), y - right_m * std::cos(h)};
}

FixSeriesQuality arc_fixes(double radius_m, double angle_deg, double right_m) {
  const double mps = 100.0 * 0.44704;
  FixSeriesQuality fixes;
  fixes.jitter_m = 0.1;
  fixes.gap_p95_ms = 200.0;
  fixes.effective_fix_rate_hz = 10.0;
  for (double d = 0.0; d <= 1000.0; d += 2.0) {
    const PlanePoint q = arc_point(d, radius_m, angle_deg, right_m);
    fixes.points.push_back({q.x, q.y, d / mps * 1000.0, d});
  }
  return fixes;
}

ArcSegment arc_segment(double radius_m, double angle_deg, double min_speed_mph) {
  ArcSegment a;
  a.lap.track_length = 1000.0;
  const double arc = radius_m * angle_deg * M_PI / 180.0;
  FixSeriesQuality fixes = arc_fixes(radius_m, angle_deg, 0.0);
  a.context.lap_fixes.push_back(std::move(fixes));
  a.context.lap_shifts.push_back(std::nullopt);
  a.context.quality.relative_available = true;
  a.context.quality.baseline_lap_id = "a";
  a.context.quality.gap_p95_ms = 200.0;
  SegmentResult seg;
  seg.definition.id = "1";
  SegmentTraversal t;
  t.lap_id = "a";
  t.window = SegmentWindow{380.0 / 1000.0, (420.0 + arc) / 1000.0};
  t.metrics.min_speed_mph = min_speed_mph;
  seg.individual.push_back(t);
  a.segments.push_back(std::move(seg));
  return a;
}

TEST(SegmentLines, AShallowWideBendIsNoTurnAndATightOneTooTightForTheFixRate) {
  // The chord between fixes 200 ms apart at 100 mph is 8.94 m: on a 25 m
  // radius its sagitta is 0.40 m, on 30 m 0.33 m, within the 0.35 m limit.
  struct Case {
    double radius_m;
    double angle_deg;
    LineCornerDirection direction;
    std::optional<LineUnavailableReason> decided;  // none: passes both tests
  };
  const Case cases[] = {
      {400.0, 15.0, LineCornerDirection::Kink, LineUnavailableReason::NoTurn},
      {200.0, 15.0, LineCornerDirection::Kink, std::nullopt},
      {250.0, 15.0, LineCornerDirection::Kink, std::nullopt},  // 1/250 is above 1/300
      {400.0, 25.0, LineCornerDirection::Left, std::nullopt},  // 20° and more is a turn
      // Below 5° of heading change nothing is a turn, however tight.
      {50.0, 4.0, LineCornerDirection::Kink, LineUnavailableReason::NoTurn},
      {50.0, 6.0, LineCornerDirection::Kink, std::nullopt},
      {25.0, 90.0, LineCornerDirection::Left, LineUnavailableReason::SampleRate},
      {30.0, 90.0, LineCornerDirection::Left, std::nullopt},
  };
  for (const Case& c : cases) {
    ArcSegment a = arc_segment(c.radius_m, c.angle_deg, 100.0);
    const LineLap laps[] = {{"a", &a.lap}};
    analyze_segment_lines(a.segments, laps, a.context, nullptr);
    const SegmentResult& seg = a.segments[0];
    const std::string what = std::to_string(c.radius_m) + " m, " + std::to_string(c.angle_deg);
    ASSERT_TRUE(seg.line_geometry) << what;
    EXPECT_EQ(seg.line_geometry->direction, c.direction) << what;
    EXPECT_NEAR(seg.line_geometry->turn_angle_deg, c.angle_deg, 0.5) << what;
    if (c.decided) {
      EXPECT_EQ(seg.line_unavailable, c.decided) << what;
    } else {
      // Decided later (a single lap has no line to compare), not by these tests.
      EXPECT_NE(seg.line_unavailable, LineUnavailableReason::NoTurn) << what;
      EXPECT_NE(seg.line_unavailable, LineUnavailableReason::SampleRate) << what;
    }
  }
}

// Two laps round a 90° left-hander of 50 m radius (or another bend): lap
// "a", the baseline, on the arc fixture's path and lap "b" one metre further
// out all the way.
// Lap distance, time and trace are those of the fixture; the local frame is
// 100 km to the degree so that positions convert exactly.
struct TwoLapArc {
  static constexpr double kRadiusM = 50.0, kAngleDeg = 90.0, kOutsideM = 1.0;
  LapTelemetryData lap;  // both laps: the length and the baseline's turn windows
  std::vector<SegmentResult> segments;
  LineQualityAnalysis context;
  double radius_m = kRadiusM, angle_deg = kAngleDeg;

  explicit TwoLapArc(double radius = kRadiusM, double angle = kAngleDeg)
      : radius_m(radius), angle_deg(angle) {
    lap.track_length = 1000.0;
    auto& frame = context.projection;
    frame.origin_latitude = 45.0;
    frame.origin_longitude = 7.0;
    frame.wrap_longitude = 7.0;
    frame.metres_per_degree_latitude = 100000.0;
    frame.metres_per_degree_longitude = 100000.0;
    context.quality.relative_available = true;
    context.quality.baseline_lap_id = "a";
    context.quality.gap_p95_ms = 200.0;
    const double end = 420.0 + radius_m * angle_deg * M_PI / 180.0;
    SegmentResult seg;
    seg.definition.id = "1";
    for (const auto& [id, right] : {std::pair{"a", 0.0}, std::pair{"b", kOutsideM}}) {
      context.lap_fixes.push_back(arc_fixes(radius_m, angle_deg, right));
      context.lap_shifts.push_back(PlanePoint{});
      SegmentTraversal t;
      t.lap_id = id;
      t.window = SegmentWindow{0.38, end / 1000.0};
      t.metrics.min_speed_mph = 100.0;
      for (const FixPoint& f : context.lap_fixes.back()->points) {
        if (f.distance < 380.0 || f.distance > end) continue;
        SegmentTracePoint p;
        p.progress = (f.distance - 380.0) / (end - 380.0);
        p.elapsed_ms = f.time_ms;
        p.speed_mph = 100.0;
        p.lat = 45.0 + f.y / 100000.0;
        p.lon = 7.0 + f.x / 100000.0;
        t.trace.push_back(p);
      }
      seg.individual.push_back(std::move(t));
    }
    segments.push_back(std::move(seg));
  }

  // Track edges `left_m` to the left and `right_m` to the right of lap "a"'s
  // path, over the whole lap.
  SegmentLayoutEdges layout_edges(double left_m, double right_m) const {
    SegmentLayoutEdges edges;
    edges.source = "editor";
    edges.left.emplace_back();
    edges.right.emplace_back();
    for (double d = 0.0; d <= 1000.0; d += 2.0) {
      for (auto [line, right] :
           {std::pair{&edges.left, -left_m}, std::pair{&edges.right, right_m}}) {
        const PlanePoint q = arc_point(d, radius_m, angle_deg, right);
        line->front().push_back({7.0 + q.x / 100000.0, 45.0 + q.y / 100000.0});
      }
    }
    return edges;
  }

  // A turn window of the baseline lap whose geometry is a centreline through
  // the given lap distances on lap "a"'s path, each moved `right_m` sideways.
  void centreline(const std::vector<std::pair<double, double>>& at_right) {
    TrackTurnWindow w;
    w.turn_ref = 1.0;
    w.geometry_kind = LineKind::Centerline;
    for (const auto& [d, right] : at_right) {
      const PlanePoint q = arc_point(d, radius_m, angle_deg, right);
      w.geometry.push_back({.lat = 45.0 + q.y / 100000.0,
                            .lon = 7.0 + q.x / 100000.0,
                            .lap_frac = d / 1000.0,
                            .layout_frac = std::nullopt});
    }
    lap.turn_windows.push_back(std::move(w));
  }
};

TEST(SegmentLines, TwoLapsOneMetreApartAcrossTheWholeCorner) {
  enum class Centreline {
    None,
    Along,
    OnlyTwoInReach,
    TwoInTheWindow,
    ThreeInTheWindow,
    KinksJustOutsideTheWindow,
    NarrowsAfterTheApex
  };
  struct Case {
    Centreline centreline;
    std::optional<LinePointSource> apex_source;
    double radius_m = TwoLapArc::kRadiusM, angle_deg = TwoLapArc::kAngleDeg;
    // The turn angle measured, where the window's own points give a different one.
    std::optional<double> measured_deg = std::nullopt;
    // Lap distance of the track-out, where the centreline places it.
    std::optional<double> track_out_m = std::nullopt;
  };
  const Case cases[] = {
      {Centreline::None, LinePointSource::GpsCurvature},
      {Centreline::Along, LinePointSource::Centerline},
      // A centreline needs more than two points near the turn to place an apex.
      {Centreline::OnlyTwoInReach, LinePointSource::GpsCurvature},
      // Two points inside the window give no turn angle of their own: the
      // angle is the reference line's.
      {Centreline::TwoInTheWindow, LinePointSource::GpsCurvature},
      // Three points 25 m apart on the 50 m arc already make the turn's own
      // angle: about 29°, not the reference line's 90°.
      {Centreline::ThreeInTheWindow, LinePointSource::Centerline, TwoLapArc::kRadiusM,
       TwoLapArc::kAngleDeg, 28.6},
      // The turn's own geometry is cut exactly at the window: points 0.3 m
      // outside it, 3 m off to the side, take no part in the turn angle.
      {Centreline::KinksJustOutsideTheWindow, LinePointSource::Centerline},
      // With a centreline the track-out is the widest point after the apex,
      // here where the centreline steps 1.5 m inside (450 .. 466 m) after
      // stepping 1.5 m outside at the apex (424 .. 440 m), long before the
      // curvature falls off at the arc's end (478.5 m).
      {Centreline::NarrowsAfterTheApex, LinePointSource::Centerline, TwoLapArc::kRadiusM,
       TwoLapArc::kAngleDeg, std::nullopt, 458.0},
      // A 15° kink of 200 m radius is measured, but a kink has no apex, with a
      // centreline or without.
      {Centreline::Along, std::nullopt, 200.0, 15.0},
      {Centreline::None, std::nullopt, 200.0, 15.0},
  };
  for (const Case& c : cases) {
    TwoLapArc a(c.radius_m, c.angle_deg);
    const auto label =
        std::to_string(static_cast<int>(c.centreline)) + " at " + std::to_string(c.angle_deg) + "°";
    if (c.centreline == Centreline::OnlyTwoInReach) {
      a.centreline({{50.0, 0.0}, {350.0, 0.0}, {548.0, 0.0}});  // the cut reaches 340 .. 558.5 m
    } else if (c.centreline == Centreline::TwoInTheWindow) {
      a.centreline(
          {{50.0, 0.0}, {400.0, 0.0}, {450.0, 0.0}, {900.0, 0.0}});  // window 380 .. 498.5 m
    } else if (c.centreline == Centreline::ThreeInTheWindow) {
      a.centreline({{50.0, 0.0}, {400.0, 0.0}, {425.0, 0.0}, {450.0, 0.0}, {900.0, 0.0}});
    } else if (c.centreline != Centreline::None) {
      std::vector<std::pair<double, double>> pts;
      for (double d = 332.0; d < 570.0; d += 5.0) pts.emplace_back(d, 0.0);
      if (c.centreline == Centreline::KinksJustOutsideTheWindow) {
        pts.insert(pts.begin() + 10, {379.7, 3.0});   // between 377 and 382 m
        pts.insert(pts.begin() + 35, {498.84, 3.0});  // the window ends at 498.54 m
      }
      if (c.centreline == Centreline::NarrowsAfterTheApex) {
        for (auto& [d, right] : pts)
          right = std::fabs(d - 432.0) < 8.0 ? 1.5 : std::fabs(d - 458.0) < 8.0 ? -1.5 : 0.0;
      }
      a.centreline(pts);
    }
    const LineLap laps[] = {{"a", &a.lap}, {"b", &a.lap}};
    analyze_segment_lines(a.segments, laps, a.context, nullptr);
    const SegmentResult& seg = a.segments[0];
    ASSERT_FALSE(seg.line_unavailable) << label;
    ASSERT_TRUE(seg.line_geometry) << label;
    EXPECT_EQ(seg.line_geometry->direction,
              c.angle_deg < 20.0 ? LineCornerDirection::Kink : LineCornerDirection::Left)
        << label;
    EXPECT_NEAR(seg.line_geometry->turn_angle_deg, c.measured_deg.value_or(c.angle_deg), 1.0)
        << label;
    EXPECT_TRUE(seg.line_threshold_m) << label;
    EXPECT_FALSE(seg.line_spread_m) << label;  // two lines are too few for a spread

    const SegmentTraversal& base = seg.individual[0];
    const SegmentTraversal& out = seg.individual[1];
    ASSERT_TRUE(base.line && out.line) << label;
    EXPECT_TRUE(base.line->baseline);
    EXPECT_FALSE(out.line->baseline);
    EXPECT_EQ(out.lateral_offset_basis, LateralOffsetBasis::ReferenceLap) << label;
    EXPECT_EQ(out.line->apex_source, c.apex_source) << label;
    // Lap "b" runs a metre wide at the turn-in and at the apex (outside, or
    // right in a kink, is positive).
    ASSERT_TRUE(out.line->turn_in && out.line->turn_in->across_vs_baseline_m) << label;
    EXPECT_NEAR(*out.line->turn_in->across_vs_baseline_m, 1.0, 0.1) << label;
    if (!c.apex_source) {
      EXPECT_FALSE(out.line->apex) << label;
      EXPECT_FALSE(base.line->apex) << label;
      EXPECT_TRUE(out.line->track_out) << label;  // where the curvature falls off
    } else {
      ASSERT_TRUE(out.line->apex && out.line->apex->across_vs_baseline_m) << label;
    }
    if (c.track_out_m) {
      // The window runs from 380 m to 20 m past the arc's end.
      const double window_end_m = 420.0 + c.radius_m * c.angle_deg * M_PI / 180.0;
      const double expected = (*c.track_out_m - 380.0) / (window_end_m - 380.0);
      for (const SegmentTraversal* t : {&base, &out}) {
        ASSERT_TRUE(t->line->track_out) << label;
        EXPECT_NEAR(t->line->track_out->progress, expected, 0.07) << label;
      }
    }
    if (c.apex_source && c.centreline != Centreline::KinksJustOutsideTheWindow) {
      EXPECT_NEAR(*out.line->apex->across_vs_baseline_m, 1.0, 0.1) << label;
    }
    // Every trace point's offset from the baseline's reference line: none for
    // the baseline's own fixes, one metre to the right for lap "b".
    for (const auto& [t, expected] : {std::pair{&base, 0.0}, std::pair{&out, 1.0}}) {
      ASSERT_FALSE(t->trace.empty());
      for (const auto& p : t->trace) {
        ASSERT_TRUE(p.lateral_offset_m) << label << " at " << p.progress;
        EXPECT_NEAR(*p.lateral_offset_m, expected, 0.05) << label << " at " << p.progress;
      }
    }
  }
}

TEST(SegmentLines, ThreeBuiltLinesGiveThresholdsFourAlsoSpreads) {
  for (const std::size_t count : {std::size_t{3}, std::size_t{4}}) {
    TwoLapArc a;
    std::vector<LineLap> laps = {{"a", &a.lap}, {"b", &a.lap}};
    // Further laps, each half a metre wider than the one before.
    for (std::size_t k = 2; k < count; ++k) {
      const std::string id(1, static_cast<char>('a' + k));
      a.context.lap_fixes.push_back(
          arc_fixes(TwoLapArc::kRadiusM, TwoLapArc::kAngleDeg,
                    TwoLapArc::kOutsideM + 0.5 * static_cast<double>(k - 1)));
      a.context.lap_shifts.push_back(PlanePoint{});
      SegmentTraversal t = a.segments[0].individual[1];
      t.lap_id = id;
      a.segments[0].individual.push_back(std::move(t));
      laps.push_back({id, &a.lap});
    }
    analyze_segment_lines(a.segments, laps, a.context, nullptr);
    const SegmentResult& seg = a.segments[0];
    ASSERT_FALSE(seg.line_unavailable) << count;
    EXPECT_TRUE(seg.line_threshold_m) << count;
    EXPECT_EQ(seg.line_spread_m.has_value(), count >= 4) << count;
    EXPECT_EQ(seg.point_spread_m.has_value(), count >= 4) << count;
    if (count >= 4) {
      ASSERT_TRUE(seg.line_spread_m);
      EXPECT_TRUE(seg.line_spread_m->turn_in) << count;
    }
  }
}

TEST(SegmentLines, TheRegistrationTakesEachLapsFixesInsideItsWindowOnly) {
  // The laps registered on edges 1 m left and 4 m right of lap "a"'s path:
  // lap "a" runs close to the inside edge. Fixes of lap "a" 3 m to the right
  // of the line, 0.3 m before the window's start and 0.46 m after its end
  // (5 m after the last fix kept), take no part; nor does it matter whether
  // the lap's length comes from its track length or from the end of its
  // distance axis.
  enum class Variant { AsDriven, FixesJustOutsideTheWindow, NoTrackLength };
  std::optional<LineRegistration> as_driven;
  for (const Variant v :
       {Variant::AsDriven, Variant::FixesJustOutsideTheWindow, Variant::NoTrackLength}) {
    TwoLapArc a;
    std::vector<std::pair<double, double>> along;
    for (double d = 332.0; d < 570.0; d += 5.0) along.emplace_back(d, 0.0);
    a.centreline(along);
    if (v == Variant::FixesJustOutsideTheWindow) {
      auto& fixes = a.context.lap_fixes[0]->points;
      for (const double d : {379.7, 499.0}) {  // the window runs from 380 to 498.54 m
        const PlanePoint q = arc_point(d, TwoLapArc::kRadiusM, TwoLapArc::kAngleDeg, 3.0);
        const auto at = std::find_if(fixes.begin(), fixes.end(),
                                     [d](const FixPoint& f) { return f.distance > d; });
        fixes.insert(at, FixPoint{q.x, q.y, std::prev(at)->time_ms + 1.0, d});
      }
    }
    if (v == Variant::NoTrackLength) {
      a.lap.track_length = 0.0;
      for (const FixPoint& f : a.context.lap_fixes[0]->points) a.lap.d.push_back(f.distance);
    }
    const SegmentLayoutEdges edges = a.layout_edges(1.0, 4.0);
    const LineLap laps[] = {{"a", &a.lap}, {"b", &a.lap}};
    analyze_segment_lines(a.segments, laps, a.context, &edges);
    const auto& registration = a.context.quality.registration;
    ASSERT_TRUE(registration) << static_cast<int>(v);
    if (!as_driven) {
      as_driven = registration;
      continue;
    }
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_DOUBLE_EQ(registration->correction_m[k], as_driven->correction_m[k])
          << static_cast<int>(v);
    }
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_DOUBLE_EQ(registration->covariance_m2[k], as_driven->covariance_m2[k])
          << static_cast<int>(v);
    }
  }
}

TEST(SegmentLines, EachLineCarriesTheRegistrationPlusItsLapsDriftWhenTheDriftCounts) {
  // Lap "b" drifted 1 m (0.6 east, 0.8 south): beyond the 0.8 m that counts
  // for standard GPS, so its line's correction adds it; lap "a" without drift
  // carries the registration's own.
  TwoLapArc a;
  std::vector<std::pair<double, double>> along;
  for (double d = 332.0; d < 570.0; d += 5.0) along.emplace_back(d, 0.0);
  a.centreline(along);
  a.context.lap_shifts[1] = PlanePoint{0.6, -0.8};
  const SegmentLayoutEdges edges = a.layout_edges(1.0, 4.0);
  const LineLap laps[] = {{"a", &a.lap}, {"b", &a.lap}};
  analyze_segment_lines(a.segments, laps, a.context, &edges);
  ASSERT_TRUE(a.context.quality.registration);
  const auto& correction = a.context.quality.registration->correction_m;
  const std::pair<double, double> drift[] = {{0.0, 0.0}, {0.6, -0.8}};
  for (std::size_t k = 0; k < 2; ++k) {
    const SegmentTraversal& t = a.segments[0].individual[k];
    ASSERT_TRUE(t.line && t.line->registration_correction_m) << k;
    EXPECT_DOUBLE_EQ((*t.line->registration_correction_m)[0], correction[0] + drift[k].first) << k;
    EXPECT_DOUBLE_EQ((*t.line->registration_correction_m)[1], correction[1] + drift[k].second) << k;
  }
}

}  // namespace
}  // namespace telemetry
