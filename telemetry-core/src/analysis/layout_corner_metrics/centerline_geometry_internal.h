// The module's own helpers behind telemetry/analysis/layout_corner_metrics/centerline_geometry.h:
// no host calls them, so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/layout_corner_metrics/centerline_geometry.h"

namespace telemetry::layout_metrics {

// Latitude and longitude present and a usable position (is_usable_position:
// finite, within |lat| <= 90 and |lon| <= 180, not both exactly 0).
bool has_usable_position(const LapPoint& p);

std::optional<UnitDirection> unit_direction_between(double lat1, double lon1, double lat2,
                                                    double lon2);

// A gate crossing found on a lap: its lap distance and how far to the side of
// the centreline it passes.
struct LapGateCrossing {
  double lap_m = 0.0;
  double lateral_m = 0.0;
};

// The search of find_gate_crossing. With a positive, finite
// `closing_period` (the lap's length) it also looks at the step from the lap's last usable fix back
// to its first, which runs on from the last fix's distance to the first fix's distance a period
// later: a lap that starts just past the line and ends just before it crosses the line only there.
// A crossing on that step counts from the lap's start (less the period); the step is looked at only
// when it is no longer than a broken step may be (50 m).
std::optional<LapGateCrossing> search_gate_crossing(const std::vector<LapPoint>& fixes,
                                                    const LayoutGeometry& g, double x,
                                                    bool reversed, double half_width,
                                                    const GateFilter& filter,
                                                    double closing_period);

// Every crossing within `half_width` of the centreline, in the lap's order,
// of each gate across the centreline at the reference distances `xs` (the
// candidates search_gate_crossing chooses from, before its filter), found in
// one walk over the lap's steps: a step is tried only against the gates
// near it.
std::vector<std::vector<LapGateCrossing>> gate_crossing_candidates(
    const std::vector<LapPoint>& fixes, const LayoutGeometry& g, std::span<const double> xs,
    bool reversed, double half_width);

// The projection of CenterlineIndex measured against every segment of the
// line, as a line too short for a grid is answered.
std::optional<std::pair<double, double>> project_by_scan(
    const std::vector<LayoutCenterlinePoint>& line, double length, double lon, double lat);

// Every anchor's lap distance multiplied by k; reference distances kept.
std::vector<Anchor> scale_anchor_lap_distances(std::vector<Anchor> anchors, double k);

}  // namespace telemetry::layout_metrics
