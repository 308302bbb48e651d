/*
 * Grades a single resolution for a focus metric as unavailable, approximate, inferred or measured.
 * The source code decides which limit applies, and exceeding that limit outranks the inferred
 * grade.
 */
#include "telemetry/analysis/focus/metric_quality.h"

#include <cmath>

namespace telemetry {

namespace {

// The largest resolution that still counts as a direct measurement, by
// measured and by inferred source; empty for metrics without a limit.
std::optional<double> quality_limit(FocusMetric m, bool inferred) {
  switch (m) {
    case FocusMetric::BrakeOn:
      return inferred ? 6.0 : 5.0;
    case FocusMetric::TurnIn:
      return inferred ? 8.0 : 5.0;
    case FocusMetric::BrakeOff:
      return 5.0;
    case FocusMetric::SlowestPoint:
      return 10.0;
    case FocusMetric::MinSpeed:
    case FocusMetric::ExitSpeed:
      return 1.0;
    case FocusMetric::ThrottleOn:
      return inferred ? 12.0 : 8.0;
    case FocusMetric::SegmentTime:
      return 150.0;
    // Without a limit these metrics cannot become approximate, however coarse the resolution.
    case FocusMetric::ReleaseRate:
    case FocusMetric::BrakingWhileTurning:
    case FocusMetric::LapTime:
      break;
  }
  return std::nullopt;
}

}  // namespace

FocusQuality focus_metric_quality(std::optional<double> resolution, FocusMetric metric,
                                  std::uint8_t source_code) {
  if (!resolution || !std::isfinite(*resolution) || *resolution <= 0.0)
    return FocusQuality::Unavailable;
  const bool inferred = source_code == 1 || source_code == 3 || source_code == 6 ||
                        source_code == 8 || source_code == 9;
  const auto limit = quality_limit(metric, inferred);
  // The comparison is strict, so a value equal to the limit keeps its better grade. For brake_on,
  // 5.5 is approximate from a measured source (limit 5) but inferred from an inferred one (limit
  // 6).
  if (limit && *resolution > *limit) return FocusQuality::Approximate;
  return inferred ? FocusQuality::Inferred : FocusQuality::Measured;
}

}  // namespace telemetry
