// A saved lap's point distances re-measured along a reference lap: the
// positioned points (present rows) of both laps are aligned with
// assemble_lap_traces, and every point of the lap (positioned or not) gets a
// distance, points without a position interpolated in time between their
// positioned neighbours.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace telemetry {

// One point of a lap as the alignment sees it: present when it has a
// position, and its time.
struct LapPointPosition {
  bool has_position = false;
  double latitude = 0.0;
  double longitude = 0.0;
  double time_ms = 0.0;
};
using LapRow = LapPointPosition;

// One aligned value per lap row, or none when the lap does not qualify, when
// either side has fewer than two present rows, or when the alignment gives
// none or a value count other than the lap's present rows. A present row
// gets its own aligned value; any other row the value interpolated in time
// between the present rows around it (the first value before them, the last
// after them, the earlier one where the two share a time).
std::optional<std::vector<double>> assemble_lap_rows(std::span<const LapRow> lap,
                                                     std::span<const LapRow> reference,
                                                     bool qualifies);

// The distances of a taken-up lap's points along the reference lap's points:
// assemble_lap_rows of the two, enabled or not.
inline std::optional<std::vector<double>> lap_point_distances(
    std::span<const LapPointPosition> lap, std::span<const LapPointPosition> reference,
    bool enabled) {
  return assemble_lap_rows(lap, reference, enabled);
}

}  // namespace telemetry
