/*
 * Finds where a traversal's apex lies against the centreline and whether it comes early, mid or
 * late in the corner. The record behind this is either copied from points already located or
 * rebuilt from the driven path after moving its origin. Its vectors share the reference line's
 * index, and an empty slot means there is no value at that point. The timing step projects the
 * recorded apex onto the centreline profile, classes it, and keeps the class only if eight shifts
 * of the whole line leave it unchanged.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/segments/line/racing_line.h"

namespace telemetry {

namespace {

// Radius in metres of the probing circle when there is no covariance to derive one from.
constexpr double kDefaultProbeM = 1.5;
// Matching and probing reach this many reference points past each end of the range, while the apex
// is still sought between the unwidened bounds.
constexpr std::size_t kWindowWideningIndices = 5;
constexpr double kCoveredShare = 0.6;

}  // namespace

LocalMetricFrame apex_frame_of(const FixProjection& frame) {
  return LocalMetricFrame{.origin_lat = frame.origin_latitude,
                          .origin_lon = frame.origin_longitude,
                          .metres_per_deg_lat = frame.metres_per_degree_latitude,
                          .metres_per_deg_lon = frame.metres_per_degree_longitude,
                          .reference_lon = frame.wrap_longitude};
}

CentrelineApexRecord centreline_apex_record(const LocatedPoints& located) {
  CentrelineApexRecord record;
  record.apex = located.apex;
  record.held = located.apex_held;
  record.matched = located.matched;
  record.inside_offsets = located.inside_offsets;
  record.inside_directions = located.inside_directions;
  return record;
}

// Rebuilds the record from the path moved to `origin`. An empty or inverted reference range, too
// few matched points or no apex found each give nothing. `dir` should be 1 or -1, as it scales the
// offsets as well as turning them.
std::optional<CentrelineApexRecord> recompute_centreline_apex(const ReferenceLine& ref,
                                                              const CentrelineData& centre, int dir,
                                                              const TraversalPath& own,
                                                              PlanePoint origin) {
  const std::size_t n = ref.points.size();
  if (n == 0 || ref.first > ref.last || ref.last >= n) return std::nullopt;
  const ShiftedPath path = shift_path(own, origin);
  // The index is unsigned, so 3 - 5 would wrap to a huge value; a first of 3 starts at 0, one of
  // 12 at 7.
  const std::size_t from =
      ref.first >= kWindowWideningIndices ? ref.first - kWindowWideningIndices : 0;
  const auto crossings =
      match_reference_onto_path(ref, path, ref.last + kWindowWideningIndices, from);
  CentrelineApexRecord record;
  record.matched.resize(n);
  record.inside_offsets.resize(n);
  record.inside_directions.resize(n);
  // Offsets and normals take the same sign, so that a shift projected on the inside direction can
  // simply be added to the offset when the apex is probed.
  const double inward = -static_cast<double>(dir);
  for (std::size_t i = 0; i < n; ++i) {
    if (!crossings[i]) continue;
    // The foot is stored before the centreline is asked, so a point can be matched and still have
    // no inside offset or direction.
    record.matched[i] = crossings[i]->foot;
    const auto c = centreline_offset(centre, crossings[i]->foot);
    if (!c) continue;
    record.inside_offsets[i] = c->offset_m * inward;
    record.inside_directions[i] = PlanePoint{c->normal.x * inward, c->normal.y * inward};
  }
  // Only the unwidened range counts towards the share: of 10 points, 6 matched are enough and 5
  // are not.
  std::size_t covered = 0;
  for (std::size_t i = ref.first; i <= ref.last; ++i) covered += crossings[i].has_value();
  if (static_cast<double>(covered) < kCoveredShare * static_cast<double>(ref.last - ref.first + 1))
    return std::nullopt;
  const auto apex = locate_centreline_apex(record.inside_offsets, ref.first, ref.last);
  if (!apex) return std::nullopt;
  record.apex = apex->index;
  record.held = apex->held;
  return record;
}

// The distance is tested first: at fraction 0.35, an apex 1 m from the middle is Mid under a
// tolerance of 1.5 m and Early under 0.5 m. Fractions of exactly 0.4 and 0.6 are Mid.
ApexClass apex_class_of(const ApexProjection& at, double tolerance_m) {
  if (std::fabs(at.distance_from_mid_m) < tolerance_m) return ApexClass::Mid;
  if (at.fraction < 0.4) return ApexClass::Early;
  if (at.fraction > 0.6) return ApexClass::Late;
  return ApexClass::Mid;
}

// Returns true when the class does not hold: as soon as one of eight shifts, 45 degrees apart,
// gives another class, or when a probe cannot be evaluated. False means that all eight agreed with
// `unmoved`.
bool apex_stability(const ApexLineProfile& centre, const ReferenceLine& ref,
                    const CentrelineApexRecord& record, ApexClass unmoved, double tolerance_m,
                    const std::optional<std::array<double, 3>>& covariance) {
  const std::size_t n = record.inside_offsets.size();
  // Leaving here also keeps `n - 1` below from wrapping.
  if (n == 0) return true;
  const std::size_t lo =
      ref.first >= kWindowWideningIndices ? ref.first - kWindowWideningIndices : 0;
  const std::size_t hi = std::min(ref.last + kWindowWideningIndices, n - 1);
  for (int k = 0; k < 8; ++k) {
    const double theta = k * 2.0 * std::numbers::pi / 8.0;
    const double c = std::cos(theta), s = std::sin(theta);
    double r = kDefaultProbeM;
    if (covariance) {
      const auto [ee, en, nn] = *covariance;
      // The standard deviation along this direction. With ee = 4, en = 0 and nn = 1 the probe is 2
      // m along x, 1 m along y and about 1.58 m on the diagonals. The clamp keeps a slightly
      // negative sum from turning into a not-a-number radius.
      r = std::sqrt(std::max(0.0, ee * c * c + 2.0 * en * c * s + nn * s * s));
    }
    const PlanePoint shift{r * c, r * s};
    // Each probe starts from a fresh copy, or the shifts would add up from one direction to the
    // next.
    auto moved = record.inside_offsets;
    for (std::size_t i = lo; i <= hi; ++i) {
      if (!moved[i] || i >= record.inside_directions.size() || !record.inside_directions[i])
        continue;
      const PlanePoint d = *record.inside_directions[i];
      *moved[i] += shift.x * d.x + shift.y * d.y;
    }
    // The apex is sought again because the inside direction can differ from point to point, so one
    // shift can raise some offsets, lower others and move the apex to another index.
    const auto apex = locate_centreline_apex(moved, ref.first, ref.last);
    if (!apex || apex->index >= record.matched.size() || !record.matched[apex->index]) return true;
    ApexClass moved_class = ApexClass::Held;
    if (!apex->held) {
      const PlanePoint p = shift_flat_point(*record.matched[apex->index], shift);
      const auto at = project_onto_polyline_with_value(centre, p.x, p.y);
      if (!at) return true;
      moved_class = apex_class_of(*at, tolerance_m);
    }
    if (moved_class != unmoved) return true;
  }
  return false;
}

// Without a matched apex there is no timing. A held apex has a class but no single position, so
// its figures stay empty.
std::optional<ApexTiming> apex_timing_for_traversal(
    const ApexLineProfile& centre, const ReferenceLine& ref, const CentrelineApexRecord& record,
    std::optional<double> tolerance_m, const std::optional<std::array<double, 3>>& covariance) {
  if (!record.apex || *record.apex >= record.matched.size() || !record.matched[*record.apex])
    return std::nullopt;
  if (record.held)
    return ApexTiming{.fraction = std::nullopt,
                      .distance_from_mid_m = std::nullopt,
                      .apex_class = ApexClass::Held};
  const PlanePoint p = *record.matched[*record.apex];
  const auto at = project_onto_polyline_with_value(centre, p.x, p.y);
  if (!at) return std::nullopt;
  ApexTiming timing{.fraction = at->fraction,
                    .distance_from_mid_m = at->distance_from_mid_m,
                    .apex_class = ApexClass::Unclear};
  // With no tolerance the position is still reported, but the class stays Unclear.
  if (!tolerance_m) return timing;
  const ApexClass verdict = apex_class_of(*at, *tolerance_m);
  timing.apex_class = apex_stability(centre, ref, record, verdict, *tolerance_m, covariance)
                          ? ApexClass::Unclear
                          : verdict;
  return timing;
}

}  // namespace telemetry
