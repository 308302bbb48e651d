/*
 * Compares two traversals' lines at turn-in, apex and track-out and gives a verdict along and
 * across the track for each. Both lines carry offsets from the same kind of baseline figure, so a
 * difference is simply a's offset minus b's, judged against a threshold. Thresholds come from the
 * points themselves or, failing that, from the segment. A verdict that cannot be reached stays
 * empty without affecting the other points. The JSON entry point parses a request and runs the
 * same comparison.
 */
#include "telemetry/analysis/segments/line/compare.h"

#include <cmath>

#include "analysis/segments/line/compare_internal.h"
#include "telemetry/records/segments/line_json.h"
#include "telemetry/json/json.h"

namespace telemetry {

namespace {

// Widens a threshold meant for one line against the baseline to one for two lines that both vary:
// 1.0 m becomes about 1.41 m.
constexpr double kSqrt2 = 1.4142135623730951;

// The larger of two thresholds; a not-a-number side gives way to the other.
double larger(double x, double y) {
  // std::max alone would depend on the argument order here, since each comparison with
  // not-a-number is false.
  if (std::isnan(x)) return y;
  if (std::isnan(y)) return x;
  return std::max(x, y);
}

// Tests presence, not size: a threshold of 0 counts.
bool carries_threshold(const std::optional<LinePoint>& p) {
  return p && (p->across_threshold_m || p->across_pair_threshold_m || p->along_threshold_m);
}

AcrossVerdict across_for(LinePointKind kind, double delta) {
  // A difference of exactly 0 falls on the tighter side; it gets this far only when the threshold
  // does not exceed 0.
  const bool wider = delta > 0.0;
  switch (kind) {
    case LinePointKind::TurnIn:
      return wider ? AcrossVerdict::WiderTurnIn : AcrossVerdict::TighterTurnIn;
    case LinePointKind::Apex:
      return wider ? AcrossVerdict::WiderApex : AcrossVerdict::TighterApex;
    case LinePointKind::TrackOut:
      break;
  }
  return wider ? AcrossVerdict::WiderTrackOut : AcrossVerdict::TighterTrackOut;
}

}  // namespace

// The result is a's position relative to b's, so swapping the arguments turns the verdicts round.
// Pair mode applies when neither line is the baseline, and it selects which across thresholds are
// read.
std::optional<LineComparison> compare_traversal_lines(const TraversalLine& a,
                                                      const TraversalLine& b,
                                                      const LineThresholds& segment) {
  const bool pair = !a.baseline && !b.baseline;
  std::optional<double> basis;
  if (pair) {
    if (segment.line_pair_threshold_m) {
      basis = segment.line_pair_threshold_m;
    } else if (segment.line_threshold_m) {
      // Only the segment's single-line threshold is scaled; a pair threshold, where given, is used
      // as it stands.
      basis = *segment.line_threshold_m * kSqrt2;
    }
  } else {
    basis = segment.line_threshold_m;
  }
  const bool any_point_threshold = carries_threshold(a.turn_in) || carries_threshold(a.apex) ||
                                   carries_threshold(a.track_out) || carries_threshold(b.turn_in) ||
                                   carries_threshold(b.apex) || carries_threshold(b.track_out);
  // One threshold on one point is enough to get a comparison, though its verdicts may still all be
  // empty if the other side has none to match.
  if (!basis && !segment.line_along_threshold_m && !any_point_threshold) return std::nullopt;
  const bool kink =
      segment.line_geometry && segment.line_geometry->direction == LineCornerDirection::Kink;

  LineComparison out;
  const std::array<LinePointKind, 3> kinds = {LinePointKind::TurnIn, LinePointKind::Apex,
                                              LinePointKind::TrackOut};
  const std::array<const std::optional<LinePoint>*, 3> pas = {&a.turn_in, &a.apex, &a.track_out};
  const std::array<const std::optional<LinePoint>*, 3> pbs = {&b.turn_in, &b.apex, &b.track_out};
  for (std::size_t i = 0; i < 3; ++i) {
    auto& c = out.points[i];
    c.point = kinds[i];
    const auto& pa = *pas[i];
    const auto& pb = *pbs[i];
    if (!pa || !pb) continue;
    // Positions located by different methods are not comparable, so the point keeps its kind but
    // gets no figures.
    if (kinds[i] == LinePointKind::TurnIn && a.turn_in_source != b.turn_in_source) continue;
    if (kinds[i] == LinePointKind::Apex && a.apex_source != b.apex_source) continue;

    // Either both points bring their own threshold or the segment's fills the gap. With 4.0 on one
    // point, none on the other and 2.0 on the segment, the larger, 4.0, applies and a difference
    // of 3 is Similar.
    if (pa->along_vs_baseline_m && pb->along_vs_baseline_m &&
        ((pa->along_threshold_m && pb->along_threshold_m) || segment.line_along_threshold_m)) {
      const double ta =
          pa->along_threshold_m.value_or(segment.line_along_threshold_m.value_or(NAN));
      const double tb =
          pb->along_threshold_m.value_or(segment.line_along_threshold_m.value_or(NAN));
      const double threshold = larger(ta, tb);
      const double delta = *pa->along_vs_baseline_m - *pb->along_vs_baseline_m;
      c.along_delta_m = delta;
      // The comparison is strict, so a difference equal to the threshold already counts as earlier
      // or later.
      c.along = threshold > std::fabs(delta) ? AlongVerdict::Similar
                : delta < 0.0                ? AlongVerdict::Earlier
                                             : AlongVerdict::Later;
    }

    // A point's single-line threshold is not scaled up for a pair; without a pair threshold the
    // point falls back to the basis.
    const auto side = [&](const LinePoint& p) {
      return pair ? p.across_pair_threshold_m : p.across_threshold_m;
    };
    if (pa->across_vs_baseline_m && pb->across_vs_baseline_m &&
        (basis || (side(*pa) && side(*pb)))) {
      const double ta = side(*pa).value_or(basis.value_or(NAN));
      const double tb = side(*pb).value_or(basis.value_or(NAN));
      const double threshold = larger(ta, tb);
      const double delta = *pa->across_vs_baseline_m - *pb->across_vs_baseline_m;
      c.across_delta_m = delta;
      if (threshold > std::fabs(delta)) {
        c.across = AcrossVerdict::Similar;
      } else if (kink) {
        c.across = delta > 0.0 ? AcrossVerdict::FurtherRight : AcrossVerdict::FurtherLeft;
      } else {
        c.across = across_for(kinds[i], delta);
      }
    }
  }
  return out;
}

// Unreadable JSON is an error, while a request without one of the lines, or without any threshold,
// succeeds with an empty optional.
std::expected<std::optional<LineComparison>, std::string> compare_lines_json(
    std::string_view request) {
  auto r = json::from_json_text<LineComparisonRequest>(request);
  if (!r) return std::unexpected(r.error().to_string());
  if (!r->a.line || !r->b.line) return std::optional<LineComparison>{};
  return compare_traversal_lines(*r->a.line, *r->b.line, r->segment);
}

std::string_view along_verdict_text(AlongVerdict v) {
  // Indexed by the enum's value, so the texts must stay in the order of its enumerators.
  static constexpr std::string_view texts[] = {"earlier", "later", "similar"};
  return texts[static_cast<std::size_t>(v)];
}

std::string_view across_verdict_text(AcrossVerdict v) {
  // The order is not regular: wider comes first for turn-in and track-out, tighter for the apex. A
  // new verdict needs its text at the matching place.
  static constexpr std::string_view texts[] = {
      "wider_turn_in",     "tighter_turn_in", "tighter_apex",  "wider_apex", "wider_track_out",
      "tighter_track_out", "further_left",    "further_right", "similar"};
  return texts[static_cast<std::size_t>(v)];
}

std::string_view line_point_kind_text(LinePointKind k) {
  static constexpr std::string_view texts[] = {"turn_in", "apex", "track_out"};
  return texts[static_cast<std::size_t>(k)];
}

}  // namespace telemetry
