// The racing line of both Tianma laps (9 and 13) on the turns detected on
// lap 9, through the segment comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "analysis/segments/line/racing_line.h"
#include "telemetry/analysis/segments/comparison.h"
#include "telemetry/analysis/segments/detection.h"
#include "telemetry/analysis/segments/line/compare.h"
#include "testing/realdata.h"
#include "testing/testdata.h"

namespace telemetry {
namespace {

// An export that cannot be opened gives an empty result, not an exception or an empty lap. Each
// test turns that into a failure, so a missing data file cannot pass unnoticed.
std::optional<LapTelemetryData> export_lap(const std::string& name) {
  const auto c = testing::open_racechrono_export(testing::testdata_dir(), name);
  if (!c) return std::nullopt;
  return testing::export_lap_with_motion(*c);
}

// Detects the turns on `turns_from` alone, so that all the laps are compared over the same
// definitions whatever a detection on each of them would find. The lap pointers must not be null:
// they are dereferenced here, and the request holds copies that a caller can change without
// touching its own lap.
SegmentComparisonRequest request_of(
    const LapTelemetryData& turns_from,
    std::vector<std::pair<std::string, const LapTelemetryData*>> laps) {
  SegmentComparisonRequest req;
  req.request_valid = true;
  // Each definition is taken by value and marked Explicit, which replaces the provenance that the
  // detection gave it.
  for (auto def : detect_turn_segments(turns_from)) {
    def.provenance = SegmentProvenance::Explicit;
    req.definitions.push_back(def);
  }
  for (const auto& [id, lap] : laps) {
    SegmentLapInput in;
    in.telemetry = *lap;
    in.lap_id = id;
    in.lap_number = lap->lap_number;
    // These flags are set by hand, with no check of the lap, so an exclusion in the result comes
    // from the comparison and not from the input marking a lap unfit.
    in.is_valid = in.is_complete = in.alignment_compatible = true;
    req.laps.push_back(std::move(in));
  }
  return req;
}

// Laps 9 and 13 drift apart by more than the GPS class allows: no turn gets
// a line, each for the line quality's first reason.
TEST(TianmaRacingLine, LapsThatDriftApartGetTheLineQualitysReasonOnEveryTurn) {
  const auto a = export_lap("session_20251231_111318_tianma_lap9_v3.csv");
  const auto b = export_lap("session_20251231_111959_tianma_lap13_v3.csv");
  if (!a || !b)
    FAIL() << "cannot open the Tianma RaceChrono exports in " << testing::testdata_dir()
           << "/racechrono";
  const auto out = compare_segments(request_of(*a, {{"lap9", &*a}, {"lap13", &*b}}));
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->line_quality);
  const auto& q = *out->line_quality;
  // Printed before the assertions on it, so the measured figures are in the log when one of them
  // stops the test. A drift of -1 means that none was measured.
  std::printf("line quality: %.1f Hz, p95 gap %.0f ms, drift %.2f m, relative %d\n",
              q.effective_fix_rate_hz, q.gap_p95_ms, q.drift_m.value_or(-1.0),
              q.relative_available);
  ASSERT_FALSE(q.relative_available);
  ASSERT_FALSE(q.reasons.empty());
  for (const auto& seg : out->segments) {
    // An empty optional is unequal to any reason, so a turn that has no line but gives no reason
    // fails too. The assertion that `reasons` is not empty has to come first, because front()
    // needs an element.
    EXPECT_EQ(seg.line_unavailable, q.reasons.front()) << seg.definition.id;
    for (const auto& t : seg.individual) EXPECT_FALSE(t.line);
  }
}

// Lap 9 against a copy of itself: every line lies on the baseline's.
TEST(TianmaRacingLine, ALapAndItsCopyGetLinesThatAgreeOnEveryTurn) {
  const auto a = export_lap("session_20251231_111318_tianma_lap9_v3.csv");
  if (!a)
    FAIL() << "cannot open the Tianma RaceChrono exports in " << testing::testdata_dir()
           << "/racechrono";
  // Two lap ids over identical telemetry: a difference between the lines can only come from the
  // calculation, never from the driving, which is why the tolerances below can be as small as
  // 1e-9.
  const auto out = compare_segments(request_of(*a, {{"lap9", &*a}, {"copy", &*a}}));
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->line_quality);
  ASSERT_TRUE(out->line_quality->relative_available);
  std::size_t with_lines = 0;
  for (const auto& seg : out->segments) {
    const char* why = seg.line_unavailable ? "unavailable" : "lines";
    // In this output -1 stands for a missing angle or threshold, and a reason is printed as the
    // integer value of its enumerator.
    std::printf(
        "%s: %s %s angle %.0f threshold %.2f\n", seg.definition.id.c_str(), why,
        seg.line_unavailable ? std::to_string(static_cast<int>(*seg.line_unavailable)).c_str() : "",
        seg.line_geometry ? seg.line_geometry->turn_angle_deg : -1.0,
        seg.line_threshold_m.value_or(-1.0));
    // A turn without a line is passed over, not failed. The minimum on `with_lines` at the end
    // keeps the test from succeeding with every turn passed over.
    if (seg.line_unavailable) continue;
    ASSERT_EQ(seg.individual.size(), 2u);
    const auto& l0 = seg.individual[0].line;
    const auto& l1 = seg.individual[1].line;
    ASSERT_TRUE(l0 && l1);
    EXPECT_NE(l0->baseline, l1->baseline);  // exactly one baseline line
    ASSERT_TRUE(seg.line_geometry);
    // Leaves before the counter is raised, so kinks do not help to reach the minimum of three
    // turns.
    if (seg.line_geometry->direction == LineCornerDirection::Kink) {
      EXPECT_FALSE(l0->apex || l1->apex);  // a kink has no apex method
      continue;
    }
    for (const auto& t : seg.individual) {
      EXPECT_EQ(t.lateral_offset_basis, LateralOffsetBasis::ReferenceLap);
      // Counts the trace points that have an offset. More than half must have one: of 101 points,
      // 50 are too few and 51 are enough.
      std::size_t offsets = 0;
      for (const auto& p : t.trace) offsets += p.lateral_offset_m.has_value();
      EXPECT_GT(offsets, t.trace.size() / 2);
    }
    ASSERT_TRUE(l0->apex && l1->apex);
    // The baseline against itself lies at 0; the other lap within a few metres.
    const auto& base = l0->baseline ? *l0 : *l1;
    // The two lines are told apart by their flag and not by their position, so the test does not
    // depend on which of the two laps was made the baseline.
    const auto& other = l0->baseline ? *l1 : *l0;
    EXPECT_NEAR(*base.apex->across_vs_baseline_m, 0.0, 1e-9);
    // The fallbacks differ on purpose in effect: 99 makes a missing distance across fail, while 0
    // on the next check lets a missing distance along pass, since an apex that is held has none.
    EXPECT_NEAR(other.apex->across_vs_baseline_m.value_or(99.0), 0.0, 1e-9);
    EXPECT_NEAR(other.apex->along_vs_baseline_m.value_or(0.0), 0.0, 1e-9);
    const LineThresholds thresholds{seg.line_geometry, seg.line_threshold_m,
                                    seg.line_pair_threshold_m, seg.line_along_threshold_m};
    // The traversal under test goes first and the baseline second. The thresholds are those of
    // this turn, and a distance of zero across must come out as Similar under them.
    const auto cmp = compare_traversal_lines(other, base, thresholds);
    ASSERT_TRUE(cmp);
    EXPECT_EQ(cmp->points[1].across, AcrossVerdict::Similar);
    ++with_lines;
  }
  EXPECT_GE(with_lines, 3u);
}

