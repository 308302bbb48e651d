// A position as map data gives it: (longitude, latitude) in degrees.
#pragma once

#include <utility>

namespace telemetry {

using LonLat = std::pair<double, double>;

}  // namespace telemetry
