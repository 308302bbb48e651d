// The module's own helpers behind telemetry/analysis/layout_corner_metrics/coaching_windows.h: no
// host calls them, so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/layout_corner_metrics/coaching_windows.h"

namespace telemetry::layout_metrics {

// None when the sample budget runs out.
std::optional<json::Array> lap_coaching_windows(const ResolvedLayout& layout,
                                                const LayoutGeometry& g, double lap_length,
                                                const LayoutAlignment& a, std::uint64_t& budget);

}  // namespace telemetry::layout_metrics
