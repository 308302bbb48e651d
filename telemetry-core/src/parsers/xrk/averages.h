// The two small averages the XRK reader takes inside its loops: half of a
// value, and the mean of a running sum over its count.
#pragma once

#include <cstdint>
#include <utility>

namespace telemetry::xrk {

// value × 0.5 (the same bits as value / 2).
constexpr double half_value(double value) { return value * 0.5; }

// A running sum and the number of values added to it.
using MeanPair = std::pair<double, std::uint64_t>;

// (sum ÷ count, count). No guard: callers pass a count above 0; a count of
// 0 gives an infinite or NaN mean.
constexpr MeanPair mean_of_pair(const MeanPair& pair) {
  return {pair.first / static_cast<double>(pair.second), pair.second};
}

}  // namespace telemetry::xrk
