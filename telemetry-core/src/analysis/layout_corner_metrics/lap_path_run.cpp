#include "analysis/layout_corner_metrics/lap_path_run_internal.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "analysis/layout_corner_metrics/layout_internal.h"
#include "gps/fix_rules.h"
#include "telemetry/analysis/layout_corner_metrics/lap_coverage.h"
#include "telemetry/math/sample_math.h"

namespace telemetry::layout_metrics {

namespace {

// x - y taken the short way round a unit period: in [-0.5, 0.5).
double short_step(double x, double y) { return wrap_to_period(x - y + 0.5, 1.0) - 0.5; }

}  // namespace

PathRun run_of_points(std::vector<PathRunPoint> points, bool reversed) {
  PathRun run;
  run.reversed = reversed;
  run.points = std::move(points);
  run.reach.reserve(run.points.size());
  for (const PathRunPoint& q : run.points)
    run.reach.push_back(run.reach.empty() ? q.along : std::fmax(run.reach.back(), q.along));
  return run;
}

PathRun run_along_path(std::span<const double> lat, std::span<const double> lon,
                       const CenterlineIndex& path, double line) {
  std::vector<PathRunPoint> points;
  const std::size_t n = std::min(lat.size(), lon.size());
  std::vector<double> fraction;
  points.reserve(n);
  fraction.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_usable_position(lat[i], lon[i])) continue;
    const auto p = path.project(lon[i], lat[i]);
    if (!p || !(p->second <= kProjectWithinM)) continue;
    points.push_back({i, 0.0, p->second});
    fraction.push_back(p->first);
  }
  if (points.empty()) return {};
  const bool reversed = fractions_run_reversed(fraction);
  const double dir = reversed ? -1.0 : 1.0;
  points[0].along = short_step(dir * (fraction[0] - line), 0.0);
  for (std::size_t k = 1; k < fraction.size(); ++k)
    points[k].along = points[k - 1].along + dir * short_step(fraction[k], fraction[k - 1]);
  return run_of_points(std::move(points), reversed);
}

std::optional<PathPassing> first_passing(const PathRun& run, double along) {
  const std::vector<PathRunPoint>& p = run.points;
  if (p.empty() || !std::isfinite(along) || p.front().along > along) return std::nullopt;
  const auto at = std::lower_bound(run.reach.begin(), run.reach.end(), along);
  if (at == run.reach.end()) return std::nullopt;
  const auto k = static_cast<std::size_t>(at - run.reach.begin());
  // Every point before k lies short of `along`, so the step from k - 1 runs
  // over it.
  if (k == 0 || p[k].along == along) return PathPassing{k, k, 0.0};
  const double a = p[k - 1].along, b = p[k].along;
  return PathPassing{k - 1, k, (along - a) / (b - a)};
}

}  // namespace telemetry::layout_metrics
