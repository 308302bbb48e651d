// The module's own helpers behind telemetry/analysis/layout_corner_metrics/turn_bounds.h.
#pragma once

#include "analysis/layout_corner_metrics/lap_coverage_internal.h"
#include "telemetry/analysis/layout_corner_metrics/turn_bounds.h"

namespace telemetry::layout_metrics {

// align_lap over the lap as `read` (read_lap_on_layout) reads it, so that a
// caller that reads the lap for its direction first projects it once.
LayoutAlignment align_lap(const Lap& lap, const ResolvedLayout& layout,
                          const CenterlineIndex& centerline, const LapOnLayout& read);

}  // namespace telemetry::layout_metrics
