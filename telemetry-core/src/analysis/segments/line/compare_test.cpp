/*
 * Tests the line comparison through hand-made lines and through JSON requests. The helpers build
 * points with offsets but no thresholds, so each test decides whether the segment or the points
 * supply them. Line b mostly sits at zero, which makes a's offsets the differences being judged.
 * The cases cover the choice of threshold, the exact boundary, kinks, differing sources and the
 * reader's error texts.
 */
#include "telemetry/analysis/segments/line/compare.h"

#include <gtest/gtest.h>

#include <string>

namespace telemetry {
namespace {

// Both offsets are always set; a test that needs one missing resets it afterwards.
LinePoint point(double along, double across) {
  LinePoint p;
  p.along_vs_baseline_m = along;
  p.across_vs_baseline_m = across;
  return p;
}

// Setting `baseline` on either line turns pair mode off, and with it the √2 scaling and the pair
// thresholds.
TraversalLine line_with(LinePoint turn_in, LinePoint apex, LinePoint track_out,
                        bool baseline = false) {
  TraversalLine l;
  l.turn_in = turn_in;
  l.apex = apex;
  l.track_out = track_out;
  l.baseline = baseline;
  return l;
}

TEST(CompareTraversalLines, NothingWithoutAnyThreshold) {
  const auto a = line_with(point(1, 1), point(1, 1), point(1, 1));
  // The offsets are complete, so the empty result comes from the missing thresholds alone.
  EXPECT_FALSE(compare_traversal_lines(a, a, {}).has_value());
}

TEST(CompareTraversalLines, TheAcrossBasisDependsOnPairModeAndPairThreshold) {
  // Across delta 1.3: similar under √2 (pair), not under 1.0 (against the baseline).
  struct Case {
    bool b_is_baseline;
    std::optional<double> pair_threshold;
    std::optional<AcrossVerdict> apex;
  };
  const Case cases[] = {
      {false, std::nullopt, AcrossVerdict::Similar},   // 1.0 × √2 = 1.414 > 1.3
      {true, std::nullopt, AcrossVerdict::WiderApex},  // 1.0 ≤ 1.3
      {false, 2.0, AcrossVerdict::Similar},            // the pair threshold
      {true, 2.0, AcrossVerdict::WiderApex},           // ignored against the baseline
  };
  for (const auto& c : cases) {
    LineThresholds seg;
    seg.line_threshold_m = 1.0;
    seg.line_pair_threshold_m = c.pair_threshold;
    // Along offsets are equal on both lines, and all three points share the across offset, so
    // checking the apex is enough.
    const auto a = line_with(point(0, 1.3), point(0, 1.3), point(0, 1.3));
    const auto b = line_with(point(0, 0), point(0, 0), point(0, 0), c.b_is_baseline);
    const auto r = compare_traversal_lines(a, b, seg);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->points[1].across, c.apex) << c.b_is_baseline;
    // The difference is reported whatever the verdict, Similar included.
    EXPECT_DOUBLE_EQ(*r->points[1].across_delta_m, 1.3);
    EXPECT_FALSE(r->points[1].along);  // no along threshold anywhere
    EXPECT_EQ(r->mode, "relative");
  }
}

// Line a is the baseline here, so the segment's threshold applies unscaled. The along differences
// of -2, 2 and 1.9 against 2.0 lie on both edges and just inside.
TEST(CompareTraversalLines, VerdictsAtTheThresholdAndPerPoint) {
  LineThresholds seg;
  // A threshold of 0 is present but never exceeds a difference, so no across verdict can be
  // Similar.
  seg.line_threshold_m = 0.0;
  seg.line_along_threshold_m = 2.0;
  // A difference equal to the threshold is not similar; 0 with threshold 0 is "tighter".
  const auto a = line_with(point(-2, 0), point(2, 0.5), point(1.9, -0.5), true);
  const auto b = line_with(point(0, 0), point(0, 0), point(0, 0));
  const auto r = compare_traversal_lines(a, b, seg);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->points[0].along, AlongVerdict::Earlier);
  EXPECT_EQ(r->points[0].across, AcrossVerdict::TighterTurnIn);
  EXPECT_EQ(r->points[1].along, AlongVerdict::Later);
  EXPECT_EQ(r->points[1].across, AcrossVerdict::WiderApex);
  EXPECT_EQ(r->points[2].along, AlongVerdict::Similar);
  EXPECT_EQ(r->points[2].across, AcrossVerdict::TighterTrackOut);

