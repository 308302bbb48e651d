// The corners of one lap: measured inside the lap's own turn windows when it
// carries them, else inside windows made from the turns detected on its own
// trace; and the steering centre and sign that every steering test uses.
#pragma once

#include <span>
#include <vector>

#include "telemetry/analysis/corners/corner.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

// Steering centre and sign: (steering − centre) × sign is positive in a
// right-hand turn, like lateral G.
struct SteeringCentre {
  double centre = 0.0;
  double sign = 1.0;
};

// Lateral G of every sample from the lap's GPS path, as the G estimator
// derives it from speed and heading smoothed over 0.7 s (right turns
// positive); NaN where the path gives none.
std::vector<double> gps_path_lateral_g(const LapTelemetryData& lap);

std::vector<Corner> find_lap_corners(const LapTelemetryData& lap);
std::vector<Corner> measure_corners_in_windows(const LapTelemetryData& lap,
                                               std::span<const TrackTurnWindow> windows);
SteeringCentre estimate_steering_centre_and_sign(const LapTelemetryData& lap);

// The corner's own samples by distance: entry to exit, across the line
// (tail of the lap, then its start) for a wrapping corner.
std::vector<std::size_t> corner_samples(const LapTelemetryData& lap, const Corner& corner);

}  // namespace telemetry
