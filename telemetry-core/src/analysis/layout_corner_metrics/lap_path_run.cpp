#include "analysis/layout_corner_metrics/lap_path_run_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "analysis/layout_corner_metrics/layout_internal.h"
#include "gps/fix_rules.h"
#include "telemetry/math/sample_math.h"
#include "track/gps_quality_internal.h"
#include "math/constants.h"
#include "util/numeric.h"
#include "util/period.h"
#include "util/text.h"

namespace telemetry::layout_metrics {

double short_step(double x, double y) { return wrap_centred(x - y, 1.0); }

namespace {

// The steps between fractions taken in order, the forward ones and the
// backward ones summed apart.
struct StepBalance {
  double forward = 0.0, backward = 0.0;
  void add(double x, double previous) {
    const double step = short_step(x, previous);
    if (step >= 0.0) {
      forward += step;
    } else {
      backward -= step;
    }
  }
  bool runs_backward() const { return forward < backward; }
};

}  // namespace

bool steps_run_backward(std::span<const double> f) {
  StepBalance balance;
  for (std::size_t i = 1; i < f.size(); ++i) balance.add(f[i], f[i - 1]);
  return balance.runs_backward();
}

PathRun run_of_points(std::vector<PathRunPoint> points, bool reversed) {
  PathRun run;
  run.reversed = reversed;
  run.points = std::move(points);
  run.reach.reserve(run.points.size());
  for (const PathRunPoint& q : run.points)
    run.reach.push_back(run.reach.empty() ? q.along : std::fmax(run.reach.back(), q.along));
  return run;
}

namespace {

// A fix with the shift taken off: north by the metres of a degree of
// latitude, east by those of a degree of longitude where the fix lies.
std::pair<double, double> shifted(double lat, double lon, PathShift shift) {
  if (shift.east == 0.0 && shift.north == 0.0) return {lat, lon};
  return {lat - shift.north / kMetresPerDegree, lon - shift.east / east_metres_per_degree(lat)};
}

}  // namespace

PathRun run_along_path(std::span<const double> lat, std::span<const double> lon,
                       const CenterlineIndex& path, double line, PathShift shift) {
  std::vector<PathRunPoint> points;
  const std::size_t n = std::min(lat.size(), lon.size());
  points.reserve(n);
  // Each point holds its fraction in `along` until the direction is known,
  // then its `along` in place: a long lap keeps no second list per fix.
  StepBalance balance;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_usable_position(lat[i], lon[i])) continue;
    const auto [y, x] = shifted(lat[i], lon[i], shift);
    const auto p = path.project(x, y);
    if (!p || !(p->second <= kProjectWithinM)) continue;
    if (!points.empty()) balance.add(p->first, points.back().along);
    points.push_back({i, p->first, p->second});
  }
  if (points.empty()) return {};
  const bool reversed = balance.runs_backward();
  const double dir = reversed ? -1.0 : 1.0;
  double previous = points[0].along;
  points[0].along = short_step(dir * (previous - line), 0.0);
  for (std::size_t k = 1; k < points.size(); ++k) {
    const double fraction = points[k].along;
    points[k].along = points[k - 1].along + dir * short_step(fraction, previous);
    previous = fraction;
  }
  return run_of_points(std::move(points), reversed);
}

