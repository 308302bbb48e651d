/*
 * Stateless helpers for timestamps, positions and sorted axes. The two interval medians differ in
 * reach and failure: median_sample_interval_s takes all forward steps through positive_time_deltas
 * and returns seconds or nothing, while median_sample_interval_ms reads just the opening samples
 * and returns milliseconds or 0. Positions go through one haversine formula, with or without
 * cosines computed beforehand.
 */
#include "telemetry/math/sample_math.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "telemetry/math/statistics.h"
#include "telemetry/records/capture.h"
#include "util/numeric.h"
#include "util/period.h"

namespace telemetry {

std::vector<std::int64_t> positive_time_deltas(std::span<const std::int64_t> timestamps_ms) {
  std::vector<std::int64_t> deltas;
  // Room for every step at once: a long lap's list grown step by step
  // would be copied and its fresh pages touched twice over.
  if (timestamps_ms.size() > 1) deltas.reserve(timestamps_ms.size() - 1);
  for (std::size_t k = 0; k + 1 < timestamps_ms.size(); ++k) {
    const std::int64_t a = timestamps_ms[k];
    const std::int64_t b = timestamps_ms[k + 1];
    if (b <= a) continue;
    std::int64_t d;
    // Since b > a, the difference can overflow only upwards, so it is held at the largest value.
    if (__builtin_sub_overflow(b, a, &d)) d = std::numeric_limits<std::int64_t>::max();
    deltas.push_back(d);
  }
  return deltas;
}

std::optional<double> median_sample_interval_s(std::span<const std::int64_t> timestamps_ms) {
  auto deltas = positive_time_deltas(timestamps_ms);
  if (deltas.empty()) return std::nullopt;
  // An even count takes the upper middle step, not a mean: 0, 100, 400 has steps 100 and 300 and
  // gives 0.3 s.
  const auto mid = deltas.begin() + static_cast<std::ptrdiff_t>(deltas.size() / 2);
  std::nth_element(deltas.begin(), mid, deltas.end());
  return static_cast<double>(*mid) / 1000.0;
}

double median_sample_interval_ms(std::span<const TimedSample> samples) {
  constexpr std::size_t kSteps = 128;
  std::vector<std::int64_t> steps;
  // At most 129 samples, so 128 steps; steps dropped below are not made up from later samples.
  const std::size_t last = std::min(samples.size(), kSteps + 1);
  for (std::size_t i = 1; i < last; ++i) {
    const std::int64_t d = saturating_sub(samples[i].timestamp_ms, samples[i - 1].timestamp_ms);
    if (d > 0) steps.push_back(d);
  }
  if (steps.empty()) return 0.0;
  std::sort(steps.begin(), steps.end());
  return static_cast<double>(steps[steps.size() / 2]);
}

double haversine_distance_m(double lat1_deg, double lon1_deg, double lat2_deg, double lon2_deg) {
  return haversine_distance_from_cosines_m(lat1_deg, lon1_deg, latitude_cosine(lat1_deg), lat2_deg,
                                           lon2_deg, latitude_cosine(lat2_deg));
}

double haversine_distance_from_cosines_m(double lat1_deg, double lon1_deg, double cos_lat1,
                                         double lat2_deg, double lon2_deg, double cos_lat2) {
  constexpr double kRadiansPerDegree = 0.017453292519943295;
  const double dphi = (lat2_deg - lat1_deg) * kRadiansPerDegree;
  const double dlambda = (lon2_deg - lon1_deg) * kRadiansPerDegree;
  const double s1 = std::sin(dphi / 2.0);
  const double s2 = std::sin(dlambda / 2.0);
  double a = s1 * s1 + cos_lat1 * cos_lat2 * s2 * s2;
  // Rounding can lift a just above 1 near antipodal points, where asin would give NaN.
  a = std::clamp(a, 0.0, 1.0);
  return 2.0 * std::asin(std::sqrt(a)) * kEarthRadiusSphericalM;
}

bool has_interior_spacing(std::span<const double> ascending, double x) {
  const std::size_t n = ascending.size();
  if (n < 2) return false;
  // Needs a list sorted in the total order. With repeats, pos is the last of them: x = 1 in 0, 1,
  // 1, 3, 4 gives pos 2.
  const auto after = std::upper_bound(ascending.begin(), ascending.end(), x, total_order_less);
  if (after == ascending.begin()) return false;
  const auto pos = static_cast<std::size_t>(after - ascending.begin()) - 1;
  if (std::bit_cast<std::uint64_t>(ascending[pos]) != std::bit_cast<std::uint64_t>(x)) return false;
  if (pos == 0 || pos == n - 1) return false;
  const double forward = ascending[pos + 1] - x;
  const double backward = x - ascending[pos - 1];
  double gap;
  // A comparison with NaN is false, so the else branch would pick a NaN forward gap; a NaN
  // backward gap already loses there.
  if (std::isnan(forward)) {
    gap = backward;
  } else {
    gap = backward > forward ? backward : forward;
  }
  return gap > 0.0 && std::isfinite(gap);
}

std::optional<std::size_t> index_at_fraction(std::size_t n, float fraction) {
  if (n == 0) return std::nullopt;
  const float f = std::isnan(fraction) ? 0.0F : std::min(1.0F, std::max(0.0F, fraction));
  // Halves round away from zero: n = 5 and 0.625 give 2.5, so index 3.
  const float index = std::round(static_cast<float>(n - 1) * f);
  // n - 1 itself may round up in single precision: such an index is absent.
  if (!(index >= 0.0F) || index >= 0x1p64F) return std::nullopt;
  // The range check above must come first, as converting an out-of-range float is undefined.
  const auto i = static_cast<std::size_t>(index);
  if (i > n - 1) return std::nullopt;
  return i;
}

double wrap_to_period(double x, double period) { return wrap_into_period(x, period); }

}  // namespace telemetry
