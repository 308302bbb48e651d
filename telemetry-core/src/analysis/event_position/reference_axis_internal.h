// A reference trace prepared once for aligning many laps to it, the
// agreement of a lap's distances with an axis read along that trace when a
// lap drove another line or its receiver drifted, and the turn-window gap
// test with the lap's sample interval taken once.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "telemetry/analysis/analysis_lap_assembly/lap_point_distances.h"
#include "telemetry/analysis/event_position/event_position.h"

namespace telemetry {

// The reference trace as the alignment reads it: every fix a row, holding
// its position only where the capture route would keep that fix.
std::vector<LapRow> reference_trace_rows(std::span<const TimedPosition> reference);

// align_lap_to_reference_trace over a trace already made into rows.
std::optional<std::vector<double>> align_lap_to_reference_rows(std::span<const LapRow> reference,
                                                               const LapTelemetryData& lap);

// `distances` (one per sample) agree with the lap's own as a lap on the same
// axis does: within 1 m everywhere, or within 1 m at the lap's first and last
// samples and over at least a quarter of its samples, and nowhere more than
// 15 m apart. A lap moved along the track keeps its miss to the end.
bool lap_distances_agree(std::span<const double> distances, const LapTelemetryData& lap);

// turn_window_time_gap with the lap's median sample interval already taken,
// for a caller that asks about many turns of one lap.
bool turn_window_time_gap(const LapTelemetryData& lap, const TrackTurnWindow& window,
                          double margin_m, std::optional<double> median_interval_s);

}  // namespace telemetry
