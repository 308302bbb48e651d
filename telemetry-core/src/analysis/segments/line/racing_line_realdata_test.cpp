// The racing line of both Tianma laps (9 and 13) on the turns detected on
// lap 9, through the segment comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "analysis/segments/comparison.h"
#include "analysis/segments/detection.h"
#include "analysis/segments/line/compare.h"
#include "testing/realdata.h"

namespace telemetry {
namespace {

std::optional<LapTelemetryData> export_lap(const std::string& name) {
  const auto c = testing::open_racechrono_export(REALDATA_DIR, name);
  if (!c) return std::nullopt;
  return testing::export_lap_with_motion(*c);
}

SegmentComparisonRequest request_of(
    const LapTelemetryData& turns_from,
    std::vector<std::pair<std::string, const LapTelemetryData*>> laps) {
  SegmentComparisonRequest req;
  req.request_valid = true;
  for (auto def : detect_turn_segments(turns_from)) {
    def.provenance = SegmentProvenance::Explicit;
    req.definitions.push_back(def);
  }
  for (const auto& [id, lap] : laps) {
    SegmentLapInput in;
    in.telemetry = *lap;
    in.lap_id = id;
    in.lap_number = lap->lap_number;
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
  if (!a || !b) GTEST_SKIP() << "real RaceChrono exports not available";
  const auto out = compare_segments(request_of(*a, {{"lap9", &*a}, {"lap13", &*b}}));
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->line_quality);
  const auto& q = *out->line_quality;
  std::printf("line quality: %.1f Hz, p95 gap %.0f ms, drift %.2f m, relative %d\n",
              q.effective_fix_rate_hz, q.gap_p95_ms, q.drift_m.value_or(-1.0),
              q.relative_available);
  ASSERT_FALSE(q.relative_available);
  ASSERT_FALSE(q.reasons.empty());
  for (const auto& seg : out->segments) {
    EXPECT_EQ(seg.line_unavailable, q.reasons.front()) << seg.definition.id;
    for (const auto& t : seg.individual) EXPECT_FALSE(t.line);
  }
}

// Lap 9 against a copy of itself: every line lies on the baseline's.
TEST(TianmaRacingLine, ALapAndItsCopyGetLinesThatAgreeOnEveryTurn) {
  const auto a = export_lap("session_20251231_111318_tianma_lap9_v3.csv");
  if (!a) GTEST_SKIP() << "real RaceChrono exports not available";
  const auto out = compare_segments(request_of(*a, {{"lap9", &*a}, {"copy", &*a}}));
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->line_quality);
  ASSERT_TRUE(out->line_quality->relative_available);
  std::size_t with_lines = 0;
  for (const auto& seg : out->segments) {
    const char* why = seg.line_unavailable ? "unavailable" : "lines";
    std::printf(
        "%s: %s %s angle %.0f threshold %.2f\n", seg.definition.id.c_str(), why,
        seg.line_unavailable ? std::to_string(static_cast<int>(*seg.line_unavailable)).c_str() : "",
        seg.line_geometry ? seg.line_geometry->turn_angle_deg : -1.0,
        seg.line_threshold_m.value_or(-1.0));
    if (seg.line_unavailable) continue;
    ASSERT_EQ(seg.individual.size(), 2u);
    const auto& l0 = seg.individual[0].line;
    const auto& l1 = seg.individual[1].line;
    ASSERT_TRUE(l0 && l1);
    EXPECT_NE(l0->baseline, l1->baseline);  // exactly one baseline line
    ASSERT_TRUE(seg.line_geometry);
    if (seg.line_geometry->direction == LineCornerDirection::Kink) {
      EXPECT_FALSE(l0->apex || l1->apex);  // a kink has no apex method
      continue;
    }
    for (const auto& t : seg.individual) {
      EXPECT_EQ(t.lateral_offset_basis, LateralOffsetBasis::ReferenceLap);
      std::size_t offsets = 0;
      for (const auto& p : t.trace) offsets += p.lateral_offset_m.has_value();
      EXPECT_GT(offsets, t.trace.size() / 2);
    }
    ASSERT_TRUE(l0->apex && l1->apex);
    // The baseline against itself lies at 0; the other lap within a few metres.
    const auto& base = l0->baseline ? *l0 : *l1;
    const auto& other = l0->baseline ? *l1 : *l0;
    EXPECT_NEAR(*base.apex->across_vs_baseline_m, 0.0, 1e-9);
    EXPECT_NEAR(other.apex->across_vs_baseline_m.value_or(99.0), 0.0, 1e-9);
    EXPECT_NEAR(other.apex->along_vs_baseline_m.value_or(0.0), 0.0, 1e-9);
    const LineThresholds thresholds{seg.line_geometry, seg.line_threshold_m,
                                    seg.line_pair_threshold_m, seg.line_along_threshold_m};
    const auto cmp = compare_traversal_lines(other, base, thresholds);
    ASSERT_TRUE(cmp);
    EXPECT_EQ(cmp->points[1].across, AcrossVerdict::Similar);
    ++with_lines;
  }
  EXPECT_GE(with_lines, 3u);
}

}  // namespace
}  // namespace telemetry