// Lap 9 with 13 of its fixes repeated (the same distance again, between two
// fixes in time), as a lap prepared from a capture holds them: every turn is
// measured and gets the same line as on the lap without them.
TEST(TianmaRacingLine, RepeatedDistancesChangeNoTurnAndNoLine) {
  const auto a = export_lap("session_20251231_111318_tianma_lap9_v3.csv");
  if (!a)
    FAIL() << "cannot open the Tianma RaceChrono exports in " << testing::testdata_dir()
           << "/racechrono";
  // Filled series by series; a member that is not assigned below keeps its default. The seven
  // series grow together, so one index still means one fix in all of them.
  LapTelemetryData repeated;
  repeated.lap_number = a->lap_number;
  repeated.lap_time_ms = a->lap_time_ms;
  const std::size_t n = a->d.size();
  // Spreads the repeats over the lap. With 1400 fixes the step is 100 and the fixes 100, 200 …
  // 1300 are repeated, 13 in all; with 1413 fixes, number 1400 would be a fourteenth, which the
  // limit on `repeats` stops. A lap of fewer than 14 fixes would make the step zero and the modulo
  // below undefined.
  const std::size_t every = n / 14;
  std::size_t repeats = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The last fix is never repeated, because the time of a copy is read from the fix after it.
    const bool repeat = i > 0 && i + 1 < n && i % every == 0 && repeats < 13;
    for (int copy = 0; copy < (repeat ? 2 : 1); ++copy) {
      // The copy falls halfway to the next fix: between 1000 and 1040 ms it gets 1020 ms. Time
      // keeps rising while the distance stands still.
      repeated.t.push_back(copy == 0 ? a->t[i] : (a->t[i] + a->t[i + 1]) / 2);
      repeated.d.push_back(a->d[i]);
      repeated.speed.push_back(a->speed[i]);
      repeated.lat_g.push_back(a->lat_g[i]);
      repeated.lon_g.push_back(a->lon_g[i]);
      repeated.lat.push_back(a->lat[i]);
      repeated.lon.push_back(a->lon[i]);
    }
    repeats += repeat;
  }
  ASSERT_EQ(repeats, 13u);

  const auto clean = compare_segments(request_of(*a, {{"lap9", &*a}, {"copy", &*a}}));
  // The turns again come from the lap without repeats, so both results describe the same
  // definitions and can be compared index by index.
  const auto with = compare_segments(request_of(*a, {{"lap9", &repeated}, {"copy", &repeated}}));
  ASSERT_TRUE(clean) << clean.error();
  ASSERT_TRUE(with) << with.error();
  ASSERT_EQ(with->segments.size(), clean->segments.size());
  std::size_t turns = 0, lines = 0;
  for (std::size_t k = 0; k < clean->segments.size(); ++k) {
    const auto& c = clean->segments[k];
    const auto& w = with->segments[k];
    EXPECT_EQ(w.exclusions.size(), c.exclusions.size()) << c.definition.id;
    // Equal counts could hide one reason traded for another, so the one that repeated distances
    // might cause is ruled out by name.
    for (const auto& e : w.exclusions)
      EXPECT_NE(e.reason, SegmentExclusionReason::MissingTiming) << c.definition.id;
    EXPECT_EQ(w.individual.size(), c.individual.size()) << c.definition.id;
    EXPECT_EQ(w.line_unavailable, c.line_unavailable) << c.definition.id;
    turns += !w.individual.empty();
    lines += !w.line_unavailable;
  }
  std::printf("with 13 repeated distances: %zu turns measured, %zu lines\n", turns, lines);
  // Without these minimums the comparisons above would also hold if neither run had measured
  // anything.
  EXPECT_GE(turns, 10u);
  EXPECT_GE(lines, 3u);
}

