// Distances between a layout's reference axis (metres along its centreline,
// start/finish at a fraction of its length) and a lap's own distance axis,
// tied together by the lap's alignment: its start/finish offset, direction
// and matched anchors. Also a turn's bounds on one lap, and the whole mapping
// as the library entry `layout_distance_map_json`.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/analysis/layout_corner_metrics/layout.h"
#include "telemetry/analysis/layout_corner_metrics/requests.h"

namespace telemetry::layout_metrics {

// fmod(fmod(v, m) + m, m); NaN for a zero or NaN modulus.
double wrap(double v, double m);

// The same map prepared once for many inputs: the segment holding x is found
// by binary search over the running maximum of the inputs (the first point
// whose input reaches x is where that maximum first reaches it), so mapping
// n values over m anchors costs O(m + n log m), not O(n m).
class AnchorMap {
 public:
  AnchorMap(std::span<const Anchor> pairs, bool keep_order, double end_input, double end_output);
  double operator()(double x) const;

 private:
  std::vector<std::pair<double, double>> points_;
  std::vector<double> running_max_;  // of the inputs of points 1 .. n - 2; NaN counts as -inf
};

// Both directions between the reference axis and one lap's axis, prepared
// for one (lap length, layout, alignment).
class LapAxis {
 public:
  LapAxis(double lap_length, const LayoutGeometry& g, const LayoutAlignment& a);
  double to_lap(double r) const;
  double to_reference(double d) const;

 private:
  double lap_length_, length_, sf_, re_, le_;
  bool reversed_;
  double offset_;
  AnchorMap forward_, backward_;
};
double reference_to_lap_distance(double r, double lap_length, const LayoutGeometry& g,
                                 const LayoutAlignment& a);
double lap_to_reference_distance(double d, double lap_length, const LayoutGeometry& g,
                                 const LayoutAlignment& a);

// A layout's length, the fraction of it at which its start/finish lies (0
// when absent) and whether a lap drives it backwards.
struct LayoutFrame {
  double length = 0.0;
  std::optional<double> start;
  bool reversed = false;
};
// The fraction in [0, 1) of the layout from its start/finish to x in the
// driving direction. Lengths below 1 m count as 1 for the modulus (the
// start/finish still sits at length × start); a NaN length gives NaN.
double layout_fraction_of_distance(double x, const LayoutFrame& frame);
double layout_fraction(double r, const LayoutGeometry& g, bool reversed);

struct TurnBounds {
  double start = 0.0, apex = 0.0, end = 0.0;  // lap metres
};
TurnBounds turn_bounds_on_lap(const LayoutTurn& turn, const LayoutGeometry& g, double lap_length,
                              const LayoutAlignment& a);
TurnBounds turn_bounds_on_lap(const LayoutTurn& turn, const LapAxis& axis, double lap_length,
                              bool reversed);

}  // namespace telemetry::layout_metrics

namespace telemetry {

// "Invalid layout distance map request: " and the reader's message on a
// request that does not decode.
std::expected<std::string, std::string> layout_distance_map_json(std::string_view request);

}  // namespace telemetry
