/*
 * Compares the laps' driven lines through each turn segment with the baseline lap's. The baseline
 * path is resampled to one reference point per metre, so a difference of indices is a distance in
 * metres. Every other lap's path, less its drift, is matched onto that reference, its turn-in,
 * apex and track-out are located and measured against the baseline's, and thresholds and spreads
 * are drawn from the lines that were built. analyze_segment_lines registers the segments first,
 * then runs these stages per segment; a stage that fails ends the segment with a reason. Results
 * are written back to the traversals only after the thresholds are known.
 */
#include "analysis/segments/line/racing_line.h"

#include <algorithm>
#include <cmath>
#include <expected>
#include <limits>
#include <numbers>

#include "analysis/segments/apex_timing.h"
#include "analysis/segments/line/registration_internal.h"
#include "gps/cadence.h"
#include "telemetry/channels/keyed_tables.h"
#include "telemetry/math/statistics.h"
#include "telemetry/math/units.h"
#include "track/path_match.h"

namespace telemetry {

namespace {

// Margins that traversal_path cuts around a window on a lap's own path. The reference line and the
// centreline use kBeforeM and kAfterM instead, so changing one pair does not change the other.
constexpr double kPathBeforeM = 70.0;
constexpr double kPathAfterM = 90.0;
// Shared by centreline_offset and nearest_reference_within_25m, so a change moves both the reach
// of the centreline and the reach of a technique turn-in.
constexpr double kCentrelineReachM = 25.0;
// Counted in reference indices, hence about 12 m. A position needs neighbours this far away on
// both sides to get a curvature.
constexpr std::size_t kCurvatureStep = 12;
constexpr double kCadenceGapMs = 250.0;
constexpr double kMaxReferenceLengthM = 20000.0;
constexpr std::size_t kMaxCentrelinePoints = 4096;

// Brings v into the range from 0 up to but not including m for a positive m. The second fmod is
// needed because the first keeps the sign of v: wrap(−0.2, 1) goes through −0.2 + 1 to 0.8.
double wrap(double v, double m) { return std::fmod(std::fmod(v, m) + m, m); }

double dot(PlanePoint a, PlanePoint b) { return a.x * b.x + a.y * b.y; }
PlanePoint sub(PlanePoint a, PlanePoint b) { return {a.x - b.x, a.y - b.y}; }
PlanePoint add(PlanePoint a, PlanePoint b) { return {a.x + b.x, a.y + b.y}; }

// Metres. The result becomes the session's floor_m, below which no across threshold can fall.
double class_threshold(GpsClass c) { return c == GpsClass::High ? 0.5 : 0.8; }

// Foot of p on segment a–b, clamped.
PlanePoint foot_on(PlanePoint p, PlanePoint a, PlanePoint b) {
  const PlanePoint ab = sub(b, a);
  const double len2 = dot(ab, ab);
  // Two equal points have no direction, and the negated test also catches NaN; returning a avoids
  // the division by zero.
  if (!(len2 > 0.0)) return a;
  const double t = std::clamp(dot(sub(p, a), ab) / len2, 0.0, 1.0);
  return {a.x + t * ab.x, a.y + t * ab.y};
}

// Cumulative length along a polyline.
std::vector<double> cumulative(std::span<const PlanePoint> pts) {
  std::vector<double> c(pts.size(), 0.0);
  for (std::size_t i = 1; i < pts.size(); ++i)
    c[i] = c[i - 1] + planar_distance(pts[i - 1], pts[i]);
  return c;
}

// Interpolates the point at length s, with cum as built by cumulative for the same points.
// upper_bound finds the first entry beyond s, so repeated points are stepped over and k is at
// least 1 because cum starts at 0. With cum {0, 4, 10} and s = 7, k is 2 and t is 0.5. An s at or
// beyond the end gives the last point.
PlanePoint point_along(std::span<const PlanePoint> pts, std::span<const double> cum, double s) {
  if (pts.empty()) return {};
  if (s <= 0.0) return pts.front();
  const auto it = std::upper_bound(cum.begin(), cum.end(), s);
  if (it == cum.end()) return pts.back();
  const std::size_t k = static_cast<std::size_t>(it - cum.begin());
  const double span = cum[k] - cum[k - 1];
  const double t = span > 0.0 ? (s - cum[k - 1]) / span : 0.0;
  return {pts[k - 1].x + t * (pts[k].x - pts[k - 1].x),
          pts[k - 1].y + t * (pts[k].y - pts[k - 1].y)};
}

// The rounded path length at the point where the forward distance reaches
// `target` (0 when the first point already does, the whole length when none does).
double length_at_forward(std::span<const WindowPoint> path, std::span<const double> cum,
                         double target) {
  // The path must not be empty. segment_reference_line refuses paths of fewer than three points
  // before it gets here.
  if (path.front().forward_m >= target) return 0.0;
  for (std::size_t k = 1; k < path.size(); ++k) {
    if (path[k].forward_m >= target) {
      const double f0 = path[k - 1].forward_m, f1 = path[k].forward_m;
      const double t = f1 > f0 ? (target - f0) / (f1 - f0) : 0.0;
      // Whole metres, because the reference line has one point per metre and the caller uses the
      // length as an index.
      return std::round(cum[k - 1] + t * (cum[k] - cum[k - 1]));
    }
  }
  return std::round(cum.back());
}

}  // namespace

// Sums the signed heading changes from step to step, positive to the left with x east and y north.
// Opposite bends cancel, so an S of 40° left and 40° right gives 0.
double polyline_turn_angle_deg(std::span<const PlanePoint> pts) {
  double total = 0.0;
  std::optional<double> previous;
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const PlanePoint d = sub(pts[i], pts[i - 1]);
    // A step of almost no length has no usable heading. Skipping it keeps the previous heading, so
    // a turn across a repeated point is still counted.
    if (!(std::hypot(d.x, d.y) > 1e-9)) continue;
    const double h = std::atan2(d.y, d.x);
    if (previous) {
      // Wrapped to the range from −180° up to 180°, so that going from 170° to −170° adds 20° and
      // not −340°.
      double diff =
          wrap(h - *previous + std::numbers::pi, 2.0 * std::numbers::pi) - std::numbers::pi;
      total += diff;
    }
    previous = h;
  }
  return total * 180.0 / std::numbers::pi;
}

// Speed (m/s) of a GPS path at point c over its two neighbouring steps.
std::optional<double> path_speed_at(std::span<const FixPoint> path, std::size_t c) {
  // The point needs a following step, so the last point of a path has no speed.
  if (c + 1 >= path.size()) return std::nullopt;
  // At the first point a equals c, the first of the two lengths is zero, and the speed rests on
  // the following step alone.
  const std::size_t a = c == 0 ? 0 : c - 1;
  const double len = std::hypot(path[c].x - path[a].x, path[c].y - path[a].y) +
                     std::hypot(path[c + 1].x - path[c].x, path[c + 1].y - path[c].y);
  const double dt = (path[c + 1].time_ms - path[a].time_ms) / 1000.0;
  // Repeated or backward timestamps give no speed instead of an infinite or negative one.
  if (!(dt > 0.0)) return std::nullopt;
  const double v = len / dt;
  return v > 0.0 && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

namespace {

// Speed in mph of a GPS path at its point nearest to p (the first on a tie).
std::optional<double> path_speed_near(std::span<const FixPoint> path, PlanePoint p) {
  // The nearest point may be the last one, for which path_speed_at has no answer; the result is
  // then empty and the caller goes on to its next source of speed.
  if (path.size() < 2) return std::nullopt;
  std::size_t c = 0;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < path.size(); ++k) {
    const double dd = std::hypot(path[k].x - p.x, path[k].y - p.y);
    if (dd < best) {
      best = dd;
      c = k;
    }
  }
  const auto v = path_speed_at(path, c);
  if (!v) return std::nullopt;
  const double mph = *v / kMpsPerMph;
  return std::isfinite(mph) ? std::optional<double>(mph) : std::nullopt;
}

// The range is inclusive and cut to the list. The negated comparison lets a later equal value
// replace an earlier one, so ties go to the later index; a range without values gives nothing.
std::optional<std::size_t> largest_index(std::span<const std::optional<double>> v,
                                         std::size_t first, std::size_t last, bool magnitude) {
  std::optional<std::size_t> best;
  for (std::size_t i = first; i <= last && i < v.size(); ++i) {
    if (!v[i]) continue;
    const double x = magnitude ? std::fabs(*v[i]) : *v[i];
    if (!best || !(x < (magnitude ? std::fabs(*v[*best]) : *v[*best]))) best = i;
  }
  return best;
}

}  // namespace

std::vector<std::optional<double>> forward_fraction_gap(
    std::span<const std::optional<double>> fractions) {
  std::vector<std::optional<double>> out(fractions.size());
  for (std::size_t i = 0; i < fractions.size(); ++i) {
    if (!fractions[i]) continue;
    for (std::size_t j = 0; j < fractions.size(); ++j) {
      if (j == i || !fractions[j]) continue;
      const double g = wrap(*fractions[j] - *fractions[i], 1.0);
      // A gap of zero is another segment with the same start, which cannot limit anything.
      if (g > 0.0 && (!out[i] || g < *out[i])) out[i] = g;
    }
  }
  return out;
}

