// Helpers the benchmark programs share for their same-run summaries.
#pragma once

#include <algorithm>
#include <chrono>

namespace telemetry::bench {

// The fastest of `runs` timed calls of `f`, in seconds: the least disturbed
// figure on a shared machine.
template <class F>
double best_seconds(F&& f, int runs) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    best = std::min(best, d.count());
  }
  return best;
}

}  // namespace telemetry::bench
