/*
 * Converts positions between two periodic axes, a fraction of period 1 and a distance whose period
 * is the axis length, by linear interpolation over a closed loop of matched points. Both
 * conversions shift the query into the period that begins at the first point, hand it with each
 * axis's wrap index to the shared lookup, and fold the result back into one period. They check
 * only the kind, length, query and number of points, so the order of the points is a precondition,
 * which validate_layout_axis_map tests.
 */
#include "telemetry/analysis/layout_axis_map/layout_axis_map.h"

#include "analysis/layout_axis_map/layout_axis_map_internal.h"

#include <algorithm>
#include <cmath>
#include "telemetry/math/sample_math.h"

namespace telemetry {
namespace {

// The first point that does not rise above its predecessor is where the axis has passed its
// period's end: fractions 0.8, 0.9, 0.1 give 2. Without such a point the result is the size, so
// only the closing element is raised.
std::size_t wrap_index(std::span<const std::array<double, 2>> points, std::size_t axis) {
  for (std::size_t k = 1; k < points.size(); ++k) {
    if (!(points[k - 1][axis] < points[k][axis])) return k;
  }
  return points.size();
}

bool usable(const LayoutAxisMap& map, double length_m, double query) {
  return map.kind == LayoutMapKind::Matched && length_m > 0.0 && std::isfinite(query) &&
         map.points.size() >= 2;
}

}  // namespace

bool validate_layout_axis_map(const LayoutAxisMap& map, double axis_length_m) {
  if (map.kind == LayoutMapKind::Unmatched) return map.points.empty();
  const std::size_t n = map.points.size();
  if (n < 2 || n > kMaxLayoutAxisMapPoints) return false;
  if (!std::isfinite(axis_length_m) || !(axis_length_m > 0.0)) return false;
  for (const auto& p : map.points) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return false;
    if (p[0] < 0.0 || p[0] >= 1.0 || p[1] < 0.0 || p[1] >= axis_length_m) return false;
  }
  // q is the unwrapped position so far. From 0.9 to 0.1 the step is 0.2 and q becomes 1.1, while a
  // repeated coordinate gives no step and fails.
  std::array<double, 2> q = map.points[0];
  for (std::size_t k = 1; k < n; ++k) {
    const std::array<double, 2> next = {
        q[0] + wrap_to_period(map.points[k][0] - q[0], 1.0),
        q[1] + wrap_to_period(map.points[k][1] - q[1], axis_length_m)};
    if (!(next[0] > q[0]) || !(next[1] > q[1])) return false;
    q = next;
  }
  // Steps that each go forward can still lap the loop: 0.1, 0.6, 0.2 unwraps to 1.2, an advance of
  // 1.1, and is rejected.
  return q[0] - map.points[0][0] < 1.0 && q[1] - map.points[0][1] < axis_length_m;
}

std::optional<double> layout_axis_map_convert(std::span<const std::array<double, 2>> points,
                                              double length_m, std::size_t fraction_wrap,
                                              std::size_t distance_wrap, double query,
                                              LayoutAxis from) {
  const std::size_t count = points.size();
  if (count == 0) return std::nullopt;
  const std::array<double, 2> periods = {1.0, length_m};
  const std::array<std::size_t, 2> wraps = {fraction_wrap, distance_wrap};
  // Element `count` is the first point again, one period further on both axes, which closes the
  // loop.
  auto element = [&](std::size_t i) {
    std::array<double, 2> e = points[i % count];
    for (std::size_t a = 0; a < 2; ++a) {
      if (i >= wraps[a]) e[a] += periods[a];
    }
    return e;
  };
  const std::size_t src = from == LayoutAxis::Fraction ? 0 : 1;
  const std::size_t dst = 1 - src;
  // g: the number of leading elements whose source coordinate is <= query.
  std::size_t lo = 0;
  std::size_t hi = count + 1;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (element(mid)[src] <= query) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const std::size_t g = lo;
  if (g == 0) return std::nullopt;
  const auto lower = element(g - 1);
  // A query at or past the closing element gives g = count + 1, so upper equals lower and t is 0
  // instead of a division by zero.
  const auto upper = element(std::min(g, count));
  const double t = upper[src] > lower[src] ? (query - lower[src]) / (upper[src] - lower[src]) : 0.0;
  return lower[dst] + t * (upper[dst] - lower[dst]);
}

std::optional<double> map_layout_fraction_to_axis(const LayoutAxisMap& map, double fraction,
                                                  double axis_length_m) {
  if (!usable(map, axis_length_m, fraction)) return std::nullopt;
  const auto& p = map.points;
  // Starting the period at the first point keeps the query from falling before element 0: with a
  // first fraction of 0.8, 0.1 becomes 1.1.
  const double q = p[0][0] + wrap_to_period(fraction - p[0][0], 1.0);
  const auto r = layout_axis_map_convert(p, axis_length_m, wrap_index(p, 0), wrap_index(p, 1), q,
                                         LayoutAxis::Fraction);
  if (!r) return std::nullopt;
  // With points (0.8, 900) and (0.1, 100) on a 1000 m axis, fraction 0.95 lies halfway between 0.8
  // and 1.1, giving 1000, which is the same place as 0.
  const double d = wrap_to_period(*r, axis_length_m);
  return d >= axis_length_m ? 0.0 : d;
}

std::optional<double> map_axis_to_layout_fraction(const LayoutAxisMap& map, double distance_m,
                                                  double axis_length_m) {
  if (!usable(map, axis_length_m, distance_m)) return std::nullopt;
  const auto& p = map.points;
  const double q = p[0][1] + wrap_to_period(distance_m - p[0][1], axis_length_m);
  const auto r = layout_axis_map_convert(p, axis_length_m, wrap_index(p, 0), wrap_index(p, 1), q,
                                         LayoutAxis::Distance);
  if (!r) return std::nullopt;
  const double f = wrap_to_period(*r, 1.0);
  return f >= 1.0 ? 0.0 : f;
}

}  // namespace telemetry