namespace {

// Keeps the points from `before` metres ahead of the window's start to `after` metres past its
// end, and rewrites forward_m as the distance from the beginning of that stretch. The window's
// start therefore lies at forward_m = before.
template <class Get>
std::vector<WindowPoint> select_window(std::size_t n, Get get, double start, double end,
                                       double length, double before, double after) {
  std::vector<WindowPoint> out;
  if (!(length > 0.0) || !std::isfinite(length)) return out;
  // Working from this base handles windows across the finish line. For a 1000 m lap, a window from
  // 0.95 to 0.05 and margins of 70 and 90 m, base is 880 and limit is 260; a point at 20 m gets
  // wrap(−860, 1000) = 140 and is kept.
  const double base = start * length - before;
  const double limit = wrap(end - start, 1.0) * length + before + after;
  for (std::size_t k = 0; k < n; ++k) {
    WindowPoint p = get(k);
    const double f = wrap(p.forward_m - base, length);
    // The negated form also drops points whose distance is NaN.
    if (!(f <= limit)) continue;
    p.forward_m = f;
    out.push_back(p);
  }
  // In a window across the finish line the end of the lap comes before its beginning, although it
  // stands later in the input. Equal distances keep their input order.
  std::stable_sort(out.begin(), out.end(), [](const WindowPoint& a, const WindowPoint& b) {
    return a.forward_m < b.forward_m;
  });
  return out;
}

}  // namespace

std::vector<WindowPoint> window_path_points(std::span<const FixPoint> path, double start_frac,
                                            double end_frac, double lap_length, double before_m,
                                            double after_m) {
  return select_window(
      path.size(),
      [&](std::size_t k) {
        return WindowPoint{path[k].x, path[k].y, path[k].distance, path[k].time_ms};
      },
      start_frac, end_frac, lap_length, before_m, after_m);
}

std::vector<WindowPoint> window_geometry_points(std::span<const TrackGeometryPoint> geometry,
                                                const FixProjection& frame, double start_frac,
                                                double end_frac, double lap_length, double before_m,
                                                double after_m) {
  return select_window(
      geometry.size(),
      [&](std::size_t k) {
        const PlanePoint p = frame.project(geometry[k].lat, geometry[k].lon);
        // time_ms carries the geometry index here, not a time. corner_line_geometry reads it back
        // to find the original longitude and latitude after the sort.
        return WindowPoint{p.x, p.y, geometry[k].lap_frac * lap_length, static_cast<double>(k)};
      },
      start_frac, end_frac, lap_length, before_m, after_m);
}

// Unit normals pointing to the right of travel, each taken across the chord from two points before
// to two points after, which evens out single steps. A line running north, (0, 1), gets (1, 0),
// east. The signs of the across offsets and of the trace offsets rest on this direction.
std::vector<PlanePoint> reference_normals(std::span<const PlanePoint> points) {
  const std::size_t n = points.size();
  // This value stands where the chord has no length; it is the right-hand normal of a line running
  // east.
  std::vector<PlanePoint> out(n, PlanePoint{0.0, -1.0});
  for (std::size_t i = 0; i < n; ++i) {
    const PlanePoint a = points[i >= 2 ? i - 2 : 0];
    const PlanePoint b = points[std::min(i + 2, n - 1)];
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len = std::hypot(dx, dy);
    if (len > 1e-9) out[i] = {dy / len, -dx / len};
  }
  return out;
}

// Takes the angle between the chord arriving from 12 indices before and the one leaving to 12
// indices after, divided by their mean length. The result is in 1/m and positive to the left,
// close to 0.02 on a 50 m left-hand arc. The first and last 12 positions, and those with one of
// the three positions missing, stay empty.
std::vector<std::optional<double>> smoothed_curvature(
    std::span<const std::optional<PlanePoint>> pos) {
  const std::size_t n = pos.size();
  std::vector<std::optional<double>> raw(n);
  for (std::size_t i = kCurvatureStep; i + kCurvatureStep < n; ++i) {
    if (!pos[i - kCurvatureStep] || !pos[i] || !pos[i + kCurvatureStep]) continue;
    const PlanePoint u = sub(*pos[i], *pos[i - kCurvatureStep]);
    const PlanePoint v = sub(*pos[i + kCurvatureStep], *pos[i]);
    const double mean = (std::hypot(u.x, u.y) + std::hypot(v.x, v.y)) / 2.0;
    // Without movement on either chord there is no curvature, and the division would fail.
    if (!(mean != 0.0)) continue;
    raw[i] = std::atan2(u.x * v.y - u.y * v.x, dot(u, v)) / mean;
  }
  std::vector<std::optional<double>> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Smoothing averages the present values within three indices but fills no holes. As raw[i]
    // itself is present, count is at least 1.
    if (!raw[i]) continue;
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t k = i >= 3 ? i - 3 : 0; k <= std::min(i + 3, n - 1); ++k) {
      if (raw[k]) {
        sum += *raw[k];
        ++count;
      }
    }
    out[i] = sum / static_cast<double>(count);
  }
  return out;
}

// Finds the index that stands for the top of a curve of values. A narrow, unbroken run above the
// threshold is answered with its middle; a broken or wide one is answered with the peak and marked
// held, meaning that its position along the track is not precise. With no value in the range, or
// none reaching the threshold, there is no answer.
std::optional<ApexPlateau> locate_apex_plateau(std::span<const std::optional<double>> values,
                                               std::size_t first, std::size_t last,
                                               double threshold) {
  if (values.empty()) return std::nullopt;
  last = std::min(last, values.size() - 1);
  std::optional<std::size_t> peak;
  for (std::size_t i = first; i <= last; ++i) {
    // strong_order gives a total order, so the comparison stays defined even for NaN, and an equal
    // value moves the peak to the later index.
    if (values[i] && (!peak || std::strong_order(*values[i], *values[*peak]) >= 0)) peak = i;
  }
  if (!peak) return std::nullopt;
  std::vector<std::size_t> plateau;
  for (std::size_t i = first; i <= last; ++i) {
    if (values[i] && *values[i] >= threshold) plateau.push_back(i);
  }
  if (plateau.empty()) return std::nullopt;
  // A present value below the threshold between the first and last plateau index splits the top
  // into several humps, and their middle could lie in the dip. Missing values do not count as a
  // dip.
  for (std::size_t i = plateau.front(); i <= plateau.back(); ++i) {
    if (values[i] && !(*values[i] >= threshold)) return ApexPlateau{*peak, true};
  }
  // Up to 30 percent of the window counts as narrow. A window from 5 to 85 has 81 indices, so a
  // run of 24 still gives its middle and one of 25 is held.
  if (static_cast<double>(plateau.size()) <= 0.3 * static_cast<double>(last - first + 1)) {
    return ApexPlateau{(plateau.front() + plateau.back()) / 2, false};
  }
  return ApexPlateau{*peak, true};
}

// Smooths the offsets over five indices to either side, then takes as plateau whatever lies within
// 0.5 m of the smoothed peak. Indices without a value stay empty, though their neighbours are
// still averaged.
std::optional<ApexPlateau> locate_centreline_apex(std::span<const std::optional<double>> values,
                                                  std::size_t first, std::size_t last) {
  const std::size_t n = values.size();
  std::vector<std::optional<double>> smooth(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!values[i]) continue;
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t k = i >= 5 ? i - 5 : 0; k <= std::min(i + 5, n - 1); ++k) {
      if (values[k]) {
        sum += *values[k];
        ++count;
      }
    }
    smooth[i] = sum / static_cast<double>(count);
  }
  const auto peak = largest_index(smooth, first, last, false);
  if (!peak) return std::nullopt;
  return locate_apex_plateau(smooth, first, last, *smooth[*peak] - 0.5);
}

// Finds the nearest piece of the centreline and returns the signed distance, positive to the right
// of the line's direction, with the unit normal pointing the same way. On a line running north, a
// point 0.5 m east gets +0.5.
std::optional<CentrelineOffset> centreline_offset(const CentrelineData& data, PlanePoint p) {
  const auto& c = data.points;
  if (c.size() < 2) return std::nullopt;
  std::optional<std::size_t> best;
  double best_d = std::numeric_limits<double>::infinity();
  PlanePoint best_foot;
  for (std::size_t k = 0; k + 1 < c.size(); ++k) {
    const PlanePoint f = foot_on(p, c[k], c[k + 1]);
    const double dd = planar_distance(f, p);
    if (dd < best_d) {
      best_d = dd;
      best = k;
      best_foot = f;
    }
  }
  // A best distance beyond the reach means that the position does not belong to this stretch of
  // centreline.
  if (!best || !(best_d <= kCentrelineReachM)) return std::nullopt;
  // A foot at the open ends of the line lies beyond the centreline.
  if ((*best == 0 && best_foot == c.front()) || (*best + 2 == c.size() && best_foot == c.back()))
    return std::nullopt;
  const PlanePoint a = c[*best], b = c[*best + 1];
  const PlanePoint d = sub(b, a);
  const double len = std::hypot(d.x, d.y);
  if (!(len > 0.0)) return std::nullopt;
  const PlanePoint w = sub(p, a);
  // The cross product is positive when p lies left of the piece from a to b, which is why that
  // case takes the negative distance.
  const double cross = d.x * w.y - d.y * w.x;
  return CentrelineOffset{cross > 0.0 ? -best_d : best_d, PlanePoint{d.y / len, -d.x / len}};
}

TraversalPath traversal_path(std::span<const FixPoint> fixes, const SegmentWindow& window,
                             double lap_length) {
  TraversalPath out;
  out.points = window_path_points(fixes, window.start_frac, window.end_frac, lap_length,
                                  kPathBeforeM, kPathAfterM);
  std::vector<double> intervals;
  // Interval k − 1 runs from point k − 1 to point k. shift_path reads the gap flags with the same
  // indexing.
  for (std::size_t k = 1; k < out.points.size(); ++k) {
    intervals.push_back(out.points[k].time_ms - out.points[k - 1].time_ms);
  }
  out.gaps = mark_cadence_gaps(intervals, kCadenceGapMs);
  return out;
}

