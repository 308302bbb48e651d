// The module's own helpers behind telemetry/analysis/measurement_axis/measurement_axis.h: no host
// calls them, so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/measurement_axis/measurement_axis.h"

namespace telemetry {

LapTelemetryData lap_telemetry_from_points(const HostLapTelemetry& lap,
                                           std::span<const HostTelemetryPoint* const> points);

std::vector<const HostTelemetryPoint*> points_at_indices(const HostLapTelemetry& lap,
                                                         std::span<const std::size_t> indices);

}  // namespace telemetry
