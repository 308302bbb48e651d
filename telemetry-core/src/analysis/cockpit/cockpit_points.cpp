/*
 * Writes a list of point values as a JSON array with one object per point, in the order given. A
 * point with nothing set still yields `{}`, so positions in the array match those in the input.
 */
#include "telemetry/analysis/cockpit/cockpit_points.h"

#include "analysis/cockpit/cockpit_points_internal.h"

namespace telemetry {

void write_cockpit_point_values(json::Writer& w, const CockpitPointValues& point) {
  w.begin_object();
  auto number = [&](std::string_view key, const std::optional<double>& v) {
    if (!v) return;
    w.key(key);
    w.f64(*v);
  };
  number("brake", point.brake);
  number("throttle", point.throttle);
  number("lateralG", point.lateral_g);
  number("longitudinalG", point.longitudinal_g);
  if (point.channels) {
    w.key("channels");
    w.begin_object();
    for (const auto& [k, v] : *point.channels) {
      w.key(k);
      // A channel without a value keeps its name with null, unlike the four numbers above, which
      // vanish when unset.
      if (v) {
        w.f64(*v);
      } else {
        w.null();
      }
    }
    w.end_object();
  }
  w.end_object();
}

std::string cockpit_point_values_json(std::span<const CockpitPointValues> points) {
  json::Writer w;
  w.begin_array();
  for (const auto& p : points) write_cockpit_point_values(w, p);
  w.end_array();
  return w.take();
}

}  // namespace telemetry
