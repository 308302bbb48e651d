// Which corner braking can serve: never the one after the corner whose apex
// the braking began at or before.
#include <algorithm>
#include <cmath>

#include "telemetry/analysis/braking/braking.h"

namespace telemetry {

namespace {

// x placed in [0, period) on a closed lap; as it is on an open axis.
double on_lap(double x, double period) {
  if (!(period > 0.0) || !std::isfinite(period)) return x;
  double r = std::fmod(x, period);
  if (r < 0.0) r += period;
  return r;
}

}  // namespace

bool has_apex_of_its_own(const Corner& corner) { return corner.exit_speed > corner.apex_speed; }

std::optional<double> previous_apex_back(std::span<const Corner> corners, double apex,
                                         double period) {
  std::optional<double> back_most;
  for (const Corner& c : corners) {
    if (!has_apex_of_its_own(c)) continue;
    const double back = on_lap(apex - c.apex_distance, period);
    if (back > 0.0 && (!back_most || back < *back_most)) back_most = back;
  }
  return back_most;
}

bool braking_may_serve(double apex, double start, std::optional<double> back, double period) {
  return !back || !(on_lap(apex - start, period) >= *back);
}

PreviousApexes::PreviousApexes(std::vector<double> own_apexes, double period) : period_(period) {
  std::erase_if(own_apexes, [](double a) { return !std::isfinite(a); });
  for (double& a : own_apexes) a = on_lap(a, period);
  std::sort(own_apexes.begin(), own_apexes.end());
  apexes_ = std::move(own_apexes);
}

std::optional<double> PreviousApexes::back_from(double apex) const {
  if (!std::isfinite(apex) || apexes_.empty()) return std::nullopt;
  const double here = on_lap(apex, period_);
  // The last apex strictly behind, else (on a closed lap) the last of all,
  // one lap back.
  const auto it = std::lower_bound(apexes_.begin(), apexes_.end(), here);
  if (it != apexes_.begin()) return on_lap(apex - *std::prev(it), period_);
  if (!(period_ > 0.0) || !std::isfinite(period_)) return std::nullopt;
  const double back = on_lap(apex - apexes_.back(), period_);
  if (back > 0.0) return back;
  return std::nullopt;
}

}  // namespace telemetry
