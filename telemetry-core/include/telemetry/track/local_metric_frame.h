// The flat frame of a line given as [longitude, latitude] degrees: origin at
// the mean position (longitudes unwrapped around the first one, so a line
// across the antimeridian stays whole), metres per degree at the origin's
// latitude, near-duplicate points dropped, and the open/closed decision with
// the closing repeat removed.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "telemetry/track/lon_lat.h"
#include "telemetry/track/metric_frame_origin.h"
#include "telemetry/track/shape.h"

namespace telemetry {

struct MetricFrame : FrameOrigin {
  std::vector<PlanarPoint> points;        // x east, y north, metres
  std::vector<std::size_t> source_index;  // given point each frame point came from
  bool closed = false;
  bool dropped_closing_repeat = false;  // the given last point repeated the first
};

// Points closer than 1e-6 m to the previous kept point are dropped. `close`
// false: open; true: closed unless exactly 2 points remain; absent: closed
// when at least 4 remain and the last lies within 50 m of the first. A closed
// frame drops a last point within 0.5 m of the first. Absent for no points,
// a non-finite projected coordinate, or fewer than 2 points kept.
std::optional<MetricFrame> local_metric_frame(std::span<const LonLat> points,
                                              std::optional<bool> close);

}  // namespace telemetry
