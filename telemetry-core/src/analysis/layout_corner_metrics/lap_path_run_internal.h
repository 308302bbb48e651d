// How a lap runs along a closed path (a layout's centreline, or one lap's own
// path taken as the layout): the one reading of "where along the layout is
// this lap" that the coverage test, the placement of turn windows and the
// timing of the optimal lap's cuts share, and the one rule of whether a lap
// drives that path once round. Every fix with a usable position is
// projected once; the projections that lie near the path are unwrapped from
// the start/finish line into one run in the lap's direction of travel, so a
// point of the path is passed where the run reaches it, between the two
// fixes either side.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/analysis/layout_corner_metrics/centerline_geometry.h"

namespace telemetry::layout_metrics {

// x - y taken the short way round a unit period, within [-0.5, 0.5): a step
// of more than half a round one way is the rest of the round the other way,
// and a step of exactly half a round counts backward.
double short_step(double x, double y);

// Whether fractions of a path, taken in order, run against it: of the steps
// between neighbours taken the short way round, the backward ones (and any
// that is not a number) add up to more than the forward ones.
bool steps_run_backward(std::span<const double> fractions);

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

// A constant offset (metres east and north) of a lap's fixes from a path.
struct PathShift {
  double east = 0.0;
  double north = 0.0;
};

// `lat`, `lon`: one per fix (a position that is not usable, NaN for example,
// is passed over). `line`: the start/finish line as a fraction of the path.
// `shift` is taken off every fix before it is projected. The first projected
// fix starts the run within half a round either side of the line; each next
// one follows the previous the short way round (a fix more than half a
// round from the last projected one cannot be told from one the other way,
// so such sparse laps read as they come). The direction is the way the
// short steps mostly run.
PathRun run_along_path(std::span<const double> lat, std::span<const double> lon,
                       const CenterlineIndex& path, double line, PathShift shift = {});

// The constant offset between a lap's fixes and a path (`points`, which
// `index` was built over, `length` metres round). A receiver's drift moves
// every fix of a lap alike; read as it is, it moves where the lap passes
// each point of the path by its share along the path's heading there, early
// where the path heads along it and late where against. Fitted over up to
// kShiftFitFixes fixes spread over the lap, each against the nearest piece
// of the path and across it only (along the path a fix may lie anywhere), by
// the rule that fits a lap's drift for its racing line (lap_drift_on_path in
// the track module): offsets far across the rest (a lap's own line through a
// turn, a wider one or a shorter one) are left out, and no offset is fitted
// where too few fixes lie within kProjectWithinM of the path, their
// headings do not spread over directions, or the lap's two halves drift
// apart. Each round re-reads the fixes across their nearest pieces with the
// shift so far taken off. Its cost is one projection a fitted fix and a few
// pieces of the path a fitted fix a round of the fit, whatever the lap's
// fixes.
inline constexpr std::size_t kShiftFitFixes = 128;
PathShift fit_path_shift(std::span<const double> lat, std::span<const double> lon,
                         std::span<const LayoutCenterlinePoint> points,
                         const CenterlineIndex& index, double length);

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

// How far back (a fraction of the path) from the furthest it reached a run
// may step, how much of the path it may leave between two readings, and how
// many rounds make once, for a lap to drive the path once round in order.
inline constexpr double kMaxStepBack = 0.02;
inline constexpr double kMaxGap = 0.08;
inline constexpr double kMinRound = 0.9, kMaxRound = 1.1;
// How far from the line (a fraction of the path) a lap's first reading, and
// its furthest short of the line a round on, may lie: as much as a lap once
// round may leave undriven.
inline constexpr double kMaxFromLine = 0.1;

// Why a run does not drive its path once round in order, none when it does:
// one rule for the laps that get turn windows and the laps that lend times
// to the optimal lap. It drives it once when it never steps back more than
// kMaxStepBack from the furthest it reached, leaves no more than kMaxGap of
// the path between two readings, nor more than kMaxFromLine from the line
// (`along` 0) to its first reading or from its furthest to the line a round
// on, and runs kMinRound to kMaxRound rounds from its first reading to its
// furthest. The reason
// names the figure that failed: `length` is the path's metres, `line` the
// line's fraction of it, `lap_m` the lap distance of each run point (where a
// step back happens), `path` how the path is named ("the layout").
std::optional<std::string> once_round_refusal(const PathRun& run, double length, double line,
                                              std::span<const double> lap_m,
                                              std::string_view path);

// Why a run does not count for the way it runs, none when it does: the one
// rule of whether a lap runs a path the other way round, for the laps that
// get turn windows and the laps that lend times to the optimal lap, so that
// both name such a lap alike, before any other figure. Its steps between
// neighbouring readings, taken the short way round, that are no longer than
// kLongestToldStep of the path tell its way (a longer one, across a dropout
// or to a fix thrown along the path, could as well be the rest of the round
// the other way); those against the path's fractions must add up to more
// than kLeastWayTold of the path beyond those along them. So a lap that gets
// nowhere either way (driven there and back, or parked with its fixes
// jittering about one place) is named for the figure that fails it instead,
// and so is one with too little of the path seen to tell; a lap that leaves
// half the path unseen is told by the rest. A run once round in order always
// tells its way, the way it is read. `path` names the path ("the layout").
inline constexpr double kLongestToldStep = 0.25;
inline constexpr double kLeastWayTold = 0.1;
std::optional<std::string> direction_refusal(const PathRun& run, std::string_view path);

}  // namespace telemetry::layout_metrics
