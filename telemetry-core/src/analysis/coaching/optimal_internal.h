// The module's own entries behind telemetry/analysis/coaching/optimal.h, for
// the session summary: the optimal lap with the reason there is none, and
// the turn windows on the stretch the laps agree on, which it cuts at.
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
// optimal lap: " and the figure that failed), in the laps' order, then one
// for every lap that counts but lends nothing over some stretch (the first
// such stretch, how far its fixes lie from where its speed takes it, and
// how many other stretches).
struct OptimalLapOutcome {
  std::expected<OptimalLapReference, std::string> optimal;
  std::vector<std::string> laps_left_out;
};
// `drives`, one a lap when given, says which laps the layout was placed on
// (may be the base lap and lend times, where they also count on the base
// lap's path); otherwise the rule in optimal.h decides (without `keep`, the
// laps that carry windows).
// `analyses`, one a lap when given, are the laps' own analyze_lap_coaching,
// which a caller that already holds them need not have made again; only
// their corner rows are read.
// `keep`, one a lap when given, with one flag a window, says which of each
// lap's turn windows the optimal reads (a window it does not name is kept;
// without it, the windows on the agreed stretch, windows_on_agreed_stretch
// with the fastest lap as the reference):
// the outcome is that of the laps carrying only their kept windows, read in
// place; only a lap that drops a window is copied, while it is analysed.
OptimalLapOutcome optimal_lap_outcome(std::span<const LapTelemetryData> laps,
                                      const std::vector<bool>& drives = {},
                                      std::vector<LapCoachingOutput> analyses = {},
                                      const std::vector<std::vector<bool>>& keep = {});

// Per lap, per turn window: whether the window covers the stretch the laps
// agree on for its turn (windows are grouped by turn reference). Two windows
// cover the same stretch when their starts and their ends lie within
// max(15 m, 20 % of the longer window) of each other and their lengths
// within max(6 m, 10 %), on the longer of the two laps. The agreed stretch
// is the window that most laps' windows of the turn cover the same stretch
// as, the reference lap's on a tie (so with two laps the reference decides),
// else the earliest lap's. A lap votes, and stands for the stretch, with its
// first window of a turn alone; past 256 laps of a turn the windows that
// stand are the reference lap's and those of evenly spaced laps, so that the
// vote stays linear in the laps. A window with a non-finite edge, or on a lap
// of no known length, covers none.
std::vector<std::vector<bool>> windows_on_agreed_stretch(std::span<const LapTelemetryData> laps,
                                                         std::size_t reference_index);

}  // namespace telemetry
