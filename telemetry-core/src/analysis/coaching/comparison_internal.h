// The module's own helpers behind telemetry/analysis/coaching/comparison.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/coaching/comparison.h"

namespace telemetry {

std::vector<CornerComparisonDelta> corner_comparison_deltas(const LapCoachingOutput& reference,
                                                            const LapCoachingOutput& compared);

}  // namespace telemetry
