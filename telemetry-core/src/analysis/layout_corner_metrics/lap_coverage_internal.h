// The module's own helpers behind telemetry/analysis/layout_corner_metrics/lap_coverage.h: no host
// calls them, so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/layout_corner_metrics/lap_coverage.h"

namespace telemetry::layout_metrics {

// Fixes with a usable position (has_usable_position).
std::vector<CoverageFix> usable_lap_fixes(const std::vector<LapPoint>& fixes);

// (lat, lon) of the fixes with a usable position.
std::vector<std::pair<double, double>> usable_lap_positions(const std::vector<LapPoint>& fixes);

LapDirection lap_runs_reversed(const std::vector<LapPoint>& fixes,
                               const CenterlineIndex& centerline);

}  // namespace telemetry::layout_metrics
