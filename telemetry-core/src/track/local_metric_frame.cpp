/*
 * Turns longitude and latitude pairs into a planar frame centred on them: a first pass finds the
 * origin, a second projects and thins the points while recording their source indices, and the gap
 * between the ends then settles closure.
 */
#include "telemetry/track/local_metric_frame.h"

#include <cmath>

#include "telemetry/gps/lap_geometry.h"

namespace telemetry {

std::optional<MetricFrame> local_metric_frame(std::span<const LonLat> points,
                                              std::optional<bool> close) {
  if (points.empty()) return std::nullopt;
  FrameCentre centre;
  for (const auto& p : points) centre.add(p.second, p.first);
  MetricFrame frame;
  static_cast<FrameOrigin&>(frame) = centre.origin();

  for (std::size_t i = 0; i < points.size(); ++i) {
    const PlanarPoint q = project_to_frame(frame, points[i].second, points[i].first);
    // A NaN distance would compare false below and be kept, so one non-finite projection rejects
    // the whole input.
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return std::nullopt;
    // Measured from the last kept point, not the previous input, so a run of tiny steps still
    // yields a point once it adds up.
    if (!frame.points.empty() && planar_distance(frame.points.back(), q) < 1e-6) continue;
    frame.points.push_back(q);
    frame.source_index.push_back(i);
  }
  const std::size_t kept = frame.points.size();
  if (kept < 2) return std::nullopt;

  const auto ends_apart = [&frame] {
    return planar_distance(frame.points.front(), frame.points.back());
  };
  if (!close.has_value())
    frame.closed = kept >= 4 && ends_apart() < 50.0;
  else
    frame.closed = *close && kept != 2;
  if (frame.closed && ends_apart() < 0.5) {
    frame.points.pop_back();
    frame.source_index.pop_back();
    frame.dropped_closing_repeat = true;
  }
  return frame;
}

}  // namespace telemetry
