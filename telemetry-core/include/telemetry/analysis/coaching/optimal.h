// The optimal lap of a set of laps, the best lap the driver could put
// together from them, and every lap compared with it: where each lap lost
// time against the best version of each corner, with the comparison
// insights.
//
// One lap, the base, cuts the lap into stretches that cover it once: each
// corner from its entry to its exit (never past a neighbour's apex; where
// two corners overlap, the middle of the overlap is the one point where the
// first ends and the next begins) and the straight between two corners.
// Every lap is timed over every stretch, at the same shares of its own
// length, and the optimal is the sum of each stretch's best time taken to
// the nearest millisecond. So it is never above a lap that times every
// stretch, one lap alone is its own optimal, and the order of the laps
// changes nothing: the base is the lap with the most corner rows, then the
// most it can time itself (a row whose turn window the lap covers), then
// the faster, then the lower lap number, then the one whose samples come
// first; of equal stretch times the lap first in that order keeps the
// stretch.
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

// Absent with no laps, or when the base lap has no corner rows or no
// length. The
// reference's track_length is the base lap's length (its stored length, else
// its last distance). Every corner carries its stretch as its timing
// distances (metres of the base lap); its
// coaching row is the row of the lap with the best time there, or the base
// lap's where that lap's analysis found no such corner.
std::optional<OptimalLapReference> optimal_lap_reference(std::span<const LapTelemetryData> laps);
// A corner with timing distances is timed on the lap over that stretch (the
// same shares of the lap's length) and compared with the best time there, so
// the lap that gave the best time loses nothing; a corner without them (a
// reference a host kept from elsewhere) compares the corner times. A corner
// the lap cannot time over its stretch gets no comparison.
OptimalLapComparisonOutput compare_lap_with_optimal(const LapTelemetryData& lap,
                                                    const OptimalLapReference& reference);
std::pair<OptimalLapReference, std::vector<OptimalLapComparisonOutput>> compare_laps_with_optimal(
    std::span<const LapTelemetryData> laps);

}  // namespace telemetry
