// Order statistics shared by the analyses: median, quantile and the robust
// spread (1.4826 times the median absolute deviation), plus the stable sort in
// the IEEE total order of doubles that every statistic here uses.
//
// The conventions are fixed and callers rely on them exactly:
// - `median` averages the two middle values of an even count and is absent
//   when any value is not finite;
// - `quantile` interpolates linearly at q·(n − 1) over the finite values only;
// - `robust_sigma` skips non-finite values and gives 0 with fewer than three;
// - `robust_median_sigma` needs at least three values, all finite.
// A missing answer is an absent value, never an error.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace telemetry {

// The normal-consistency factor of the median absolute deviation.
inline constexpr double kRobustScaleFactor = 1.4826;

// The fewest values with a robust spread: of two, the median absolute
// deviation is only half the one difference between them.
inline constexpr std::size_t kFewestValuesForSpread = 3;

// A double's bits as a signed integer whose ordinary order is the IEEE 754
// total order: negative values have their magnitude bits flipped.
inline std::int64_t total_order_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

// a < b in the IEEE 754 total order: −NaN < −inf < negatives < −0 < +0 <
// positives < +inf < +NaN.
inline bool total_order_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// Sorts ascending in the total order; stable.
void sort_total_order(std::span<double> values);

// Median of a copy; absent for an empty list or when any value is not finite.
// An even count gives (a + b) × 0.5 of the two middle values.
std::optional<double> median(std::span<const double> values);

// The median (as `median` takes it) of the slopes (y[j] - y[i]) / (x[j] - x[i])
// of every pair i < j with x[i] != x[j]; absent when there is no such pair or
// a slope is not finite. The pairs are not all held: thousands of points
// cost n log n time and memory in n, also where most slopes are zero (y of
// few values); many slopes tied on one value other than zero (points on a
// line) are still met one by one. Where x holds a value that is not a
// whole number of at most 2^31, or |y| exceeds 2^500, the pairs are listed
// instead, up to 4,194,304 of them; beyond that the median is absent.
std::optional<double> median_pairwise_slope(std::span<const double> x, std::span<const double> y);

// Sorts the caller's list in place (no finiteness test) and returns its
// median by the same rule; NaN for an empty list.
double median_in_place(std::span<double> values);

// The same median of the caller's list by selection rather than sorting (no
// finiteness test): the list is left reordered, not sorted; NaN for an empty
// list. Gives median_in_place's answer bit for bit.
double median_by_selection(std::span<double> values);

// Linear interpolation at q × (n − 1) over the sorted finite values; absent
// when there are none or q lies outside [0, 1] (NaN included).
std::optional<double> quantile(std::span<const double> values, double q);

// 1.4826 × the median absolute deviation of the finite values. Uses the list
// as scratch: finite values are moved to the front and overwritten. 0 when
// fewer than three values are finite.
double robust_sigma(std::span<double> values);

struct RobustSummary {
  std::uint64_t count = 0;
  double median = 0.0;
  double sigma = 0.0;
  friend bool operator==(const RobustSummary&, const RobustSummary&) = default;
};

// Count, median and 1.4826 × median absolute deviation; absent with fewer
// than three values, with any non-finite value, or when a deviation
// overflows to infinity.
std::optional<RobustSummary> robust_median_sigma(std::span<const double> values);

// The same conventions over the finite values only (selection, not sorting),
// for GPS series where an unusable value is skipped rather than fatal:
// the median averages the two middle values of an even count;
std::optional<double> finite_median(std::span<const double> values);
// 1.4826 × the finite median of |v − median| (non-finite deviations skipped);
std::optional<double> finite_robust_spread(std::span<const double> values);
// the value of rank round(q × (m − 1)) (halves away from zero), clamped to
// the list; absent when no value is finite.
std::optional<double> nearest_rank_quantile(std::span<const double> values, double q);

}  // namespace telemetry
