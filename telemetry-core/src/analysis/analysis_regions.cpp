/*
 * Cuts the lap at each window end strictly inside it, then names every span between neighbouring
 * cuts by testing its midpoint against the windows.
 */
#include "analysis/analysis_regions.h"

#include <algorithm>
#include <cmath>

#include "util/text.h"

namespace telemetry {

namespace {

bool contains(const RegionWindow& w, double m) {
  // A wrapping window from 90 to 10 holds 95 and 5 but not 50.
  if (w.start > w.end) return m >= w.start || m <= w.end;
  return w.start <= m && m <= w.end;
}

}  // namespace

std::vector<AnalysisRegion> build_analysis_regions(std::span<const RegionWindow> windows,
                                                   double lap_length) {
  std::vector<AnalysisRegion> regions;
  if (!(lap_length > 0.0) || !std::isfinite(lap_length)) return regions;
  std::vector<double> edges = {0.0, lap_length};
  for (const RegionWindow& w : windows)
    for (const double v : {w.start, w.end})
      if (v > 0.0 && v < lap_length) edges.push_back(v);
  std::sort(edges.begin(), edges.end());
  // Touching windows share an edge; a duplicate left in would yield a zero-length region.
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

  std::int32_t straights = 0;
  for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
    AnalysisRegion r;
    r.id = cat("region:", static_cast<std::uint64_t>(k));
    r.start = edges[k];
    r.end = edges[k + 1];
    // No cut lies inside a region, so its midpoint speaks for all of it, whereas an endpoint may
    // also belong to a neighbouring window.
    const double m = (r.start + r.end) * 0.5;
    // Where windows overlap, the earliest in input order wins.
    const auto it = std::find_if(windows.begin(), windows.end(),
                                 [&](const RegionWindow& w) { return contains(w, m); });
    if (it != windows.end()) {
      r.window_index = static_cast<std::uint64_t>(it - windows.begin());
      r.name = it->label ? *it->label : cat('T', it->number);
    } else {
      r.name = cat("Straight ", ++straights);
    }
    regions.push_back(std::move(r));
  }
  return regions;
}

}  // namespace telemetry
