// Two laps compared by where the cars were on the ground rather than by
// their logged lap distances: both laps' fixes projected into one local
// metric frame, each reference fix located on the compared lap's path, and
// the compared lap's time there minus the reference's time is the delta.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

struct LocalFrame {
  double origin_lat = 0.0;
  double origin_lon = 0.0;
  double cos_lat = 1.0;
};

struct ProjectedFix {
  double x = 0.0;
  double y = 0.0;
  double time_ms = 0.0;
  double distance = 0.0;
  double path = 0.0;
  double weight = 1.0;
  std::int32_t run = 0;
};

// Entries (distance, time_ms) in non-decreasing distance; gaps[k] lies
// between entries k and k + 1.
struct DistanceTimeMap {
  std::vector<std::pair<double, double>> entries;
  std::vector<bool> gaps;
  std::optional<double> lookup(double distance) const;
};

struct PositionDeltaPoint {
  double distance = 0.0;
  double delta_ms = 0.0;
  bool matched = false;
};

bool is_valid_position_sample(const LapTelemetryData& lap, std::size_t i);
std::vector<ProjectedFix> position_delta_projection(const LapTelemetryData& lap,
                                                    const LocalFrame& frame);
std::optional<DistanceTimeMap> position_time_map(const LapTelemetryData& lap);
std::optional<std::vector<PositionDeltaPoint>> position_delta_trace(
    const LapTelemetryData& reference, const LapTelemetryData& compared);

}  // namespace telemetry
