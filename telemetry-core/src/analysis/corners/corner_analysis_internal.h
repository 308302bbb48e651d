// The module's own helpers behind telemetry/analysis/corners/corner_analysis.h: no host calls them,
// so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/corners/corner_analysis.h"

namespace telemetry {

PendingCornerAnalysis analyze_corner(const LapTelemetryData& lap, const Corner& corner);

// corner_analyses_for_lap with every brake and throttle trace left empty, the
// rest the same: for callers that read no trace. At 1 kHz a corner's traces
// hold thousands of points each.
std::vector<PendingCornerAnalysis> corner_analyses_without_traces(
    const LapTelemetryData& lap, const std::optional<std::vector<Corner>>& corners);

}  // namespace telemetry