// Moves the path by minus the offset and prepares it for matching: each entry holds x, y and the
// length so far. gap_count holds the number of gaps up to a point, so two points with equal counts
// have no gap between them. A gap after the third point gives 0, 0, 0, 1, 1.
ShiftedPath shift_path(const TraversalPath& path, PlanePoint offset) {
  ShiftedPath out;
  double cum = 0.0;
  std::size_t gaps = 0;
  for (std::size_t k = 0; k < path.points.size(); ++k) {
    const double x = path.points[k].x - offset.x, y = path.points[k].y - offset.y;
    if (k > 0) {
      cum += std::hypot(x - out.match.back()[0], y - out.match.back()[1]);
      if (k - 1 < path.gaps.size() && path.gaps[k - 1]) ++gaps;
    }
    out.match.push_back({x, y, cum, 0.0});
    out.gap_count.push_back(gaps);
  }
  return out;
}

// Walks along the reference and finds for each point the foot on the lap's path. Each search
// begins at the previous match, so the order of reference points matters and a lap that passes
// near itself is followed along its course.
std::vector<std::optional<Crossing>> match_reference_onto_path(const ReferenceLine& ref,
                                                               const ShiftedPath& path,
                                                               std::size_t upto,
                                                               std::size_t record_from) {
  std::vector<std::optional<Crossing>> out(ref.points.size());
  if (path.match.empty() || ref.points.empty()) return out;
  upto = std::min(upto, ref.points.size() - 1);
  std::size_t start = 0;
  std::size_t last_ref = 0;
  for (std::size_t i = 0; i <= upto; ++i) {
    // The search window grows by one metre for each reference point since the last match, so the
    // path can be found again after a hole: 100 indices after the last match it is 250 m. The cap
    // of 1000 limits how far a search can run ahead.
    const double window = std::min(150.0 + static_cast<double>(i - last_ref), 1000.0);
    const PlanePoint r = ref.points[i];
    const auto t = match_path_point(path.match, start, window, r.x, r.y);
    if (!t) continue;
    start = *t;
    last_ref = i;
    // Points before record_from still move the search forward, they just leave no crossing.
    if (i < record_from) continue;
    std::optional<Crossing> best;
    double best_d = std::numeric_limits<double>::infinity();
    auto try_segment = [&](std::size_t a, std::size_t b) {
      // Different counts mean that a gap in the fixes lies on this piece. A straight line across
      // it was not measured, so it yields no crossing.
      if (path.gap_count[a] != path.gap_count[b]) return;
      const PlanePoint f =
          foot_on(r, {path.match[a][0], path.match[a][1]}, {path.match[b][0], path.match[b][1]});
      const double dd = planar_distance(f, r);
      if (dd < best_d) {
        best_d = dd;
        // Positive when the lap passes on the side the normal points to, the right of the
        // baseline's travel.
        best = Crossing{f, dot(sub(f, r), ref.normals[i]) < 0.0 ? -dd : dd};
      }
    };
    // The nearest foot may lie on the piece before or after the matched point, so both are tried.
    // If gaps rule both out, best is empty and so is the crossing.
    if (*t > 0) try_segment(*t - 1, *t);
    if (*t + 1 < path.match.size()) try_segment(*t, *t + 1);
    out[i] = best;
  }
  return out;
}

namespace {

// The nearest reference point within 25 m of p, scanning from the first one
// within reach (the earlier on a tie).
std::optional<std::size_t> nearest_reference_within_25m(const ReferenceLine& ref, PlanePoint p) {
  std::optional<std::size_t> best;
  double best_d = 0.0;
  for (std::size_t k = 0; k < ref.points.size(); ++k) {
    const double dd = planar_distance(ref.points[k], p);
    if (!(dd <= kCentrelineReachM)) continue;
    if (!best || std::strong_order(dd, best_d) < 0) {
      best = k;
      best_d = dd;
    }
  }
  return best;
}

// Taking the drift off puts trace samples into the same frame as the matched positions, which
// shift_path moved by the same amount. Comparing the two without it would be wrong by the drift.
std::optional<PlanePoint> trace_position(const SegmentTracePoint& p, const FixProjection& frame,
                                         PlanePoint drift) {
  if (!p.lat || !p.lon) return std::nullopt;
  const PlanePoint q = frame.project(*p.lat, *p.lon);
  return PlanePoint{q.x - drift.x, q.y - drift.y};
}

// Places the turn-in that was detected from the driver's input on the reference line. It
// interpolates the position at that moment between two trace samples and takes the nearest
// reference index; with no input, no position or no reference point in reach, the caller falls
// back to the curvature.
std::optional<std::size_t> technique_turn_in(const ReferenceLine& ref, const SegmentTraversal& tr,
                                             const FixProjection& frame, PlanePoint drift) {
  const auto& tech = tr.technique;
  if (!tech.turn_in_ms || !tech.turn_in_input || tr.trace.empty()) return std::nullopt;
  // turn_in_ms counts from the traversal's first trace sample, so that sample's time is added.
  const double target = tr.trace.front().elapsed_ms + *tech.turn_in_ms;
  // The binary search relies on the trace being in order of elapsed_ms.
  const auto it =
      std::lower_bound(tr.trace.begin(), tr.trace.end(), target,
                       [](const SegmentTracePoint& p, double t) { return p.elapsed_ms < t; });
  if (it == tr.trace.end()) return std::nullopt;
  const std::size_t k = static_cast<std::size_t>(it - tr.trace.begin());
  const auto& after = tr.trace[k];
  // At the first sample before and after are the same, the span is zero and the interpolation
  // returns that sample.
  const SegmentTracePoint& before = tr.trace[k == 0 ? 0 : k - 1];
  const bool has_a = after.lat && after.lon, has_b = before.lat && before.lon;
  std::optional<std::pair<double, double>> latlon;
  if (has_a && has_b) {
    const double span = after.elapsed_ms - before.elapsed_ms;
    const double f = span > 0.0 ? (target - before.elapsed_ms) / span : 0.0;
    latlon = {*before.lat + f * (*after.lat - *before.lat),
              *before.lon + f * (*after.lon - *before.lon)};
  } else if (has_a) {
    // With a position on one side only, that sample's position is used as it stands.
    latlon = {*after.lat, *after.lon};
  } else if (has_b) {
    latlon = {*before.lat, *before.lon};
  }
  if (!latlon) return std::nullopt;
  const PlanePoint q = frame.project(latlon->first, latlon->second);
  return nearest_reference_within_25m(ref, {q.x - drift.x, q.y - drift.y});
}

}  // namespace

