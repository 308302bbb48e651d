// The JSON form of the records in focus_enums.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/json/enum_members.h"
#include "telemetry/analysis/focus/focus_enums.h"
#include "telemetry/json/schema.h"

namespace telemetry::json {

// Gives each focus enumeration its JSON words, reads and writes a focus direction, and offers
// small writers that put one enum member into an object being built. The words pair with the
// enumerators by position, so a new or moved enumerator needs its word at the same place in the
// list. The direction codec stands apart because a direction is a number, not a word; the
// FocusSpec schema names it for that one field. The member writers use the word tables and fix the
// JSON key, so a caller passes just the writer and the value.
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
// The order matters beyond these words: focus_metric_quality takes an input as its position, so
// lateral_g is code 3 and segment_derived_g is code 9. Inserting an input in the middle would
// shift the codes after it.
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
// The word different_input is also an OutcomeCap. Under not_comparable_reason it says why there is
// no comparison, under capped_by it is one of the caps on an outcome, so the key decides its
// meaning.
TELEMETRY_JSON_ENUM(NotComparableReason, "layout_changed", "layout_unmatched", "turn_unresolved",
                    "different_input", "g_source_unknown", "context_missing");

// A number as a message shows it: the shortest digits that read back to the
// same float, in plain decimal notation, without a fraction when whole (2,
// 0.5, -1e16 as -10000000000000000).
std::string display_float(double value);

// The direction of a focus specification: null gives none, the number 1 or
// -1 gives that direction, any other number fails with "focus direction must
// be 1 or -1, got {}", any other value as a float member does.
struct FocusDirectionCodec {
  // Works with any source that offers take_null and fix. Null has to be tried first, because the
  // float read that follows expects a number.
  template <class Src>
  static Result<std::optional<std::int8_t>> read(Src& src) {
    auto null = src.take_null();
    if (!null) return fail(std::move(null.error()));
    if (*null) return std::optional<std::int8_t>();
    auto v = Codec<double>::read(src);
    if (!v) return fail(std::move(v.error()));
    // Compares as a double before narrowing, so 0.5 or 257 is refused instead of being cut down to
    // fit the int8_t.
    if (*v == 1.0) return std::optional<std::int8_t>(1);
    if (*v == -1.0) return std::optional<std::int8_t>(-1);
    return fail(src.fix(message("focus direction must be 1 or -1, got " + display_float(*v))));
  }
  // Writes the stored number without a range check, so callers must hold 1, -1 or none; a stored 2
  // would be written here and then refused by read.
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
// The key is "worse", as in the FocusSecondary and SecondaryOutcome schemas, and not the longer
// name of the function.
inline void serialize_field_worse_direction(json::Writer& w, SecondaryWorse s) {
  json::write_enum_member(w, "worse", s);
}
inline void serialize_field_focus_mode(json::Writer& w, FocusMode m) {
  json::write_enum_member(w, "mode", m);
}
// Writes under "reason", the key a FocusLapValue uses for why a lap has no value.
inline void serialize_field_not_measurable(json::Writer& w, std::optional<FocusLapReason> r) {
  json::write_enum_member(w, "reason", r);
}
inline void serialize_field_focus_not_measured(json::Writer& w, std::optional<FocusNotMeasured> r) {
  json::write_enum_member(w, "not_measured", r);
}
// The span only views the caller's caps, which must stay alive for the call; the order given is
// the order passed on.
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
// Shares the FocusOutcome words with "outcome"; just the key tells the two apart in a verdict.
inline void serialize_location_outcome_field(json::Writer& w, std::optional<FocusOutcome> o) {
  json::write_enum_member(w, "location_outcome", o);
}
inline void serialize_not_comparable_reason_field(json::Writer& w,
                                                  std::optional<NotComparableReason> r) {
  json::write_enum_member(w, "not_comparable_reason", r);
}

}  // namespace telemetry
