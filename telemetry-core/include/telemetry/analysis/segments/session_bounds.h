// The bounds of the analyses that measure a whole session's laps at once
// (the segment comparison, the session summary request, the turn windows set
// from a layout). Their work follows the fixes they read and the turn
// windows they measure the laps at, and their memory the figures they keep:
// a few kilobytes a lap and a few hundred bytes a window, with the points of
// the windows' lines. Each bound is above
// a 24-hour race (1,500 laps of 15 turns at 20 Hz: 1.7 million fixes,
// 22,500 windows), which is answered.
#pragma once

#include <cstddef>

namespace telemetry {

// The most laps: each lap's own figures are kept (its coaching, its delta
// trace, its time) whatever its fixes.
inline constexpr std::size_t kMaxSessionLaps = 16'384;

// The most fixes the laps hold in all (a lap's fixes: its longest channel):
// each is read a few times, by the lap's coaching, its turns and the optimal
// lap. Over twice a 24-hour race at 20 Hz.
inline constexpr std::size_t kMaxSessionFixes = 4'194'304;

// The most turn windows measured in all: the windows the laps carry, and
// every lap at each turn it is compared at; each measured window is kept as
// its figures.
inline constexpr std::size_t kMaxSessionTurnWindows = 32'768;

// The most points the laps' turn windows carry in their lines (`geometry`)
// in all: each window's line is kept with its lap and read where the window
// is measured, about 40 bytes a point. 128 points for each of the most turn
// windows; a line through a turn takes a few dozen.
inline constexpr std::size_t kMaxSessionGeometryPoints = 4'194'304;

// The most traversals the segment comparison gives with their 201-point
// traces (about 50 KB each), their averages and
// racing lines; past it every traversal gives its figures alone, as a
// request for the figures only does.
inline constexpr std::size_t kMaxTracedTraversals = 4'096;

}  // namespace telemetry
