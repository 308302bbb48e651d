// The module's own helpers behind telemetry/track/gps_quality.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include "telemetry/track/gps_quality.h"

namespace telemetry {

std::vector<double> polyline_cumulative_lengths(std::span<const PlanePoint> points);

std::optional<double> straight_offset_at(const ReferenceStraight& straight, PlanePoint p,
                                         std::size_t& cursor);

std::optional<double> lap_offset_on_straight(const FixSeriesQuality& lap,
                                             const ReferenceStraight& straight, std::size_t i,
                                             std::size_t& cursor);

std::optional<ShiftConstraint> straight_constraint(const ReferenceStraight& straight,
                                                   const FixSeriesQuality& lap);

}  // namespace telemetry
