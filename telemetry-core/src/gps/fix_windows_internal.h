// Helpers behind telemetry/gps/fix_windows.h for callers inside the library
// that clean many windows of one fix list.
#pragma once

#include <cstdint>
#include <vector>

#include "telemetry/gps/fix_windows.h"

namespace telemetry {

// Each fix's consistency vote, taken once per fix list: neighbouring windows
// look past their ends into each other's fixes, and a list whose fixes are
// all inconsistent would otherwise have each fix voted on by up to three
// windows. Holds one byte per fix once used; belongs to one fix list and
// index.
struct FixConsistencyMemo {
  std::vector<std::uint8_t> vote;  // 0: not taken yet, 1: inconsistent, 2: consistent
};

// lap_window_fix_positions, its votes kept in `memo` from one window to the
// next.
void lap_window_fix_positions(std::span<const GPSPoint> fixes, const FixSegmentIndex& index,
                              std::int64_t start_ms, std::int64_t end_ms,
                              std::optional<std::int64_t> max_gap_ms, LapWindowFixPositions& out,
                              FixConsistencyMemo& memo);

}  // namespace telemetry
