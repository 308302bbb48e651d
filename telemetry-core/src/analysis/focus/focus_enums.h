// The enumerations of the coaching focus: which metric a focus measures, how
// well, in what unit and from which input, why a lap or a distribution has no
// value, the presets a driver picks from, and how a verdict compares two
// sessions; with their member writers, and the reader of a focus
// specification's direction (1 or -1).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/enum_members.h"
#include "json/schema.h"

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
  GSourceUnknown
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

namespace telemetry::json {

TELEMETRY_JSON_ENUM(FocusMetric, "brake_on", "turn_in", "brake_off", "slowest_point", "min_speed",
                    "throttle_on", "exit_speed", "release_rate", "braking_while_turning",
                    "segment_time", "lap_time");
TELEMETRY_JSON_ENUM(FocusQuality, "unavailable", "approximate", "inferred", "measured");
TELEMETRY_JSON_ENUM(FocusUnit, "m", "mph", "g_per_s", "ms");
TELEMETRY_JSON_ENUM(FocusLapReason, "not_measurable");
TELEMETRY_JSON_ENUM(FocusUnavailableReason, "timing_not_recorded", "timing_unresolved");
TELEMETRY_JSON_ENUM(FocusNotMeasured, "self_rated", "needs_turn", "not_mapped");
TELEMETRY_JSON_ENUM(SpreadChange, "tighter", "looser", "about_the_same", "at_logger_limit");
TELEMETRY_JSON_ENUM(SecondaryWorse, "higher", "lower");
TELEMETRY_JSON_ENUM(FocusMode, "location", "repeatability");
TELEMETRY_JSON_ENUM(OutcomeCap, "event_on_some_laps", "conditions_differ", "different_input");
TELEMETRY_JSON_ENUM(FocusInput, "measured_brake", "inferred_decel", "steering", "lateral_g",
                    "speed", "measured_throttle", "inferred_drive", "segment_measured",
                    "segment_from_g", "segment_derived_g");
TELEMETRY_JSON_ENUM(FocusPresetKey, "vision_looking_ahead", "braking_reference_points",
                    "corner_entry_trail_braking", "throttle_application", "smoothness",
                    "consistency", "line_apex_accuracy", "brake_release", "turn_in_point",
                    "corner_type_on_approach", "exit_backward_walk", "rate_only_experiment");
TELEMETRY_JSON_ENUM(LayoutScope, "layout", "layoutless");
TELEMETRY_JSON_ENUM(FocusOutcome, "clear_change", "likely_change", "within_noise", "on_target",
                    "not_yet_on_target", "insufficient_laps", "not_measurable", "not_comparable");
TELEMETRY_JSON_ENUM(NotComparableReason, "layout_changed", "layout_unmatched", "turn_unresolved",
                    "different_input", "g_source_unknown");

// A number as a message shows it: the shortest digits that read back to the
// same float, in plain decimal notation, without a fraction when whole (2,
// 0.5, -1e16 as -10000000000000000).
std::string display_float(double value);

// The direction of a focus specification: null gives none, the number 1 or
// -1 gives that direction, any other number fails with "focus direction must
// be 1 or -1, got {}", any other value as a float member does.
struct FocusDirectionCodec {
  template <class Src>
  static Result<std::optional<std::int8_t>> read(Src& src) {
    auto null = src.take_null();
    if (!null) return fail(std::move(null.error()));
    if (*null) return std::optional<std::int8_t>();
    auto v = Codec<double>::read(src);
    if (!v) return fail(std::move(v.error()));
    if (*v == 1.0) return std::optional<std::int8_t>(1);
    if (*v == -1.0) return std::optional<std::int8_t>(-1);
    return fail(src.fix(message("focus direction must be 1 or -1, got " + display_float(*v))));
  }
  static void write(Writer& w, const std::optional<std::int8_t>& v) {
    if (v) {
      w.sint(*v);
    } else {
      w.null();
    }
  }
};

}  // namespace telemetry::json

namespace telemetry {

inline void serialize_field_focus_unit(json::Writer& w, FocusUnit u) {
  json::write_enum_member(w, "unit", u);
}
inline void serialize_field_worse_direction(json::Writer& w, SecondaryWorse s) {
  json::write_enum_member(w, "worse", s);
}
inline void serialize_field_focus_mode(json::Writer& w, FocusMode m) {
  json::write_enum_member(w, "mode", m);
}
inline void serialize_field_not_measurable(json::Writer& w, std::optional<FocusLapReason> r) {
  json::write_enum_member(w, "reason", r);
}
inline void serialize_field_focus_not_measured(json::Writer& w, std::optional<FocusNotMeasured> r) {
  json::write_enum_member(w, "not_measured", r);
}
inline void serialize_capped_by_field(json::Writer& w, std::span<const OutcomeCap> caps) {
  json::write_enum_sequence_member(w, "capped_by", caps);
}
inline void serialize_quality_field(json::Writer& w, FocusQuality q) {
  json::write_enum_member(w, "quality", q);
}
inline void serialize_spread_change_field(json::Writer& w, std::optional<SpreadChange> s) {
  json::write_enum_member(w, "spread_change", s);
}
inline void serialize_unavailable_reason_field(json::Writer& w,
                                               std::optional<FocusUnavailableReason> r) {
  json::write_enum_member(w, "unavailable_reason", r);
}
inline void serialize_input_field(json::Writer& w, std::optional<FocusInput> i) {
  json::write_enum_member(w, "input", i);
}
inline void serialize_outcome_field(json::Writer& w, FocusOutcome o) {
  json::write_enum_member(w, "outcome", o);
}
inline void serialize_location_outcome_field(json::Writer& w, std::optional<FocusOutcome> o) {
  json::write_enum_member(w, "location_outcome", o);
}
inline void serialize_not_comparable_reason_field(json::Writer& w,
                                                  std::optional<NotComparableReason> r) {
  json::write_enum_member(w, "not_comparable_reason", r);
}

}  // namespace telemetry
