// Median-based spike removal: a sample is kept when its distance from the
// median of its neighbourhood is within `threshold` robust spreads (1.4826 ×
// the median absolute deviation, floored at 0.01). Medians here take the
// upper middle value of an even window, without averaging. Work is linear in
// the number of samples times the window.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace telemetry {

// (abscissa, value). Only the value is examined; both travel together.
using SpikeSample = std::pair<double, double>;

// The kept samples, in order. Window 0 keeps everything; the neighbourhood of
// sample i is i − window/2 … i + window/2, cut at the ends.
std::vector<SpikeSample> spike_filter(std::span<const SpikeSample> samples, std::size_t window,
                                      double threshold);

// The per-point test of the filter: whether point i (< n) survives with
// half-width `half`. A comparison that involves NaN does not keep the point.
bool spike_point_test(std::span<const SpikeSample> samples, std::size_t half, double threshold,
                      std::size_t i);

}  // namespace telemetry
