// The optimal lap reference: the best corners and straights of a session put together.
// Part of the coaching records (records/coaching.h); their JSON form is in
// records/coaching_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "telemetry/records/coaching/corners.h"

namespace telemetry {

struct OptimalCornerReference {
  std::uint32_t corner_number = 0;
  std::uint16_t from_lap = 0;
  double best_corner_time_sec = 0.0;
  CornerCoachingOutput coaching;
  std::optional<double> timing_entry_distance;
  std::optional<double> timing_exit_distance;
  friend bool operator==(const OptimalCornerReference&, const OptimalCornerReference&) = default;
};

struct OptimalStraightReference {
  std::uint32_t segment_id = 0;
  std::uint16_t from_lap = 0;
  double best_time_sec = 0.0;
  double start_distance = 0.0;
  double end_distance = 0.0;
  double max_speed = 0.0;
  friend bool operator==(const OptimalStraightReference&,
                         const OptimalStraightReference&) = default;
};

// A point of the base lap's path: its position and its lap distance (m).
struct OptimalPathPoint {
  double lat = 0.0;
  double lon = 0.0;
  double d = 0.0;
  friend bool operator==(const OptimalPathPoint&, const OptimalPathPoint&) = default;
};

struct OptimalLapReference {
  std::int64_t optimal_time_ms = 0;
  std::vector<OptimalCornerReference> corners;
  std::vector<OptimalStraightReference> straights;
  std::uint64_t laps_analyzed = 0;
  double track_length = 0.0;
  // The base lap's path, where every lap is timed by its position; empty
  // where the base lap has no positions (laps are then timed by distance).
  std::vector<OptimalPathPoint> path;
  friend bool operator==(const OptimalLapReference&, const OptimalLapReference&) = default;
};

}  // namespace telemetry
