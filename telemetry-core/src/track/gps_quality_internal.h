// The module's own helpers behind telemetry/track/gps_quality.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include "telemetry/track/gps_quality.h"

namespace telemetry {

std::vector<double> polyline_cumulative_lengths(std::span<const PlanePoint> points);

// One offset per fix of `lap` that runs the baseline's way: its signed
// distance (right of travel positive) from the nearest point of the
// baseline's path `base` (x, y, length along it), with that path's
// right-hand normal there.
std::vector<ShiftConstraint> path_offsets(std::span<const std::array<double, 3>> base,
                                          const FixSeriesQuality& lap);

// The shift that best explains a path's offsets, with how far the path lies
// from the baseline's at most (over the offsets the fit kept) and the
// robust spread of the kept offsets about the fit.
struct PathShift {
  LapShift shift;
  double farthest_m = 0.0;
  double noise_m = 0.0;
};

// The one fit of a receiver's drift, for the racing lines and the optimal
// lap alike: first each offset weighing one over its residual (a median,
// which a line taken wide over a part of the lap does not throw), then the
// offsets beyond three robust spreads of the rest (or half a metre) left out
// and the others weighing less the further off; none with too few offsets
// or normals that do not spread over directions.
std::optional<PathShift> fit_lap_shift(std::span<const ShiftConstraint> offsets);

// A lap's drift from its path's offsets: the fitted shift, unless it moves
// the lap further than its path lies from the baseline's (plus the noise)
// or the shifts of the path's two halves disagree.
std::optional<LapShift> lap_drift_on_path(std::span<const ShiftConstraint> offsets);

}  // namespace telemetry
