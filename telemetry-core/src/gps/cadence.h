// Cadence gaps: which sampling intervals of a series are holes (a receiver
// losing lock, a logger pause, two recordings joined) rather than its normal
// rhythm. An interval is a gap only when it is longer than the caller's
// threshold and more than four times the median of its neighbourhood, so a
// uniformly slow recording has no gaps while one hole in fast data does.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace telemetry {

// Indices i, ascending, with intervals[i] strictly greater than the threshold.
std::vector<std::size_t> intervals_over(std::span<const double> intervals, double threshold);

// One flag per interval: true when interval i (between samples i and i+1) is
// a gap. Never fails; an empty input gives an empty output.
std::vector<bool> mark_cadence_gaps(std::span<const double> intervals, double threshold);

// The median interval: the element at index size / 2 of the intervals in
// ascending order (the upper middle of an even count). Needs at least one
// interval; no interval may be NaN.
double median_interval(std::span<const double> intervals);

}  // namespace telemetry
