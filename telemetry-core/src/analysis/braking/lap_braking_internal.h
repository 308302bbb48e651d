// The module's own helpers behind telemetry/analysis/braking/lap_braking.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/braking/lap_braking.h"

namespace telemetry {

double brake_release_distance(const LapTelemetryData& lap, const LapZone& zone);

// Joins the braking held across the start/finish line into one zone (start
// above end) when the first lap zone starts at the line and the last one
// reaches it; the result zones that overlap either end are folded into it.
void join_zones_across_line(const LapTelemetryData& lap, std::span<const LapZone> zones,
                            std::vector<LapBrakingZone>& result);

// Brake pressure above which a zone starts, and below which it has ended.
inline constexpr double kBrakeOn = 5.0;
inline constexpr double kBrakeOff = 2.0;

}  // namespace telemetry
