// Geometry of a layout's closed centreline against a lap's fixes: the
// nearest centreline point of a position (through a grid of the segments on
// long lines), the direction between two positions, sampled projections of a
// lap, and the search for the place where a lap crosses a gate laid across
// the centreline.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/analysis/layout_corner_metrics/layout.h"
#include "telemetry/analysis/layout_corner_metrics/requests.h"

namespace telemetry::layout_metrics {

// Nearest point of the closed centreline to a position, as (fraction of the
// length, distance in metres); none outside |lon| <= 180, |lat| <= 85 or for
// a length that is not a finite positive number. Built once per layout: long
// centrelines answer through a grid of their segments.
class CenterlineIndex {
 public:
  CenterlineIndex(const std::vector<LayoutCenterlinePoint>& line, double length);
  ~CenterlineIndex();
  CenterlineIndex(const CenterlineIndex&) = delete;
  CenterlineIndex& operator=(const CenterlineIndex&) = delete;
  std::optional<std::pair<double, double>> project(double lon, double lat) const;

 private:
  struct Grid;
  const std::vector<LayoutCenterlinePoint>& line_;
  double length_;
  Grid* grid_ = nullptr;
};

// The same for an optional (longitude, latitude): none when none is given.
std::optional<std::pair<double, double>> project_onto_centerline(
    const std::optional<std::pair<double, double>>& lon_lat, const CenterlineIndex& centerline);

// The unit (east, north) vector from the first position to the second in the
// flat frame, with the distance; none when the distance is not above 0.
struct UnitDirection {
  double east = 0.0;
  double north = 0.0;
  double length = 0.0;
};

// A walk over (latitude, longitude) positions at indices 0, step, 2 step ...
struct ProjectedSampler {
  std::span<const std::pair<double, double>> positions;
  std::size_t step = 1;
  std::size_t next = 0;
};
// The (fraction, distance) of the next visited position that projects onto
// the centreline within 25 m; the others are passed over. None at the end.
std::optional<std::pair<double, double>> next_projected_sample(ProjectedSampler& sampler,
                                                               const CenterlineIndex& centerline);

// Which gate crossings (by their lap distance) a search accepts.
using GateFilter = std::function<bool(double)>;
GateFilter accept_any_crossing();
// A candidate c when there is no previous anchor, or when the previous
// anchor's lap distance lies below c measured from the offset round a lap of
// `lap_max` metres (0 when `lap_max` <= 0); NaN comparisons reject.
GateFilter crossing_after_previous_anchor(std::optional<double> previous_lap_m, double offset_m,
                                          double lap_max);

// The lap distance where the lap crosses the gate across the centreline at
// reference distance x: of the crossings the filter accepts, the one nearest
// the centreline.
std::optional<double> find_gate_crossing(const std::vector<LapPoint>& fixes,
                                         const LayoutGeometry& g, double x, bool reversed,
                                         double half_width, const GateFilter& filter);

}  // namespace telemetry::layout_metrics
