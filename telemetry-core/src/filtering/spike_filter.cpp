#include "telemetry/filtering/spike_filter.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "filtering/quickselect.h"
#include "telemetry/math/statistics.h"

namespace telemetry {

namespace {

// The value of rank k in the scratch list. Without NaNs the k-th smallest
// value is unique, so the library's introselect (linear even on long runs of
// equal values, where a Lomuto partition turns quadratic) gives the same
// answer; lists holding a NaN go through the filter's own selection, whose
// result then depends on its exact swaps.
double select_rank(std::span<double> scratch, std::size_t k, bool has_nan) {
  if (has_nan) return quickselect(scratch, k);
  std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(k),
                   scratch.end());
  return scratch[k];
}

bool point_kept(std::span<const SpikeSample> samples, std::size_t half, double threshold,
                std::size_t i, std::vector<double>& scratch) {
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
  has_nan = false;
  for (std::size_t j = 0; j < scratch.size(); ++j) {
    scratch[j] = std::fabs(samples[begin + j].second - centre);
    has_nan = has_nan || std::isnan(scratch[j]);
  }
  const double spread = select_rank(scratch, rank, has_nan) * kRobustScaleFactor;
  const double scale = spread >= 0.01 ? spread : 0.01;  // NaN spread also takes the floor
  return scale * threshold >= std::fabs(samples[i].second - centre);
}

// The neighbourhood's values kept sorted while the window slides, so that
// each point costs two binary searches, two short moves and a walk over half
// the window instead of two selections from scratch. NaNs are only counted:
// a window holding one (or with an infinite centre, whose deviations include
// inf − inf) is answered by the selection path above instead.
class SlidingWindow {
 public:
  explicit SlidingWindow(std::size_t capacity) { values_.reserve(capacity + 1); }

  void insert(double v) {
    if (std::isnan(v)) {
      ++nan_count_;
      return;
    }
    values_.insert(std::upper_bound(values_.begin(), values_.end(), v), v);
  }

  void erase(double v) {
    if (std::isnan(v)) {
      --nan_count_;
      return;
    }
    values_.erase(std::lower_bound(values_.begin(), values_.end(), v));
  }

  // Whether a value survives, or absent when the window needs the selection path.
  std::optional<bool> test(double value, double threshold) const {
    if (nan_count_ != 0) return std::nullopt;
    const std::size_t m = values_.size();
    const std::size_t k = m / 2;
    const double centre = values_[k];
    if (!std::isfinite(centre)) return std::nullopt;
    // Deviations below the centre (c − v, ascending as v walks down) and from
    // the centre up (v − c, ascending): merge them up to rank k.
    std::size_t left = k;  // next below-centre element is values_[left − 1]
    std::size_t right = k;
    double deviation = 0.0;
    for (std::size_t rank = 0; rank <= k; ++rank) {
      const bool take_left =
          left > 0 && (right >= m || centre - values_[left - 1] < values_[right] - centre);
      if (take_left) {
        deviation = centre - values_[--left];
      } else {
        deviation = values_[right++] - centre;
      }
    }
    const double spread = deviation * kRobustScaleFactor;
    const double scale = spread >= 0.01 ? spread : 0.01;
    return scale * threshold >= std::fabs(value - centre);
  }

 private:
  std::vector<double> values_;
  std::size_t nan_count_ = 0;
};

}  // namespace

bool spike_point_test(std::span<const SpikeSample> samples, std::size_t half, double threshold,
                      std::size_t i) {
  if (i >= samples.size()) return false;
  std::vector<double> scratch;
  scratch.reserve(std::min(samples.size(), 2 * std::min(half, samples.size()) + 1));
  return point_kept(samples, half, threshold, i, scratch);
}

std::vector<SpikeSample> spike_filter(std::span<const SpikeSample> samples, std::size_t window,
                                      double threshold) {
  if (window == 0) return {samples.begin(), samples.end()};
  const std::size_t n = samples.size();
  const std::size_t half = window / 2;
  std::vector<SpikeSample> kept;
  kept.reserve(n);
  std::vector<double> scratch;
  scratch.reserve(std::min(n, 2 * std::min(half, n) + 1));
  SlidingWindow sorted(std::min(n, 2 * std::min(half, n) + 1));
  std::size_t begin = 0;
  std::size_t end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t want_begin = i > half ? i - half : 0;
    const std::size_t want_end = half >= n - i ? n : i + half + 1;
    for (; end < want_end; ++end) sorted.insert(samples[end].second);
    for (; begin < want_begin; ++begin) sorted.erase(samples[begin].second);
    const auto fast = sorted.test(samples[i].second, threshold);
    const bool keep = fast ? *fast : point_kept(samples, half, threshold, i, scratch);
    if (keep) kept.push_back(samples[i]);
  }
  return kept;
}

}  // namespace telemetry
