/*
 * Binds the template smoothing and corner search to whole TelemetrySample lists; the search does
 * its own smoothing.
 */
#include "telemetry/analysis/corners/lateral_g.h"

#include "analysis/corners/lateral_g_internal.h"

namespace telemetry {

SmoothedLateralG smooth_lateral_g(std::span<const TelemetrySample> points) {
  return smooth_lateral_g_of(points);
}

// Fewer than three points give no corners.
std::vector<CornerTriple> detect_lateral_g_corners(std::span<const TelemetrySample> points) {
  return detect_lateral_g_corners_of(points);
}

}  // namespace telemetry
