// Where along a turn an apex lies compared with the turn's own geometry. The
// middle of a turn is the point where the line has completed half of its
// total change of heading, which suits hairpins, sweepers and asymmetric
// bends alike. A profile is built once per traversal of a turn and answers
// every projection of that traversal.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/records/segments/apex_timing.h"

namespace telemetry {

// A flat frame around a turn: x east and y north in metres from the origin.
// Longitudes are unwrapped around `reference_lon` before they are scaled.
struct LocalMetricFrame {
  double origin_lat = 0.0;
  double origin_lon = 0.0;
  double metres_per_deg_lat = 0.0;
  double metres_per_deg_lon = 0.0;
  double reference_lon = 0.0;
};

struct ApexLineProfile {
  std::optional<double> mid_distance;  // where half the heading change is done
  std::vector<std::pair<double, double>> frame_points;
  std::vector<double> point_distances;
  std::vector<double> curvature_distances;
  std::vector<double> heading_change;  // cumulative, rising to total_heading_change
  double total_heading_change = 0.0;
  double line_length = 0.0;
  bool second_peak = false;
};

struct ApexProjection {
  double fraction = 0.0;
  double distance_from_mid_m = 0.0;
};

// The points of a traversal's line as (lon, lat) degrees in driving order.
// Nothing when the line has fewer than 3 points, cannot be rebuilt, loses
// points or has too few curvature points.
std::optional<ApexLineProfile> apex_line_profile(std::span<const std::pair<double, double>> lonlat,
                                                 const LocalMetricFrame& frame);

std::pair<double, double> to_local_metric_frame(const LocalMetricFrame& frame, double lon,
                                                double lat);

// Nothing when the profile has no half-heading point or fewer than 2 points.
std::optional<ApexProjection> project_onto_polyline_with_value(const ApexLineProfile& profile,
                                                               double x, double y);

// The apex as the racing-line analysis hands it: a point in the profile's
// frame, or held over a stretch rather than at one point.
struct ApexPoint {
  double x = 0.0;
  double y = 0.0;
  bool held = false;
  // Position covariance (xx, xy, yy) in m²; without it the apex is shaken
  // by 1.5 m in every direction.
  std::optional<std::array<double, 3>> covariance;
};

// The timing of one traversal's apex. `tolerance_m` is how far from the
// half-heading point an apex still counts as in the middle; without it the
// class is unclear.
std::optional<ApexTiming> apex_timing_for_point(const ApexLineProfile& profile,
                                                const std::optional<ApexPoint>& apex,
                                                std::optional<double> tolerance_m);

}  // namespace telemetry