  // In a kink the across verdict names the side.
  seg.line_geometry = CornerLineGeometry{LineCornerDirection::Kink, 12.0, std::nullopt, false};
  // The same differences as before: 0 goes to the left as it went to tighter, and 0.5 goes to the
  // right.
  const auto k = compare_traversal_lines(a, b, seg);
  EXPECT_EQ(k->points[0].across, AcrossVerdict::FurtherLeft);
  EXPECT_EQ(k->points[1].across, AcrossVerdict::FurtherRight);
}

TEST(CompareTraversalLines, PointThresholdsAndSourcesDecidePerPoint) {
  // No segment figures: each side's point thresholds, the larger one winning.
  auto a = line_with(point(3, 0.9), point(3, 0.9), point(3, 0.9));
  auto b = line_with(point(0, 0), point(0, 0), point(0, 0));
  for (auto* p : {&a.turn_in, &a.apex, &a.track_out}) {
    (*p)->along_threshold_m = 4.0;
    (*p)->across_pair_threshold_m = 1.0;
  }
  // Judged by b's thresholds alone, 3 and 0.9 would both be real differences; only a's larger
  // figures make them Similar.
  for (auto* p : {&b.turn_in, &b.apex, &b.track_out}) {
    (*p)->along_threshold_m = 1.0;
    (*p)->across_pair_threshold_m = 0.5;
  }
  // The apex sources are left equal, so only the turn-in drops out.
  a.turn_in_source = LinePointSource::Steering;
  b.turn_in_source = LinePointSource::LateralG;
  b.apex->along_vs_baseline_m.reset();  // a held apex has no along position
  // An empty segment is fine, as the points' own thresholds are enough for a result.
  const auto r = compare_traversal_lines(a, b, {});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->points[0].along);  // turn-ins located differently: not compared
  EXPECT_FALSE(r->points[0].across);
  EXPECT_FALSE(r->points[1].along);
  // The missing along offset does not hold back the across verdict of the same point.
  EXPECT_EQ(r->points[1].across, AcrossVerdict::Similar);  // max(1.0, 0.5) > 0.9
  EXPECT_EQ(r->points[2].along, AlongVerdict::Similar);    // max(4, 1) > 3
  EXPECT_EQ(r->points[2].across, AcrossVerdict::Similar);
}

// An error and an empty result are told apart: the outer value fails on bad JSON, the inner one is
// empty when there is nothing to compare.
TEST(CompareLinesJson, ReadsTheRequestAndGivesNothingWithoutALine) {
  const std::string full =
      R"({"a":{"line":{"apex":{"progress":0.5,"across_vs_baseline_m":2.0},"baseline":true}},)"
      R"("b":{"line":{"apex":{"progress":0.5,"across_vs_baseline_m":0.5}}},"segment":{"line_threshold_m":1.0}})";
  const auto r = compare_lines_json(full);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_value());
  // Line a is the baseline, so 2.0 - 0.5 = 1.5 is judged against 1.0 unscaled.
  EXPECT_EQ((*r)->points[1].across, AcrossVerdict::WiderApex);
  // Neither line has a turn-in, so that entry stays without a verdict.
  EXPECT_FALSE((*r)->points[0].across);

  // Only a's line is missing; b's is present but empty, and one missing line is enough for no
  // comparison.
  const auto empty_side = compare_lines_json(R"({"a":{},"b":{"line":{}},"segment":{}})");
  ASSERT_TRUE(empty_side);
  EXPECT_FALSE(empty_side->has_value());

  const auto missing = compare_lines_json(R"({"a":{},"b":{}})");
  ASSERT_FALSE(missing);
  // Column 15 is the closing brace, where the reader knows that the member will not come.
  EXPECT_EQ(missing.error(), "missing field `segment` at line 1 column 15");
  // A request may also be an array of its members in order, which then has to be complete. Only
  // the start of the message is checked.
  const auto short_array = compare_lines_json(R"([{},{}])");
  ASSERT_FALSE(short_array);
  EXPECT_TRUE(short_array.error().starts_with(
      "invalid length 2, expected struct LineComparisonRequest with 3 elements"));
}

}  // namespace
}  // namespace telemetry
