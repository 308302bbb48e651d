// The module's own helpers behind telemetry/analysis/segments/definition.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/segments/definition.h"

namespace telemetry {

// Turn k (from 1) as detection names it.
SegmentDefinition detected_turn_definition(std::uint32_t k, double start_frac, double apex_frac,
                                           double end_frac);

}  // namespace telemetry
