/*
 * Builds a flat frame in metres around the mean of (longitude, latitude) points and converts in
 * both directions. Origin and scales must be set before any point is projected, because the
 * projection reads them from the frame; only then are repeats removed and closure decided.
 */
#include "geo/local_metric_frame.h"

#include <cmath>

#include "geo/lap_geometry.h"

namespace telemetry {

double wrap_longitude_degrees(double a) {
  double r = std::fmod(a + 180.0, 360.0);
  // fmod keeps the dividend's sign: -190 gives -10, then 350, and finally 170. Results lie in
  // [-180, 180), so 180 becomes -180.
  if (r < 0.0) r += 360.0;
  return r - 180.0;
}

PlanarPoint project_into_frame(const MetricFrame& frame, LonLat point) {
  return {
      wrap_longitude_degrees(point[0] - frame.origin_longitude) * frame.metres_per_degree_longitude,
      (point[1] - frame.origin_latitude) * frame.metres_per_degree_latitude};
}

LonLat frame_to_lon_lat(const MetricFrame& frame, PlanarPoint p) {
  return {wrap_longitude_degrees(p.x / frame.metres_per_degree_longitude + frame.origin_longitude),
          p.y / frame.metres_per_degree_latitude + frame.origin_latitude};
}

std::optional<MetricFrame> local_metric_frame(std::span<const LonLat> points,
                                              std::optional<bool> close) {
  if (points.empty()) return std::nullopt;
  const double first_lon = points.front()[0];
  double lat_sum = 0.0;
  double lon_sum = 0.0;
  for (const auto& p : points) {
    lat_sum += p[1];
    // Averages longitudes unwrapped around the first point: 179.9 and -179.9 become 179.9 and
    // 180.1, with mean 180 rather than 0.
    lon_sum += first_lon + wrap_longitude_degrees(p[0] - first_lon);
  }
  const auto n = static_cast<double>(points.size());
  MetricFrame frame;
  frame.origin_latitude = lat_sum / n;
  frame.origin_longitude = wrap_longitude_degrees(lon_sum / n);
  frame.metres_per_degree_latitude = metres_per_degree_latitude(frame.origin_latitude);
  frame.metres_per_degree_longitude = metres_per_degree_longitude(frame.origin_latitude);

  for (std::size_t i = 0; i < points.size(); ++i) {
    const PlanarPoint q = project_into_frame(frame, points[i]);
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return std::nullopt;
    // Compares with the last kept point, so a run of tiny steps still yields a point once it has
    // moved far enough. source_index maps kept points back to the input.
    if (!frame.points.empty() &&
        std::hypot(q.x - frame.points.back().x, q.y - frame.points.back().y) < 1e-6)
      continue;
    frame.points.push_back(q);
    frame.source_index.push_back(i);
  }
  const std::size_t kept = frame.points.size();
  if (kept < 2) return std::nullopt;

  const auto ends_apart = [&frame] {
    return std::hypot(frame.points.back().x - frame.points.front().x,
                      frame.points.back().y - frame.points.front().y);
  };
  if (!close.has_value())
    frame.closed = kept >= 4 && ends_apart() < 50.0;
  else
    frame.closed = *close && kept != 2;
  // A closed line has at least three points here, so two or more remain after the repeated end is
  // removed.
  if (frame.closed && ends_apart() < 0.5) {
    frame.points.pop_back();
    frame.source_index.pop_back();
    frame.dropped_closing_repeat = true;
  }
  return frame;
}

}  // namespace telemetry
