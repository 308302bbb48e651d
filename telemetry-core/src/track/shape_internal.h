// The module's own helpers behind telemetry/track/shape.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include "telemetry/track/shape.h"

namespace telemetry {

// Saturating floor(v / cell) as a signed 64-bit cell coordinate (NaN -> 0).
std::int64_t grid_cell_of(double v, double cell_size);

PolylineGrid build_borrowed_polyline_grid(std::span<const PlanarPoint> points, bool closed,
                                          double cell_size);

}  // namespace telemetry
