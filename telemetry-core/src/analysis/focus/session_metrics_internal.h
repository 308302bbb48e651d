// The module's own helpers behind telemetry/analysis/focus/session_metrics.h: no host calls them,
// so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/focus/session_metrics.h"

namespace telemetry {

FocusTurnMetrics focus_turn_metrics(double turn_ref, std::string turn_id, std::string label,
                                    const ReferenceConsistencyResult* result,
                                    const ReferenceTurn* turn, const SegmentResult* segment);

// The eligible laps of the result that the turn does not leave out, by lap
// number (stable).
std::vector<std::pair<std::string, std::uint16_t>> counted_turn_laps(
    const ReferenceConsistencyResult& result, const ReferenceTurn& turn);

}  // namespace telemetry
