// The module's own helpers behind telemetry/track/route.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include "telemetry/track/route.h"

namespace telemetry {

std::optional<RouteProjection> project_on_segment(const CircuitRoute& route,
                                                  const RouteSegment& segment, RouteVector p);

}  // namespace telemetry