// A layout drawn from lap 9's own path: its centreline is the path (a point
// every 3 m), the left edge runs `left_m` to the left of it and the right
// edge `right_m` to the right; every turn gets a centreline window.
struct DrawnLayout {
  // One window for each turn definition, in the same order.
  std::vector<TrackTurnWindow> windows;
  // One polyline for each side, its points stored as longitude, then latitude.
  SegmentLayoutEdges edges;
};

// Besides returning the layout, this renumbers the caller's definitions "1", "2" and so on, to
// agree with the `turn_ref` of their windows. The lap needs at least one position, since its first
// fix is the origin of the local frame.
DrawnLayout draw_layout(const LapTelemetryData& lap, std::vector<SegmentDefinition>& defs,
                        double left_m, double right_m) {
  DrawnLayout out;
  const FixProjection frame = fix_projection_at(lap.lat.front(), lap.lon.front());
  const double length = lap.track_length > 0.0 ? lap.track_length : lap.d.back();
  std::vector<TrackGeometryPoint> geometry;
  std::vector<PlanePoint> xy;
  double last = -1e9;
  for (std::size_t i = 0; i < lap.d.size() && i < lap.lat.size() && i < lap.lon.size(); ++i) {
    // Thins the path by distance from the last point kept: of fixes at 0, 2, 3.5 and 6 m, those at
    // 0 and 3.5 m stay. The very low start value of `last` lets the first finite fix through.
    if (!std::isfinite(lap.lat[i]) || !std::isfinite(lap.lon[i]) || lap.d[i] < last + 3.0) continue;
    last = lap.d[i];
    // The cap keeps the fraction below 1 for a fix at or past the lap length, where the division
    // would give 1 or more.
    geometry.push_back({lap.lat[i], lap.lon[i], std::min(lap.d[i] / length, 0.999999), {}});
    xy.push_back(frame.project(lap.lat[i], lap.lon[i]));
  }
  const auto normals = reference_normals(xy);  // to the right of travel
  std::vector<LonLat> left, right;
  for (std::size_t k = 0; k < xy.size(); ++k) {
    const PlanePoint n = normals[k];
    // The normals point right, so the left edge subtracts. Travelling along +x the normal is (0,
    // -1): with 1 m left and 4 m right, the path point (10, 0) gives (10, 1) and (10, -4).
    left.push_back(unproject(frame, {xy[k].x - left_m * n.x, xy[k].y - left_m * n.y}));
    right.push_back(unproject(frame, {xy[k].x + right_m * n.x, xy[k].y + right_m * n.y}));
  }
  out.edges = {{left}, {right}, "editor"};
  for (std::size_t k = 0; k < defs.size(); ++k) {
    defs[k].id = std::to_string(k + 1);
    TrackTurnWindow w;
    w.turn_ref = static_cast<double>(k + 1);
    w.label = defs[k].label;
    w.start_frac = defs[k].start_frac;
    w.end_frac = defs[k].end_frac;
    // Every window holds the geometry of the whole lap; only the start and end fractions confine
    // it to its turn.
    w.geometry = geometry;
    w.geometry_kind = LineKind::Centerline;
    out.windows.push_back(w);
  }
  return out;
}

