#include "analysis/lap_points/lap_points.h"

#include <cmath>

namespace telemetry {

double heading_deg_between(double from_lat, double from_lon, double to_lat, double to_lon) {
  const double dlat = to_lat - from_lat;
  const double dlon = to_lon - from_lon;
  if (std::fabs(dlat) < 1e-9 && std::fabs(dlon) < 1e-9) return 0.0;
  constexpr double kDegToRad = 0.017453292519943295;
  double h = std::atan2(std::cos(from_lat * kDegToRad) * dlon, dlat) / kDegToRad;
  if (h < 0.0) h += 360.0;
  return h;
}

}  // namespace telemetry
