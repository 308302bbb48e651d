// The module's own helpers behind telemetry/analysis/layout_corner_metrics/lap_coverage.h: no host
// calls them, so they are declared here rather than in the public header.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/layout_corner_metrics/lap_path_run_internal.h"
#include "telemetry/analysis/layout_corner_metrics/lap_coverage.h"

namespace telemetry::layout_metrics {

// A lap read along the layout's line once, for which way it runs, where it
// lies against the layout and whether it drives it: its run from the
// layout's start/finish line (from the line's start where the layout has
// none on it) over every fix with a usable position, with each run point's
// lap distance. Which way the lap runs is told from it by direction_refusal,
// the rule the optimal lap's laps meet on the base lap's path.
struct LapOnLayout {
  PathRun run;
  std::vector<double> lap_distances;  // one per run point
};
LapOnLayout read_lap_on_layout(const std::vector<LapPoint>& fixes, const ResolvedLayout& layout,
                               const CenterlineIndex& centerline);

// The way the lap's run leans; undetermined where fewer than two of its
// fixes lie near the line.
LapDirection lap_direction(const LapOnLayout& read);

// lap_coverage_refusal over the lap as `read` reads it (read afresh when
// none is given).
std::optional<std::string> lap_coverage_refusal(const std::vector<LapPoint>& fixes,
                                                const ResolvedLayout& layout,
                                                const CenterlineIndex& centerline,
                                                double lap_length, const LapOnLayout* read);

// Largest d of the fixes, from 0; NaN propagates.
double max_lap_distance(const std::vector<LapPoint>& fixes);

// The length the coverage test takes for a lap: its own length when
// positive, else its largest distance.
double coverage_lap_length(const Lap& lap);

// A lap's run along the layout's line, with each run point's lap distance.
struct CoverageMapping {
  double start_finish = 0.0;  // fraction of the layout
  double lap_length = 0.0;    // metres
  PathRun run;
  std::vector<double> lap_distances;  // one per run point
};
// The lap distance at which the lap passes a layout fraction: where its run
// first reaches it, between the fixes either side. Past the run's end (or
// before its start) by no more than 0.03 of the layout, carried on from the
// nearer end at the lap's length a round; further, none.
std::optional<double> map_fraction_to_lap(const CoverageMapping& mapping, double x);

}  // namespace telemetry::layout_metrics
