/*
 * Slides a list of weights along a signal to form weighted sums, and builds three ready-made
 * weight lists by mirroring half of each.
 */
#include "filtering/savitzky_golay.h"

#include <algorithm>
#include <initializer_list>

namespace telemetry {

std::vector<double> savgol_filter(std::span<const double> signal, std::span<const double> weights) {
  if (signal.empty()) return {};
  if (weights.empty()) return {signal.begin(), signal.end()};
  // Signed sizes, because the window's first index goes below zero near the start.
  const auto n = static_cast<std::ptrdiff_t>(signal.size());
  const auto m = static_cast<std::ptrdiff_t>(weights.size());
  const std::ptrdiff_t back = m / 2;
  std::vector<double> out(signal.size());
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const std::ptrdiff_t first = i - back;
    double sum = 0.0;
    if (first >= 0 && first + m <= n) {
      const double* s = signal.data() + first;
      for (std::ptrdiff_t k = 0; k < m; ++k) sum += weights[k] * s[k];
    } else {
      // For three samples and three weights, the window at i = 0 starts at -1 and reads samples 0,
      // 0 and 1.
      for (std::ptrdiff_t k = 0; k < m; ++k)
        sum += weights[k] * signal[std::clamp<std::ptrdiff_t>(first + k, 0, n - 1)];
    }
    out[static_cast<std::size_t>(i)] = sum;
  }
  return out;
}

namespace {

// A symmetric kernel from the numerators of its first half (centre last).
SavgolKernel symmetric_kernel(std::initializer_list<double> half, double denominator,
                              std::size_t order) {
  std::vector<double> c;
  for (double x : half) c.push_back(x / denominator);
  // Starts just before the centre so that it is not doubled: -2, 3, 6, 7 gains 6, 3, -2 and makes
  // 7 points.
  for (std::size_t k = half.size() - 1; k-- > 0;) c.push_back(c[k]);
  // Read before the move below, which gives the contents of c away.
  const std::size_t window = c.size();
  return SavgolKernel{std::move(c), window, order};
}

}  // namespace

SavgolKernel savgol_kernel_7() { return symmetric_kernel({-2, 3, 6, 7}, 21, 2); }
SavgolKernel savgol_kernel_11() { return symmetric_kernel({-36, 9, 44, 69, 84, 89}, 429, 3); }
SavgolKernel savgol_kernel_15() {
  return symmetric_kernel({-78, -13, 42, 87, 122, 147, 162, 167}, 1105, 3);
}

}  // namespace telemetry
