// Whether a turn window on the lap-fraction axis holds a sample close to its
// start, counting forward from the start and round the end of the lap.
#pragma once

#include <cstddef>
#include <span>

namespace telemetry {

struct FractionSample {
  double fraction = 0.0;  // lap fraction, 0..1
  std::size_t window = 0;
};

// The offset of fraction v after start s, in [0, 1).
double fraction_offset(double v, double s);

// True when a sample of window `window` lies at most `limit` after `start`.
bool window_has_sample_within(std::span<const FractionSample> samples, std::size_t window,
                              double start, double limit);

}  // namespace telemetry
