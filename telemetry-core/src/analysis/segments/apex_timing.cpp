/*
 * Judges whether an apex lies early, in the middle or late in a turn, by how much of the turn's
 * heading change is done there. apex_line_profile integrates curvature along the line once and
 * stores the result beside the line's points in a flat metric frame. Projection finds the nearest
 * place on that line and reads off the completed fraction and the distance from the half-heading
 * point. apex_timing_for_point classifies this and keeps the class just when it survives small
 * shifts of the apex. Apex coordinates must be in the same frame as the profile.
 */
#include "analysis/segments/apex_timing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

#include "telemetry/track/centerline.h"
#include "track/track_sections.h"

namespace telemetry {

namespace {

constexpr double kCurvatureWindowM = 10.0;
constexpr double kDefaultShakeM = 1.5;

// Distance along the line where half of the heading change is reached. Only
// a finite, non-zero total has a middle.
std::optional<double> half_heading_distance(std::span<const double> s, std::span<const double> h,
                                            double total) {
  if (!std::isfinite(total) || total == 0.0) return std::nullopt;
  // The caller has already mirrored h to end positive, while total still has its sign, hence the
  // absolute value.
  const double half = std::abs(total) / 2.0;
  for (std::size_t j = 0; j < h.size(); ++j) {
    // The negated comparison also skips NaN entries.
    if (!(h[j] >= half)) continue;
    if (j == 0) return s[0];
    double fraction = 0.0;
    // With half = 0.5 and h going from 0.2 to 0.6 between 10 m and 12 m, the fraction is 0.75 and
    // the middle lies at 11.5 m.
    if (h[j] > h[j - 1]) fraction = (half - h[j - 1]) / (h[j] - h[j - 1]);
    return s[j - 1] + (s[j] - s[j - 1]) * fraction;
  }
  return std::nullopt;
}

// Needs a non-empty curve, as curve[peak] is read unconditionally. Curvature is compared by size,
// so a bend the other way can count as a second peak.
bool has_second_peak(std::span<const CurvatureSample> curve, double line_length) {
  std::size_t peak = 0;
  for (std::size_t j = 0; j < curve.size(); ++j) {
    if (std::abs(curve[j].curvature) >= std::abs(curve[peak].curvature)) peak = j;
  }
  const double k_peak = std::abs(curve[peak].curvature);
  if (!(k_peak > 0.0)) return false;
  for (std::size_t p = 1; p + 1 < curve.size(); ++p) {
    const double k = std::abs(curve[p].curvature);
    // A candidate must be a local maximum, reach 60 % of the main peak and lie at least a quarter
    // of the line away from it. End samples are left out of the loop because they lack a
    // neighbour.
    if (p == peak || !(k >= std::abs(curve[p - 1].curvature)) ||
        !(k >= std::abs(curve[p + 1].curvature)) || !(k >= 0.6 * k_peak) ||
        !(std::abs(curve[p].distance_m - curve[peak].distance_m) >= 0.25 * line_length)) {
      continue;
    }
    const std::size_t lo = std::min(p, peak);
    const std::size_t hi = std::max(p, peak);
    for (std::size_t q = lo; q <= hi; ++q) {
      // The dip separates two real peaks from one broad one and is measured against the lower
      // peak: for peaks of 0.10 and 0.08, curvature must fall below 0.06 between them.
      if (std::abs(curve[q].curvature) < 0.75 * k) return true;
    }
  }
  return false;
}

}  // namespace

std::pair<double, double> to_local_metric_frame(const LocalMetricFrame& frame, double lon,
                                                double lat) {
  // Brings the longitude within 180 degrees of the reference, so a turn across the antimeridian
  // stays in one piece. With reference 179.9, a longitude of -179.9 becomes 180.1. std::fmod keeps
  // the sign of its input, hence the correction for negative results.
  double shifted = std::fmod(lon - frame.reference_lon + 180.0, 360.0);
  if (shifted < 0.0) shifted += 360.0;
  const double unwrapped = shifted - 180.0 + frame.reference_lon;
  return {(unwrapped - frame.origin_lon) * frame.metres_per_deg_lon,
          (lat - frame.origin_lat) * frame.metres_per_deg_lat};
}

std::optional<ApexLineProfile> apex_line_profile(std::span<const std::pair<double, double>> lonlat,
                                                 const LocalMetricFrame& frame) {
  if (lonlat.size() < 3) return std::nullopt;
  const auto centre = build_centerline(lonlat);
  // Points are later paired by index, frame position from the input and distance from the rebuilt
  // line, so the counts must match.
  if (!centre || centre->points.size() != lonlat.size()) return std::nullopt;

  TrackLine line;
  line.points.reserve(centre->points.size());
  for (const auto& p : centre->points) {
    line.points.push_back({p.lon_lat.first, p.lon_lat.second, p.distance_along_m, p.bearing_deg});
  }
  line.length_m = centre->total_length_m;
  const auto curve = curvature_profile(line, kCurvatureWindowM);
  if (curve.size() <= 2) return std::nullopt;

  ApexLineProfile profile;
  profile.curvature_distances.reserve(curve.size());
  profile.heading_change.reserve(curve.size());
  for (std::size_t j = 0; j < curve.size(); ++j) {
    profile.curvature_distances.push_back(curve[j].distance_m);
    const double previous = j == 0 ? 0.0 : profile.heading_change.back();
    // Trapezoid rule: curvatures of 0.01 and 0.03 over 10 m add 0.2 to the heading change.
    const double step = j == 0 ? 0.0
                               : (curve[j].distance_m - curve[j - 1].distance_m) *
                                     (curve[j - 1].curvature + curve[j].curvature) / 2.0;
    profile.heading_change.push_back(previous + step);
  }
  const double total = profile.heading_change.back();
  // Mirrors turns of negative total, so both turning directions share the same thresholds later
  // on.
  if (total < 0.0) {
    for (double& h : profile.heading_change) h = -h;
  }
  profile.total_heading_change = std::abs(total);
  // Stays empty when the total is zero or not finite. The profile is still returned, but
  // projecting onto it then gives nothing.
  profile.mid_distance =
      half_heading_distance(profile.curvature_distances, profile.heading_change, total);

  profile.frame_points.reserve(lonlat.size());
  for (const auto& [lon, lat] : lonlat)
    profile.frame_points.push_back(to_local_metric_frame(frame, lon, lat));
  profile.point_distances.reserve(centre->points.size());
  for (const auto& p : centre->points) profile.point_distances.push_back(p.distance_along_m);
  profile.line_length = centre->total_length_m;
  profile.second_peak = has_second_peak(curve, profile.line_length);
  return profile;
}

std::optional<ApexProjection> project_onto_polyline_with_value(const ApexLineProfile& profile,
                                                               double x, double y) {
  const std::size_t count = std::min(profile.frame_points.size(), profile.point_distances.size());
  // For a profile from apex_line_profile, a present mid_distance also means a non-zero total,
  // which the division at the end relies on.
  if (count < 2 || !profile.mid_distance) return std::nullopt;
  const auto& q = profile.curvature_distances;
  const auto& h = profile.heading_change;
  if (q.size() < 2 || h.size() < q.size()) return std::nullopt;

  double best_distance = std::numeric_limits<double>::infinity();
  double t = profile.point_distances[0];
  bool found = false;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const auto [ax, ay] = profile.frame_points[i];
    const auto [bx, by] = profile.frame_points[i + 1];
    const double dx = bx - ax;
    const double dy = by - ay;
    const double length2 = dx * dx + dy * dy;
    double u = length2 > 0.0 ? ((x - ax) * dx + (y - ay) * dy) / length2 : 0.0;
    // Keeps the nearest point on the segment rather than on its extension. NaN is replaced first
    // because std::clamp would pass it through.
    u = std::clamp(std::isnan(u) ? 0.0 : u, 0.0, 1.0);
    const double distance = std::hypot(ax + u * dx - x, ay + u * dy - y);
    // On equal distances the earlier segment wins.
    if (!found || distance < best_distance) {
      found = true;
      best_distance = distance;
      t = profile.point_distances[i] +
          u * (profile.point_distances[i + 1] - profile.point_distances[i]);
    }
  }

