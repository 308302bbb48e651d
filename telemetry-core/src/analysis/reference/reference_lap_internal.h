// The module's own helpers behind telemetry/analysis/reference/reference_lap.h: no host calls them,
// so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/reference/reference_lap.h"

namespace telemetry {

bool lap_matches_typical_length(const LapTelemetryData& lap, double typical_length_m);

}  // namespace telemetry