// Requests a lap against its copy on the drawn layout. The request is built first, because the
// layout is drawn for its definitions and renumbers them in place. Without a `source` the laps
// still get their centreline windows but the request gets no edges, and `edge_shift` has no
// effect.
SegmentComparisonRequest with_layout(const LapTelemetryData& lap, double left_m, double right_m,
                                     std::optional<std::string> source,
                                     PlanePoint edge_shift = {}) {
  SegmentComparisonRequest req = request_of(lap, {{"lap9", &lap}, {"copy", &lap}});
  const auto layout = draw_layout(lap, req.definitions, left_m, right_m);
  for (auto& in : req.laps) in.telemetry.turn_windows = layout.windows;
  if (source) {
    req.layout_edges = layout.edges;
    req.layout_edges->source = *source;
    const FixProjection frame = fix_projection_at(lap.lat.front(), lap.lon.front());
    for (auto* side : {&req.layout_edges->left, &req.layout_edges->right}) {
      for (auto& line : *side) {
        for (auto& q : line) {
          // The stored pair is longitude first, while the projection takes latitude first. The
          // frame has the same origin as the one the edges were drawn in, so a zero shift leaves
          // them where they were.
          const PlanePoint p = frame.project(q.second, q.first);
          q = unproject(frame, {p.x + edge_shift.x, p.y + edge_shift.y});
        }
      }
    }
  }
  return req;
}

// Looks through all the reasons, as the quality can hold several and the one sought need not be
// the first.
bool has_reason(const LineQuality& q, LineUnavailableReason r) {
  return std::find(q.reasons.begin(), q.reasons.end(), r) != q.reasons.end();
}

