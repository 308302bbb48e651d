// The module's own helpers behind telemetry/analysis/cockpit/cockpit_points.h: no host calls them,
// so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/cockpit/cockpit_points.h"

namespace telemetry {

void write_cockpit_point_values(json::Writer& w, const CockpitPointValues& point);

}  // namespace telemetry
