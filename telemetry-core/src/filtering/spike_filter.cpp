#include "filtering/spike_filter.h"

#include <algorithm>
#include <cmath>

#include "analysis/statistics.h"
#include "filtering/quickselect.h"

namespace telemetry {

namespace {

// The value of rank k in the scratch list. Without NaNs the k-th smallest
// value is unique, so the library's introselect (linear even on long runs of
// equal values, where a Lomuto partition turns quadratic) gives the same
// answer; lists holding a NaN go through the filter's own selection, whose
// result then depends on its exact swaps.
double select_rank(std::span<double> scratch, std::size_t k, bool has_nan) {
  if (has_nan) return quickselect(scratch, k);
  std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(k), scratch.end());
  return scratch[k];
}

bool point_kept(std::span<const SpikeSample> samples, std::size_t half, double threshold, std::size_t i,
                std::vector<double>& scratch) {
  const std::size_t n = samples.size();
  const std::size_t begin = i > half ? i - half : 0;
  const std::size_t end = half >= n - i ? n : i + half + 1;
  scratch.clear();
  bool has_nan = false;
  for (std::size_t j = begin; j < end; ++j) {
    scratch.push_back(samples[j].second);
    has_nan = has_nan || std::isnan(samples[j].second);
  }
  const std::size_t rank = scratch.size() / 2;
  const double centre = select_rank(scratch, rank, has_nan);
  for (std::size_t j = 0; j < scratch.size(); ++j) scratch[j] = std::fabs(samples[begin + j].second - centre);
  has_nan = has_nan || std::isnan(centre);
  const double spread = select_rank(scratch, rank, has_nan) * kRobustScaleFactor;
  const double scale = spread >= 0.01 ? spread : 0.01;  // NaN spread also takes the floor
  return scale * threshold >= std::fabs(samples[i].second - centre);
}

}  // namespace

bool spike_point_test(std::span<const SpikeSample> samples, std::size_t half, double threshold, std::size_t i) {
  if (i >= samples.size()) return false;
  std::vector<double> scratch;
  scratch.reserve(std::min(samples.size(), 2 * std::min(half, samples.size()) + 1));
  return point_kept(samples, half, threshold, i, scratch);
}

std::vector<SpikeSample> spike_filter(std::span<const SpikeSample> samples, std::size_t window, double threshold) {
  if (window == 0) return {samples.begin(), samples.end()};
  const std::size_t half = window / 2;
  std::vector<SpikeSample> kept;
  kept.reserve(samples.size());
  std::vector<double> scratch;
  scratch.reserve(std::min(samples.size(), 2 * std::min(half, samples.size()) + 1));
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (point_kept(samples, half, threshold, i, scratch)) kept.push_back(samples[i]);
  return kept;
}

}  // namespace telemetry
