// The module's own helpers behind telemetry/analysis/layout_corner_metrics/centerline_geometry.h:
// no host calls them, so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/layout_corner_metrics/centerline_geometry.h"

namespace telemetry::layout_metrics {

// Latitude and longitude present and a usable position (is_usable_position:
// finite, within |lat| <= 90 and |lon| <= 180, not both exactly 0).
bool has_usable_position(const LapPoint& p);

std::optional<UnitDirection> unit_direction_between(double lat1, double lon1, double lat2,
                                                    double lon2);

// Every anchor's lap distance multiplied by k; reference distances kept.
std::vector<Anchor> scale_anchor_lap_distances(std::vector<Anchor> anchors, double k);

}  // namespace telemetry::layout_metrics
