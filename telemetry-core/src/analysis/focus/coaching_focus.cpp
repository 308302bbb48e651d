/*
 * Picks one focus for side a, measured against side b, by putting thresholds on paired numbers.
 * Timing and technique signals are tested first and outrank the rest; a clearly lower minimum
 * speed comes next, and the driven lines are compared only when neither has settled the choice.
 * RepeatReference is also the answer when no rule applies, so missing measurements still give a
 * focus rather than a failure. The JSON entry point runs the same choice on a parsed request and
 * returns an error only when parsing fails.
 */
#include "telemetry/analysis/focus/coaching_focus.h"

#include <cmath>
#include <span>

#include "telemetry/records/coaching_focus_json.h"
#include "telemetry/analysis/segments/line/compare.h"
#include "telemetry/json/schema.h"

namespace telemetry {

namespace {

using Kind = CoachingFocusKind;

// Both values present and finite.
bool usable(const std::optional<double>& a, const std::optional<double>& b) {
  // The presence checks come first because && stops there, which keeps the dereferences valid. NaN
  // and infinity count as missing, so no threshold ever compares them.
  return a && b && std::isfinite(*a) && std::isfinite(*b);
}

struct Pair {
  std::optional<double> a;
  std::optional<double> b;
  bool ok() const { return usable(a, b); }
};

Kind line_based_choice(const CoachingFocusSide& a, const CoachingFocusSide& b,
                       const std::optional<LineThresholds>& segment,
                       std::optional<std::uint8_t> priority) {
  const Pair time{a.metrics.time_ms, b.metrics.time_ms};
  // Everything dereferenced further down must be present to get past here. A priority outside 1 to
  // 3 counts as none, and a kink gets no line-based focus.
  if (!priority || *priority < 1 || *priority > 3 || !time.ok() || !segment ||
      !segment->line_geometry || segment->line_geometry->direction == LineCornerDirection::Kink ||
      !a.line || !b.line) {
    return Kind::RepeatReference;
  }
  const auto cmp = compare_traversal_lines(*a.line, *b.line, *segment);
  if (!cmp) return Kind::RepeatReference;
  const LinePointComparison& turn_in = cmp->points[0];
  const LinePointComparison& apex = cmp->points[1];
  const LinePointComparison& track_out = cmp->points[2];

  const Pair exit{a.metrics.exit_speed_mph, b.metrics.exit_speed_mph};
  const Pair min{a.metrics.min_speed_mph, b.metrics.min_speed_mph};
  const bool exit_deficit = exit.ok() && *exit.a < *exit.b - 1.5;
  // Looser on exit speed than exit_deficit: 58.8 against 60 mph is below 59 but not below 58.5, so
  // only WiderEntry remains possible. Either speed alone is enough, and an unusable pair simply
  // doesn't count.
  const bool entry_deficit =
      (min.ok() && *min.a < *min.b - 1.0) || (exit.ok() && *exit.a < *exit.b - 1.0);

  auto holds = [&](Kind k) {
    switch (k) {
      case Kind::UseExitRoad:
        return exit_deficit && track_out.across == AcrossVerdict::TighterTrackOut;
      case Kind::LaterApex:
        return exit_deficit && !segment->line_geometry->compound &&
               apex.along == AlongVerdict::Earlier;
      case Kind::WiderEntry:
        return entry_deficit && turn_in.across == AcrossVerdict::TighterTurnIn;
      default:
        return false;
    }
  };
  static constexpr Kind kPriority1[] = {Kind::UseExitRoad, Kind::LaterApex, Kind::WiderEntry};
  static constexpr Kind kPriority2[] = {Kind::WiderEntry, Kind::LaterApex};
  static constexpr Kind kPriority3[] = {Kind::WiderEntry};
  // Priority is known to be 1, 2 or 3 by now, so the last arm means 3. The explicit spans give the
  // arms one type while keeping each array's own length. Order matters, as the first kind that
  // holds wins.
  std::span<const Kind> candidates = *priority == 1   ? std::span<const Kind>(kPriority1)
                                     : *priority == 2 ? std::span<const Kind>(kPriority2)
                                                      : std::span<const Kind>(kPriority3);
  for (Kind k : candidates) {
    if (holds(k)) return k;
  }
  return Kind::RepeatReference;
}

}  // namespace

CoachingFocus choose_coaching_focus(const CoachingFocusSide& a, const CoachingFocusSide& b,
                                    const std::optional<LineThresholds>& segment,
                                    std::optional<std::uint8_t> corner_priority) {
  const Pair time{a.metrics.time_ms, b.metrics.time_ms};
  const Pair min{a.metrics.min_speed_mph, b.metrics.min_speed_mph};
  const Pair exit{a.metrics.exit_speed_mph, b.metrics.exit_speed_mph};
  const Pair to_accel{a.technique.min_to_accel_ms, b.technique.min_to_accel_ms};
  const Pair turning{a.technique.braking_while_turning_ms, b.technique.braking_while_turning_ms};
  const Pair release{a.technique.release_rate_g_per_s, b.technique.release_rate_g_per_s};
  const Pair braking_end{a.technique.braking_end_m, b.technique.braking_end_m};

  // The difference is signed, so this holds for any faster a as well as for one up to 20 ms
  // slower.
  const bool repeat = time.ok() && *time.a - *time.b <= 20.0;
  const bool throttle =
      to_accel.ok() && exit.ok() && *to_accel.a > *to_accel.b + 80.0 && *exit.a - *exit.b < -1.0;
  // Both a ratio and an absolute gap are required, so small values can't trigger it. Turning 200
  // ms against 400 passes (below 300, gap 200); 350 against 400 fails the ratio.
  const bool release_signal =
      (turning.ok() && *turning.a >= 0.0 && *turning.b > 0.0 && *turning.a < 0.75 * *turning.b &&
       *turning.b - *turning.a >= 100.0) ||
      (release.ok() && *release.a > 0.0 && *release.b > 0.0 && *release.a > 1.3 * *release.b &&
       *release.a - *release.b >= 0.5);
  const bool any_signal = repeat || throttle || release_signal;
  // Meaningful only when any_signal is true, since with no signal it still ends at
  // ProgressiveRelease. The order sets precedence when several signals hold.
  const Kind signal_kind = repeat     ? Kind::RepeatReference
                           : throttle ? Kind::ThrottleSooner
                                      : Kind::ProgressiveRelease;

  CoachingFocus out;
  if (min.ok() && *min.a < *min.b - 1.5) {
    if (any_signal) {
      out.kind = signal_kind;
    } else if (exit.ok()) {
      // With a's exit no slower than b's, neither kind that needs an exit deficit can hold, so the
      // line comparison can yield only WiderEntry or RepeatReference.
      out.kind = *exit.b <= *exit.a ? line_based_choice(a, b, segment, corner_priority)
                                    : Kind::CarryMinimumSpeed;
    } else {
      out.kind = Kind::CarryMinimumSpeed;
    }
  } else {
    out.kind = any_signal ? signal_kind : line_based_choice(a, b, segment, corner_priority);
  }
  out.technique_comparable = braking_end.ok() || to_accel.ok();
  // Stricter than being comparable: all three pairs must be usable, so a missing turning time
  // alone makes this false. The limits are inclusive.
  out.technique_matches = braking_end.ok() && to_accel.ok() && turning.ok() &&
                          std::fabs(*braking_end.a - *braking_end.b) <= 5.0 &&
                          std::fabs(*to_accel.a - *to_accel.b) <= 80.0 &&
                          std::fabs(*turning.a - *turning.b) <= 100.0;
  out.faster_than_comparison = time.ok() && *time.b - *time.a > 20.0;
  return out;
}

CoachingFocus choose_coaching_focus_without_line(const CoachingFocusSide& a,
                                                 const CoachingFocusSide& b) {
  // Without thresholds the line-based choice always returns RepeatReference, so UseExitRoad,
  // LaterApex and WiderEntry can't come out of this call.
  return choose_coaching_focus(a, b, std::nullopt, std::nullopt);
}

std::expected<CoachingFocus, std::string> coaching_focus_from_json(std::string_view request) {
  auto r = json::from_json_text<CoachingFocusRequest>(request);
  if (!r) return std::unexpected(r.error().to_string());
  return choose_coaching_focus(r->a, r->b, r->segment, r->corner_priority);
}

}  // namespace telemetry
