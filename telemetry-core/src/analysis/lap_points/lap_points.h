// Small geometry of timed point paths shared by the analyses.
#pragma once

namespace telemetry {

// Initial heading in degrees [0, 360) from one position to another on a
// flat-earth approximation, clockwise from north; 0 for coinciding points.
double heading_deg_between(double from_lat, double from_lon, double to_lat, double to_lon);

}  // namespace telemetry
