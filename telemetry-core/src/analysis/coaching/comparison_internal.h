// The module's own helpers behind telemetry/analysis/coaching/comparison.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "telemetry/analysis/coaching/comparison.h"
#include "telemetry/analysis/coaching/evidence.h"

namespace telemetry {

// lap_coaching_with_evidence (evidence.h), handing each lap's own analysis
// (analyze_lap_coaching, in the laps' order) to `analyses` for a caller that
// reads its corner rows again: each analysis is handed without its braking
// zones and insights, let go once its lap's entry is made.
std::vector<ReferenceComparisonEntry> lap_coaching_with_evidence(
    const LapTelemetryData& reference, std::span<const LapTelemetryData> laps,
    std::vector<LapCoachingOutput>& analyses);

std::vector<CornerComparisonDelta> corner_comparison_deltas(const LapCoachingOutput& reference,
                                                            const LapCoachingOutput& compared);

// How far apart two laps' corners may lie and still be paired: 2 % of the
// lap, at least 60 m.
inline constexpr double kPairToleranceM = 60.0;
inline double pairing_tolerance(double lap_length) {
  const double share = 0.02 * lap_length;
  if (std::isnan(share)) return kPairToleranceM;
  return std::max(share, kPairToleranceM);
}

}  // namespace telemetry
