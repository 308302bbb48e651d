/*
 * Builds one cost case for the way stitcher: a row of synthetic straight ways, JSON text of their
 * points for the floor pass, and a closure that stitches them on each run.
 */
#include "cost/stitched_ways.h"

#include <memory>
#include <string>
#include <vector>

#include "track/stitch_scored.h"

namespace telemetry::bench::cost {

Prepared stitched_ways(std::size_t ways, double spacing_m, std::size_t points, std::size_t seed) {
  auto input = std::make_shared<std::vector<ScoredWay>>();
  std::string text = "[";
  json::Writer w;
  for (std::size_t k = 0; k < ways; ++k) {
    ScoredWay way;
    for (std::size_t i = 0; i < points; ++i) {
      // With 11 points the step is 10 m, and way 1 starts at x = 130, 30 m past the end of way 0.
      // The divisor needs `points` to be at least 2.
      const double x = 130.0 * static_cast<double>(k) +
                       100.0 * static_cast<double>(i) / static_cast<double>(points - 1);
      way.points.emplace_back(7.0 + x / 78'630.0, 45.0);
    }
    input->push_back(std::move(way));
  }
  w.begin_array();
  for (const ScoredWay& way : *input) {
    for (const auto& [lon, lat] : way.points) {
      w.begin_array();
      w.f64(lon);
      w.f64(lat);
      w.end_array();
    }
  }
  w.end_array();
  Prepared p;
  p.input_bytes = ways * points * sizeof(LonLat);
  p.floor_text = w.take();
  // Shared ownership keeps the ways alive after this function returns.
  p.run = [input, spacing_m, seed] {
    const auto s = stitch_scored_ways(*input, seed, {.fill_spacing_m = spacing_m});
    if (!s) return Answer{false, s.error()};
    return Answer{true, std::to_string(s->points.size()) + " points"};
  };
  return p;
}

std::size_t max_stitched_ways() { return kMaxScoredWays; }

}  // namespace telemetry::bench::cost
