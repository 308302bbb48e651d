// The module's own helpers behind telemetry/track/centerline.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include "telemetry/track/centerline.h"

namespace telemetry {

// The positions of a GeoJSON line as (longitude, latitude): each must be an
// array whose first two items are numbers ("Invalid coordinate", "Invalid
// lon", "Invalid lat").
std::expected<std::vector<std::pair<double, double>>, std::string> read_geojson_positions(
    std::span<const json::Value> positions);

}  // namespace telemetry
