// The module's own helpers behind telemetry/analysis/layout_corner_metrics/distance_map.h: no host
// calls them, so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/layout_corner_metrics/distance_map.h"

namespace telemetry::layout_metrics {

double interpolate_anchor_map(double x, std::span<const Anchor> pairs, bool keep_order,
                              double end_input, double end_output);

std::vector<Anchor> anchors_within_lengths(std::span<const Anchor> pairs, double reference_bound,
                                           double lap_bound);

// Each distance through the same anchor map (`interpolate_anchor_map`).
std::vector<double> anchor_mapped_distances(std::span<const double> distances,
                                            std::span<const Anchor> pairs, double end_input,
                                            double end_output, bool keep_order);

// Each reference distance on the lap's axis, and each lap distance on the
// reference axis.
std::vector<double> lap_distances_from_reference(std::span<const double> reference_distances,
                                                 const LapAxis& axis);

std::vector<double> reference_distances_from_lap(std::span<const double> lap_distances,
                                                 const LapAxis& axis);

// One lap's entry of a turn in the turn bounds document: `apexDistance`,
// `endDistance`, `lapNumber`, `startDistance` (the lap's axis prepared with its
// own length and alignment).
json::Value lap_turn_bounds_entry(const LayoutTurn& turn, const LapAxis& axis, double lap_length,
                                  bool reversed, double lap_number);

json::Value layout_distance_map(const LayoutDistanceMapRequest& request);

}  // namespace telemetry::layout_metrics
