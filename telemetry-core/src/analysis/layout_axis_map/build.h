// Building a layout axis map: the layout's turn geometry (points with a
// layout fraction) is matched against the reference lap's positions inside
// each turn's search window, and the longest consistent chain of matches
// becomes the map. Building never fails: a shortfall gives an unmatched map
// with every covered flag false.
#pragma once

#include <span>
#include <vector>

#include "telemetry/analysis/layout_axis_map/layout_axis_map.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

struct AxisTracePoint {
  double lat = 0.0;
  double lon = 0.0;
  double distance_m = 0.0;  // on the reference axis
};

struct LayoutAxisSource {
  std::vector<TrackGeometryPoint> geometry;  // reads layout_frac, lat, lon
  double window_start_m = 0.0;               // where the search window begins on the reference axis
  double window_extent_m = 0.0;
  double start_frac = 0.0;  // on the layout axis
  double end_frac = 0.0;
  double anchor_frac = 0.0;
};

struct LayoutAxisMapBuild {
  LayoutAxisMap map;
  std::vector<bool> covered;  // one per source: its matched points enclose its anchor
};

// The copy of position b on the circle of length L nearest to a × L, for a
// position matched at lap fraction a: what the map is built from.
double unwrap_near_lap_multiple(double a, double b, double axis_length_m);

// A built map never holds more than kMaxLayoutAxisMapPoints points, so it
// always passes validate_layout_axis_map.
LayoutAxisMapBuild build_layout_axis_map(std::span<const AxisTracePoint> trace,
                                         double axis_length_m,
                                         std::span<const LayoutAxisSource> sources);

}  // namespace telemetry
