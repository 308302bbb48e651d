// Which of the laps' turn windows cover the stretch of track the laps agree
// on for their turn, the guard of the optimal lap made from laps.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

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
