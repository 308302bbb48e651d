// The module's own helpers behind telemetry/analysis/corners/turn_in.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/corners/turn_in.h"

namespace telemetry {

EventPosition turn_in_event_position(const LapTelemetryData& lap, const TurnInAnalysis& turn_in);

TurnInAnalysis interpolate_event_distance_speed(const LapTelemetryData& lap,
                                                const TurnInAnalysis& turn_in);

bool turn_in_signal_above(const LapTelemetryData& lap, const Corner& corner, std::size_t index,
                          bool steering);

// Among the candidates at or after the apex, the one whose lateral G times
// the scale is largest (later wins ties); none before the apex.
std::optional<std::size_t> best_scaled_candidate(std::span<const std::size_t> candidates,
                                                 double scale, const LapTelemetryData& lap,
                                                 const Corner& corner);

}  // namespace telemetry
