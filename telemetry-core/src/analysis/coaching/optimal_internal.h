// The module's own entry behind telemetry/analysis/coaching/optimal.h, for
// the session summary: the optimal lap with the reason there is none.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "telemetry/analysis/coaching/lap_coaching.h"
#include "telemetry/analysis/coaching/optimal.h"

namespace telemetry {

// As optimal_lap_reference, with the reason where there is no optimal lap.
// `drives`, one a lap when given, says which laps drive the layout as one
// round (may be the base lap, where they carry windows, and lend times);
// otherwise the rule in optimal.h decides.
// `analyses`, one a lap when given, are the laps' own analyze_lap_coaching,
// which a caller that already holds them need not have made again.
std::expected<OptimalLapReference, std::string> optimal_lap_or_reason(
    std::span<const LapTelemetryData> laps, const std::vector<bool>& drives = {},
    std::vector<LapCoachingOutput> analyses = {});

}  // namespace telemetry
