// Savitzky–Golay smoothing: `savgol_filter` convolves a series with a list of
// weights, repeating the first and last samples past the ends, and the three
// ready-made symmetric kernels of 7, 11 and 15 points (weights summing to 1).
// The weights are applied as given: the filter never normalises them.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace telemetry {

// output[i] = Σ_k weights[k] × signal[clamp(i − m/2 + k, 0, n − 1)], m = the
// number of weights (for an even m the window reaches one sample further
// back than forward). Empty signal: empty; empty weights: a copy.
std::vector<double> savgol_filter(std::span<const double> signal, std::span<const double> weights);

struct SavgolKernel {
  std::vector<double> coefficients;  // centre in the middle, symmetric
  std::size_t window = 0;            // always coefficients.size()
  std::size_t order = 0;             // polynomial order the kernel is labelled with
};

SavgolKernel savgol_kernel_7();   // (−2, 3, 6, 7, 6, 3, −2) / 21, order 2
SavgolKernel savgol_kernel_11();  // (−36, 9, 44, 69, 84, 89, …) / 429, order 3
SavgolKernel savgol_kernel_15();  // (−78, −13, 42, 87, 122, 147, 162, 167, …) / 1105, order 3

}  // namespace telemetry
