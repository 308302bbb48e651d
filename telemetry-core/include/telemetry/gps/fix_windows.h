// The fixes of one lap window, cleaned of wild single fixes and short bursts:
// the plausibility of a step between two fixes, the run index over a
// session's time-sorted fixes, the consistency vote of one fix, the spike
// test, and the window cleaner that walks out from a trusted anchor fix and
// ends the window with fixes interpolated at its start and end times.
//
// Every operation is total: empty inputs give empty results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/records/capture.h"

namespace telemetry {

// Runs of fixes joined by plausible steps over one time-sorted fix list.
struct FixSegmentIndex {
  std::vector<std::pair<std::size_t, std::size_t>>
      runs;  // [first, end), touching, covering all fixes
  std::vector<std::size_t> run_of_fix;
  std::vector<std::uint64_t> support;  // one per run
};

// Great-circle step within max(30 m, 2 x 55.6 m/s x |dt|).
bool plausible_fix_step(const GPSPoint& a, const GPSPoint& b);

FixSegmentIndex build_fix_segments(std::span<const GPSPoint> fixes);

bool fix_is_consistent(std::span<const GPSPoint> fixes, const FixSegmentIndex& index,
                       std::size_t k);

// Whether `candidate` disagrees with the (at most 4) fixes of `following`
// more than the last accepted fix does.
bool is_spike_fix(const GPSPoint& last, const GPSPoint& candidate,
                  std::span<const GPSPoint> following);

// The fix at `time_ms`, exact or interpolated between its neighbours (when
// they lie at most `max_gap_ms` apart); none outside the list.
std::optional<GPSPoint> gps_fix_at_time(std::span<const GPSPoint> fixes, std::int64_t time_ms,
                                        std::optional<std::int64_t> max_gap_ms);

// The cleaned fixes of [start_ms, end_ms] as positions in the fix list, so
// that a caller reading a few fields of each never copies whole fixes: the
// fix at the start (exact or interpolated), the cleaned fixes strictly
// inside (cleaned[first, last)) and the fix at the end. `cleaned` keeps its
// room from one window to the next.
struct LapWindowFixPositions {
  std::optional<GPSPoint> start;
  std::vector<std::size_t> cleaned;
  std::size_t first = 0;
  std::size_t last = 0;
  std::optional<GPSPoint> end;

  std::size_t size() const { return (start ? 1 : 0) + (last - first) + (end ? 1 : 0); }
  // Calls f on each fix of the window in order.
  template <class F>
  void for_each(std::span<const GPSPoint> fixes, F&& f) const {
    if (start) f(*start);
    for (std::size_t i = first; i < last; ++i) f(fixes[cleaned[i]]);
    if (end) f(*end);
  }
};

void lap_window_fix_positions(std::span<const GPSPoint> fixes, const FixSegmentIndex& index,
                              std::int64_t start_ms, std::int64_t end_ms,
                              std::optional<std::int64_t> max_gap_ms, LapWindowFixPositions& out);

// The cleaned fixes of [start_ms, end_ms], boundary fixes included.
std::vector<GPSPoint> lap_window_fixes(std::span<const GPSPoint> fixes,
                                       const FixSegmentIndex& index, std::int64_t start_ms,
                                       std::int64_t end_ms, std::optional<std::int64_t> max_gap_ms);

// Valid fixes, stably sorted by time, indexed once, then one cleaned list per
// window.
std::vector<std::vector<GPSPoint>> lap_window_fixes_for_windows(
    std::span<const GPSPoint> points,
    std::span<const std::pair<std::int64_t, std::int64_t>> windows,
    std::optional<std::int64_t> max_gap_ms);

// Valid fixes stably sorted by time.
std::vector<GPSPoint> sorted_valid_fixes(std::span<const GPSPoint> points);

}  // namespace telemetry
