// The layout entry points on any text: the first byte chooses the layout turn
// bounds, distance map, coaching turn windows, corner-metrics entries, the
// GeoJSON centreline reader or the layout annotation reader; the rest is the
// request. Each answers a JSON text that reads back, or an error text; none
// may crash or run without end. The annotation reader takes a JSON array of
// the layout line and the annotation document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "telemetry/corners_segments.h"
#include "telemetry/geometry.h"
#include "telemetry/json/json.h"

namespace {

void check(const std::expected<std::string, std::string>& r) {
  if (!r) {
    if (r.error().empty()) std::abort();
    return;
  }
  if (!telemetry::json::parse(*r)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      check(telemetry::layout_turn_bounds_json(text));
      break;
    case 1:
      check(telemetry::layout_distance_map_json(text));
      break;
    case 2:
      check(telemetry::coaching_turn_windows_json(text));
      break;
    case 3:
      check(telemetry::corner_metrics_entries_json(text));
      break;
    case 4: {
      const auto line = telemetry::centerline_from_geojson(text);
      if (line) {
        if (line->points.size() < 2) std::abort();
        const auto p = telemetry::nearest_centerline_point(*line, 47.0, 8.0);
        (void)p;
        std::vector<std::pair<double, double>> lonlat;
        for (const auto& q : line->points) lonlat.push_back(q.lon_lat);
        if (!telemetry::json::parse(telemetry::centerline_to_geojson(lonlat))) std::abort();
      } else if (line.error().empty()) {
        std::abort();
      }
      break;
    }
    case 5: {
      const auto v = telemetry::json::parse(text);
      if (!v || !v->is_array() || v->as_array().size() < 2) break;
      const auto& line = v->as_array()[0];
      const auto& document = v->as_array()[1];
      const auto resolved = telemetry::annotation_line_features(line, document);
      if (resolved) {
        for (const auto& f : resolved->features) {
          if (!(f.marker.apex_fraction >= 0.0 && f.marker.apex_fraction < 1.0)) std::abort();
        }
      }
      const auto labels = telemetry::build_annotation_features(
          line, document, {{std::string("x"), 1.0, 0.5}, {std::nullopt, 2.1, 0.25}});
      for (const auto& l : labels) {
        if (!(l.fraction >= 0.0 && l.fraction <= 1.0)) std::abort();
      }
      const auto turn_labels = telemetry::annotation_turn_labels(line, document);
      (void)turn_labels;
      break;
    }
  }
  return 0;
}
