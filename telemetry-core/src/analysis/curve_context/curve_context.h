// What the road does inside a corner's turn window, from the window's own
// surveyed geometry rather than the driver's trace, so every lap of a layout
// gets the same answer: whether the curve tightens, opens, keeps its radius
// or is a compound of bends, where it tightens or opens, where its sharpest
// point and the layout's official apex lie. Pure; an absent result is the
// only failure.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "telemetry/records/coaching.h"
#include "telemetry/records/lap_telemetry.h"
#include "track/track_sections.h"

namespace telemetry {

// A curvature point on the lap's unwrapped distance axis.
struct CurvaturePoint {
  double x = 0.0;      // m
  double kappa = 0.0;  // 1/m, positive turning right
};

// The curve context of the first window carrying `turn_ref`.
std::optional<CornerGeometry> corner_curve_context(const LapTelemetryData& lap, double turn_ref);
// The same of a window of the lap, found already.
std::optional<CornerGeometry> corner_curve_context(const LapTelemetryData& lap,
                                                   const TrackTurnWindow& window);

// The lap distance of a distance along the line, linear between the vertices
// (vertex i stands for lap distance D[i]); beyond the ends the end segments
// are extended.
double lap_distance_at_line_distance(const TrackLine& line, std::span<const double> lap_distances,
                                     double s);
std::vector<CurvaturePoint> curvature_points_in_window(std::span<const CurvatureSample> profile,
                                                       const TrackLine& line,
                                                       std::span<const double> lap_distances,
                                                       double window_start, double window_end);
std::vector<CurvaturePoint> significant_curvature_points(std::span<const CurvaturePoint> points,
                                                         double tau);
std::size_t turn_sections_in_window(std::span<const TrackSection> sections, const TrackLine& line,
                                    std::span<const double> lap_distances, double window_start,
                                    double window_end, double overlap_m);
// The point with the largest |κ|, the later one on ties; none for no points.
std::optional<CurvaturePoint> peak_curvature_point(std::span<const CurvaturePoint> points);
// Index of the first point with x ≥ value (size when none).
std::size_t first_point_at_or_after(std::span<const CurvaturePoint> points, double value);
// Index of the last point with x ≤ value (0 when none).
std::size_t last_point_at_or_before(std::span<const CurvaturePoint> points, double value);
bool phase_continues(const CurvePhase& last, CurveShape kind, double x, double lap_length);

}  // namespace telemetry