// Matches one lap onto the reference and picks its turn-in, apex and track-out as reference
// indices. The baseline lap goes through the same steps as the others, which makes the indices
// comparable. Its lists have one entry per reference point, empty where the lap was not matched;
// inside and outside offsets exist only with a centreline.
std::optional<LocatedPoints> locate_line_points(const ReferenceLine& ref, int dir,
                                                CentrelineMode mode, const CentrelineData* centre,
                                                std::span<const FixPoint> fixes, PlanePoint drift,
                                                const SegmentTraversal& traversal,
                                                double lap_length, const FixProjection& frame) {
  if (!traversal.window || ref.points.empty()) return std::nullopt;
  const auto own = traversal_path(fixes, *traversal.window, lap_length);
  const ShiftedPath path = shift_path(own, drift);
  const auto crossings = match_reference_onto_path(ref, path, ref.points.size() - 1, 0);
  // Only indices inside the window count, and 60 percent of them must have a crossing. For 81
  // indices that is at least 49.
  std::size_t covered = 0;
  for (std::size_t i = ref.first; i <= ref.last && i < crossings.size(); ++i)
    covered += crossings[i].has_value();
  if (static_cast<double>(covered) < 0.6 * static_cast<double>(ref.last - ref.first + 1))
    return std::nullopt;

  const std::size_t n = ref.points.size();
  LocatedPoints out;
  out.across.resize(n);
  out.matched.resize(n);
  // Turns the right-hand sign into one that is positive towards the outside of the corner:
  // unchanged for a left-hander, flipped for a right-hander. A kink has no outside and keeps the
  // right-hand sign.
  const double side = dir == 0 ? 1.0 : static_cast<double>(dir);
  for (std::size_t i = 0; i < n; ++i) {
    if (!crossings[i]) continue;
    out.across[i] = crossings[i]->signed_distance * side;
    out.matched[i] = crossings[i]->foot;
  }
  const auto curvature = smoothed_curvature(out.matched);
  out.curvature.resize(n);
  // Positive where the lap bends into the corner, so a correction the other way cannot pass for
  // the peak. A kink has no expected side and uses the magnitude. The list in `out` keeps
  // magnitudes, which the thresholds need.
  std::vector<std::optional<double>> signed_curvature(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!curvature[i]) continue;
    out.curvature[i] = std::fabs(*curvature[i]);
    signed_curvature[i] =
        dir == 0 ? std::fabs(*curvature[i]) : *curvature[i] * static_cast<double>(dir);
  }
  if (centre != nullptr) {
    out.inside_offsets.resize(n);
    out.inside_directions.resize(n);
    out.outside_offsets.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (!out.matched[i]) continue;
      const auto c = centreline_offset(*centre, *out.matched[i]);
      if (!c) continue;
      // For a left-hand corner, dir = 1, a position 2 m right of the centreline gets an inside
      // offset of −2 and an outside offset of +2. The direction is flipped with it, so it points
      // to the inside.
      out.inside_offsets[i] = c->offset_m * -static_cast<double>(dir);
      out.inside_directions[i] = PlanePoint{c->normal.x * -dir, c->normal.y * -dir};
      out.outside_offsets[i] = c->offset_m * static_cast<double>(dir);
    }
  }

  const auto peak = largest_index(signed_curvature, ref.first, ref.last, false);
  // The curvature methods need a peak that bends into the corner. Without one they yield no apex,
  // turn-in or track-out.
  const bool peak_positive = peak && *signed_curvature[*peak] > 0.0;
  // With a centreline the apex is where the lap comes furthest inside; without one it is the
  // stretch with at least 85 percent of the peak curvature. A kink matches neither branch and has
  // no apex.
  if (mode == CentrelineMode::Offsets && centre != nullptr) {
    if (const auto a = locate_centreline_apex(out.inside_offsets, ref.first, ref.last)) {
      out.apex = a->index;
      out.apex_held = a->held;
      out.apex_source = LinePointSource::Centerline;
    }
  } else if (mode == CentrelineMode::CurvatureOnly && peak_positive) {
    if (const auto a = locate_apex_plateau(signed_curvature, ref.first, ref.last,
                                           0.85 * *signed_curvature[*peak])) {
      out.apex = a->index;
      out.apex_held = a->held;
      out.apex_source = LinePointSource::GpsCurvature;
    }
  }

  // A turn-in from the driver's input goes before the one from curvature, and its source is kept,
  // because line_point_spread compares only points of like source and the along threshold depends
  // on it.
  if (const auto t = technique_turn_in(ref, traversal, frame, drift)) {
    out.turn_in = *t;
    out.turn_in_source = *traversal.technique.turn_in_input == TurnInInput::Steering
                             ? LinePointSource::Steering
                             : LinePointSource::LateralG;
  } else if (peak_positive) {
    // Walks back from the sharpest point while the curvature stays above 30 percent of the peak. A
    // missing value ends the walk too, so the turn-in is not carried across a hole.
    const double level = 0.3 * *signed_curvature[*peak];
    std::size_t k = *peak;
    while (k > 0 && signed_curvature[k - 1] && *signed_curvature[k - 1] > level) --k;
    out.turn_in = k;
    out.turn_in_source = LinePointSource::GpsCurvature;
  }

  // exit_limit is the last index allowed for a track-out, normally where the next segment begins;
  // the minimum keeps it within the lists.
  const std::size_t exit_limit = std::min(ref.exit_limit, n - 1);
  if (mode == CentrelineMode::Offsets && centre != nullptr) {
    if (out.apex) {
      std::optional<std::size_t> best;
      // On a centreline the track-out is the point furthest outside between the apex and the
      // limit, the later one on equal offsets. Without an apex there is no start for the search
      // and no track-out.
      for (std::size_t i = *out.apex; i <= exit_limit; ++i) {
        if (out.outside_offsets[i] &&
            (!best || !(*out.outside_offsets[i] < *out.outside_offsets[*best])))
          best = i;
      }
      out.track_out = best;
    }
  } else if (peak_positive) {
    const double level = 0.2 * *signed_curvature[*peak];
    // Starts behind both the peak and the apex, so the track-out cannot come before either. The
    // first curvature under 20 percent of the peak then ends the turn; if none is found before the
    // limit, there is no track-out.
    const std::size_t from = std::max(*peak, out.apex.value_or(*peak)) + 1;
    for (std::size_t i = from; i <= exit_limit; ++i) {
      if (signed_curvature[i] && *signed_curvature[i] < level) {
        out.track_out = i;
        break;
      }
    }
  }
  return out;
}

// The median over w indices to either side, cut at the ends of the list and using only the values
// present. measure_line_point takes it for both laps, so a single bad crossing hardly moves a
// comparison.
std::optional<double> window_median(std::span<const std::optional<double>> values,
                                    std::size_t index, std::size_t w) {
  if (values.empty()) return std::nullopt;
  std::vector<double> present;
  for (std::size_t k = index >= w ? index - w : 0; k <= std::min(index + w, values.size() - 1);
       ++k) {
    if (values[k]) present.push_back(*values[k]);
  }
  return finite_median(present);
}

// Compares one point of a lap with the same point of the baseline. Both laps must have the point,
// and the lap needs a matched position and a located trace sample, else there is no result. The
// differences come first, then the speed, then the thresholds that depend on the speed, and the
// edge margin last.
std::optional<LinePoint> measure_line_point(LinePointKind kind, const LocatedPoints& own,
                                            const LocatedPoints& base, const BaselineContext& ctx,
                                            const LapFigures& lap,
                                            const SegmentTraversal& traversal,
                                            const FixProjection& frame) {
  const auto pick = [&](const LocatedPoints& l) {
    return kind == LinePointKind::TurnIn ? l.turn_in
           : kind == LinePointKind::Apex ? l.apex
                                         : l.track_out;
  };
  const auto oi = pick(own), bj = pick(base);
  if (!oi || !bj) return std::nullopt;
  const std::size_t i = *oi, j = *bj;
  // Out-of-range indices are treated as absent.
  if (i >= own.matched.size() || j >= base.matched.size()) return std::nullopt;

  // The offsets are read where each lap has its own point, i and j, not at a common index. The
  // list depends on the kind, so that the difference is measured from the centreline where there
  // is one.
  const std::vector<std::optional<double>>* own_list = &own.across;
  const std::vector<std::optional<double>>* base_list = &base.across;
  double sign = 1.0;
  if (kind == LinePointKind::Apex && ctx.centreline_offsets) {
    own_list = &own.inside_offsets;
    base_list = &base.inside_offsets;
    // Inside offsets grow towards the inside, while the other lists grow towards the outside. The
    // minus keeps a positive result meaning further out for all: 1.0 m inside against the
    // baseline's 1.5 m gives +0.5.
    sign = -1.0;
  } else if (kind == LinePointKind::TrackOut) {
    own_list = &own.outside_offsets;
    base_list = &base.outside_offsets;
  }
  const auto mo =
      i < own_list->size() ? window_median(*own_list, i, ctx.half_window) : std::nullopt;
  const auto mb =
      j < base_list->size() ? window_median(*base_list, j, ctx.half_window) : std::nullopt;

  LinePoint p;
  if (mo && mb) p.across_vs_baseline_m = sign * (*mo - *mb);
  if (kind == LinePointKind::TurnIn ||
      (kind == LinePointKind::Apex && !own.apex_held && !base.apex_held)) {
    // One index is one metre, so this is a distance, positive when the lap's point comes later. A
    // held apex on either lap has no precise place, and the track-out gets no value.
    p.along_vs_baseline_m = static_cast<double>(i) - static_cast<double>(j);
  }
  if (!own.matched[i]) return std::nullopt;
  const PlanePoint position = *own.matched[i];
  // The nearest trace sample gives the point its progress and is the first source for its speed.
  std::optional<std::size_t> nearest;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < traversal.trace.size(); ++k) {
    const auto q = trace_position(traversal.trace[k], frame, lap.drift);
    if (!q) continue;
    const double dd = planar_distance(*q, position);
    if (dd < best) {
      best = dd;
      nearest = k;
    }
  }
  if (!nearest) return std::nullopt;
  p.progress = traversal.trace[*nearest].progress;

  std::optional<double> mph;
  if (const auto& s = traversal.trace[*nearest].speed_mph; s && *s > 0.0 && std::isfinite(*s))
    mph = *s;
  // lap.path still contains the drift, so it is added back to the position before the nearest
  // point is sought.
  if (!mph) mph = path_speed_near(lap.path, add(position, lap.drift));
  if (!mph) {
    // The last resort is the highest usable speed of the traversal. A higher speed can only raise
    // the thresholds below, so differences are not overstated when the speed at the point is
    // unknown.
    for (const auto& m : {traversal.metrics.entry_speed_mph, traversal.metrics.min_speed_mph,
                          traversal.metrics.exit_speed_mph}) {
      if (m && *m > 0.0 && std::isfinite(*m) && (!mph || *m > *mph)) mph = *m;
    }
  }
  // Without a speed the point keeps its differences and progress but has no thresholds and no edge
  // margin.
  if (!mph) return p;
  const double v = *mph * kMpsPerMph;
  const double kappa =
      i < own.curvature.size() && own.curvature[i] ? *own.curvature[i] : ctx.fallback_curvature;
  const double w = static_cast<double>(ctx.half_window);
  // Divides the jitter variance, because the medians span 2w metres and jitter averages out more
  // at low speed. With w = 6 and v = 20 it is 1.2; the floor of 1 keeps it from enlarging the
  // jitter.
  const double P = v > 0.0 ? std::max(4.0 * w / v, 1.0) : 1.0;
  const double R = lap.gap_s * v;
  // R is the distance covered in the 95th percentile gap between fixes and R²κ/8 the sagitta of
  // that chord. For 0.1 s at 20 m/s and κ = 0.02, R is 2 m and K is 0.025 m.
  const double K = 2.5 * R * R * kappa / 8.0;
  // Leaves NaN out, so one undefined term does not wipe out the others.
  const auto max_of = [](std::initializer_list<double> xs) {
    double m = -std::numeric_limits<double>::infinity();
    for (double x : xs) {
      if (!std::isnan(x)) m = std::max(m, x);
    }
    return m;
  };
  const double sj2 = lap.jitter_m * lap.jitter_m,
               sb2 = ctx.baseline_jitter_m * ctx.baseline_jitter_m;
  const double sr2 = ctx.segment_drift_m * ctx.segment_drift_m;
  if (mo && mb) {
    // Two laps compared with each other bring in jitter and drift twice, a lap against the
    // baseline brings in both jitters but the drift once. With jitters of 0.1, a drift of 0.2 and
    // P = 1, the pair needs about 0.79 m and the single lap about 0.61 m.
    p.across_pair_threshold_m =
        max_of({ctx.floor_m, 2.5 * std::sqrt(2.0 * sj2 / P + 2.0 * sr2), K});
    p.across_threshold_m = max_of({ctx.floor_m, 2.5 * std::sqrt((sb2 + sj2) / P + sr2), K});
  }
  if (p.along_vs_baseline_m) {
    const auto source = kind == LinePointKind::TurnIn ? own.turn_in_source : own.apex_source;
    const bool driver = source == LinePointSource::Steering || source == LinePointSource::LateralG;
    // A point from the driver's input is uncertain by half the distance between samples; one from
    // GPS by half the distance between fixes plus 2 m. With R = 2 the latter is 3 m, and the
    // threshold becomes 2.5 × 3 = 7.5 m.
    const double W = driver ? v / lap.rate_hz * 0.5 : R * 0.5 + 2.0;
    p.along_threshold_m = max_of({2.5 * W, 1.5 * R, 4.0});
  }
  measure_edge_margin(p, kind, i, own, ctx, lap, v);
  return p;
}