namespace {

// The path in flat metres about its first point, each point with its
// metres along the path; the piece from point j runs to point j + 1 (the
// last to the first, closing the round).
struct FlatPath {
  ProjectionFrame frame;
  std::vector<FlatPoint> at;
  std::vector<double> d;
  double length = 0.0;
};

// A fix against one piece of the path: the piece, the foot of the fix on
// it, and the unit vector across it.
struct PieceFit {
  std::size_t piece = 0;
  double across = 0.0;  // how far across the piece the fix lies (m, signed)
  double distance = 0.0;
  double nx = 0.0, ny = 0.0;
};

std::optional<PieceFit> against_piece(const FlatPath& p, std::size_t j, FlatPoint q) {
  const std::size_t n = p.at.size();
  const FlatPoint a = p.at[j], b = p.at[(j + 1) % n];
  const double sx = b.x - a.x, sy = b.y - a.y;
  const double s2 = sx * sx + sy * sy;
  if (!(s2 > 1e-4)) return std::nullopt;
  const double s = std::sqrt(s2);
  const double t = std::clamp(((q.x - a.x) * sx + (q.y - a.y) * sy) / s2, 0.0, 1.0);
  const double fx = a.x + t * sx, fy = a.y + t * sy;
  PieceFit out;
  out.piece = j;
  out.nx = -sy / s;
  out.ny = sx / s;
  out.across = (q.x - fx) * out.nx + (q.y - fy) * out.ny;
  out.distance = std::hypot(q.x - fx, q.y - fy);
  return out;
}

// The nearest of the pieces a few either side of piece j: a shift of a few
// metres moves a fix's foot by a piece or two.
constexpr std::size_t kPiecesAround = 3;
std::optional<PieceFit> nearest_piece_around(const FlatPath& p, std::size_t j, FlatPoint q) {
  const std::size_t n = p.at.size();
  std::optional<PieceFit> best;
  for (std::size_t k = 0; k <= 2 * kPiecesAround; ++k) {
    const std::size_t piece = (j + n + k - kPiecesAround) % n;
    const auto f = against_piece(p, piece, q);
    if (f && (!best || f->distance < best->distance)) best = f;
  }
  return best;
}

// The fit's rounds at most, and the step below which it has settled (m).
constexpr int kShiftRounds = 12;
constexpr double kShiftSettledM = 0.001;

}  // namespace

PathShift fit_path_shift(std::span<const double> lat, std::span<const double> lon,
                         std::span<const LayoutCenterlinePoint> points,
                         const CenterlineIndex& index, double length) {
  const std::size_t n = std::min(lat.size(), lon.size());
  if (points.size() < 2 || !positive_finite(length) || n == 0) return {};
  FlatPath path;
  path.frame = {points[0].lon, points[0].lat, east_metres_per_degree(points[0].lat)};
  path.length = length;
  path.at.reserve(points.size());
  path.d.reserve(points.size());
  for (const LayoutCenterlinePoint& q : points) {
    path.at.push_back(flat_metres_from_point(q.lon, q.lat, path.frame));
    path.d.push_back(q.d);
  }
  // Each fitted fix, flat, with the piece its projection lies on.
  std::vector<std::pair<FlatPoint, std::size_t>> fixes;
  const std::size_t step = std::max<std::size_t>(n / kShiftFitFixes, 1);
  fixes.reserve((n - 1) / step + 1);
  for (std::size_t i = 0; i < n; i += step) {
    if (!is_usable_position(lat[i], lon[i])) continue;
    const auto p = index.project(lon[i], lat[i]);
    if (!p || !(p->second <= kProjectWithinM)) continue;
    const double at = p->first * length;
    const auto above = std::upper_bound(path.d.begin(), path.d.end(), at);
    const std::size_t piece = above == path.d.begin()
                                  ? path.d.size() - 1
                                  : static_cast<std::size_t>(above - path.d.begin()) - 1;
    fixes.emplace_back(flat_metres_from_point(lon[i], lat[i], path.frame), piece);
  }
  PathShift shift;
  // Each round reads every fitted fix across its nearest piece of the path
  // with the shift so far taken off, and takes the further shift those
  // offsets give by the one rule that fits a receiver's drift wherever it is
  // fitted (track/gps_quality_internal.h): none where they do not give one.
  std::vector<ShiftConstraint> offsets;
  offsets.reserve(fixes.size());
  for (int r = 0; r < kShiftRounds; ++r) {
    offsets.clear();
    for (auto& [q, piece] : fixes) {
      const FlatPoint moved{q.x - shift.east, q.y - shift.north};
      const auto f = nearest_piece_around(path, piece, moved);
      if (!f || !(f->distance <= kProjectWithinM)) continue;
      piece = f->piece;
      offsets.push_back({f->nx, f->ny, f->across});
    }
    const auto fit = fit_lap_shift(offsets);
    if (!fit) break;
    const LapShift& step = fit->shift;
    if (!std::isfinite(step.x) || !std::isfinite(step.y)) break;
    shift.east += step.x;
    shift.north += step.y;
    if (!(std::hypot(step.x, step.y) >= kShiftSettledM)) break;
  }
  return shift;
}