  const auto not_greater =
      static_cast<std::size_t>(std::upper_bound(q.begin(), q.end(), t) - q.begin());
  // Keeps k - 1 and k both valid when t lies outside the curvature samples; g then clamps to the
  // nearer end.
  const std::size_t k = std::clamp<std::size_t>(not_greater, 1, q.size() - 1);
  double g = 0.0;
  if (q[k - 1] < q[k]) g = std::clamp((t - q[k - 1]) / (q[k] - q[k - 1]), 0.0, 1.0);
  if (std::isnan(g)) g = 0.0;
  // With samples at 5 m and 10 m, t = 7 gives g = 0.4. Heading changes of 0.1 and 0.3 there yield
  // 0.18, which is a fraction of 0.6 if the total is 0.3.
  const double done = h[k - 1] + g * (h[k] - h[k - 1]);
  // The clamp matters where the line bends back and the running sum leaves the range from 0 to the
  // total. The distance is negative before the middle and positive after it.
  return ApexProjection{.fraction = std::clamp(done / profile.total_heading_change, 0.0, 1.0),
                        .distance_from_mid_m = t - *profile.mid_distance};
}

namespace {

std::optional<ApexClass> classify(const ApexLineProfile& profile, double x, double y,
                                  double tolerance, ApexProjection* answer) {
  const auto projected = project_onto_polyline_with_value(profile, x, y);
  if (!projected) return std::nullopt;
  if (answer != nullptr) *answer = *projected;
  // Nearness in metres overrides the fraction, as in a tight turn a few metres cover much of the
  // heading change. A fraction of 0.35 at 2 m before the middle is Mid with a tolerance of 3 m,
  // but Early with 1 m.
  const bool near_mid = std::abs(projected->distance_from_mid_m) < tolerance;
  if (projected->fraction < 0.4) return near_mid ? ApexClass::Mid : ApexClass::Early;
  if (projected->fraction <= 0.6) return ApexClass::Mid;
  return near_mid ? ApexClass::Mid : ApexClass::Late;
}

}  // namespace

