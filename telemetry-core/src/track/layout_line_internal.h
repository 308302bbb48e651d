// The module's own helpers behind telemetry/track/layout_line.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include "telemetry/track/layout_line.h"

namespace telemetry {

std::vector<double> equirectangular_segment_lengths(const LayoutLineGeometry& g);

}  // namespace telemetry
