/*
 * Works out how a surveyed turn bends: its overall shape, where it is sharpest, and the stretches
 * where it tightens or opens. The survey's lap fractions become a rising distance axis d, while
 * its positions become a line with its own distances; both are indexed by the same vertices, which
 * is how a distance on the line is turned into a lap distance. Sections and curvature are measured
 * on the line, then moved to the lap axis and cut to the turn's window. That axis may run past the
 * lap length when the turn crosses the start/finish line, so distances are folded back only on
 * output. A survey that fails a check gives no geometry at all.
 */
#include "analysis/curve_context/curve_context.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "gps/fix_rules.h"
#include "telemetry/track/centerline.h"

namespace telemetry {
namespace {

constexpr std::size_t kMinGeometryPoints = 12;
constexpr std::size_t kMaxGeometryPoints = 10'000;
constexpr double kMaxStepM = 10.0;
constexpr double kMinVertexStepM = 0.1;
constexpr double kMinAxisRatio = 0.7;
constexpr double kMaxAxisRatio = 1.3;
constexpr double kMinWindowM = 20.0;
constexpr double kSpareM = 10.0;
constexpr double kCurvatureWindowM = 20.0;
constexpr double kTau = 0.0025;
constexpr std::size_t kMinSignificant = 6;
constexpr double kTurnOverlapM = 10.0;
constexpr double kShapeRatio = 1.25;
constexpr double kLookAroundM = 10.0;
constexpr double kJoinToleranceM = 0.01;

// Remainder with the sign of the dividend, brought into [0, |p|).
double period_mod(double x, double p) {
  // fmod keeps the sign of x, so a negative remainder is lifted by one period: -30 on a 5000 m lap
  // becomes 4970.
  double r = std::fmod(x, p);
  if (r < 0.0) r += std::abs(p);
  return r;
}

// The points must not be empty, since the sum is divided by their count; the caller passes at
// least one.
double mean_abs_kappa(std::span<const CurvaturePoint> points) {
  double sum = 0.0;
  for (const auto& p : points) sum += std::abs(p.kappa);
  return sum / static_cast<double>(points.size());
}

}  // namespace

// Interpolates between the two vertices around s: with vertices at 0 and 10 m on the line and at
// 100 and 109 m of the lap, s = 5 gives 104.5. The line's distances must rise strictly, both for
// the binary search and because their difference is the divisor.
double lap_distance_at_line_distance(const TrackLine& line, std::span<const double> d, double s) {
  const std::size_t n = std::min(line.points.size(), d.size());
  if (n < 2) return n == 1 ? d[0] : 0.0;
  const auto below = std::partition_point(
      line.points.begin(), line.points.begin() + static_cast<std::ptrdiff_t>(n),
      [s](const TrackLinePoint& p) { return p.distance_m < s; });
  std::size_t k = static_cast<std::size_t>(below - line.points.begin());
  // Keeps a full segment on both sides of k. A distance before the first or after the last vertex
  // is therefore extended from the nearest segment, not cut off.
  k = std::clamp<std::size_t>(k, 1, n - 1);
  const double s0 = line.points[k - 1].distance_m;
  const double s1 = line.points[k].distance_m;
  return d[k - 1] + (d[k] - d[k - 1]) * (s - s0) / (s1 - s0);
}

std::vector<CurvaturePoint> curvature_points_in_window(std::span<const CurvatureSample> profile,
                                                       const TrackLine& line,
                                                       std::span<const double> d, double ws,
                                                       double we) {
  std::vector<CurvaturePoint> out;
  for (const auto& c : profile) {
    const double x = lap_distance_at_line_distance(line, d, c.distance_m);
    // Both ends of the window count as inside. The order of the profile is kept, and the binary
    // searches below rely on x rising.
    if (ws <= x && x <= we) out.push_back({x, c.curvature});
  }
  return out;
}

std::vector<CurvaturePoint> significant_curvature_points(std::span<const CurvaturePoint> points,
                                                         double tau) {
  std::vector<CurvaturePoint> out;
  for (const auto& p : points) {
    if (std::abs(p.kappa) > tau) out.push_back(p);
  }
  return out;
}

std::size_t turn_sections_in_window(std::span<const TrackSection> sections, const TrackLine& line,
                                    std::span<const double> d, double ws, double we,
                                    double overlap_m) {
  std::size_t count = 0;
  for (const auto& s : sections) {
    if (s.kind == SectionKind::Straight) continue;
    const double a = lap_distance_at_line_distance(line, d, s.start_m);
    const double b = lap_distance_at_line_distance(line, d, s.end_m);
    // For a section from 95 to 130 m and a window from 110 to 200 m this is 130 - 110 = 20 m,
    // which counts. Sections outside the window give a negative overlap and drop out.
    if (std::min(b, we) - std::max(a, ws) >= overlap_m) ++count;
  }
  return count;
}

std::optional<CurvaturePoint> peak_curvature_point(std::span<const CurvaturePoint> points) {
  std::optional<CurvaturePoint> best;
  for (const auto& p : points) {
    // Among equal peaks the last one wins, whatever the direction of the bend.
    if (!best || std::abs(p.kappa) >= std::abs(best->kappa)) best = p;
  }
  return best;
}

// Gives the number of points when none qualifies, so the result must be checked before it is used
// as an index.
std::size_t first_point_at_or_after(std::span<const CurvaturePoint> points, double value) {
  return static_cast<std::size_t>(
      std::partition_point(points.begin(), points.end(),
                           [value](const CurvaturePoint& p) { return p.x < value; }) -
      points.begin());
}

std::size_t last_point_at_or_before(std::span<const CurvaturePoint> points, double value) {
  const auto after = std::partition_point(
      points.begin(), points.end(), [value](const CurvaturePoint& p) { return p.x <= value; });
  const auto n = static_cast<std::size_t>(after - points.begin());
  // Zero means either that the first point qualifies or that none does; a caller cannot tell the
  // two apart.
  return n == 0 ? 0 : n - 1;
}

// The stored end is already folded into the lap, so x is folded before the comparison. On a 5000 m
// lap an end stored as 3 then matches x = 5003.
bool phase_continues(const CurvePhase& last, CurveShape kind, double x, double lap_length) {
  return last.kind == kind &&
         std::abs(last.end_distance - period_mod(x, lap_length)) <= kJoinToleranceM;
}

std::optional<CornerGeometry> corner_curve_context(const LapTelemetryData& lap, double turn_ref) {
  const auto& windows = lap.turn_windows;
  const auto found =
      std::find_if(windows.begin(), windows.end(),
                   [turn_ref](const TrackTurnWindow& w) { return w.turn_ref == turn_ref; });
  if (found == windows.end()) return std::nullopt;
  return corner_curve_context(lap, *found);
}

std::optional<CornerGeometry> corner_curve_context(const LapTelemetryData& lap,
                                                   const TrackTurnWindow& window) {
  const double length = lap.lap_length();
  if (!std::isfinite(length) || length <= 0.0) return std::nullopt;
  const auto& geometry = window.geometry;
  if (geometry.size() < kMinGeometryPoints || geometry.size() > kMaxGeometryPoints)
    return std::nullopt;

  // Unwrap the lap fractions into one increasing distance axis, which may
  // cross the start/finish line, advancing at most 10 m per point.
  std::vector<double> d;
  std::vector<std::pair<double, double>> lonlat;
  d.reserve(geometry.size());
  lonlat.reserve(geometry.size());
  for (const auto& g : geometry) {
    if (!is_usable_position(g.lat, g.lon) || !std::isfinite(g.lap_frac) || g.lap_frac < 0.0 ||
        g.lap_frac >= 1.0) {
      return std::nullopt;
    }
    double x = g.lap_frac * length;
    if (!d.empty()) {
      // Places the fraction in the same lap as the previous point, or in the next one if it would
      // fall behind. On a 5000 m lap, 4 m after 4996 becomes 5004, and 12 m after that becomes
      // 5012. A small step backwards also lands almost a lap ahead, so the step limit refuses it.
      const double p = d.back();
      const double r = std::fmod(p, length);
      if (x < r) x += length;
      x += std::floor(p / length) * length;
      const double step = x - p;
      if (!(step > 0.0) || step > kMaxStepM) return std::nullopt;
    }
    d.push_back(x);
    lonlat.emplace_back(g.lon, g.lat);
  }

  const auto centre = build_centerline(lonlat);
  if (!centre) return std::nullopt;
  TrackLine line;
  line.points.reserve(centre->points.size());
  for (const auto& p : centre->points) {
    line.points.push_back({p.lon_lat.first, p.lon_lat.second, p.distance_along_m, p.bearing_deg});
  }
  line.length_m = centre->total_length_m;
  line.closed = centre->closed;

  // The survey's lap fractions must match its shape.
  for (std::size_t i = 0; i + 1 < line.points.size() && i + 1 < d.size(); ++i) {
    const double ds = line.points[i + 1].distance_m - line.points[i].distance_m;
    if (!(ds > kMinVertexStepM) || ds > kMaxStepM) return std::nullopt;
    // Compares the step in lap distance with the step on the line. A lap step of 6 m over 10 m of
    // line gives 0.6 and refuses the survey; 7 to 13 m would pass.
    const double ratio = (d[i + 1] - d[i]) / ds;
    if (!(ratio >= kMinAxisRatio && ratio <= kMaxAxisRatio)) return std::nullopt;
  }

  // Finds the first window start at or after the survey's first point. With a survey from 4900 m
  // on a 5000 m lap, a start at 50 m becomes 5050.
  const double ws = d.front() + period_mod(window.start_frac * length - d.front(), length);
  // Folding the difference handles a window across the line: from 0.99 to 0.01 of 5000 m is 100 m.
  // Equal fractions give zero and fail the minimum below.
  const double span = period_mod((window.end_frac - window.start_frac) * length, length);
  const double we = ws + span;
  // The survey must reach at least 10 m beyond the window on both sides.
  if (!(span >= kMinWindowM) || d.front() > ws - kSpareM || we + kSpareM > d.back())
    return std::nullopt;

  const auto sections = split_track_sections(line, SectionParams{20.0, 400.0, 15.0, 25.0, 10.0});
  if (std::none_of(sections.begin(), sections.end(),
                   [](const TrackSection& s) { return s.kind != SectionKind::Straight; })) {
    return std::nullopt;
  }
  const auto profile = curvature_profile(line, kCurvatureWindowM);
  // k holds all the curvature points of the window and serves the phases; s holds only the clearly
  // bent ones and decides the shape and the peak.
  const auto k = curvature_points_in_window(profile, line, d, ws, we);
  const auto s = significant_curvature_points(k, kTau);
  if (s.size() < kMinSignificant) return std::nullopt;

  CornerGeometry out;
  const bool has_right =
      std::any_of(s.begin(), s.end(), [](const CurvaturePoint& p) { return p.kappa > kTau; });
  const bool has_left =
      std::any_of(s.begin(), s.end(), [](const CurvaturePoint& p) { return p.kappa < -kTau; });
  // Two turn sections, or bends in both directions, make the turn compound before its first and
  // last thirds are compared.
  if (turn_sections_in_window(sections, line, d, ws, we, kTurnOverlapM) >= 2 ||
      (has_right && has_left)) {
    out.shape = CurveShape::Compound;
  } else {
    // With 8 points a third is 2. If the first two average 0.004 and the last two 0.006, the last
    // exceeds 1.25 * 0.004 = 0.005 and the turn tightens.
    const std::size_t third = std::max<std::size_t>(s.size() / 3, 1);
    const double first = mean_abs_kappa(std::span(s).first(third));
    const double last = mean_abs_kappa(std::span(s).last(third));
    if (last > kShapeRatio * first) {
      out.shape = CurveShape::Tightening;
    } else if (first > kShapeRatio * last) {
      out.shape = CurveShape::Opening;
    } else {
      out.shape = CurveShape::Constant;
    }
  }
  out.peak_curvature_distance = period_mod(peak_curvature_point(s)->x, length);

  if (k.size() >= 2) {
    for (std::size_t i = 0; i + 1 < k.size(); ++i) {
      const double x = k[i].x;
      // Compares the curvature about 10 m behind with that about 10 m ahead. Near the ends of the
      // window the reach is shorter, because k holds no points outside it.
      const std::size_t lo = first_point_at_or_after(k, x - kLookAroundM);
      const std::size_t hi = last_point_at_or_before(k, x + kLookAroundM);
      if (lo == hi || lo >= k.size()) continue;
      const double a = k[lo].kappa;
      const double b = k[hi].kappa;
      // The product is positive only when both bend the same way; a change of direction or a
      // nearly straight end belongs to no phase.
      if (!(a * b > 0.0) || !(std::min(std::abs(a), std::abs(b)) > kTau)) continue;
      CurveShape kind;
      if (std::abs(b) > kShapeRatio * std::abs(a)) {
        kind = CurveShape::Tightening;
      } else if (std::abs(a) > kShapeRatio * std::abs(b)) {
        kind = CurveShape::Opening;
      } else {
        // A steady stretch is left as a gap between phases.
        continue;
      }
      // Each point covers the stretch up to the next one. The last phase grows if it is of the
      // same kind and ends where this stretch starts; after a gap or a change of kind a new one
      // begins.
      if (!out.phases.empty() && phase_continues(out.phases.back(), kind, x, length)) {
        out.phases.back().end_distance = period_mod(k[i + 1].x, length);
      } else {
        out.phases.push_back({kind, period_mod(x, length), period_mod(k[i + 1].x, length)});
      }
    }
  }

  // An official apex outside the lap is left out without giving up the rest of the geometry.
  if (window.official_apex_frac && std::isfinite(*window.official_apex_frac) &&
      *window.official_apex_frac >= 0.0 && *window.official_apex_frac < 1.0) {
    out.official_apex_distance = *window.official_apex_frac * length;
  }
  return out;
}

}  // namespace telemetry
