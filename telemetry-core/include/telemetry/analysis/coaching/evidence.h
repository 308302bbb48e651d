// How much a coaching insight is worth. Against one reference lap, a finding
// is attributed to a phase of the corner and becomes an opportunity with a
// time gain only when the reference really gained time there; across many
// compared laps, each finding is counted where it holds and demoted where
// most laps contradict it. Also: every lap coached against one reference.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "telemetry/analysis/coaching/comparison.h"
#include "telemetry/analysis/lap_delta/lap_delta.h"
#include "telemetry/records/coaching.h"
#include "telemetry/records/lap_telemetry.h"
#include "telemetry/records/reference_comparison.h"

namespace telemetry {

void curve_context_sentence(CoachingInsight& insight, const CornerCoachingOutput& reference,
                            const CornerCoachingOutput& compared, bool phase_evidence);

// Counts each finding's support across the entries' comparisons, rescales
// and demotes, then orders and focus-marks every entry's insights.
void evidence_texts(std::span<ReferenceComparisonEntry> entries);

// Whether a handling-balance insight and another insight describe the same
// turn and corner phase.
bool balance_insight_relates(const CoachingInsight& balance, const CoachingInsight& other);

// Every lap compared with the reference lap (10 m delta trace, comparison
// with the corners' scatter as noise, support counted across the laps).
std::vector<ReferenceComparisonEntry> lap_coaching_with_evidence(
    const LapTelemetryData& reference, std::span<const LapTelemetryData> laps);

}  // namespace telemetry
