// The module's own helpers behind telemetry/analysis/position_delta/position_delta.h: no host calls
// them, so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/position_delta/position_delta.h"

namespace telemetry {

std::vector<bool> position_cadence_gaps(std::span<const double> times_ms);

}  // namespace telemetry
