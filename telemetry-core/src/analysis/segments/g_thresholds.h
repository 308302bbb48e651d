// The longitudinal G beyond which a sample of a segment counts as braking or
// as accelerating: the traversal's braking and acceleration durations and
// the technique's phases read the same thresholds.
#pragma once

namespace telemetry {

inline constexpr double kBrakingThresholdG = -0.25;
inline constexpr double kAccelThresholdG = 0.2;

}  // namespace telemetry
