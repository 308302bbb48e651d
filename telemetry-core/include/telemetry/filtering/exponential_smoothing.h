// First-order exponential smoothing of a sample series: s starts at the
// first value and each output is s × (1 − α) + y × α, α the factor clamped
// to [0, 1] (a NaN factor makes every output NaN). The abscissa travels
// through unchanged.
#pragma once

#include <span>
#include <vector>

#include "telemetry/filtering/spike_filter.h"

namespace telemetry {

std::vector<SpikeSample> exponential_smoothing(std::span<const SpikeSample> samples, double factor);

}  // namespace telemetry
