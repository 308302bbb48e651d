#include "gps/cadence.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <set>

#include "gps/fix_rules.h"

namespace telemetry {

namespace {
constexpr std::size_t kNeighbours = 5;
constexpr double kGapFactor = 4.0;
}  // namespace

std::vector<std::size_t> intervals_over(std::span<const double> intervals, double threshold) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < intervals.size(); ++i) {
    if (intervals[i] > threshold) out.push_back(i);
  }
  return out;
}

std::vector<bool> mark_cadence_gaps(std::span<const double> intervals, double threshold) {
  const std::size_t n = intervals.size();
  std::vector<bool> flags(n, false);
  std::vector<std::size_t> candidates = intervals_over(intervals, threshold);
  // Longest first; equal values keep ascending index order.
  std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
    return total_order_less(intervals[b], intervals[a]);
  });
  std::set<std::size_t> confirmed;
  std::vector<double> hood;
  hood.reserve(2 * kNeighbours);
  std::size_t g = 0;
  while (g < candidates.size()) {
    std::size_t group_end = g + 1;
    while (group_end < candidates.size() &&
           intervals[candidates[group_end]] == intervals[candidates[g]])
      ++group_end;
    for (std::size_t c = g; c < group_end; ++c) {
      const std::size_t i = candidates[c];
      std::size_t lo = i >= kNeighbours ? i - kNeighbours : 0;
      std::size_t hi = std::min(i + kNeighbours + 1, n);
      const auto above = confirmed.upper_bound(i);
      if (above != confirmed.begin()) lo = std::max(lo, *std::prev(above) + 1);
      if (above != confirmed.end()) hi = std::min(hi, *above);
      hood.clear();
      for (std::size_t k = lo; k < i; ++k) hood.push_back(intervals[k]);
      for (std::size_t k = i + 1; k < hi; ++k) hood.push_back(intervals[k]);
      if (hood.empty()) continue;
      std::sort(hood.begin(), hood.end(), total_order_less);
      const double median = hood[hood.size() / 2];
      if (intervals[i] > kGapFactor * median) flags[i] = true;
    }
    for (std::size_t c = g; c < group_end; ++c) {
      if (flags[candidates[c]]) confirmed.insert(candidates[c]);
    }
    g = group_end;
  }
  return flags;
}

// Intervals of recorded times are mostly whole milliseconds: a long list
// counts them in a small table instead of copying and partially sorting it;
// a median outside the table, or any interval that is not whole or is
// negative (or -0), falls back to the partial sort.
double median_interval(std::span<const double> dt) {
  const std::size_t k = dt.size() / 2;
  constexpr std::size_t kCountedSteps = 2048;
  if (dt.size() >= 4 * kCountedSteps) {
    // Steps outside the table must all be whole and larger than it for the
    // median found in the table to be certain.
    std::vector<std::uint32_t> counts(kCountedSteps, 0);
    bool all_whole = true;
    for (const double d : dt) {
      if (!(d >= 0.0 && d == std::floor(d)) || std::signbit(d)) {
        all_whole = false;
        break;
      }
      if (d < static_cast<double>(kCountedSteps)) ++counts[static_cast<std::size_t>(d)];
    }
    if (all_whole) {
      std::size_t below = 0;
      for (std::size_t v = 0; v < kCountedSteps; ++v) {
        below += counts[v];
        if (below > k) return static_cast<double>(v);
      }
    }
  }
  std::vector<double> sorted(dt.begin(), dt.end());
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k), sorted.end());
  return sorted[k];
}

}  // namespace telemetry
