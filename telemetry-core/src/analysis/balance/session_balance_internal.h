// The module's own helpers behind telemetry/analysis/balance/session_balance.h: no host calls them,
// so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/balance/session_balance.h"

namespace telemetry {

double session_sample_interval_ms(std::span<BalanceLapSignals* const> laps);

LapNumberSet pace_lap_set(std::span<BalanceLapSignals* const> laps, double g_ref);

SessionBalance unavailable_session_balance(std::string reason);

// The unavailable answer with the corner set hash of the laps' corners. The
// cache holds one slot per lap; empty slots are filled.
SessionBalance unavailable_session_balance_with_corners(
    std::span<const LapTelemetryData* const> laps,
    std::vector<std::optional<std::vector<CornerCoachingOutput>>>& corner_cache,
    std::string reason);

}  // namespace telemetry
