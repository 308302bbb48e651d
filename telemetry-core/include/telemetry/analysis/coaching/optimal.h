// The optimal lap of a set of laps (the driver's best corners and best
// straights put together from one base lap's segments) and every lap
// compared with it: where each lap lost time against the best version of
// each corner, with the comparison insights.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/records/coaching.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

struct SegmentTime {
  double elapsed_sec = 0.0;
  double from_distance = 0.0;
  double to_distance = 0.0;
  double max_speed = 0.0;  // mph
  std::uint16_t lap_number = 0;
  friend bool operator==(const SegmentTime&, const SegmentTime&) = default;
};

struct OptimalCornerComparison {
  CornerComparisonDelta delta;
  double time_delta_sec = 0.0;
  std::uint32_t corner_number = 0;
  std::uint16_t from_lap = 0;
  bool is_best = false;
  friend bool operator==(const OptimalCornerComparison&, const OptimalCornerComparison&) = default;
};

struct OptimalLapComparisonOutput {
  std::uint16_t lap_number = 0;
  std::int64_t lap_time_ms = 0;
  std::int64_t time_delta_ms = 0;
  std::vector<OptimalCornerComparison> corner_comparisons;
  std::vector<CoachingInsight> insights;
  friend bool operator==(const OptimalLapComparisonOutput&,
                         const OptimalLapComparisonOutput&) = default;
};

// Time from lap distance a to b (a < b) on the lap, when its samples reach both.
std::optional<SegmentTime> segment_time(const LapTelemetryData& lap, double a, double b);
// As segment_time, running on across the start/finish line when a >= b.
std::optional<SegmentTime> interval_time(const LapTelemetryData& lap, double a, double b);
// [lo, hi): the samples of the sorted distances with a <= distance <= b.
std::pair<std::size_t, std::size_t> distance_index_range(std::span<const double> sorted, double a,
                                                         double b);
// Whether the lap's distance samples reach both edges of the turn window.
bool lap_covers_window(const LapTelemetryData& lap, const TrackTurnWindow& window);

std::optional<OptimalLapReference> optimal_lap_reference(std::span<const LapTelemetryData> laps);
OptimalLapComparisonOutput compare_lap_with_optimal(const LapTelemetryData& lap,
                                                    const OptimalLapReference& reference);
std::pair<OptimalLapReference, std::vector<OptimalLapComparisonOutput>> compare_laps_with_optimal(
    std::span<const LapTelemetryData> laps);

}  // namespace telemetry
