// A stored track layout as the timing options carry it: a closed centreline
// of (longitude, latitude) points with the start/finish position as a
// fraction of the lap and an optional gate width. The start/finish detection
// reads it to lay its timing gate.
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