// Lap 9 and its copy on a layout whose edges lie 1 m left and 4 m right of
// the driven line: the laps register on the edges, and every apex keeps
// about 4 − 0.9 m to the inside edge of a right-hand turn and about
// 1 − 0.9 m to that of a left-hand turn.
TEST(TianmaRacingLine, EdgesAtKnownDistancesGiveThoseMargins) {
  const auto a = export_lap("session_20251231_111318_tianma_lap9_v3.csv");
  if (!a)
    FAIL() << "cannot open the Tianma RaceChrono exports in " << testing::testdata_dir()
           << "/racechrono";
  const auto out = compare_segments(with_layout(*a, 1.0, 4.0, "editor"));
  ASSERT_TRUE(out) << out.error();
  const auto& q = *out->line_quality;
  ASSERT_TRUE(q.registration);
  std::printf("registration (%.3f, %.3f) m, covariance (%.4f, %.4f, %.4f) m2\n",
              q.registration->correction_m[0], q.registration->correction_m[1],
              q.registration->covariance_m2[0], q.registration->covariance_m2[1],
              q.registration->covariance_m2[2]);
  EXPECT_TRUE(q.absolute_available);
  EXPECT_FALSE(has_reason(q, LineUnavailableReason::NoEdges));
  // The edges were drawn from this lap's own path, so registering on them should find almost
  // nothing to correct.
  EXPECT_LT(std::hypot(q.registration->correction_m[0], q.registration->correction_m[1]), 0.5);
  std::size_t measured = 0, timed = 0;
  for (const auto& seg : out->segments) {
    if (seg.line_unavailable || !seg.line_geometry) continue;
    const auto dir = seg.line_geometry->direction;
    for (const auto& t : seg.individual) {
      ASSERT_TRUE(t.line);
      const auto& apex = t.line->apex;
      if (!apex || !apex->edge_margin_m) continue;
      std::printf("turn %s %s: apex margin %.2f ± %.2f m, usage %d, centreline %.2f m, timing %d\n",
                  seg.definition.id.c_str(), dir == LineCornerDirection::Left ? "left" : "right",
                  *apex->edge_margin_m, apex->edge_margin_uncertainty_m.value_or(-1.0),
                  apex->usage ? static_cast<int>(*apex->usage) : -1,
                  apex->centerline_offset_m.value_or(99.0),
                  t.line->apex_timing ? static_cast<int>(t.line->apex_timing->apex_class) : -1);
      // The inside edge is the left one in a left-hand turn and the right one otherwise.
      // Right-hand turns must therefore measure 3.1 ± 0.4 m and left-hand turns 0.1 ± 0.4 m. Kinks
      // do not get this far, having no apex.
      const double inside = dir == LineCornerDirection::Left ? 1.0 : 4.0;
      EXPECT_NEAR(*apex->edge_margin_m, inside - 0.9, 0.4) << seg.definition.id;
      EXPECT_NEAR(apex->centerline_offset_m.value_or(99.0), 0.0, 0.4);
      // Only right-hand turns have a margin clear of zero. Around 0.1 m the tolerance reaches to
      // both sides of the edge, so no usage is demanded of left-hand turns.
      if (dir == LineCornerDirection::Right) {
        EXPECT_EQ(apex->usage, EdgeUsage::RoomLeft);
      }
      EXPECT_TRUE(t.line->registration_correction_m);
      ++measured;
      timed += t.line->apex_timing.has_value();
    }
  }
  // Counts traversals, not turns: two turns measured on both laps are enough. Timing is counted
  // separately because an apex may have a margin and no timing.
  EXPECT_GE(measured, 4u);
  EXPECT_GE(timed, 2u);
}

// What keeps the lines off the layout is reported in the line quality.
TEST(TianmaRacingLine, EdgesThatCannotBeUsedLeaveTheirReason) {
  const auto a = export_lap("session_20251231_111318_tianma_lap9_v3.csv");
  if (!a)
    FAIL() << "cannot open the Tianma RaceChrono exports in " << testing::testdata_dir()
           << "/racechrono";
  struct Case {
    const char* what;
    std::optional<std::string> source;
    PlanePoint shift;
    LineUnavailableReason reason;
  };
  const Case cases[] = {
      {"no edges", std::nullopt, {}, LineUnavailableReason::NoEdges},
      {"unknown source", "painted", {}, LineUnavailableReason::EdgeSource},
      {"edges 1 km away", "reference", {1000.0, 0.0}, LineUnavailableReason::EdgeCoverage},
  };
  for (const Case& c : cases) {
    // The distances are those of the test above, which does register, so only the source or the
    // shift can be what keeps the edges out.
    const auto out = compare_segments(with_layout(*a, 1.0, 4.0, c.source, c.shift));
    ASSERT_TRUE(out) << out.error();
    const auto& q = *out->line_quality;
    EXPECT_TRUE(has_reason(q, c.reason)) << c.what;
    EXPECT_FALSE(q.registration) << c.what;
    EXPECT_FALSE(q.absolute_available) << c.what;
    // Losing the edges must not cost the comparison between the laps, which does not need them.
    EXPECT_TRUE(q.relative_available) << c.what;
    for (const auto& seg : out->segments) {
      for (const auto& t : seg.individual) {
        if (!t.line || !t.line->apex) continue;
        // The apex itself may still be there, measured against the baseline; only what depends on
        // the edges has to be absent.
        EXPECT_FALSE(t.line->apex->edge_margin_m) << c.what;
        EXPECT_FALSE(t.line->apex_timing) << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace telemetry
