// The module's own helpers behind telemetry/analysis/event_position: the
// representative lap chosen as an index, and the turn-window gap test with
// the lap's sample interval taken once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "telemetry/analysis/event_position/event_position.h"

namespace telemetry {

// The index of the set's representative lap (representative_lap_of_set).
std::optional<std::size_t> representative_lap_index(std::span<const LapTelemetryData* const> laps);

// turn_window_time_gap with the lap's median sample interval already taken,
// for a caller that asks about many turns of one lap.
bool turn_window_time_gap(const LapTelemetryData& lap, const TrackTurnWindow& window,
                          double margin_m, std::optional<double> median_interval_s);

}  // namespace telemetry
