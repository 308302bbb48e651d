// The JSON form of the records in focus_records.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/analysis/focus/focus_enums_json.h"
#include "telemetry/analysis/reference/reference_enums_json.h"
#include "telemetry/analysis/focus/focus_records.h"
#include "telemetry/json/schema.h"
#include "telemetry/records/capture_json.h"

namespace telemetry::json {

// Maps the focus records to JSON by listing, for each one, its members with their keys and whether
// a key must be present. The records nest: lap values and the two summaries sit in a
// MetricDistribution, distributions sit in turns, turns sit in a session, and a FocusVerdict holds
// a SecondaryOutcome and a FocusContext. A specialization must be declared before anything
// instantiates it, so inner records come first and the extern list follows them all. The order of
// the fields is the order they are written in. At the end, four helpers write a single nested
// record under a fixed key.
template <>
struct Schema<FocusLapTime> {
  using R = FocusLapTime;
  static constexpr std::string_view name = "FocusLapTime";
  static constexpr auto fields = field_list(
      field<&R::lap_number>("lap_number", kRequired),
      field<&R::lap_time_ms>("lap_time_ms", kRequired), field<&R::is_valid>("is_valid", kRequired),
      field<&R::timing_source, LenientEnum<LapTimingSource>>("timing_source", kDefaulted),
      field<&R::timing_resolution_ms, PositiveF64>("timing_resolution_ms", kDefaulted));
};

// A lap without a value still writes "value" as null, while resolution and reason disappear when
// empty. A lap that could not be measured reads
// {"lap_number":7,"value":null,"reason":"not_measurable"}, and a measured one can be as short as
// {"lap_number":7,"value":12.5}. Since those two keys may be missing from written text, they have
// to be kDefaulted for it to read back.
template <>
struct Schema<FocusLapValue> {
  using R = FocusLapValue;
  static constexpr std::string_view name = "FocusLapValue";
  static constexpr auto fields = field_list(
      field<&R::lap_number>("lap_number", kRequired), field<&R::value>("value", kOptional),
      field<&R::resolution>("resolution", kDefaulted).omit_when_empty(),
      field<&R::reason>("reason", kDefaulted).omit_when_empty());
};

// Just the count is required: n can be 0 with median, spread and resolution all null, so test them
// before use.
template <>
struct Schema<FinalFive> {
  using R = FinalFive;
  static constexpr std::string_view name = "FinalFive";
  static constexpr auto fields =
      field_list(field<&R::median>("median", kOptional), field<&R::spread>("spread", kOptional),
                 field<&R::n>("n", kRequired), field<&R::resolution>("resolution", kOptional));
};

// Both numbers are required because absence is expressed one level up, where MetricDistribution
// holds the whole record as an optional; there is no half-filled form.
template <>
struct Schema<AbsDeviation> {
  using R = AbsDeviation;
  static constexpr std::string_view name = "AbsDeviation";
  static constexpr auto fields =
      field_list(field<&R::mean>("mean", kRequired), field<&R::variance>("variance", kRequired));
};

template <>
struct Schema<MetricDistribution> {
  using R = MetricDistribution;
  static constexpr std::string_view name = "MetricDistribution";
  // The unit and n are carried as given and not checked here against the metric or the lap list. A
  // text without per_lap reads as an empty list beside whatever n it states, so code must not take
  // n for the size of per_lap. In the same way a missing "progressing" reads as false.
  static constexpr auto fields = field_list(
      field<&R::metric>("metric", kRequired), field<&R::unit>("unit", kRequired),
      field<&R::per_lap>("per_lap", kDefaulted), field<&R::n>("n", kRequired),
      field<&R::median>("median", kOptional), field<&R::spread>("spread", kOptional),
      field<&R::resolution>("resolution", kOptional), field<&R::target>("target", kOptional),
      field<&R::effective_spread>("effective_spread", kOptional),
      field<&R::input>("input", kOptional), field<&R::g_source>("g_source", kOptional),
      field<&R::quality>("quality", kRequired),
      field<&R::unavailable_reason>("unavailable_reason", kOptional),
      field<&R::status>("status", kOptional), field<&R::progressing>("progressing", kDefaulted),
      field<&R::slope_per_lap>("slope_per_lap", kOptional),
      field<&R::offset_frame>("offset_frame", kOptional), field<&R::final5>("final5", kOptional),
      field<&R::abs_dev>("abs_dev", kOptional));
};

template <>
struct Schema<FocusTurnMetrics> {
  using R = FocusTurnMetrics;
  static constexpr std::string_view name = "FocusTurnMetrics";
  // The map is keyed by FocusMetric and iterates by enumerator value, so brake_on precedes turn_in
  // whatever order the entries were added in. A metric the turn does not hold has no entry, which
  // turn_metric reports as null.
  static constexpr auto fields = field_list(
      field<&R::turn_ref>("turn_ref", kRequired), field<&R::turn_id>("turn_id", kRequired),
      field<&R::label>("label", kRequired), field<&R::metrics>("metrics", kRequired));
};

// "lap" is one distribution for the whole lap beside the per-turn ones. The kMaxFocusTurns limit
// is not enforced by this schema, so a longer list of turns is not refused here.
template <>
struct Schema<FocusSessionMetrics> {
  using R = FocusSessionMetrics;
  static constexpr std::string_view name = "FocusSessionMetrics";
  static constexpr auto fields =
      field_list(field<&R::version>("version", kRequired), field<&R::turns>("turns", kRequired),
                 field<&R::lap>("lap", kRequired));
};

template <>
struct Schema<FocusSecondary> {
  using R = FocusSecondary;
  static constexpr std::string_view name = "FocusSecondary";
  static constexpr auto fields =
      field_list(field<&R::metric>("metric", kRequired), field<&R::worse>("worse", kRequired));
};

// The mode is required even where it goes unused: the opportunity in a FocusSpecRequest
// contributes its metric and direction, yet must still state a mode to be read.
template <>
struct Schema<FocusSpec> {
  using R = FocusSpec;
  static constexpr std::string_view name = "FocusSpec";
  static constexpr auto fields =
      field_list(field<&R::metric>("metric", kRequired), field<&R::mode>("mode", kRequired),
                 field<&R::direction, FocusDirectionCodec>("direction", kDefaulted),
                 field<&R::secondary>("secondary", kDefaulted));
};

// Neither member is omitted when empty, so both keys are written and a reader tests which one is
// not null.
template <>
struct Schema<FocusSpecResult> {
  using R = FocusSpecResult;
  static constexpr std::string_view name = "FocusSpecResult";
  static constexpr auto fields = field_list(field<&R::spec>("spec", kOptional),
                                            field<&R::not_measured>("not_measured", kOptional));
};

// With all six keys kDefaulted, an empty object is a valid context in which nothing is known. Code
// that compares contexts has to handle each member being absent.
template <>
struct Schema<ComparisonContext> {
  using R = ComparisonContext;
  static constexpr std::string_view name = "ComparisonContext";
  static constexpr auto fields =
      field_list(field<&R::car_id>("car_id", kDefaulted),
                 field<&R::track_condition>("track_condition", kDefaulted),
                 field<&R::track_temp_f>("track_temp_f", kDefaulted),
                 field<&R::ambient_temp_f>("ambient_temp_f", kDefaulted),
                 field<&R::layout_revision>("layout_revision", kDefaulted),
                 field<&R::layout_scope>("layout_scope", kDefaulted));
};

// Holds the same two facts as layout_scope and layout_revision in ComparisonContext, but under the
// shorter keys "scope" and "revision"; the two forms are not interchangeable.
template <>
struct Schema<BaselineLayout> {
  using R = BaselineLayout;
  static constexpr std::string_view name = "BaselineLayout";
  static constexpr auto fields = field_list(field<&R::scope>("scope", kDefaulted),
                                            field<&R::revision>("revision", kDefaulted));
};

// The record's defaults are the cautious ones: until set, it says another car, another layout
// version and differing conditions.
template <>
struct Schema<FocusContext> {
  using R = FocusContext;
  static constexpr std::string_view name = "FocusContext";
  static constexpr auto fields =
      field_list(field<&R::same_car>("same_car", kRequired),
                 field<&R::same_layout_version>("same_layout_version", kRequired),
                 field<&R::conditions_differ>("conditions_differ", kRequired));
};

// Repeats the verdict's main measures for the secondary metric, with its own unit because the two
// metrics may differ, such as metres for brake_on and mph for exit_speed. The "worse" member says
// which way is bad, and clearly_worse is stored as its own flag, so a reader need not derive it
// from delta.
template <>
struct Schema<SecondaryOutcome> {
  using R = SecondaryOutcome;
  static constexpr std::string_view name = "SecondaryOutcome";
  static constexpr auto fields = field_list(
      field<&R::metric>("metric", kRequired), field<&R::unit>("unit", kRequired),
      field<&R::worse>("worse", kRequired), field<&R::outcome>("outcome", kRequired),
      field<&R::before_median>("before_median", kOptional),
      field<&R::after_median>("after_median", kOptional), field<&R::delta>("delta", kOptional),
      field<&R::floor>("floor", kOptional), field<&R::standard_error>("standard_error", kOptional),
      field<&R::quality>("quality", kRequired),
      field<&R::not_comparable_reason>("not_comparable_reason", kOptional),
      field<&R::capped_by>("capped_by", kRequired),
      field<&R::clearly_worse>("clearly_worse", kRequired));
};

template <>
struct Schema<FocusVerdict> {
  using R = FocusVerdict;
  static constexpr std::string_view name = "FocusVerdict";
  // The medians, spreads, delta and floor are optional because a verdict such as not_comparable
  // may have none, whereas outcome, quality and capped_by are present in every verdict. An
  // uncapped verdict has an empty capped_by list.
  static constexpr auto fields = field_list(
      field<&R::metric>("metric", kRequired), field<&R::mode>("mode", kRequired),
      field<&R::unit>("unit", kRequired), field<&R::before_median>("before_median", kOptional),
      field<&R::after_median>("after_median", kOptional), field<&R::delta>("delta", kOptional),
      field<&R::before_spread>("before_spread", kOptional),
      field<&R::after_spread>("after_spread", kOptional), field<&R::floor>("floor", kOptional),
      field<&R::standard_error>("standard_error", kOptional),
      field<&R::outcome>("outcome", kRequired),
      field<&R::spread_change>("spread_change", kOptional),
      field<&R::toward_goal>("toward_goal", kOptional), field<&R::quality>("quality", kRequired),
      field<&R::not_comparable_reason>("not_comparable_reason", kOptional),
      field<&R::secondary>("secondary", kOptional),
      field<&R::location_outcome>("location_outcome", kOptional),
      field<&R::capped_by>("capped_by", kRequired), field<&R::context>("context", kOptional));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_ANALYSIS_FOCUS_FOCUS_RECORDS_JSON_RECORDS(X) \
  X(FocusLapTime)                                              \
  X(FocusLapValue)                                             \
  X(FinalFive)                                                 \
  X(AbsDeviation)                                              \
  X(MetricDistribution)                                        \
  X(FocusTurnMetrics)                                          \
  X(FocusSessionMetrics)                                       \
  X(FocusSecondary)                                            \
  X(FocusSpec)                                                 \
  X(FocusSpecResult)                                           \
  X(ComparisonContext)                                         \
  X(BaselineLayout)                                            \
  X(FocusContext)                                              \
  X(SecondaryOutcome)                                          \
  X(FocusVerdict)
// Expands once per record in the list. A record added above needs its own X line too, and this
// must stay below the schemas because it relies on them.
TELEMETRY_ANALYSIS_FOCUS_FOCUS_RECORDS_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json

namespace telemetry {

// One-member writers of the verdict's nested records: the fixed key, then the
// record's object or null.
inline void serialize_abs_dev_field(json::Writer& w, const std::optional<AbsDeviation>& v) {
  // The key has to be written before the value; the optional's codec then writes null when empty,
  // so the key is not left without a value.
  w.key("abs_dev");
  json::Codec<std::optional<AbsDeviation>>::write(w, v);
}
// Like abs_dev, "final5" is a key of MetricDistribution, whereas the context and secondary writers
// below serve keys of FocusVerdict.
inline void serialize_final5_field(json::Writer& w, const std::optional<FinalFive>& v) {
  w.key("final5");
  json::Codec<std::optional<FinalFive>>::write(w, v);
}
inline void serialize_context_field(json::Writer& w, const std::optional<FocusContext>& v) {
  w.key("context");
  json::Codec<std::optional<FocusContext>>::write(w, v);
}
// Takes the measured SecondaryOutcome of a verdict. FocusSpec also has a "secondary" key, but that
// one holds a FocusSecondary with just metric and worse.
inline void serialize_secondary_field(json::Writer& w, const std::optional<SecondaryOutcome>& v) {
  w.key("secondary");
  json::Codec<std::optional<SecondaryOutcome>>::write(w, v);
}

}  // namespace telemetry
