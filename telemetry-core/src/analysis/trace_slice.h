// Cutting a time-ordered trace to a window [start, end]. The cut is clean at
// both ends: when no anchor sample (one with both coordinates) lies exactly
// on a window end, a boundary sample is interpolated between the anchors on
// either side, as long as they are at most 2 s apart. The slice is rebased so
// that its times count from the window start and its progress from its first
// record.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace telemetry {

struct TraceSample {
  std::optional<double> coord_x;
  std::optional<double> coord_y;
  std::int64_t time_ms = 0;
  double progress = 0.0;  // cumulative measure along the trace
  std::map<std::string, double> channels;
  friend bool operator==(const TraceSample&, const TraceSample&) = default;
};

struct SlicedSample {
  std::optional<double> coord_x;
  std::optional<double> coord_y;
  std::int64_t time_ms = 0;
  double progress = 0.0;
  std::map<std::string, double> channels;
  std::uint64_t source_index = 0;  // position in the input of the sample it comes from
  friend bool operator==(const SlicedSample&, const SlicedSample&) = default;
};

inline constexpr std::int64_t kTraceMaxAnchorGapMs = 2000;

// The samples of [start, end] with interpolated boundaries, rebased.
std::vector<SlicedSample> slice_trace(std::span<const TraceSample> trace, std::int64_t start,
                                      std::int64_t end);

// The interpolated sample at t (times not rebased), or nothing when an anchor
// sample lies at t or no anchors at most 2 s apart surround it.
std::optional<SlicedSample> trace_boundary_sample(std::span<const TraceSample> trace,
                                                  std::int64_t t);

// One sliced sample moved onto its window: time − window start, and progress
// − first progress floored at 0 (a NaN difference gives 0).
void rebased_trace_sample(SlicedSample& sample, std::int64_t window_start, double first_progress);

}  // namespace telemetry