// Gives each trace sample its distance from the baseline's path, positive to the right of travel.
// Unlike LocatedPoints::across it is not turned by the corner's side.
std::vector<std::optional<double>> trace_lateral_offsets(const ReferenceLine& ref,
                                                         const SegmentTraversal& traversal,
                                                         const FixProjection& frame,
                                                         PlanePoint drift) {
  std::vector<std::array<double, 4>> line;
  line.reserve(ref.points.size());
  for (std::size_t k = 0; k < ref.points.size(); ++k) {
    // The index serves as the distance along the line, since the points lie one metre apart; the
    // search window of 150 is therefore in metres.
    line.push_back({ref.points[k].x, ref.points[k].y, static_cast<double>(k), 0.0});
  }
  std::vector<std::optional<double>> out(traversal.trace.size());
  std::size_t start = 0;
  for (std::size_t k = 0; k < traversal.trace.size(); ++k) {
    const auto q = trace_position(traversal.trace[k], frame, drift);
    if (!q || line.empty()) continue;
    const auto m = match_path_point(line, start, 150.0, q->x, q->y);
    if (!m) continue;
    // Each search starts from the last match, so the samples must come in driving order. A sample
    // without position or match stays empty and leaves the start where it was.
    start = *m;
    out[k] = dot(sub(*q, ref.points[*m]), ref.normals[*m]);
  }
  return out;
}

namespace {

// Holds one traversal's result until the whole segment is done. The apex timing needs a threshold
// drawn from all lines, and a segment with too few lines must leave its traversals untouched, so
// nothing is written to them while building.
struct BuiltEntry {
  enum class Kind { Skipped, Unavailable, Built } kind = Kind::Skipped;
  LineUnavailableReason reason = LineUnavailableReason::Unmatched;
  TraversalLine line;
  std::optional<CentrelineApexRecord> apex_record;
  std::vector<std::optional<double>> offsets;
};

// What every segment's line reads of the session: the laps by id, their GPS
// quality and drift, the local metric frame and the registration on the edges.
struct LineSession {
  std::span<const LineLap> laps;
  std::unordered_map<std::string, std::size_t> lap_index;
  // Held by reference, so the analysis must outlive the session, and changes made to it during
  // registration are seen here.
  const LineQualityAnalysis& context;
  double floor_m = 0.0;  // the threshold floor of the session's GPS class
  std::optional<LineRegistrationContext> registration;

  const LineQuality& quality() const { return context.quality; }
  const FixProjection& frame() const { return context.projection; }
  // The per-lap tables must cover the laps; an index beyond them counts as absent.
  const FixSeriesQuality* fixes_of(std::size_t k) const {
    return k < context.lap_fixes.size() && context.lap_fixes[k] ? &*context.lap_fixes[k] : nullptr;
  }
  std::optional<PlanePoint> drift_of(std::size_t k) const {
    if (k >= context.lap_shifts.size() || !context.lap_shifts[k]) return std::nullopt;
    return *context.lap_shifts[k];
  }
};

// Every lap by its id; a later lap with the same id replaces the earlier.
std::unordered_map<std::string, std::size_t> lap_index_of(std::span<const LineLap> laps) {
  std::unordered_map<std::string, std::size_t> out;
  for (std::size_t k = 0; k < laps.size(); ++k) out[laps[k].lap_id] = k;
  return out;
}

}  // namespace

// Collects where the baseline lap enters each segment and returns the distance to the next entry
// as a fraction of the lap. segment_reference_line uses it to stop the track-out search before the
// following segment.
std::vector<std::optional<double>> exit_limit_fractions(std::span<const SegmentResult> segments,
                                                        const LineQuality& quality) {
  std::vector<std::optional<double>> starts(segments.size());
  for (std::size_t s = 0; s < segments.size(); ++s) {
    // Without a baseline lap all starts stay empty, and so do all limits.
    if (!quality.baseline_lap_id) break;
    for (const auto& t : segments[s].individual) {
      if (t.lap_id == quality.baseline_lap_id && t.window) starts[s] = t.window->start_frac;
    }
  }
  return forward_fraction_gap(starts);
}