std::optional<PathPassing> first_passing(const PathRun& run, double along) {
  const std::vector<PathRunPoint>& p = run.points;
  if (p.empty() || !std::isfinite(along) || p.front().along > along) return std::nullopt;
  const auto at = std::lower_bound(run.reach.begin(), run.reach.end(), along);
  if (at == run.reach.end()) return std::nullopt;
  const auto k = static_cast<std::size_t>(at - run.reach.begin());
  // Every point before k lies short of `along`, so the step from k - 1 runs
  // over it.
  if (k == 0 || p[k].along == along) return PathPassing{k, k, 0.0};
  const double a = p[k - 1].along, b = p[k].along;
  return PathPassing{k - 1, k, (along - a) / (b - a)};
}

std::optional<std::string> once_round_refusal(const PathRun& run, double length, double line,
                                              std::span<const double> lap_m,
                                              std::string_view path) {
  const std::vector<PathRunPoint>& p = run.points;
  if (p.empty())
    return cat("none of its positions lies within ", whole_metres(kProjectWithinM), " of ", path);
  // Where along the path (metres from its start, in its own direction) a
  // fraction from the line in the lap's direction lies.
  const auto path_m = [&](double along) {
    return wrap_to_period(line + (run.reversed ? -along : along), 1.0) * length;
  };
  const auto gap_text = [&](double gap, double from, double most) {
    return cat("its positions leave ", whole_metres(gap * length), " of ", path, " from ",
               whole_metres(path_m(from)), " along it without a fix within ",
               whole_metres(kProjectWithinM), " (", whole_metres(most * length), " at most)");
  };
  if (p.front().along > kMaxFromLine) return gap_text(p.front().along, 0.0, kMaxFromLine);
  for (std::size_t k = 1; k < p.size(); ++k) {
    const double back = run.reach[k - 1] - p[k].along;
    if (back > kMaxStepBack)
      return cat("its positions run back ", whole_metres(back * length), " along ", path, " at ",
                 whole_metres(k < lap_m.size() ? lap_m[k] : 0.0), " into the lap (",
                 whole_metres(kMaxStepBack * length), " at most)");
    const double gap = p[k].along - run.reach[k - 1];
    if (gap > kMaxGap) return gap_text(gap, run.reach[k - 1], kMaxGap);
  }
  const double rounds = run.reach.back() - p.front().along;
  if (!(rounds >= kMinRound && rounds <= kMaxRound))
    return cat("its positions run ", fixed_decimals(rounds, 2), " rounds of ", path, ", not one");
  if (1.0 - run.reach.back() > kMaxFromLine)
    return gap_text(1.0 - run.reach.back(), run.reach.back(), kMaxFromLine);
  return std::nullopt;
}

std::optional<std::string> direction_refusal(const PathRun& run, std::string_view path) {
  // The run is unwrapped the way its steps lean, so each step along it,
  // turned back that way, is the short step along the path's fractions:
  // how far the told ones get against the fractions, those along them
  // taken off.
  const double dir = run.reversed ? -1.0 : 1.0;
  double against = 0.0;
  for (std::size_t k = 1; k < run.points.size(); ++k) {
    const double step = dir * (run.points[k].along - run.points[k - 1].along);
    if (std::fabs(step) <= kLongestToldStep) against -= step;
  }
  if (!(against > kLeastWayTold)) return std::nullopt;
  return cat("it runs ", path, " the other way round");
}

}  // namespace telemetry::layout_metrics
