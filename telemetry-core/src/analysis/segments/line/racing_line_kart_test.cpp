// Racing lines of a kart session through the host's route: the capture's
// laps, the turns found on the fastest lap, every lap against it, and each
// line compared with the baseline's as a host compares them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/analysis/segments/comparison.h"
#include "telemetry/analysis/segments/detection.h"
#include "telemetry/analysis/segments/line/compare.h"
#include "telemetry/json/json.h"
#include "telemetry/records/segments/line_json.h"
#include "testing/kart_session.h"

namespace telemetry {
namespace {

using Drift = std::pair<double, double>;

std::string lap_id(std::size_t k) { return "lap" + std::to_string(k + 1); }

SegmentComparisonRequest kart_request(const std::vector<LapTelemetryData>& laps) {
  const auto fastest = std::min_element(
      laps.begin(), laps.end(), [](const auto& a, const auto& b) { return a.lap_time_ms < b.lap_time_ms; });
  SegmentComparisonRequest req;
  req.request_valid = true;
  for (auto def : detect_turn_segments(*fastest)) {
    def.provenance = SegmentProvenance::Explicit;
    req.definitions.push_back(def);
  }
  for (std::size_t k = 0; k < laps.size(); ++k) {
    SegmentLapInput in;
    in.telemetry = laps[k];
    in.lap_id = lap_id(k);
    in.lap_number = laps[k].lap_number;
    in.is_valid = in.is_complete = in.alignment_compatible = true;
    req.laps.push_back(std::move(in));
  }
  return req;
}

// What the lines of a session show: each lap's correction and how far each
// line's points lie across from the baseline's, read through
// compare_lines_json.
struct SessionLines {
  LineQuality quality;
  std::vector<std::optional<Drift>> correction;  // per lap, as its lines carry it
  std::vector<double> across;                     // |a − b| of every point compared
  std::size_t lines = 0, turns = 0;
  std::vector<std::optional<LineUnavailableReason>> unavailable;  // per turn
};

SessionLines session_lines(const std::vector<LapTelemetryData>& laps) {
  SessionLines out;
  const auto result = compare_segments(kart_request(laps));
  EXPECT_TRUE(result) << result.error();
  if (!result || !result->line_quality) return out;
  out.quality = *result->line_quality;
  out.correction.resize(laps.size());
  for (const auto& seg : result->segments) {
    ++out.turns;
    out.unavailable.push_back(seg.line_unavailable);
    const TraversalLine* base = nullptr;
    for (const auto& t : seg.individual)
      if (t.line && t.line->baseline) base = &*t.line;
    for (const auto& t : seg.individual) {
      if (!t.line || t.line->unavailable || !t.lap_id) continue;
      ++out.lines;
      const std::size_t k = std::stoul(t.lap_id->substr(3)) - 1;
      if (const auto& dc = t.line->drift_correction_m) out.correction[k] = Drift{(*dc)[0], (*dc)[1]};
      if (!base || t.line->baseline) continue;
      LineComparisonRequest request;
      request.a.line = *t.line;
      request.b.line = *base;
      request.segment = {seg.line_geometry, seg.line_threshold_m, seg.line_pair_threshold_m,
                         seg.line_along_threshold_m};
      const auto cmp = compare_lines_json(json::to_json_text(request));
      EXPECT_TRUE(cmp && *cmp);
      if (!cmp || !*cmp) continue;
      for (const auto& p : (**cmp).points)
        if (p.across_delta_m) out.across.push_back(std::fabs(*p.across_delta_m));
    }
  }
  return out;
}

double baseline_index(const std::vector<LapTelemetryData>& laps) {
  return static_cast<double>(std::min_element(laps.begin(), laps.end(),
                                              [](const auto& a, const auto& b) {
                                                return a.lap_time_ms < b.lap_time_ms;
                                              }) -
                             laps.begin());
}

// Laps of one path whose fixes lie a known offset under a metre from where
// they drove, with a kart receiver's wandering noise at 20 Hz, round the
// compact circuit and round the longer one: every lap keeps its line on
// every turn, corrected by its offset from the baseline's within the noise,
// and no larger than that offset plus the noise; the lines compared with
// the baseline's lie across from it within the noise. (Drift read on the
// straights measured none on the compact circuit: no lines.)
TEST(KartRacingLine, LapsOfOnePathAreCorrectedByTheirOwnSmallOffset) {
  for (const auto& circuit : {testing::kart_circuit(), testing::kart_circuit_with_long_straights()}) {
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", circuit of " +
                   std::to_string(testing::circuit_length(circuit)) + " m");
      std::vector<Drift> drift;
      for (int k = 0; k < 8; ++k)
        drift.push_back(
            {(0.3 + 0.06 * k) * std::cos(2.1 * k), (0.3 + 0.06 * k) * std::sin(2.1 * k)});
      const auto laps = testing::kart_laps(drift, 0.3, seed, circuit);
      ASSERT_EQ(laps.size(), 8u);
      const auto lines = session_lines(laps);
      ASSERT_TRUE(lines.quality.relative_available);
      ASSERT_TRUE(lines.quality.jitter_m);
      const double noise = *lines.quality.jitter_m;
      EXPECT_GE(lines.turns, 3u);
      EXPECT_EQ(lines.lines, lines.turns * laps.size());
      const auto base = static_cast<std::size_t>(baseline_index(laps));
      for (std::size_t k = 0; k < laps.size(); ++k) {
        ASSERT_TRUE(lines.correction[k]) << lap_id(k);
        const double ex = drift[k].first - drift[base].first;
        const double ey = drift[k].second - drift[base].second;
        const auto [cx, cy] = *lines.correction[k];
        EXPECT_LT(std::hypot(cx - ex, cy - ey), noise) << lap_id(k);
        EXPECT_LE(std::hypot(cx, cy), std::hypot(ex, ey) + noise) << lap_id(k);
      }
      ASSERT_FALSE(lines.across.empty());
      EXPECT_LT(*std::max_element(lines.across.begin(), lines.across.end()), 4.0 * noise);
    }
  }
}

