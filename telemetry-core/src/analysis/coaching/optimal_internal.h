// The module's own entry behind telemetry/analysis/coaching/optimal.h, for
// the session summary: the optimal lap with the reason there is none.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "telemetry/analysis/coaching/lap_coaching.h"
#include "telemetry/analysis/coaching/optimal.h"

namespace telemetry {

// As optimal_lap_reference, with the reason where there is no optimal lap
// and a line for every lap that lends no time ("Lap 4 lends no time to the
// optimal lap: " and the figure that failed), in the laps' order.
struct OptimalLapOutcome {
  std::expected<OptimalLapReference, std::string> optimal;
  std::vector<std::string> laps_left_out;
};
// `drives`, one a lap when given, says which laps the layout was placed on
// (may be the base lap and lend times, where they also count on the base
// lap's path); otherwise the rule in optimal.h decides.
// `analyses`, one a lap when given, are the laps' own analyze_lap_coaching,
// which a caller that already holds them need not have made again.
// `keep`, one a lap when given, with one flag a window, says which of each
// lap's turn windows the optimal reads (a window it does not name is kept):
// the outcome is that of the laps carrying only their kept windows, read in
// place; only a lap that drops a window is copied, while it is analysed.
OptimalLapOutcome optimal_lap_outcome(std::span<const LapTelemetryData> laps,
                                      const std::vector<bool>& drives = {},
                                      std::vector<LapCoachingOutput> analyses = {},
                                      const std::vector<std::vector<bool>>& keep = {});

}  // namespace telemetry
