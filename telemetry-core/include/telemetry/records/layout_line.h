// The stored form of a track layout line that the timing options carry: the
// line as (longitude, latitude) points, its start/finish position as a
// fraction of the lap and an optional gate width. The geometry that answers
// questions along the line lives in track/layout_line.h.
#pragma once

#include <optional>
#include <utility>
#include <vector>

namespace telemetry {

struct LayoutLine {
  std::vector<std::pair<double, double>> coordinates;  // (longitude, latitude), degrees
  double start_finish_position = 0.0;                  // fraction of the lap, [0, 1)
  std::optional<double> gate_width_m;
  friend bool operator==(const LayoutLine&, const LayoutLine&) = default;
};

}  // namespace telemetry