namespace {

// The segment's traversal of the baseline lap, with that lap, its GPS quality,
// the traversal's window and the lap's length.
struct SegmentBaseline {
  // The pointers borrow from the segment and the session. A successful segment_baseline has set
  // all of them, so later stages use them unchecked.
  const SegmentTraversal* traversal = nullptr;
  std::size_t lap_index = 0;
  const FixSeriesQuality* fixes = nullptr;
  const LapTelemetryData* lap = nullptr;
  SegmentWindow window;
  double lap_length = 0.0;
};

// The baseline needs a traversal of the baseline lap, that lap's GPS quality
// with a known jitter, and a window.
std::expected<SegmentBaseline, LineUnavailableReason> segment_baseline(const SegmentResult& seg,
                                                                       const LineSession& session) {
  // The order of the tests decides the reason given: a missing traversal, lap or fix quality is
  // TooFewLaps, then an unknown jitter, then a missing window. Later code dereferences the jitter
  // and the window on the strength of these tests.
  const LineQuality& quality = session.quality();
  const SegmentTraversal* baseline = nullptr;
  if (quality.baseline_lap_id) {
    for (const auto& t : seg.individual) {
      if (t.lap_id == quality.baseline_lap_id) {
        baseline = &t;
        break;
      }
    }
  }
  const auto& lap_index = session.lap_index;
  const auto found =
      quality.baseline_lap_id ? lap_index.find(*quality.baseline_lap_id) : lap_index.end();
  if (baseline == nullptr || found == lap_index.end() ||
      session.laps[found->second].telemetry == nullptr) {
    return std::unexpected(LineUnavailableReason::TooFewLaps);
  }
  const std::size_t base_index = found->second;
  const FixSeriesQuality* base_fixes = session.fixes_of(base_index);
  if (base_fixes == nullptr) return std::unexpected(LineUnavailableReason::TooFewLaps);
  if (!base_fixes->jitter_m) return std::unexpected(LineUnavailableReason::GpsJitterUnknown);
  if (!baseline->window) return std::unexpected(LineUnavailableReason::Unmatched);
  const LapTelemetryData& base_lap = *session.laps[base_index].telemetry;
  return SegmentBaseline{baseline,  base_index,        base_fixes,
                         &base_lap, *baseline->window, base_lap.lap_length()};
}

// A reference line of fewer points (one per metre) is too short to hold a turn.
constexpr double kMinReferencePoints = 20.0;

// The baseline path around the window, one point per metre, with the window
// and the furthest track-out as indices on it.
std::expected<ReferenceLine, LineUnavailableReason> segment_reference_line(
    const SegmentBaseline& base, std::optional<double> exit_fraction) {
  const SegmentWindow& win = base.window;
  const double L = base.lap_length;
  // Positions on this path keep the baseline's drift, and so does the reference line made from it.
  const auto path =
      window_path_points(base.fixes->points, win.start_frac, win.end_frac, L, kBeforeM, kAfterM);
  std::vector<PlanePoint> path_xy;
  for (const auto& p : path) path_xy.push_back({p.x, p.y});
  const auto cum = cumulative(path_xy);
  // One reference point per metre: a path longer than any turn with its
  // margins could be (a hostile lap spanning the globe) is refused.
  if (path.size() < 3 || !(std::floor(cum.back()) + 1.0 >= kMinReferencePoints) ||
      !(cum.back() <= kMaxReferenceLengthM)) {
    return std::unexpected(LineUnavailableReason::Unmatched);
  }
  ReferenceLine ref;
  // A path of 160.4 m gives 161 points, from 0 to 160 m.
  const auto count = static_cast<std::size_t>(std::floor(cum.back())) + 1;
  for (std::size_t k = 0; k < count; ++k)
    ref.points.push_back(point_along(path_xy, cum, static_cast<double>(k)));
  ref.normals = reference_normals(ref.points);
  const std::size_t last_index = count - 1;
  const auto index_at = [&](double forward) {
    const double len = length_at_forward(path, cum, forward);
    // Lengths are rounded but the points stop at the whole metre below, so a path of 160.6 m could
    // yield 161 where 160 is the last index. The clamp prevents that.
    return static_cast<std::size_t>(std::clamp(len, 0.0, static_cast<double>(last_index)));
  };
  const double span = wrap(win.end_frac - win.start_frac, 1.0);
  // window_path_points counts forward distance from kBeforeM ahead of the window, which puts the
  // window's start at kBeforeM.
  ref.first = index_at(kBeforeM);
  ref.last = std::max(index_at(kBeforeM + span * L), ref.first);
  ref.exit_limit = last_index;
  // The limit is the start of the next segment, but not before the end of this window. Without a
  // next segment the search may run to the end of the path.
  if (exit_fraction) ref.exit_limit = std::max(index_at(kBeforeM + *exit_fraction * L), ref.last);
  // An empty or single-point window is refused here, so later loops over first to last have at
  // least two indices.
  if (!(ref.first < ref.last)) return std::unexpected(LineUnavailableReason::Unmatched);
  return ref;
}

// A turn window's cut is used with more than 2 points and no more than any
// layout draws: every crossing is measured against every piece of it.
bool usable_turn_cut(std::size_t points) { return points > 2 && points <= kMaxCentrelinePoints; }

// Below this heading change a corner is a kink: it has no side and no apex method.
constexpr double kKinkBelowDeg = 20.0;
// The turn's curve times apexes only from this heading change on.
constexpr double kTimingReferenceFromDeg = 25.0;

// The corner as the baseline lap's turn window draws it (the reference line
// where it draws nothing): its heading change, its side and its curve.
struct CornerLine {
  CornerLineGeometry geometry;
  // Null when the lap has no matching window; the angle then comes from the reference line, and
  // there is no curve and no centreline.
  const TrackTurnWindow* turn = nullptr;
  std::optional<ApexLineProfile> curve;  // where half of the heading change is done
  int dir = 0;                           // +1 left, −1 right, 0 kink
};

// The baseline lap's first turn window of the segment with a geometry to cut.
const TrackTurnWindow* segment_turn_window(const LapTelemetryData& lap, const std::string& id) {
  for (const auto& w : lap.turn_windows) {
    if (w.geometry.size() >= 3 && lap_number_key(w.turn_ref) == id) return &w;
  }
  return nullptr;
}

// Works out how far and to which side the corner turns. It prefers the turn window's own geometry,
// cut without margins so that neighbouring bends do not add to the angle, and falls back to the
// reference line between first and last.
CornerLine corner_line_geometry(const SegmentResult& seg, const SegmentBaseline& base,
                                const ReferenceLine& ref, const FixProjection& frame) {
  CornerLine out;
  out.turn = segment_turn_window(*base.lap, seg.definition.id);
  std::vector<PlanePoint> cut;
  std::vector<std::pair<double, double>> cut_lonlat;
  if (out.turn != nullptr) {
    for (const auto& p : window_geometry_points(out.turn->geometry, frame, base.window.start_frac,
                                                base.window.end_frac, base.lap_length, 0.0, 0.0)) {
      cut.push_back({p.x, p.y});
      // p.time_ms is the geometry index stored by window_geometry_points, which leads back to the
      // unprojected coordinates the curve profile is built from.
      const auto& g = out.turn->geometry[static_cast<std::size_t>(p.time_ms)];
      cut_lonlat.emplace_back(g.lon, g.lat);
    }
  }
  if (usable_turn_cut(cut.size())) out.curve = apex_line_profile(cut_lonlat, apex_frame_of(frame));
  double angle = 0.0;
  // The angle accepts a cut of any size above two points, while the curve above also has an upper
  // limit; a very long cut thus gives an angle but no curve.
  if (cut.size() > 2) {
    angle = polyline_turn_angle_deg(cut);
  } else {
    angle = polyline_turn_angle_deg(
        std::span<const PlanePoint>(ref.points).subspan(ref.first, ref.last - ref.first + 1));
  }
  CornerLineGeometry& geometry = out.geometry;
  geometry.turn_angle_deg = std::fabs(angle);
  // A positive angle is a left turn. The size is tested first, so a kink gets no side.
  geometry.direction = std::fabs(angle) < kKinkBelowDeg ? LineCornerDirection::Kink
                       : angle > 0.0                    ? LineCornerDirection::Left
                                                        : LineCornerDirection::Right;
  if (out.curve) {
    if (out.curve->mid_distance && out.curve->line_length > 0.0)
      geometry.mid_heading_progress =
          std::clamp(*out.curve->mid_distance / out.curve->line_length, 0.0, 1.0);
    geometry.compound = out.curve->second_peak;
  }
  out.dir = geometry.direction == LineCornerDirection::Left    ? 1
            : geometry.direction == LineCornerDirection::Right ? -1
                                                               : 0;
  return out;
}

// The turn's curve times the apexes only on a centreline, of a single corner
// that turns far enough.
const ApexLineProfile* apex_timing_reference(const CornerLine& corner, bool has_centre) {
  // The pointer returned leads into `corner`, which must live as long as it is used. Below 25° or
  // on a compound corner the result is null, and the lines then carry no apex timing.
  const bool timing = corner.curve && has_centre &&
                      corner.geometry.turn_angle_deg >= kTimingReferenceFromDeg &&
                      !corner.geometry.compound;
  return timing ? &*corner.curve : nullptr;
}

// Below this heading change nothing is a turn, whatever its radius; below the
// kink limit a turn needs at least this curvature (a radius of 300 m).
constexpr double kNoTurnBelowDeg = 5.0;
constexpr double kMinKinkCurvature = 1.0 / 300.0;

// The reference line's sharpest point inside the window (the later one on
// equal magnitudes) and the magnitude there, 0 where it has none.
struct CurvaturePeak {
  std::optional<std::size_t> index;
  double kappa = 0.0;
};

// Looks for the sharpest point by magnitude, counting missing curvature as 0. The index is
// therefore present for any window that is not empty, even where kappa is 0 because the window is
// too near the ends of the line.
CurvaturePeak reference_curvature_peak(const ReferenceLine& ref) {
  std::vector<std::optional<PlanePoint>> ref_positions(ref.points.begin(), ref.points.end());
  const auto ref_curvature = smoothed_curvature(ref_positions);
  std::optional<std::size_t> kappa_index;
  for (std::size_t i = ref.first; i <= ref.last; ++i) {
    if (!kappa_index || !(std::fabs(ref_curvature[i].value_or(0.0)) <
                          std::fabs(ref_curvature[*kappa_index].value_or(0.0)))) {
      kappa_index = i;
    }
  }
  const double kappa =
      kappa_index && ref_curvature[*kappa_index] ? std::fabs(*ref_curvature[*kappa_index]) : 0.0;
  return CurvaturePeak{kappa_index, kappa};
}

// A change of 12° on a 400 m radius (κ = 0.0025) is no turn, while 12° on a 100 m radius (κ =
// 0.01) remains a kink. Under 5° the radius does not matter.
bool is_no_turn(double turn_angle_deg, double kappa) {
  return turn_angle_deg < kNoTurnBelowDeg ||
         (turn_angle_deg < kKinkBelowDeg && kappa < kMinKinkCurvature);
}

// The chord between two fixes may miss the corner's arc by at most this much;
// the match step never falls below the smallest, in metres.
constexpr double kMaxChordSagittaM = 0.35;
constexpr double kMinMatchStepM = 3.0;

// The match step, in reference indices: the chord the baseline covers between
// two fixes at its slowest; refused when that chord cuts the corner.
std::expected<std::size_t, LineUnavailableReason> sampling_match_step(const SegmentBaseline& base,
                                                                      const ReferenceLine& ref,
                                                                      const CurvaturePeak& peak,
                                                                      const LineQuality& quality) {
  // The traversal's minimum speed comes first; failing that, the speed of the baseline path at the
  // sharpest point. Without either the chord cannot be worked out.
  std::optional<double> speed;
  if (const auto& m = base.traversal->metrics.min_speed_mph; m && std::isfinite(*m) && *m > 0.0)
    speed = *m;
  if (!speed && peak.index) speed = path_speed_near(base.fixes->points, ref.points[*peak.index]);
  if (!speed) return std::unexpected(LineUnavailableReason::Unmatched);
  // At 60 mph, about 26.8 m/s, a gap of 100 ms gives 2.7 m. With κ = 0.02 the sagitta is about
  // 0.02 m and the step is raised to 3; a gap of 500 ms gives 13.4 m and about 0.45 m, which is
  // refused.
  const double chord = quality.gap_p95_ms / 1000.0 * *speed * kMpsPerMph;
  // The sagitta of the chord on the corner's arc: d² κ / 8.
  if (chord * chord * peak.kappa * 0.125 > kMaxChordSagittaM)
    return std::unexpected(LineUnavailableReason::SampleRate);
  return static_cast<std::size_t>(std::round(std::max(chord, kMinMatchStepM)));
}

// The turn window's centreline around the segment, with the path's margins,
// when the window's geometry is a centreline.
CentrelineData segment_centreline(const CornerLine& corner, const SegmentBaseline& base,
                                  const FixProjection& frame) {
  // Stays empty for any other kind of geometry. The caller then finds too few points and goes on
  // without a centreline.
  CentrelineData centre;
  if (corner.turn != nullptr && corner.turn->geometry_kind == LineKind::Centerline) {
    for (const auto& p :
         window_geometry_points(corner.turn->geometry, frame, base.window.start_frac,
                                base.window.end_frac, base.lap_length, kBeforeM, kAfterM)) {
      centre.points.push_back({p.x, p.y});
    }
  }
  return centre;
}

// How the apex is found: on the centreline offsets, on the GPS curvature
// alone, or (for a kink) not at all.
CentrelineMode centreline_mode(int dir, bool has_centre) {
  return dir == 0     ? CentrelineMode::NoApexMethod
         : has_centre ? CentrelineMode::Offsets
                      : CentrelineMode::CurvatureOnly;
}

// The spread of the laps' drift needs at least this many laps.
constexpr std::size_t kMinDriftLaps = 2;

// How far the laps' drift spreads across the reference line at `probe`: the
// robust spread over the laps with known jitter and drift, else the session's
// drift; unknown without either.
std::expected<double, LineUnavailableReason> segment_drift_across(const ReferenceLine& ref,
                                                                  std::size_t probe,
                                                                  const LineSession& session) {
  std::vector<double> across_drift;
  for (std::size_t k = 0; k < session.laps.size(); ++k) {
    const FixSeriesQuality* f = session.fixes_of(k);
    const auto d = session.drift_of(k);
    // Laps without jitter or drift get no line in this segment, so their drift does not enter the
    // spread either.
    if (f == nullptr || !f->jitter_m || !d || probe >= ref.normals.size()) continue;
    // Only the part of the drift across the track shifts a line sideways; the part along it is
    // left out.
    across_drift.push_back(dot(*d, ref.normals[probe]));
  }
  if (across_drift.size() >= kMinDriftLaps) {
    if (const auto s = finite_robust_spread(across_drift)) return *s;
  }
  if (const auto& session_drift = session.quality().drift_m) return *session_drift;
  return std::unexpected(LineUnavailableReason::GpsDriftUnknown);
}

// What every traversal line of one segment shares.
struct SegmentLines {
  // The references and pointers lead to locals of analyze_segment_line, so this must not outlive
  // one segment's analysis.
  const LineSession& session;
  const ReferenceLine& ref;
  int dir = 0;
  CentrelineMode mode = CentrelineMode::NoApexMethod;
  const CentrelineData* centre = nullptr;  // none when the turn has no usable centreline
  std::size_t base_index = 0;
  const LocatedPoints& base_located;
  const BaselineContext& baseline;  // its `edges` are the segment's registered corner
};

// One traversal's line: skipped when it cannot be placed, unavailable when its
// lap's GPS jitter or drift is unknown, else its three points measured against
// the baseline's.
BuiltEntry build_traversal_line(const SegmentTraversal& tr, const SegmentLines& c) {
  // The tests for lap, jitter and drift come before any matching. A traversal with no known lap is
  // skipped and keeps its old state, whereas unknown jitter or drift is reported as a reason on
  // the traversal.
  const LineSession& session = c.session;
  const FixProjection& frame = session.frame();
  BuiltEntry entry;
  const auto it = tr.lap_id ? session.lap_index.find(*tr.lap_id) : session.lap_index.end();
  const FixSeriesQuality* f =
      it != session.lap_index.end() ? session.fixes_of(it->second) : nullptr;
  if (it == session.lap_index.end() || f == nullptr ||
      session.laps[it->second].telemetry == nullptr)
    return entry;
  const std::size_t k = it->second;
  if (!f->jitter_m) {
    entry.kind = BuiltEntry::Kind::Unavailable;
    entry.reason = LineUnavailableReason::GpsJitterUnknown;
    return entry;
  }
  const auto drift = session.drift_of(k);
  if (!drift) {
    entry.kind = BuiltEntry::Kind::Unavailable;
    entry.reason = LineUnavailableReason::GpsDriftUnknown;
    return entry;
  }
  const LapTelemetryData& lap = *session.laps[k].telemetry;
  const double lap_len = lap.lap_length();
  const double lap_s = static_cast<double>(lap.lap_time_ms) / 1000.0;
  LapFigures figures;
  figures.jitter_m = *f->jitter_m;
  figures.gap_s = f->gap_p95_ms / 1000.0;
  // The rate is capped at 1000 divided by the lap time, so a 90 s lap allows at most about 11.1
  // Hz. The floor of one second guards against dividing by a zero lap time.
  figures.rate_hz = std::min(f->effective_fix_rate_hz, 1000.0 / std::max(lap_s, 1.0));
  figures.drift = *drift;
  figures.path = f->points;
  // The baseline traversal is already placed.
  std::optional<LocatedPoints> own_located;
  // Traversals of the baseline lap reuse the points already located, which makes their differences
  // from the baseline zero. Other laps are matched here.
  const LocatedPoints* located = &c.base_located;
  if (k != c.base_index) {
    own_located =
        locate_line_points(c.ref, c.dir, c.mode, c.centre, f->points, *drift, tr, lap_len, frame);
    located = own_located ? &*own_located : nullptr;
  }
  // Too little of the window was covered by this lap, so the entry stays Skipped.
  if (located == nullptr) return entry;
  const LocatedPoints& base = c.base_located;
  TraversalLine line;
  line.turn_in =
      measure_line_point(LinePointKind::TurnIn, *located, base, c.baseline, figures, tr, frame);
  line.apex =
      measure_line_point(LinePointKind::Apex, *located, base, c.baseline, figures, tr, frame);
  line.track_out =
      measure_line_point(LinePointKind::TrackOut, *located, base, c.baseline, figures, tr, frame);
  line.turn_in_source = located->turn_in_source;
  line.apex_source = located->apex_source;
  line.apex_held = located->apex_held;
  line.baseline = k == c.base_index;
  line.drift_correction_m = std::array<double, 2>{drift->x, drift->y};
  if (session.registration) {
    // Null when the registration gives this segment no edge record; the traversal then states no
    // registration correction.
    const SegmentEdgeRecord* edge_record = c.baseline.edges;
    const PlanePoint origin = registration_origin(session.registration->registration.correction_m,
                                                  *drift, session.quality().gps_class);
    if (edge_record) line.registration_correction_m = std::array<double, 2>{origin.x, origin.y};
    if (located->apex_source == LinePointSource::Centerline) {
      // Without an edge record the record is taken from the points as located. With one, the
      // crossings are computed afresh on the lap's path moved by the registered origin instead of
      // the plain drift, so that the timing rests on positions on the layout.
      if (!edge_record) {
        entry.apex_record = centreline_apex_record(*located);
      } else if (c.centre != nullptr && tr.window) {
        const auto own = traversal_path(f->points, *tr.window, lap_len);
        entry.apex_record = recompute_centreline_apex(c.ref, *c.centre, c.dir, own, origin);
      }
    }
  }
  entry.kind = BuiltEntry::Kind::Built;
  entry.line = std::move(line);
  entry.offsets = trace_lateral_offsets(c.ref, tr, frame, *drift);
  return entry;
}

// One entry per traversal, in traversal order.
std::vector<BuiltEntry> build_traversal_lines(std::span<const SegmentTraversal> traversals,
                                              const SegmentLines& shared) {
  std::vector<BuiltEntry> entries;
  entries.reserve(traversals.size());
  for (const auto& tr : traversals) entries.push_back(build_traversal_line(tr, shared));
  return entries;
}

// The lines that were built, the baseline's among them, and whether some
// traversal came back unavailable.
struct BuiltLines {
  std::vector<const TraversalLine*> lines;
  const TraversalLine* baseline = nullptr;
  bool any_unavailable = false;
};

// The result points into `entries`, so that vector must not grow or move while the result is in
// use.
BuiltLines collect_built_lines(std::span<const BuiltEntry> entries) {
  BuiltLines out;
  for (const auto& e : entries) {
    if (e.kind == BuiltEntry::Kind::Built) {
      out.lines.push_back(&e.line);
      if (e.line.baseline) out.baseline = &e.line;
    }
    out.any_unavailable = out.any_unavailable || e.kind == BuiltEntry::Kind::Unavailable;
  }
  return out;
}

// Lines are compared only when at least this many were built.
constexpr std::size_t kMinComparedLines = 2;

using LinePointMember = std::optional<double> LinePoint::*;

// The largest value of one member over every present point of the lines; a
// NaN never wins, and nothing when no point carries it.
std::optional<double> largest_point_value(std::span<const TraversalLine* const> lines,
                                          LinePointMember member) {
  // Serves all three thresholds through a pointer to member. Absent points and absent values are
  // passed over.
  std::optional<double> best;
  for (const auto* l : lines) {
    for (const auto* p : {&l->turn_in, &l->apex, &l->track_out}) {
      if (!*p || !((**p).*member)) continue;
      const double v = *((**p).*member);
      if (std::isnan(v)) continue;
      if (!best || v > *best) best = v;
    }
  }
  return best;
}

// The thresholds a difference between the segment's lines must pass.
void segment_line_thresholds(SegmentResult& seg, const BuiltLines& built) {
  // Taking the largest makes one figure that is strict enough for every point of the segment. This
  // must run before write_back_lines, which falls back to the along threshold for timing the apex.
  seg.line_threshold_m = largest_point_value(built.lines, &LinePoint::across_threshold_m);
  seg.line_pair_threshold_m = largest_point_value(built.lines, &LinePoint::across_pair_threshold_m);
  seg.line_along_threshold_m = largest_point_value(built.lines, &LinePoint::along_threshold_m);
}

// A spread over the lines needs at least this many lines and values.
constexpr std::size_t kMinSpreadValues = 4;

// The robust spread of one member at one line point over the built lines; the
// turn-in and apex, when filtered, only over lines whose point came from the
// same source as the baseline's.
std::optional<double> line_point_spread(const BuiltLines& built, LinePointMember member,
                                        LinePointKind kind, bool filter_source) {
  // The filter reads built.baseline without a test; segment_line_spreads makes sure that it is not
  // null.
  std::vector<double> values;
  for (const auto* l : built.lines) {
    const auto& p = kind == LinePointKind::TurnIn ? l->turn_in
                    : kind == LinePointKind::Apex ? l->apex
                                                  : l->track_out;
    // Points found by different methods sit at different places for the same driving, so mixing
    // them would widen the spread without any difference between the laps.
    if (filter_source) {
      if (kind == LinePointKind::TurnIn && l->turn_in_source != built.baseline->turn_in_source)
        continue;
      if (kind == LinePointKind::Apex && l->apex_source != built.baseline->apex_source) continue;
    }
    if (p && ((*p).*member)) values.push_back(*((*p).*member));
  }
  // Lines without the value have dropped out by now, so the count is checked again after the check
  // on the lines.
  if (values.size() < kMinSpreadValues) return std::nullopt;
  return finite_robust_spread(values);
}

// How widely the laps' lines and points spread, with the baseline's line
// among enough built lines.
void segment_line_spreads(SegmentResult& seg, const BuiltLines& built) {
  if (built.baseline == nullptr || built.lines.size() < kMinSpreadValues) return;
  const LinePointMember across = &LinePoint::across_vs_baseline_m;
  const LinePointMember along = &LinePoint::along_vs_baseline_m;
  // The track-out is not filtered because a line records no source for it. Its spread along the
  // track is empty below, as measure_line_point gives it no such value.
  seg.line_spread_m =
      LinePointValues{line_point_spread(built, across, LinePointKind::TurnIn, true),
                      line_point_spread(built, across, LinePointKind::Apex, true),
                      line_point_spread(built, across, LinePointKind::TrackOut, false)};
  seg.point_spread_m =
      LinePointValues{line_point_spread(built, along, LinePointKind::TurnIn, true),
                      line_point_spread(built, along, LinePointKind::Apex, true), std::nullopt};
}

// Each traversal takes its entry: a skipped one stays as it was, an unavailable
// one gets only its reason, a built one its line with the apex timed on the
// turn's curve, the reference lap as its offsets' basis and the trace offsets.
void write_back_lines(SegmentResult& seg, std::vector<BuiltEntry>& entries,
                      const ApexLineProfile* timing_curve, const ReferenceLine& ref,
                      const std::optional<std::array<double, 3>>& covariance) {
  // Entry t belongs to traversal t, because the entries were built in that order.
  for (std::size_t t = 0; t < seg.individual.size() && t < entries.size(); ++t) {
    auto& tr = seg.individual[t];
    auto& e = entries[t];
    if (e.kind == BuiltEntry::Kind::Skipped) continue;
    if (e.kind == BuiltEntry::Kind::Unavailable) {
      TraversalLine line;
      line.unavailable = e.reason;
      tr.line = line;
      continue;
    }
    if (timing_curve != nullptr && e.apex_record) {
      // The apex's own along threshold goes before the segment's largest one. If both are missing,
      // the tolerance stays empty and the timing has to do without it.
      std::optional<double> tolerance = seg.line_along_threshold_m;
      if (e.line.apex && e.line.apex->along_threshold_m) tolerance = e.line.apex->along_threshold_m;
      e.line.apex_timing =
          apex_timing_for_traversal(*timing_curve, ref, *e.apex_record, tolerance, covariance);
    }
    tr.line = e.line;
    tr.lateral_offset_basis = LateralOffsetBasis::ReferenceLap;
    for (std::size_t k = 0; k < tr.trace.size() && k < e.offsets.size(); ++k) {
      // Samples without a match receive an empty offset, which replaces what was there before.
      tr.trace[k].lateral_offset_m = e.offsets[k];
    }
  }
}

// One turn segment's line, stage by stage; each stage either hands on what
// the next needs or says why the segment has no line.
std::optional<LineUnavailableReason> analyze_segment_line(SegmentResult& seg, std::size_t s,
                                                          const LineSession& session,
                                                          std::optional<double> exit_fraction) {
  // Later stages rely on the earlier ones having succeeded: the baseline has jitter and window,
  // the reference a window of at least two indices. Nothing is written to the traversals until
  // write_back_lines.
  const LineQuality& quality = session.quality();
  const FixProjection& frame = session.frame();
  const auto base = segment_baseline(seg, session);
  if (!base) return base.error();
  const auto ref = segment_reference_line(*base, exit_fraction);
  if (!ref) return ref.error();
  // The corner's geometry stays even when the segment gets no line.
  const CornerLine corner = corner_line_geometry(seg, *base, *ref, frame);
  seg.line_geometry = corner.geometry;
  const CurvaturePeak peak = reference_curvature_peak(*ref);
  if (is_no_turn(corner.geometry.turn_angle_deg, peak.kappa)) return LineUnavailableReason::NoTurn;
  const auto step = sampling_match_step(*base, *ref, peak, quality);
  if (!step) return step.error();

  const CentrelineData centre = segment_centreline(corner, *base, frame);
  const bool has_centre = usable_turn_cut(centre.points.size());
  const CentrelineMode mode = centreline_mode(corner.dir, has_centre);
  const CentrelineData* centre_ptr = has_centre ? &centre : nullptr;
  // If the baseline's drift is unknown, zero is used to place its points, but its own traversal is
  // then reported as unavailable in build_traversal_line.
  const PlanePoint base_drift = session.drift_of(base->lap_index).value_or(PlanePoint{});
  const auto base_located =
      locate_line_points(*ref, corner.dir, mode, centre_ptr, base->fixes->points, base_drift,
                         *base->traversal, base->lap_length, frame);
  if (!base_located) return LineUnavailableReason::Unmatched;
  // The normal for the drift is taken where the line matters most: at the baseline's apex, else at
  // the sharpest point, else at the window's start.
  const std::size_t probe = base_located->apex.value_or(peak.index.value_or(ref->first));
  const auto segment_drift = segment_drift_across(*ref, probe, session);
  if (!segment_drift) return segment_drift.error();

  // Absolute positions: the segment's registered corner and the turn's curve
  // reference for apex timing.
  std::optional<SegmentEdgeRecord> edge_record;
  if (session.registration) edge_record = segment_edge_record(*session.registration, s);
  const ApexLineProfile* timing_curve = apex_timing_reference(corner, has_centre);
  std::optional<std::array<double, 3>> covariance;
  if (session.registration) covariance = session.registration->registration.covariance_m2;
  // baseline.edges points to the local edge_record, or is null where the segment has none, in
  // which case measure_edge_margin returns at once.
  const BaselineContext baseline{.half_window = *step,
                                 .floor_m = session.floor_m,
                                 .baseline_jitter_m = *base->fixes->jitter_m,
                                 .segment_drift_m = *segment_drift,
                                 .fallback_curvature = peak.kappa,
                                 .centreline_offsets = mode == CentrelineMode::Offsets,
                                 .edges = edge_record ? &*edge_record : nullptr,
                                 .session_drift_m = quality.drift_m,
                                 .gps_class = quality.gps_class};

  const SegmentLines shared{session,         *ref,          corner.dir, mode, centre_ptr,
                            base->lap_index, *base_located, baseline};
  std::vector<BuiltEntry> entries = build_traversal_lines(seg.individual, shared);
  const BuiltLines built = collect_built_lines(entries);
  // With fewer than two lines there is nothing to compare. The traversals then keep their earlier
  // state, including those that were found unavailable, and only the segment carries a reason.
  if (built.lines.size() < kMinComparedLines) {
    return built.any_unavailable ? LineUnavailableReason::TooFewLaps
                                 : LineUnavailableReason::Unmatched;
  }
  // Thresholds, spreads and writing back run in this order because the timing inside
  // write_back_lines reads a threshold, and all three use the entries that `built` points into.
  segment_line_thresholds(seg, built);
  segment_line_spreads(seg, built);
  write_back_lines(seg, entries, timing_curve, *ref, covariance);
  return std::nullopt;
}

// Absolute positions stand only when some line point measured its margin.
void withdraw_absolute_without_margin(std::span<const SegmentResult> segments,
                                      LineQuality& quality) {
  // One margin anywhere in the session is enough to keep absolute positions; the flag belongs to
  // the session and not to a segment.
  bool any_margin = false;
  for (const auto& seg : segments) {
    for (const auto& t : seg.individual) {
      if (!t.line) continue;
      for (const auto* p : {&t.line->turn_in, &t.line->apex, &t.line->track_out})
        any_margin = any_margin || (*p && (*p)->edge_margin_m);
    }
  }
  if (!any_margin) {
    quality.absolute_available = false;
    quality.reasons.push_back(LineUnavailableReason::Registration);
  }
}

}  // namespace

