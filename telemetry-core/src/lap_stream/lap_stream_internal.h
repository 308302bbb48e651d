// The module's own helpers behind telemetry/lap_stream/lap_stream.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include "telemetry/lap_stream/lap_stream.h"

namespace telemetry {

// The usable fixes in time order (equal times keep their order): the list
// itself when it is already that, else a sorted copy of its usable fixes
// kept in `storage`.
std::span<const GPSPoint> usable_fixes_in_order(std::span<const GPSPoint> points,
                                                std::vector<GPSPoint>& storage);

// The same over the window already cut (fix_window (points, start, end)).
LapGeometryValue lap_window_geometry(std::span<const TimedPosition> window);

}  // namespace telemetry
