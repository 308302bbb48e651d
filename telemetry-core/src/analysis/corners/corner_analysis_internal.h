// The module's own helpers behind telemetry/analysis/corners/corner_analysis.h: no host calls them,
// so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/corners/corner_analysis.h"

namespace telemetry {

PendingCornerAnalysis analyze_corner(const LapTelemetryData& lap, const Corner& corner);

}  // namespace telemetry
