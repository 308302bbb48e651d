// The enumerations of the coaching focus: which metric a focus measures, how
// well, in what unit and from which input, why a lap or a distribution has no
// value, the presets a driver picks from, and how a verdict compares two
// sessions; with their member writers, and the reader of a focus
// specification's direction (1 or -1).
// The JSON schemas and codecs of these records: analysis/focus/focus_enums_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace telemetry {

enum class FocusMetric : std::uint8_t {
  BrakeOn,
  TurnIn,
  BrakeOff,
  SlowestPoint,
  MinSpeed,
  ThrottleOn,
  ExitSpeed,
  ReleaseRate,
  BrakingWhileTurning,
  SegmentTime,
  LapTime
};
enum class FocusQuality : std::uint8_t { Unavailable, Approximate, Inferred, Measured };
enum class FocusUnit : std::uint8_t { M, Mph, GPerS, Ms };
enum class FocusLapReason : std::uint8_t { NotMeasurable };
enum class FocusUnavailableReason : std::uint8_t { TimingNotRecorded, TimingUnresolved };
enum class FocusNotMeasured : std::uint8_t { SelfRated, NeedsTurn, NotMapped };
enum class SpreadChange : std::uint8_t { Tighter, Looser, AboutTheSame, AtLoggerLimit };
enum class SecondaryWorse : std::uint8_t { Higher, Lower };
enum class FocusMode : std::uint8_t { Location, Repeatability };
enum class OutcomeCap : std::uint8_t { EventOnSomeLaps, ConditionsDiffer, DifferentInput };
enum class FocusInput : std::uint8_t {
  MeasuredBrake,
  InferredDecel,
  Steering,
  LateralG,
  Speed,
  MeasuredThrottle,
  InferredDrive,
  SegmentMeasured,
  SegmentFromG,
  SegmentDerivedG
};
enum class FocusPresetKey : std::uint8_t {
  VisionLookingAhead,
  BrakingReferencePoints,
  CornerEntryTrailBraking,
  ThrottleApplication,
  Smoothness,
  Consistency,
  LineApexAccuracy,
  BrakeRelease,
  TurnInPoint,
  CornerTypeOnApproach,
  ExitBackwardWalk,
  RateOnlyExperiment
};
enum class LayoutScope : std::uint8_t { Layout, Layoutless };
enum class FocusOutcome : std::uint8_t {
  ClearChange,
  LikelyChange,
  WithinNoise,
  OnTarget,
  NotYetOnTarget,
  InsufficientLaps,
  NotMeasurable,
  NotComparable
};
enum class NotComparableReason : std::uint8_t {
  LayoutChanged,
  LayoutUnmatched,
  TurnUnresolved,
  DifferentInput,
  GSourceUnknown,
  ContextMissing  // no current context, or no word of the baseline's layout
};

// The unit every number of a metric's distribution is given in.
constexpr FocusUnit focus_metric_unit(FocusMetric m) {
  switch (m) {
    case FocusMetric::MinSpeed:
    case FocusMetric::ExitSpeed:
      return FocusUnit::Mph;
    case FocusMetric::ReleaseRate:
      return FocusUnit::GPerS;
    case FocusMetric::BrakingWhileTurning:
    case FocusMetric::SegmentTime:
    case FocusMetric::LapTime:
      return FocusUnit::Ms;
    default:
      return FocusUnit::M;
  }
}

// Inputs that infer the event from G or speed instead of a pedal or a
// steering channel.
constexpr bool is_inferred_input(FocusInput i) {
  return i == FocusInput::InferredDecel || i == FocusInput::LateralG ||
         i == FocusInput::InferredDrive;
}
// The G-based inputs, which the before/after comparison holds to larger floors.
constexpr bool is_g_based_input(FocusInput i) {
  return is_inferred_input(i) || i == FocusInput::SegmentFromG || i == FocusInput::SegmentDerivedG;
}

}  // namespace telemetry
