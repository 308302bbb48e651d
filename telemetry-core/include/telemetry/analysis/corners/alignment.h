// Pairs the corners of two laps in order around the lap (a corner may be
// missing, split or found a little earlier or later on one of them), and
// compares two laps' corner analyses pair by pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/analysis/corners/corner_analysis.h"

namespace telemetry {

struct CornerSequenceKey {
  std::optional<double> turn_ref;
  double position_m = 0.0;
};

// Second lap minus first lap, per paired corner.
struct LapCornerComparison {
  std::optional<double> braking_start_delta_m;
  std::optional<double> braking_duration_delta_s;
  std::optional<double> corner_brake_percentage_delta;
  std::optional<double> turn_in_distance_delta_m;
  std::optional<double> time_to_full_throttle_delta_s;
  std::optional<double> exit_start_speed_delta_mph;
  std::uint32_t corner_number = 0;
  friend bool operator==(const LapCornerComparison&, const LapCornerComparison&) = default;
};

// Pairs (first index, second index), sorted; each index at most once.
// Pairing by position keeps only the corners within the tolerance of each
// other: when that is more than 8,388,608 candidate pairs (thousands of
// corners inside one tolerance window), no corner is paired by position and
// only the pairs by turn reference are returned. The same holds for the
// pairing round a lap (a lap length given) when it would try more than
// 4,194,304 / (corners of both laps + band cells) cuts, some 700 corners a
// lap each.
std::vector<std::pair<std::size_t, std::size_t>> align_corner_sequences(
    std::span<const CornerSequenceKey> first, std::span<const CornerSequenceKey> second,
    std::optional<double> lap_length_m, double tolerance_m);

std::vector<LapCornerComparison> compare_lap_corners(std::span<const CornerAnalysis> first,
                                                     std::span<const CornerAnalysis> second);

}  // namespace telemetry
