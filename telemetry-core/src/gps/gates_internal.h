// The module's own helpers behind telemetry/gps/gates.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include "telemetry/gps/gates.h"

namespace telemetry {

// The width of the gates laid along a reference lap's path to align laps to
// it; a lap's path crosses one only within half of it beside the
// reference's.
inline constexpr double kReferenceGateWidthM = 40.0;
inline constexpr double kReferenceGateReachM = kReferenceGateWidthM / 2.0;

// Where the first of gates_along_path's gates stands along the path: the
// gates' spacing, or the path's whole length when it has none.
double first_gate_distance(const ProjectedPath& path);

// A gate of `width_m` centred on a point, across travel on bearing `heading_deg`.
Gate gate_across_heading_at(double latitude, double longitude, double heading_deg, double width_m);

}  // namespace telemetry
