// Per-lap lookups of a balance request: the alignment stored under a lap's
// number key, whether the analysis keeps the lap, and the lap's corner
// analyses computed once and cached by the lap's position in the request.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "telemetry/analysis/balance/balance_request.h"
#include "telemetry/analysis/coaching/lap_coaching.h"

namespace telemetry {

// The `LapAlignment` stored under the lap number's key, or none.
std::optional<BalanceLapAlignment> lap_alignment_for(
    const json::KeyedMap<std::optional<BalanceLapAlignment>>& table,
    std::optional<double> lap_number);

// Kept unless its alignment says it does not cover the layout while the
// session, or any lap, has coaching turn windows.
bool balance_lap_eligible(const BalanceRequest& request, const BalanceLap& lap);

// The corner analyses of a lap (its corner list only).
std::vector<CornerCoachingOutput> lap_corner_analyses(const LapTelemetryData& lap);

// One slot per lap of the request; a slot is filled on first use.
using LapCornerCache = std::vector<std::optional<std::vector<CornerCoachingOutput>>>;

// The per-corner analyses of the lap at `index`, computed on first use (an
// index beyond the cache grows it); a copy of the cached list.
std::vector<CornerCoachingOutput> lap_corners_cached(LapCornerCache& cache, std::size_t index,
                                                     const LapTelemetryData& lap);
// Each lap's corner analyses in lap order, slot i caching lap i's.
std::vector<std::vector<CornerCoachingOutput>> corners_per_lap(
    std::span<const LapTelemetryData* const> laps, LapCornerCache& cache);

}  // namespace telemetry
