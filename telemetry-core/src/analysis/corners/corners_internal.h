// The module's own helpers behind telemetry/analysis/corners/corners.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/corners/corners.h"

namespace telemetry {

// The lateral G the corners are measured with where the lap's own is not a
// reading (lateral_g_is_measured, decided by the caller, which reads a
// measured one in place): the G of its GPS path when the path gives any,
// else the lap's list as it is.
std::vector<double> derived_lateral_g(const LapTelemetryData& lap);

std::vector<Corner> corners_from_detected_windows(const LapTelemetryData& lap);

// A sum of lateral g or steering no larger than this gives no direction.
inline constexpr double kDecided = 1e-9;
// Throttle (%) from which it counts as full.
inline constexpr double kFullThrottle = 95.0;

}  // namespace telemetry