std::optional<ApexTiming> apex_timing_for_point(const ApexLineProfile& profile,
                                                const std::optional<ApexPoint>& apex,
                                                std::optional<double> tolerance_m) {
  if (!apex) return std::nullopt;
  // Decided before any projection, so a held apex needs no usable profile and its x and y are
  // ignored.
  if (apex->held) {
    ApexTiming held;
    held.apex_class = ApexClass::Held;
    return held;
  }
  const auto projected = project_onto_polyline_with_value(profile, apex->x, apex->y);
  if (!projected) return std::nullopt;
  // Starts as unclear, so each early return below still delivers the measured fraction and
  // distance.
  ApexTiming timing{.fraction = projected->fraction,
                    .distance_from_mid_m = projected->distance_from_mid_m,
                    .apex_class = ApexClass::Unclear};
  if (!tolerance_m) return timing;
  const auto verdict = classify(profile, apex->x, apex->y, *tolerance_m, nullptr);
  if (!verdict) return timing;
  // An apex whose class changes when it is moved by its own position error
  // in any direction is not a verdict the data supports.
  for (int k = 0; k < 8; ++k) {
    const double theta = k * std::numbers::pi / 4.0;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    double r = kDefaultShakeM;
    if (apex->covariance) {
      const auto [xx, xy, yy] = *apex->covariance;
      // The standard deviation of the position along this direction: covariance (4, 0, 1) gives 2
      // m along x, 1 m along y and about 1.58 m on the diagonals. The floor at zero keeps a
      // slightly negative sum out of the square root.
      r = std::sqrt(std::max(0.0, xx * c * c + 2.0 * xy * c * s + yy * s * s));
    }
    const auto moved = classify(profile, apex->x + r * c, apex->y + r * s, *tolerance_m, nullptr);
    // A shifted point that cannot be classified is an empty optional and so also counts as a
    // change.
    if (moved != verdict) return timing;
  }
  timing.apex_class = *verdict;
  return timing;
}

}  // namespace telemetry
