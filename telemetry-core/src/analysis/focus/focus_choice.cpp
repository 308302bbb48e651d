/*
 * Maps a request for a coaching focus to the metric that will judge it, with a mode, an optional
 * direction and an optional secondary metric to watch. The request names its source as a preset, a
 * coaching focus or an insight category, and each has its own lookup. choose_focus_spec first
 * checks that exactly one source is set, then runs its lookup, and last refuses a metric that
 * needs a turn when none is given. The outcome is a spec or a reason for having none, and
 * focus_spec_json carries either through JSON.
 */
#include "telemetry/analysis/focus/focus_choice_json.h"

#include <cmath>

namespace telemetry {

namespace {

using M = FocusMetric;

constexpr FocusSecondary kTimeHigher{M::SegmentTime, SecondaryWorse::Higher};
constexpr FocusSecondary kMinSpeedLower{M::MinSpeed, SecondaryWorse::Lower};
constexpr FocusSecondary kExitSpeedLower{M::ExitSpeed, SecondaryWorse::Lower};

FocusSpec location(M metric, std::optional<std::int8_t> direction,
                   std::optional<FocusSecondary> secondary) {
  return FocusSpec{metric, FocusMode::Location, direction, secondary};
}
FocusSpec repeatability(M metric, std::optional<FocusSecondary> secondary) {
  return FocusSpec{metric, FocusMode::Repeatability, std::nullopt, secondary};
}

// Only the sign of the offset matters: -3.2 gives -1 and 0.3 gives 1.
std::optional<std::int8_t> offset_direction(std::optional<double> offset) {
  if (!offset) return std::nullopt;
  if (*offset > 0.0) return 1;
  if (*offset < 0.0) return -1;
  return std::nullopt;  // zero and NaN
}

// The opportunity's direction when the opportunity is about `metric`.
std::optional<std::int8_t> opportunity_direction(const FocusSpecRequest& r, M metric) {
  if (r.opportunity && r.opportunity->metric == metric) return r.opportunity->direction;
  return std::nullopt;
}

// Empty for a self-rated preset.
std::optional<FocusSpec> preset_spec(FocusPresetKey key, const FocusSpecRequest& r) {
  switch (key) {
    case FocusPresetKey::BrakingReferencePoints:
      return repeatability(M::BrakeOn, kTimeHigher);
    case FocusPresetKey::CornerEntryTrailBraking:
      return location(M::BrakingWhileTurning, opportunity_direction(r, M::BrakingWhileTurning),
                      kMinSpeedLower);
    case FocusPresetKey::ThrottleApplication:
      return location(M::ThrottleOn, opportunity_direction(r, M::ThrottleOn), kExitSpeedLower);
    case FocusPresetKey::Consistency:
      // Without a turn this falls back to lap time, the one metric that passes the turn check in
      // choose_focus_spec.
      return repeatability(r.turn_ref ? M::SegmentTime : M::LapTime, std::nullopt);
    case FocusPresetKey::LineApexAccuracy:
      return repeatability(M::SlowestPoint, kTimeHigher);
    case FocusPresetKey::BrakeRelease:
      return location(M::ReleaseRate, opportunity_direction(r, M::ReleaseRate), kMinSpeedLower);
    case FocusPresetKey::TurnInPoint:
      return repeatability(M::TurnIn, kTimeHigher);
    case FocusPresetKey::ExitBackwardWalk:
      return location(M::ExitSpeed, 1, kTimeHigher);
    case FocusPresetKey::VisionLookingAhead:
    case FocusPresetKey::Smoothness:
    case FocusPresetKey::CornerTypeOnApproach:
    case FocusPresetKey::RateOnlyExperiment:
      break;
  }
  return std::nullopt;
}

// Always yields a spec: RepeatReference leaves the switch and gets segment-time repeatability with
// no secondary.
FocusSpec coaching_focus_spec(CoachingFocusKind kind) {
  switch (kind) {
    case CoachingFocusKind::ThrottleSooner:
      return location(M::ThrottleOn, -1, kExitSpeedLower);
    case CoachingFocusKind::ProgressiveRelease:
      return location(M::ReleaseRate, -1, kMinSpeedLower);
    case CoachingFocusKind::CarryMinimumSpeed:
      return location(M::MinSpeed, 1, kTimeHigher);
    case CoachingFocusKind::UseExitRoad:
    case CoachingFocusKind::LaterApex:
      return location(M::ExitSpeed, 1, kTimeHigher);
    case CoachingFocusKind::WiderEntry:
      return location(M::ExitSpeed, 1, kMinSpeedLower);
    case CoachingFocusKind::RepeatReference:
      break;
  }
  return repeatability(M::SegmentTime, std::nullopt);
}

// A brake-on distribution firm enough to aim at a new brake point rather
// than at repeating the present one.
bool brake_on_locatable(const std::optional<MetricDistribution>& d) {
  if (!d || d->metric != M::BrakeOn || d->quality == FocusQuality::Unavailable) return false;
  // An absent status passes; a present one has to be one of these three.
  if (d->status && *d->status != ReferenceMetricStatus::Broad &&
      *d->status != ReferenceMetricStatus::ResolutionLimited &&
      *d->status != ReferenceMetricStatus::Measured) {
    return false;
  }
  if (d->n < 5 || !d->resolution || !d->effective_spread || !d->target) return false;
  if (*d->target <= 0.0) return false;  // a NaN target passes
  // Either test is enough. With resolution 2, a spread of 1.5 passes the first even for target
  // 0.1, where the ratio is 15. A spread of 5 with target 6 passes the second at about 0.83, and a
  // spread of 9 fails both, as does NaN.
  return *d->effective_spread <= *d->resolution || *d->effective_spread / *d->target <= 1.0;
}

// Empty for a category without a rule.
std::optional<FocusSpec> insight_spec(InsightCategory category, const FocusSpecRequest& r) {
  switch (category) {
    case InsightCategory::ApexSpeed:
      return location(M::MinSpeed, 1, kTimeHigher);
    case InsightCategory::ApexPosition:
      return location(M::SlowestPoint, offset_direction(r.reference_offset_m), kTimeHigher);
    case InsightCategory::BrakingPoint:
      if (brake_on_locatable(r.brake_on))
        return location(M::BrakeOn, offset_direction(r.reference_offset_m), kTimeHigher);
      return repeatability(M::BrakeOn, kTimeHigher);
    default:
      break;
  }
  return std::nullopt;
}

FocusSpecResult not_measured(FocusNotMeasured why) { return FocusSpecResult{std::nullopt, why}; }

}  // namespace

FocusSpecResult choose_focus_spec(const FocusSpecRequest& r) {
  // Each has_value() counts as 0 or 1, so an empty request gives 0 and a preset plus an insight
  // gives 2; both are refused.
  const int chosen = int{r.preset_key.has_value()} + int{r.coaching_focus.has_value()} +
                     int{r.insight.has_value()};
  if (chosen != 1) return not_measured(FocusNotMeasured::NotMapped);
  std::optional<FocusSpec> spec;
  if (r.preset_key) {
    spec = preset_spec(*r.preset_key, r);
    if (!spec) return not_measured(FocusNotMeasured::SelfRated);
  } else if (r.coaching_focus) {
    spec = coaching_focus_spec(*r.coaching_focus);
  } else {
    spec = insight_spec(*r.insight, r);
    if (!spec) return not_measured(FocusNotMeasured::NotMapped);
  }
  // Comes after the lookup because the metric decides it, so a self-rated preset without a turn
  // reports SelfRated, not NeedsTurn. The spec is set by now: the coaching lookup always returns
  // one, and the other branches have returned on an empty one.
  if (spec->metric != M::LapTime && !r.turn_ref) return not_measured(FocusNotMeasured::NeedsTurn);
  return FocusSpecResult{spec, std::nullopt};
}

// Only a request that cannot be parsed gives the error side; one without a fitting spec succeeds,
// and its JSON holds the reason.
std::expected<std::string, std::string> focus_spec_json(std::string_view request) {
  auto r = json::from_json_text<FocusSpecRequest>(request);
  if (!r) return std::unexpected(r.error().to_string());
  return json::to_json_text(choose_focus_spec(*r));
}

}  // namespace telemetry
