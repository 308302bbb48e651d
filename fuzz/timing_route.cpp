// The live timing configuration and its circuit route: any text either fails
// with a message or gives a configuration; a route built from it projects
// its own points back onto itself, within its length and on the line.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#include "telemetry/track/route.h"

namespace {

using namespace telemetry;

void check_projection(const CircuitRoute& route, const std::optional<RouteProjection>& p) {
  if (!p) return;
  if (!(p->distance_m >= 0.0 && p->distance_m < route.length_m)) std::abort();
  if (!(p->lateral_m >= 0.0) || !std::isfinite(p->lateral_m)) std::abort();
}

void probe(const CircuitRoute& route, const TimingConfig& config) {
  if (route.segments.empty() || !(route.length_m > 0.0) || !std::isfinite(route.length_m))
    std::abort();
  if (!(route.finish_distance_m >= 0.0 && route.finish_distance_m < route.length_m)) std::abort();

  // Points on the centreline lie on the route: their best projection is on
  // the line (the route may cross itself, so the distance is not checked).
  constexpr int kSteps = 16;
  for (int i = -1; i <= kSteps + 1; ++i) {
    const double d = route.length_m * i / kSteps;
    const RouteVector on = route_point_at(route, d);
    const auto p =
        project_on_route(route, on, std::nullopt, std::numeric_limits<double>::infinity());
    if (!p || p->lateral_m > 1e-3) std::abort();
    check_projection(route, p);
    // A point beside the line, near the last position and far from it.
    const RouteVector beside{on.x + 7.5, on.y - 12.5};
    check_projection(route, project_on_route(route, beside, d, 60.0));
    check_projection(route, project_on_route(route, beside, -d, 0.0));
    for (const RouteProjection& c : route_projections_in_corridor(route, beside)) {
      check_projection(route, c);
      if (c.lateral_m > 25.0) std::abort();
    }
  }
  // The configuration's own coordinates, and their midpoints.
  for (std::size_t i = 0; i < config.coordinates.size(); ++i) {
    const auto [lon, lat] = config.coordinates[i];
    const auto [lon2, lat2] = config.coordinates[(i + 1) % config.coordinates.size()];
    check_projection(
        route, project_on_route(route, route_local_point(route, lon, lat), std::nullopt, 1e9));
    const RouteVector mid = route_local_point(route, (lon + lon2) / 2, (lat + lat2) / 2);
    check_projection(route,
                     project_on_route(route, mid, route.finish_distance_m, route.length_m / 4));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = parse_timing_config(text);
  if (!config) {
    if (config.error().to_string().empty()) std::abort();
    return 0;
  }
  if (auto route = build_circuit_route(*config))
    probe(*route, *config);
  else if (route.error().to_string().empty())
    std::abort();
  // The centreline with its finish as a fraction of the lap, as stored
  // layouts give it: the configuration's fraction, or one from its finish.
  double fraction = config->start_finish_position.value_or(0.0);
  if (config->start_finish)
    fraction = std::fabs(std::fmod(config->start_finish->latitude * 1000.0, 1.0));
  if (!std::isfinite(fraction)) fraction = 0.5;
  if (auto route = build_circuit_route(config->coordinates, fraction)) probe(*route, *config);
  return 0;
}
