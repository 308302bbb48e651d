// The module's own helpers behind telemetry/analysis/live/coach_setup.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/live/coach_setup.h"

namespace telemetry {

// Wrapping into [0, L) and the signed step from a to b in [−L/2, L/2).
double wrap_lap(double x, double length);

double lap_step(double a, double b, double length);

// The annotation line laid onto the route; none when it cannot be laid.
std::optional<AnnotationTable> lay_annotation_line(std::span<const std::pair<double, double>> line,
                                                   const CircuitRoute& route,
                                                   bool* too_long = nullptr);

double progress_of_fraction(const AnnotationTable& table, double fraction, double length);

double lap_distance_of_progress(double progress, double finish_distance, double sign,
                                double length);

// Entry, apex and exit of every corner for a driving sign; entry and exit
// swap when `reversed`. None when the length is not a positive finite number.
std::optional<std::vector<PlacedCorner>> place_corners_on_route(
    std::span<const PreparedCorner> corners, const AnnotationTable& table, double length,
    double finish_distance, double sign, bool reversed);

// The widest lateral offset from the layout's line at which a fix still counts
// as on it.
inline constexpr double kCorridorM = 25.0;

}  // namespace telemetry
