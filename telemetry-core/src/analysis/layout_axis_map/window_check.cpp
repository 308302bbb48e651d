/*
 * Measures how far one lap fraction lies after another, round the lap's end, and scans samples
 * against that offset.
 */
#include "analysis/layout_axis_map/window_check.h"

#include <cmath>

namespace telemetry {

double fraction_offset(double v, double s) {
  double r = std::fmod(v - s, 1.0);
  // fmod keeps the dividend's sign: 0.01 after 0.99 leaves -0.98, raised to 0.02.
  if (r < 0.0) r += 1.0;
  return r >= 1.0 ? 0.0 : r;  // a tiny negative remainder plus 1 can round to 1
}

bool window_has_sample_within(std::span<const FractionSample> samples, std::size_t window,
                              double start, double limit) {
  for (const auto& sample : samples) {
    if (sample.window == window && fraction_offset(sample.fraction, start) <= limit) return true;
  }
  return false;
}

}  // namespace telemetry
