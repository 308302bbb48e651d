// The module's own helpers behind telemetry/gps/kinematics.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include "telemetry/gps/kinematics.h"

namespace telemetry {

double segment_speed_kmh(const KinematicPoint& a, const KinematicPoint& b);

}  // namespace telemetry
