// How long one lap spends approaching a corner, in its turn window and from
// its apex to the next window, measured on the lap's own turn windows. The
// corner coaching record carries the result as its `performance`. Pure; any
// condition that makes the timing untrustworthy gives no result.
#pragma once

#include <cstdint>
#include <optional>

#include "telemetry/records/coaching.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

struct IntervalElapsedTime {
  double elapsed_s = 0.0;
  std::uint64_t sample_count = 0;
  std::int64_t max_gap_ms = 0;
  friend bool operator==(const IntervalElapsedTime&, const IntervalElapsedTime&) = default;
};

// The phase times of the first window carrying `turn_ref`.
std::optional<CornerPerformance> corner_phase_times(const LapTelemetryData& lap,
                                                    std::optional<double> turn_ref);

// Time from lap distance `start_m` to `end_m`; start ≥ end crosses the
// start/finish line (the lap must then reach from 0 to `lap_length_m`).
std::optional<IntervalElapsedTime> interval_elapsed_time(const LapTelemetryData& lap,
                                                         double lap_length_m, double start_m,
                                                         double end_m);
// The elapsed seconds when the interval holds at least 3 samples and no step
// above 1500 ms.
std::optional<double> bounded_interval_time(const LapTelemetryData& lap, double lap_length_m,
                                            double start_m, double end_m);
// The free stretch before the window's start, at most 300 m.
double approach_length(const TrackTurnWindow& window, const std::vector<TrackTurnWindow>& windows,
                       double lap_length_m);
// The median sample interval in seconds, 0 when there is none.
double lap_sample_interval_s(const LapTelemetryData& lap);

}  // namespace telemetry