void analyze_segment_lines(std::vector<SegmentResult>& segments, std::span<const LineLap> laps,
                           LineQualityAnalysis& context, const SegmentLayoutEdges* edges) {
  LineQuality& quality = context.quality;
  // `quality` refers to the same object that the session reads through its context, so both see
  // one state throughout.
  LineSession session{laps, lap_index_of(laps), context, class_threshold(quality.gps_class),
                      std::nullopt};
  // Registration must come before the loop, since each segment's edge record and apex covariance
  // are taken from it. Without a result the segments still get their lines relative to the
  // baseline.
  session.registration = register_segments(segments, laps, session.lap_index, context, edges);
  // Computed for all segments together, because a segment's limit depends on where another one
  // starts.
  const auto exit_fractions = exit_limit_fractions(segments, quality);
  for (std::size_t s = 0; s < segments.size(); ++s) {
    SegmentResult& seg = segments[s];
    // A segment that is only a marker and has no window gets neither a line nor a reason.
    if (seg.definition.marker_only && seg.definition.window_unavailable) continue;
    // When lines cannot be compared in the whole session, each remaining segment takes over the
    // session's first reason and no line is analysed.
    if (!quality.relative_available) {
      if (!quality.reasons.empty()) seg.line_unavailable = quality.reasons.front();
      continue;
    }
    if (const auto reason = analyze_segment_line(seg, s, session, exit_fractions[s]))
      seg.line_unavailable = *reason;
  }
  // Runs after the loop, as the margins it looks for are written while the segments are analysed.
  if (session.registration) withdraw_absolute_without_margin(segments, quality);
}

}  // namespace telemetry
