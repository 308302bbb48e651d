// A saved lap's point distances re-measured along a reference lap: the
// positioned points of both laps are aligned with assemble_lap_traces, and
// every point of the lap (positioned or not) gets a distance, points without
// a position interpolated in time between their positioned neighbours.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace telemetry {

struct LapPointPosition {
  bool has_position = false;
  double latitude = 0.0;
  double longitude = 0.0;
  double time_ms = 0.0;
};

// One distance per lap point, or none when disabled, when either lap has
// fewer than two positioned points or when the alignment gives none.
std::optional<std::vector<double>> lap_point_distances(std::span<const LapPointPosition> lap,
                                                       std::span<const LapPointPosition> reference,
                                                       bool enabled);

}  // namespace telemetry
