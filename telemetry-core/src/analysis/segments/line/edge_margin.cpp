/*
 * Measures how far a line point stays from the track edge on one side, with an uncertainty, and
 * classes the use of the track from the two. measure_edge_margin moves the matched positions onto
 * the registered layout, takes their clearance to that edge, joins six error terms into one figure
 * and asks edge_usage for a class. The point's fields are written only once that class exists, so
 * a missing input, a neighbour without a clearance or too large an uncertainty leaves the point as
 * it was.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/segments/line/racing_line.h"
#include "track/path_match.h"

namespace telemetry {

namespace {

constexpr double kNoUsageAboveM = 1.2;
constexpr double kUnclearSagittaM = 0.35;
constexpr std::size_t kTrackOutBefore = 10;
constexpr std::size_t kTrackOutAfter = 20;
constexpr double kPathWindowM = 150.0;

std::optional<std::size_t> nearest_path_point(std::span<const FixPoint> path, PlanePoint p) {
  std::optional<std::size_t> best;
  double best_d = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < path.size(); ++k) {
    const double d = planar_distance(p, {path[k].x, path[k].y});
    if (d < best_d) {
      best_d = d;
      best = k;
    }
  }
  return best;
}

EdgeSide other_side(EdgeSide s) { return s == EdgeSide::Left ? EdgeSide::Right : EdgeSide::Left; }

}  // namespace

// A class must hold over the whole interval m ± u, so the tests use its ends: 0.5 ± 0.1 is Close,
// while 0.8 ± 0.6 runs from 0.2 to 1.4 and stays Unclear.
std::optional<EdgeUsage> edge_usage(double m, double u, double sagitta_m) {
  // The negated comparison also turns a NaN uncertainty into no usage.
  if (!(u <= kNoUsageAboveM)) return std::nullopt;
  if (sagitta_m > kUnclearSagittaM) return EdgeUsage::Unclear;
  if (m + u < 0.3) return EdgeUsage::AtEdge;
  if (m - u > 1.0) return EdgeUsage::RoomLeft;
  if (m - u > 0.3 && m + u < 1.5) return EdgeUsage::Close;
  return EdgeUsage::Unclear;
}

PlanePoint registration_origin(const std::array<double, 2>& correction_m, PlanePoint drift,
                               GpsClass gps_class) {
  const auto counted = significant_correction({drift.x, drift.y}, gps_class);
  return PlanePoint{correction_m[0] + counted[0], correction_m[1] + counted[1]};
}

void measure_edge_margin(LinePoint& point, LinePointKind kind, std::size_t i,
                         const LocatedPoints& own, const BaselineContext& ctx,
                         const LapFigures& lap, double v) {
  const SegmentEdgeRecord* record = ctx.edges;
  if (record == nullptr || record->corner == nullptr || record->edges == nullptr ||
      !record->inside || !ctx.session_drift_m)
    return;
  const auto& matched = own.matched;
  const std::size_t n = matched.size();
  if (i >= n || !matched[i]) return;

  const auto counted = significant_correction({lap.drift.x, lap.drift.y}, ctx.gps_class);
  const PlanePoint origin =
      registration_origin(record->registration.correction_m, lap.drift, ctx.gps_class);
  // The matched positions already had the full drift taken off, so it is added back before the
  // origin is subtracted. With x = −0.5, a drift of 1.0 that counts and a correction of −0.25, the
  // result is 0.5 − 0.75 = −0.25.
  const auto registered = [&](PlanePoint m) {
    return PlanePoint{m.x + lap.drift.x - origin.x, m.y + lap.drift.y - origin.y};
  };
  const EdgeSide side = kind == LinePointKind::Apex ? *record->inside : other_side(*record->inside);
  std::size_t lo = i, hi = i;
  if (kind == LinePointKind::TrackOut) {
    lo = i >= kTrackOutBefore ? i - kTrackOutBefore : 0;
    hi = std::min(i + kTrackOutAfter, n - 1);
  }
  // One more index on either side, where there is one, supplies the neighbours for the margin's
  // slope at lo and hi. The closest approach is still searched from lo to hi alone.
  const std::size_t wide_lo = lo > 0 ? lo - 1 : 0;
  const std::size_t wide_hi = std::min(hi + 1, n - 1);

  VisitedSegments visited;
  std::vector<EdgeClearance> margins;
  margins.reserve(wide_hi - wide_lo + 1);
  for (std::size_t k = wide_lo; k <= wide_hi; ++k) {
    if (!matched[k]) return;
    const auto c = edge_clearance_on_side(record->corner->extended, record->edges->lines,
                                          registered(*matched[k]), side, visited);
    if (!c) return;
    margins.push_back(*c);
  }
  const auto margin_at = [&](std::size_t k) -> const EdgeClearance& {
    return margins[k - wide_lo];
  };
  std::size_t at = lo;
  for (std::size_t k = lo; k <= hi; ++k) {
    if (margin_at(k).clearance_m < margin_at(at).clearance_m) at = k;
  }
  const double m = margin_at(at).clearance_m;
  const PlanePoint normal = margin_at(at).normal;

  // Uncertainty: the chord between fixes, the margin's change over one fix
  // gap, the drift, the jitter, the edges themselves and the registration.
  const double g = lap.gap_s;
  std::vector<std::array<double, 4>> path;
  if (kind == LinePointKind::TrackOut) {
    path.reserve(lap.path.size());
    for (const FixPoint& f : lap.path) path.push_back({f.x, f.y, f.distance, 0.0});
  }
  std::size_t previous = 0;
  double sagitta = 0.0, change = 0.0;
  for (std::size_t k = lo; k <= hi; ++k) {
    const double kappa = k < own.curvature.size() && own.curvature[k]
                             ? std::fabs(*own.curvature[k])
                             : std::fabs(ctx.fallback_curvature);
    double vk = v;
    if (kind == LinePointKind::TrackOut && !path.empty()) {
      const PlanePoint q{matched[k]->x + lap.drift.x, matched[k]->y + lap.drift.y};
      const std::size_t start = previous > 0 ? previous - 1 : 0;
      auto c = match_path_point(path, start, kPathWindowM, q.x, q.y);
      if (c) {
        previous = *c;
      } else {
        // When the search onward from the last match finds nothing, the nearest point of the whole
        // path gives the speed, and previous stays where it was.
        c = nearest_path_point(lap.path, q);
      }
      if (c) vk = path_speed_at(lap.path, *c).value_or(v);
    }
    // This is d²κ/8 for the distance d between fixes: 20 m/s over 0.1 s gives d = 2 m, and κ =
    // 0.02 then gives 0.01 m.
    sagitta = std::max(sagitta, kappa * (vk * g) * (vk * g) * 0.125);
    const std::size_t up = std::min(k + 1, wide_hi);
    const std::size_t down = k > wide_lo ? k - 1 : wide_lo;
    // The neighbours lie two indices apart inside the range and one apart at its end. The floor of
    // 1 avoids dividing by zero when up and down coincide.
    const double steps = std::max(1.0, static_cast<double>(up - down));
    change = std::max(
        change,
        0.5 * vk * g * std::fabs(margin_at(up).clearance_m - margin_at(down).clearance_m) / steps);
  }
  const bool drift_counts = counted[0] != 0.0 || counted[1] != 0.0;
  const double drift_term = drift_counts ? *ctx.session_drift_m : ctx.floor_m;
  const auto [xx, xy, yy] = record->registration.covariance_m2;
  // The registration's variance along the edge normal; clamping at zero keeps a slightly negative
  // result out of the square root.
  const double across = std::sqrt(std::max(
      0.0, xx * normal.x * normal.x + 2.0 * xy * normal.x * normal.y + yy * normal.y * normal.y));
  const double u = std::sqrt(
      sagitta * sagitta + change * change + drift_term * drift_term + lap.jitter_m * lap.jitter_m +
      record->edges->uncertainty_m * record->edges->uncertainty_m + across * across);
  const auto usage = edge_usage(m, u, sagitta);
  if (!usage) return;
  point.edge_margin_m = m;
  point.edge_margin_uncertainty_m = u;
  point.usage = usage;
  // The offset belongs to the line point's own index i, even when the margin came from another
  // index of the track-out range.
  if (const auto off =
          signed_offset_from_line(record->corner->extended, registered(*matched[i]), visited)) {
    point.centerline_offset_m = off->offset_m;
  }
}

}  // namespace telemetry
