#include "telemetry/math/statistics.h"

#include "util/numeric.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace telemetry {

namespace {

// Median of an already sorted, non-empty list.
double sorted_median(std::span<const double> sorted) {
  const std::size_t n = sorted.size();
  if (n % 2 == 1) return sorted[n / 2];
  return (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
}

bool key_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// The value of rank k (0-based) in the total order, by selection: the list
// is reordered so that everything before position k ranks at most as high.
// Values of equal rank have the same bits, so the answer is the sorted
// list's k-th value exactly.
double select_rank(std::span<double> values, std::size_t k) {
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(k);
  std::nth_element(values.begin(), at, values.end(), key_less);
  return *at;
}

// The largest value before position k after select_rank(values, k): the
// value of rank k − 1. k must be positive.
double rank_below(std::span<const double> values, std::size_t k) {
  return *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k),
                           key_less);
}

}  // namespace

double median_by_selection(std::span<double> values) {
  const std::size_t n = values.size();
  if (n == 0) return std::nan("");
  // A short list (a smoothing window) is sorted in place by insertion:
  // cheaper than a selection's set-up, and the same sorted list.
  if (n <= 8) {
    for (std::size_t i = 1; i < n; ++i) {
      const double v = values[i];
      const std::int64_t key = total_order_key(v);
      std::size_t j = i;
      for (; j > 0 && key < total_order_key(values[j - 1]); --j) values[j] = values[j - 1];
      values[j] = v;
    }
    return sorted_median(values);
  }
  const double upper = select_rank(values, n / 2);
  if (n % 2 == 1) return upper;
  return (rank_below(values, n / 2) + upper) * 0.5;
}

// Values equal in the total order have the same bits, so an unstable sort
// gives the same list; the comparison is inlined rather than called.
void sort_total_order(std::span<double> values) {
  std::sort(values.begin(), values.end(),
            [](double a, double b) { return total_order_key(a) < total_order_key(b); });
}

std::optional<double> median(std::span<const double> values) {
  if (values.empty() || !all_finite(values)) return std::nullopt;
  std::vector<double> copy(values.begin(), values.end());
  return median_by_selection(copy);
}

double median_in_place(std::span<double> values) {
  sort_total_order(values);
  if (values.empty()) return std::nan("");
  return sorted_median(values);
}

std::optional<double> quantile(std::span<const double> values, double q) {
  if (!(q >= 0.0 && q <= 1.0)) return std::nullopt;
  std::vector<double> finite;
  finite.reserve(values.size());
  for (double v : values)
    if (std::isfinite(v)) finite.push_back(v);
  if (finite.empty()) return std::nullopt;
  const double pos = q * static_cast<double>(finite.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(pos));
  const auto hi = static_cast<std::size_t>(std::ceil(pos));
  // Two neighbouring ranks by selection: hi, then lo as the largest below it.
  const double b = select_rank(finite, hi);
  const double a = lo == hi ? b : rank_below(finite, hi);
  const double frac = pos - static_cast<double>(lo);
  const double result = a + frac * (b - a);
  // b − a can overflow for values of opposite sign near the largest double;
  // the weighted form then keeps the answer finite, as it must be.
  if (!std::isfinite(result)) return a * (1.0 - frac) + b * frac;
  return result;
}

double robust_sigma(std::span<double> values) {
  auto finite_end =
      std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); });
  const auto m = static_cast<std::size_t>(finite_end - values.begin());
  if (m < kFewestValuesForSpread) return 0.0;
  auto finite = values.first(m);
  sort_total_order(finite);
  const double centre = sorted_median(finite);
  for (double& v : finite) v = std::fabs(v - centre);
  sort_total_order(finite);
  return sorted_median(finite) * kRobustScaleFactor;
}

std::optional<RobustSummary> robust_median_sigma(std::span<const double> values) {
  if (values.size() < kFewestValuesForSpread) return std::nullopt;
  const auto centre = median(values);
  if (!centre) return std::nullopt;
  std::vector<double> deviations;
  deviations.reserve(values.size());
  for (double v : values) deviations.push_back(std::fabs(v - *centre));
  const auto mad = median(deviations);
  if (!mad) return std::nullopt;
  return RobustSummary{values.size(), *centre, *mad * kRobustScaleFactor};
}

namespace {
std::vector<double> finite_copy(std::span<const double> values) {
  std::vector<double> v;
  v.reserve(values.size());
  for (double x : values)
    if (std::isfinite(x)) v.push_back(x);
  return v;
}
}  // namespace

std::optional<double> finite_median(std::span<const double> values) {
  std::vector<double> v = finite_copy(values);
  if (v.empty()) return std::nullopt;
  const std::size_t m = v.size();
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(m / 2);
  std::nth_element(v.begin(), mid, v.end());
  const double upper = *mid;
  if (m % 2 == 1) return upper;
  const double lower = *std::max_element(v.begin(), mid);
  return (upper + lower) * 0.5;
}

std::optional<double> finite_robust_spread(std::span<const double> values) {
  const auto m = finite_median(values);
  if (!m) return std::nullopt;
  std::vector<double> deviations;
  deviations.reserve(values.size());
  for (double v : values) deviations.push_back(std::fabs(v - *m));
  const auto mad = finite_median(deviations);
  if (!mad) return std::nullopt;
  return *mad * kRobustScaleFactor;
}

std::optional<double> nearest_rank_quantile(std::span<const double> values, double q) {
  std::vector<double> v = finite_copy(values);
  if (v.empty()) return std::nullopt;
  const auto top = static_cast<std::int64_t>(v.size() - 1);
  const std::int64_t rank =
      std::clamp(round_to<std::int64_t>(q * static_cast<double>(top)), std::int64_t{0}, top);
  std::nth_element(v.begin(), v.begin() + rank, v.end());
  return v[static_cast<std::size_t>(rank)];
}

}  // namespace telemetry
