// Comparing laps. Which entry answers which question:
// - how much time a lap gains or loses against another along the distance:
//   `lap_delta_trace` (typed laps) or `lap_delta_from_points` (timed points);
//   at one place, `delta_at_distance`;
// - the same by track position rather than distance: the position delta
//   (`position_delta.h`);
// - where, corner by corner, a lap loses time against a reference, with the
//   coaching insights: `compare_laps` (two laps), `compare_lap_to_analysis`
//   and `compare_lap_analyses` (laps already analysed); against the optimal
//   lap of best segments, `optimal_lap_reference` and
//   `compare_laps_with_optimal`;
// - the ideal lap of a session's best stretches (`ideal_lap.h`) and the
//   per-metre aggregate of several laps (`aggregate.h`);
// - laps put on one measurement axis before they are compared
//   (`measurement_axis_for_lap`, `measurement_axis_analysis_laps`).
// Corners matched between two laps (`compare_lap_corners`), the segments of a
// session's laps (`compare_segments`) and racing lines (`compare_lines_json`)
// are in `corners_segments.h`.
#pragma once

#include "telemetry/analysis/aggregate/aggregate.h"
#include "telemetry/analysis/coaching/comparison.h"  // compare_laps, compare_lap_to_analysis, compare_lap_analyses
#include "telemetry/analysis/coaching/optimal.h"  // optimal_lap_reference, compare_laps_with_optimal
#include "telemetry/analysis/ideal_lap/ideal_lap.h"
#include "telemetry/analysis/lap_delta/lap_delta.h"
#include "telemetry/analysis/measurement_axis/measurement_axis.h"  // measurement_axis_for_lap, measurement_axis_analysis_laps
#include "telemetry/analysis/position_delta/position_delta.h"
