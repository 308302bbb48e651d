// One lap's GPS trace aligned to a reference lap's trace: every lap point
// gets the distance along the reference lap at which it lies. The reference
// is cut into equal stretches with a gate across the track at the end of
// each (at most 200), the lap's crossings of the gates become anchors, and
// the points are interpolated between them.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "telemetry/analysis/analysis_lap_assembly/lap_point_distances.h"
#include "telemetry/gps/lap_geometry.h"

namespace telemetry {

// One reference distance per lap point; none when either trace goes back in
// time, the reference has no length, the lap's length differs from the
// reference's by more than a tenth of it, fewer than two points can be
// placed, or `length_check` is off.
std::optional<std::vector<double>> assemble_lap_traces(std::span<const TimedPosition> reference,
                                                       std::span<const TimedPosition> lap,
                                                       bool length_check);

// The rows that hold a position, as a trace in row order: what the
// alignment reads of a lap or a reference given as rows.
std::vector<TimedPosition> trace_of_present_rows(std::span<const LapRow> rows);

}  // namespace telemetry
