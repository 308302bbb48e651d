// The module's own helpers behind telemetry/analysis/braking/braking.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/braking/braking.h"

namespace telemetry {

std::vector<DecelerationRun> decel_zones_with_thresholds(const LapTelemetryData& lap,
                                                         double onset_g, double release_g,
                                                         double min_duration_s);

bool is_decelerating_sample(const LapTelemetryData& lap, bool has_pressure, std::size_t i);

// For each sample of a lap, whether the lateral load about it marks a corner
// (the braking search's test, the mean |lateral G| over the three samples
// before it, it and the next at least 0.5 g): taken once for every corner of
// the lap, whose searches each ask it of thousands of samples at 1 kHz.
std::vector<bool> cornering_loads(const LapTelemetryData& lap);

// find_braking_zone_before_corner reading the lap's cornering_loads.
std::optional<BrakingZone> find_braking_zone_before_corner(const LapTelemetryData& lap,
                                                           const Corner& corner, double look_back_m,
                                                           bool has_pressure,
                                                           const std::vector<bool>& loads);

}  // namespace telemetry
