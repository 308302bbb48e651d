// The module's own helpers behind telemetry/gps/gates.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include "telemetry/gps/gates.h"

namespace telemetry {

// A gate of `width_m` centred on a point, across travel on bearing `heading_deg`.
Gate gate_across_heading_at(double latitude, double longitude, double heading_deg, double width_m);

}  // namespace telemetry
