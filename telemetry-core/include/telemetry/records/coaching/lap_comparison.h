// The comparison of a lap with a reference lap: braking and corner deltas, and its insights.
// Part of the coaching records (records/coaching.h); their JSON form is in
// records/coaching_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/records/coaching/braking_moves.h"
#include "telemetry/records/coaching/insights.h"

namespace telemetry {

struct BrakingComparisonDelta {
  std::uint32_t zone_id = 0;
  double start_distance_delta = 0.0;
  double end_distance_delta = 0.0;
  double entry_speed_delta = 0.0;
  double min_speed_delta = 0.0;
  double peak_decel_delta = 0.0;
  double duration_delta = 0.0;
  std::optional<double> release_distance_delta;
  std::optional<BrakingMoveClassification> move_classification;
  friend bool operator==(const BrakingComparisonDelta&, const BrakingComparisonDelta&) = default;
};

struct CornerComparisonDelta {
  std::uint32_t corner_number = 0;
  std::optional<std::string> turn_label;
  std::optional<double> turn_ref;
  double entry_speed_delta = 0.0;
  double apex_speed_delta = 0.0;
  double exit_speed_delta = 0.0;
  std::optional<double> braking_point_delta;
  std::optional<double> turn_in_delta;
  double apex_position_delta = 0.0;
  double corner_time_delta = 0.0;
  std::optional<double> time_to_throttle_delta;
  double max_lateral_g_delta = 0.0;
  std::optional<double> peak_braking_g_delta;
  std::optional<double> trail_braking_delta;
  std::optional<std::uint8_t> corner_priority;
  friend bool operator==(const CornerComparisonDelta&, const CornerComparisonDelta&) = default;
};

struct LapComparisonOutput {
  std::uint16_t reference_lap = 0;
  std::uint16_t comparison_lap = 0;
  std::int64_t total_time_delta_ms = 0;
  std::vector<CornerComparisonDelta> corner_deltas;
  std::vector<BrakingComparisonDelta> braking_deltas;
  std::vector<CoachingInsight> insights;
  friend bool operator==(const LapComparisonOutput&, const LapComparisonOutput&) = default;
};

// A difference d of lap distances wrapped into [-L/2, L/2) on a lap of
// length L > 0; the plain difference otherwise.
double wrap_lap_distance_delta(double d, double lap_length);

}  // namespace telemetry
