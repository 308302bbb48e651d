// The module's own helpers behind telemetry/analysis/lap_delta/lap_delta.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/lap_delta/lap_delta.h"

namespace telemetry {

DistanceTimeMap distance_time_map(const LapTelemetryData& lap, bool use_last_time);

}  // namespace telemetry
