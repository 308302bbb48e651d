// The ideal lap of a session: the track cut into sectors at given lap
// distances, each sector taken from the lap that drove it fastest, and the
// pieces stitched into one synthetic lap with a continuous time axis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

struct TraceSample {
  double t = 0.0;
  double d = 0.0;
  double speed = 0.0;
  double brake = 0.0;
  double throttle = 0.0;
  double lat_g = 0.0;
  double lon_g = 0.0;
  double steering = 0.0;
  double lat = 0.0;
  double lon = 0.0;
  friend bool operator==(const TraceSample&, const TraceSample&) = default;
};

struct IdealSector {
  double start_m = 0.0;
  double end_m = 0.0;
  double time_ms = 0.0;
  std::uint16_t lap_number = 0;
  friend bool operator==(const IdealSector&, const IdealSector&) = default;
};

struct IdealLap {
  LapTelemetryData lap;
  std::vector<IdealSector> sectors;
};

// Absent when no usable lap, a bad cut list, or a sector nobody drove.
std::optional<IdealLap> compute_ideal_lap(std::span<const LapTelemetryData> laps,
                                          std::span<const double> cuts);
std::optional<TraceSample> interpolate_sample(const LapTelemetryData& lap, double x);

}  // namespace telemetry
