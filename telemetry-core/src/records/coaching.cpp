/*
 * Builds a corner's display text and wraps differences of lap distances.
 */
#include "telemetry/records/coaching.h"

#include <cmath>

#include "util/period.h"
#include "util/text.h"

namespace telemetry {

std::string corner_display_name(const CornerCoachingOutput& corner) {
  if (!corner.turn_label) return cat("Turn ", corner.corner_number);
  if (!corner.turn_name || *corner.turn_name == *corner.turn_label) return *corner.turn_label;
  return cat(*corner.turn_label, " (", *corner.turn_name, ")");
}

double wrap_lap_distance_delta(double d, double lap_length) {
  // The negated test also catches a NaN length. On a 4000 m lap, 3900 becomes -100 below.
  if (!(lap_length > 0.0)) return d;
  return wrap_centred(d, lap_length);
}

}  // namespace telemetry
