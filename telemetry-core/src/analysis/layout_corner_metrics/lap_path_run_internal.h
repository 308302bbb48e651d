// How a lap runs along a closed path (a layout's centreline, or one lap's own
// path taken as the layout): the one reading of "where along the layout is
// this lap" that the coverage test, the placement of turn windows and the
// timing of the optimal lap's cuts share. Every fix with a usable position is
// projected once; the projections that lie near the path are unwrapped from
// the start/finish line into one run in the lap's direction of travel, so a
// point of the path is passed where the run reaches it, between the two
// fixes either side.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "telemetry/analysis/layout_corner_metrics/centerline_geometry.h"

namespace telemetry::layout_metrics {

struct PathRunPoint {
  std::size_t fix = 0;  // the fix's index in the lap's lists
  // Fractions of the path from the line, in the lap's direction: about 0 at
  // the line, 1 a whole round on; negative before the line.
  double along = 0.0;
  double off_m = 0.0;  // how far from the path the fix lies
};

struct PathRun {
  bool reversed = false;             // the lap runs against the path's fractions
  std::vector<PathRunPoint> points;  // in fix order; only fixes within kProjectWithinM
  std::vector<double> reach;         // the furthest `along` up to each point
};

// A run of points already placed (their `along` set, in fix order), with
// the furthest `along` up to each point that `first_passing` searches: a lap
// read by its distances rather than its positions is a run too.
PathRun run_of_points(std::vector<PathRunPoint> points, bool reversed = false);

// `lat`, `lon`: one per fix (a position that is not usable, NaN for example,
// is passed over). `line`: the start/finish line as a fraction of the path.
// The first projected fix starts the run within half a round either side of
// the line; each next one follows the previous the short way round (a fix
// more than half a round from the last projected one cannot be told from
// one the other way, so such sparse laps read as they come). The direction
// is the way the short steps mostly run.
PathRun run_along_path(std::span<const double> lat, std::span<const double> lon,
                       const CenterlineIndex& path, double line);

// Where the run first reaches `along` (a fraction from the line in the lap's
// direction): the run points either side, `lo` <= `hi` (equal when a point
// lies on it), and the share of the way from lo to hi. None when the run
// never reaches it, or starts past it. A binary search: many points of one
// lap cost log n each.
struct PathPassing {
  std::size_t lo = 0;
  std::size_t hi = 0;
  double share = 0.0;
};
std::optional<PathPassing> first_passing(const PathRun& run, double along);

}  // namespace telemetry::layout_metrics
