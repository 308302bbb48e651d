// The module's own helpers behind telemetry/track/borders.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include "telemetry/track/borders.h"

namespace telemetry {

// Exposed for tests: normals pointing left of the direction of travel, and
// the loop cutting of an offset line searched at most `reach` points ahead.
std::vector<PlanarPoint> vertex_normals(std::span<const PlanarPoint> points, bool closed);

}  // namespace telemetry
