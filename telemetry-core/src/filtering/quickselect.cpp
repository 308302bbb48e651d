/*
 * Narrows the range lo to hi around rank k, partitioning on a pivot each round, until the pivot
 * lands on k or one element is left.
 */
#include "filtering/quickselect.h"
#include "util/text.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace telemetry {

namespace {}  // namespace

double quickselect(std::span<double> v, std::size_t k) {
  if (v.empty()) fatal_stop("Cannot select from empty array");
  if (k >= v.size()) fatal_stop("k must be less than array length");
  std::size_t lo = 0;
  std::size_t hi = v.size() - 1;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    // These swaps leave the smallest of the three at lo and the median at hi, where the partition
    // expects its pivot: 5, 4, 3 becomes 3, 5, 4.
    if (v[lo] > v[mid]) std::swap(v[lo], v[mid]);
    if (v[lo] > v[hi]) std::swap(v[lo], v[hi]);
    if (v[hi] > v[mid]) std::swap(v[mid], v[hi]);
    const double pivot = v[hi];
    std::size_t i = lo;
    for (std::size_t j = lo; j < hi; ++j) {
      if (v[j] < pivot) {
        std::swap(v[i], v[j]);
        ++i;
      }
    }
    std::swap(v[i], v[hi]);
    if (i == k) return v[k];
    if (i < k) {
      lo = i + 1;
    } else {
      hi = i == 0 ? 0 : i - 1;
    }
  }
  return v[lo];
}

}  // namespace telemetry