// One lap whose fixes lie 3.6 m off (3 east, 2 south): its line is moved
// back by that, and lies across from the baseline's within the noise.
TEST(KartRacingLine, ALapWithARealOffsetOfAFewMetresIsCorrected) {
  std::vector<Drift> drift(6, Drift{0.0, 0.0});
  drift[3] = {3.0, -2.0};
  const auto laps = testing::kart_laps(drift, 0.3, 7);
  ASSERT_EQ(laps.size(), 6u);
  const auto base = static_cast<std::size_t>(baseline_index(laps));
  ASSERT_NE(base, 3u);
  const auto lines = session_lines(laps);
  ASSERT_TRUE(lines.quality.relative_available);
  const double noise = *lines.quality.jitter_m;
  EXPECT_EQ(lines.lines, lines.turns * laps.size());
  ASSERT_TRUE(lines.correction[3]);
  EXPECT_NEAR(lines.correction[3]->first, 3.0, noise);
  EXPECT_NEAR(lines.correction[3]->second, -2.0, noise);
  ASSERT_FALSE(lines.across.empty());
  EXPECT_LT(*std::max_element(lines.across.begin(), lines.across.end()), 4.0 * noise);
}

// Laps whose fixes wander off while they drive (east by 4, 8, 12 … m over
// the lap, each its own) round the longer circuit: no shift of the whole lap
// puts its path on the baseline's, so no turn gets a line, each saying the
// drift is unknown. (Read on the straights, the drift moved them by a guess.)
TEST(KartRacingLine, ADriftThatCannotBeMeasuredLeavesNoLineAndSaysSo) {
  auto laps = testing::kart_laps(std::vector<Drift>(5, Drift{0.0, 0.0}), 0.3, 11,
                                 testing::kart_circuit_with_long_straights());
  ASSERT_EQ(laps.size(), 5u);
  for (std::size_t k = 0; k < laps.size(); ++k) {
    LapTelemetryData& lap = laps[k];
    const double m_per_deg_lon = 111320.0 * std::cos(lap.lat.front() * M_PI / 180.0);
    for (std::size_t i = 0; i < lap.lon.size(); ++i)
      lap.lon[i] += 4.0 * static_cast<double>(k + 1) * lap.d[i] / lap.lap_length() / m_per_deg_lon;
  }
  const auto lines = session_lines(laps);
  EXPECT_FALSE(lines.quality.relative_available);
  EXPECT_FALSE(lines.quality.drift_m);
  ASSERT_FALSE(lines.quality.reasons.empty());
  EXPECT_EQ(lines.quality.reasons.front(), LineUnavailableReason::GpsDriftUnknown);
  EXPECT_EQ(lines.lines, 0u);
  ASSERT_GE(lines.turns, 3u);
  for (const auto& why : lines.unavailable) EXPECT_EQ(why, LineUnavailableReason::GpsDriftUnknown);
}

}  // namespace
}  // namespace telemetry
