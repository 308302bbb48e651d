#include "telemetry/records/coaching.h"

#include <cmath>

#include "util/text.h"

namespace telemetry {

std::string corner_display_name(const CornerCoachingOutput& corner) {
  if (!corner.turn_label) return cat("Turn ", corner.corner_number);
  if (!corner.turn_name || *corner.turn_name == *corner.turn_label) return *corner.turn_label;
  return cat(*corner.turn_label, " (", *corner.turn_name, ")");
}

double wrap_lap_distance_delta(double d, double lap_length) {
  if (!(lap_length > 0.0)) return d;
  double m = std::fmod(d + lap_length / 2.0, lap_length);
  if (m < 0.0) m += lap_length;
  if (m >= lap_length) m = 0.0;
  return m - lap_length / 2.0;
}

}  // namespace telemetry
