/*
 * Runs each value into a weighted average seeded with the first one, so factor 0 holds that value,
 * 1 follows the input, and a NaN factor passes both clamps.
 */
#include "telemetry/filtering/exponential_smoothing.h"

#include <cmath>

namespace telemetry {

std::vector<SpikeSample> exponential_smoothing(std::span<const SpikeSample> samples,
                                               double factor) {
  std::vector<SpikeSample> out;
  if (samples.empty()) return out;
  double a = factor;
  if (a < 0.0) a = 0.0;
  if (a > 1.0) a = 1.0;
  out.reserve(samples.size());
  double s = samples.front().second;
  for (const auto& [x, y] : samples) {
    s = s * (1.0 - a) + y * a;
    out.emplace_back(x, s);
  }
  return out;
}

}  // namespace telemetry
