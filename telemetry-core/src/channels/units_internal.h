// The module's own helpers behind telemetry/channels/units.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include "telemetry/channels/units.h"

namespace telemetry {

// converted_sample over a list; dropped samples are left out.
std::vector<TimedSample> scale_samples(std::span<const TimedSample> samples, double scale,
                                       double offset, UnitFamily family);

// The finite values greater than 0.5, in input order.
std::vector<double> positive_finite_values(std::span<const TimedSample> samples);

}  // namespace telemetry
