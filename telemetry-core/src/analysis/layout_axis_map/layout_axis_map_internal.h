// The module's own helpers behind telemetry/analysis/layout_axis_map/layout_axis_map.h: no host
// calls them, so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/layout_axis_map/layout_axis_map.h"

namespace telemetry {

// The lookup both conversions share, over the closed loop of the points
// (count + 1 elements, each coordinate raised by its period from its wrap
// index on). None when the query lies before the first element.
std::optional<double> layout_axis_map_convert(std::span<const std::array<double, 2>> points,
                                              double length_m, std::size_t fraction_wrap,
                                              std::size_t distance_wrap, double query,
                                              LayoutAxis from);

}  // namespace telemetry
