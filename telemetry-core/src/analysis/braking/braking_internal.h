// The module's own helpers behind telemetry/analysis/braking/braking.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/braking/braking.h"

namespace telemetry {

std::vector<DecelerationRun> decel_zones_with_thresholds(const LapTelemetryData& lap,
                                                         double onset_g, double release_g,
                                                         double min_duration_s);

bool is_decelerating_sample(const LapTelemetryData& lap, bool has_pressure, std::size_t i);

}  // namespace telemetry
