// The records of the coaching focus as they cross the JSON boundary: a lap's
// time as the focus analyses take it in, a metric's value on one lap, its
// distribution over the laps of a turn (with the last-five-laps and
// absolute-deviation summaries), the per-turn and per-session containers;
// then what a driver is to work on (`FocusSpec`), the session conditions a
// before/after comparison weighs, and the verdict it gives.
//
// Every record is declared once with the engine's schema; the direct form is
// written in declaration order. Records the library only writes
// (`FocusSpecResult`, `FocusContext`, `SecondaryOutcome`, `FocusVerdict`) are
// declared the same way and never read back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/focus/focus_enums.h"
#include "analysis/reference/reference_enums.h"
#include "json/schema.h"
#include "records/capture.h"
#include "records/capture_json.h"

namespace telemetry {

// The lap time and its timing resolution are both in milliseconds. Equality compares doubles with
// ==, so a record holding a NaN is not equal even to itself; the same goes for the other records
// here that hold doubles.
struct FocusLapTime {
  std::uint16_t lap_number = 0;
  double lap_time_ms = 0.0;
  bool is_valid = false;
  std::optional<LapTimingSource> timing_source;  // read leniently: any other value gives none
  std::optional<double> timing_resolution_ms;    // kept only when positive and finite
  friend bool operator==(const FocusLapTime&, const FocusLapTime&) = default;
};

// The value is optional so that a lap without one can still be listed, with reason to say why.
struct FocusLapValue {
  std::uint16_t lap_number = 0;
  std::optional<double> value;
  std::optional<double> resolution;      // left out of JSON when absent
  std::optional<FocusLapReason> reason;  // left out of JSON when absent
  friend bool operator==(const FocusLapValue&, const FocusLapValue&) = default;
};

// The count is always there, but median, spread and resolution can each be missing on their own,
// so test the one you use rather than n.
struct FinalFive {
  std::optional<double> median;
  std::optional<double> spread;
  std::uint64_t n = 0;
  std::optional<double> resolution;
  friend bool operator==(const FinalFive&, const FinalFive&) = default;
};

// Plain doubles leave no way to mark a missing summary in here; MetricDistribution shows that with
// an empty abs_dev.
struct AbsDeviation {
  double mean = 0.0;
  double variance = 0.0;
  friend bool operator==(const AbsDeviation&, const AbsDeviation&) = default;
};

// The brake-point choice reads metric, quality, status, n, resolution, effective_spread and target
// from this record; one built by default is Unavailable with n 0 and is refused there. A member
// added here joins the equality at once, but reaches JSON only when the Schema below lists it too.
struct MetricDistribution {
  FocusMetric metric = FocusMetric::BrakeOn;
  // Not derived from the metric: setting metric to MinSpeed means setting Mph here as well, the
  // unit focus_metric_unit gives. The two defaults agree.
  FocusUnit unit = FocusUnit::M;
  std::vector<FocusLapValue> per_lap;
  // Has to reach 5 before a brake point can be aimed at. It is kept apart from the size of
  // per_lap: the tests set it to 8 with no laps listed.
  std::uint64_t n = 0;
  std::optional<double> median;
  std::optional<double> spread;
  std::optional<double> resolution;
  // Divides effective_spread in the brake-point check, which refuses a target of 0 or less.
  std::optional<double> target;
  std::optional<double> effective_spread;
  std::optional<FocusInput> input;
  std::optional<GSource> g_source;
  FocusQuality quality = FocusQuality::Unavailable;
  std::optional<FocusUnavailableReason> unavailable_reason;
  // An empty status and Absent are not the same: the first does not block aiming at a new brake
  // point, the second does.
  std::optional<ReferenceMetricStatus> status;
  bool progressing = false;
  std::optional<double> slope_per_lap;
  std::optional<OffsetFrame> offset_frame;
  std::optional<FinalFive> final5;
  std::optional<AbsDeviation> abs_dev;
  friend bool operator==(const MetricDistribution&, const MetricDistribution&) = default;
};

// A metric missing from the map is distinct from one that is present but Unavailable. The map
// sorts by the enumerators' values, so reordering FocusMetric would reorder the written object
// too.
struct FocusTurnMetrics {
  double turn_ref = 0.0;
  std::string turn_id;
  std::string label;
  std::map<FocusMetric, MetricDistribution> metrics;  // in the metrics' declaration order
  friend bool operator==(const FocusTurnMetrics&, const FocusTurnMetrics&) = default;
};

// The lap distribution is not optional, so a session without lap times still carries one. Until it
// is filled in, it reads BrakeOn, M and Unavailable.
struct FocusSessionMetrics {
  std::uint8_t version = 1;
  std::vector<FocusTurnMetrics> turns;
  MetricDistribution lap;
  friend bool operator==(const FocusSessionMetrics&, const FocusSessionMetrics&) = default;
};

// Names the metric watched beside the main one and which way it gets worse: segment time with
// Higher means that a longer time is the bad sign. focus_choice.cpp builds it by position, so the
// member order matters.
struct FocusSecondary {
  FocusMetric metric = FocusMetric::BrakeOn;
  SecondaryWorse worse = SecondaryWorse::Higher;
  friend bool operator==(const FocusSecondary&, const FocusSecondary&) = default;
};

// The helpers in focus_choice.cpp fill this by position too, so a new member belongs at the end or
// needs those calls changed.
struct FocusSpec {
  FocusMetric metric = FocusMetric::BrakeOn;
  FocusMode mode = FocusMode::Location;
  // Empty in the repeatability specs that choose_focus_spec builds, and also in a location spec
  // when no direction is known, such as for an offset of 0. Location mode therefore does not imply
  // a direction.
  std::optional<std::int8_t> direction;  // +1 raise the median, -1 lower it
  std::optional<FocusSecondary> secondary;
  friend bool operator==(const FocusSpec&, const FocusSpec&) = default;
};

// choose_focus_spec sets exactly one of the two, but the type does not enforce it, and a result
// built by default has neither.
struct FocusSpecResult {
  std::optional<FocusSpec> spec;
  std::optional<FocusNotMeasured> not_measured;
  friend bool operator==(const FocusSpecResult&, const FocusSpecResult&) = default;
};

// Optional members keep unknown apart from known: an empty optional differs from an empty string.
// Two unknowns compare equal, though, so equality alone does not show that both sides are known.
struct ComparisonContext {
  std::optional<std::string> car_id;
  std::optional<std::string> track_condition;
  std::optional<double> track_temp_f;
  std::optional<double> ambient_temp_f;
  std::optional<std::string> layout_revision;
  std::optional<LayoutScope> layout_scope;
  friend bool operator==(const ComparisonContext&, const ComparisonContext&) = default;
};

// Holds the same two layout facts as ComparisonContext but under shorter keys, so the JSON names
// are not interchangeable.
struct BaselineLayout {
  std::optional<LayoutScope> scope;
  std::optional<std::string> revision;
  friend bool operator==(const BaselineLayout&, const BaselineLayout&) = default;
};

// The flags do not point the same way: true is a match in the first two and a difference in the
// third. With the defaults, an unfilled context claims no match.
struct FocusContext {
  bool same_car = false;
  bool same_layout_version = false;
  bool conditions_differ = true;
  friend bool operator==(const FocusContext&, const FocusContext&) = default;
};

// Has its own unit, quality, reason and caps because the secondary metric can differ in kind from
// the main one: brake-on in M may go with segment time in Ms.
struct SecondaryOutcome {
  FocusMetric metric = FocusMetric::BrakeOn;
  FocusUnit unit = FocusUnit::M;
  SecondaryWorse worse = SecondaryWorse::Higher;
  FocusOutcome outcome = FocusOutcome::NotMeasurable;
  std::optional<double> before_median;
  std::optional<double> after_median;
  std::optional<double> delta;
  std::optional<double> floor;
  std::optional<double> standard_error;
  FocusQuality quality = FocusQuality::Unavailable;
  std::optional<NotComparableReason> not_comparable_reason;
  std::vector<OutcomeCap> capped_by;
  // The finding itself, whereas worse above only says which direction counts as bad.
  bool clearly_worse = false;
  friend bool operator==(const SecondaryOutcome&, const SecondaryOutcome&) = default;
};

// Before a comparison fills it in, this reads NotMeasurable and Unavailable with no numbers.
// std::optional needs complete types, so SecondaryOutcome and FocusContext have to be defined
// above it.
struct FocusVerdict {
  FocusMetric metric = FocusMetric::BrakeOn;
  FocusMode mode = FocusMode::Location;
  FocusUnit unit = FocusUnit::M;
  std::optional<double> before_median;
  std::optional<double> after_median;
  std::optional<double> delta;
  std::optional<double> before_spread;
  std::optional<double> after_spread;
  std::optional<double> floor;
  std::optional<double> standard_error;
  FocusOutcome outcome = FocusOutcome::NotMeasurable;
  std::optional<SpreadChange> spread_change;
  // Has three states: unknown, no and yes. Testing the optional itself only asks whether there is
  // an answer, so look at the contained value too.
  std::optional<bool> toward_goal;
  FocusQuality quality = FocusQuality::Unavailable;
  std::optional<NotComparableReason> not_comparable_reason;
  std::optional<SecondaryOutcome> secondary;
  std::optional<FocusOutcome> location_outcome;
  std::vector<OutcomeCap> capped_by;
  std::optional<FocusContext> context;
  friend bool operator==(const FocusVerdict&, const FocusVerdict&) = default;
};

}  // namespace telemetry

namespace telemetry::json {

// C++ requires a full specialization to be declared before anything instantiates it, so keep the
// schemas of nested records ahead of those that hold them. The quoted names are the JSON keys and
// do not depend on the C++ names, so a member can be renamed without changing the format.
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

template <>
struct Schema<FocusLapValue> {
  using R = FocusLapValue;
  static constexpr std::string_view name = "FocusLapValue";
  // Only the last two fields drop their key when empty; an empty value is still written, as null.
  static constexpr auto fields = field_list(
      field<&R::lap_number>("lap_number", kRequired), field<&R::value>("value", kOptional),
      field<&R::resolution>("resolution", kDefaulted).omit_when_empty(),
      field<&R::reason>("reason", kDefaulted).omit_when_empty());
};

template <>
struct Schema<FinalFive> {
  using R = FinalFive;
  static constexpr std::string_view name = "FinalFive";
  static constexpr auto fields = field_list(
      field<&R::median>("median", kOptional), field<&R::spread>("spread", kOptional),
      field<&R::n>("n", kRequired), field<&R::resolution>("resolution", kOptional));
};

template <>
struct Schema<AbsDeviation> {
  using R = AbsDeviation;
  static constexpr std::string_view name = "AbsDeviation";
  static constexpr auto fields = field_list(field<&R::mean>("mean", kRequired),
                                                 field<&R::variance>("variance", kRequired));
};

template <>
struct Schema<MetricDistribution> {
  using R = MetricDistribution;
  static constexpr std::string_view name = "MetricDistribution";
  // The count n is required although per_lap is not, so a distribution can be passed on without
  // its laps.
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
  static constexpr auto fields = field_list(
      field<&R::turn_ref>("turn_ref", kRequired), field<&R::turn_id>("turn_id", kRequired),
      field<&R::label>("label", kRequired), field<&R::metrics>("metrics", kRequired));
};

template <>
struct Schema<FocusSessionMetrics> {
  using R = FocusSessionMetrics;
  static constexpr std::string_view name = "FocusSessionMetrics";
  static constexpr auto fields =
      field_list(field<&R::version>("version", kRequired),
                      field<&R::turns>("turns", kRequired), field<&R::lap>("lap", kRequired));
};

template <>
struct Schema<FocusSecondary> {
  using R = FocusSecondary;
  static constexpr std::string_view name = "FocusSecondary";
  static constexpr auto fields =
      field_list(field<&R::metric>("metric", kRequired), field<&R::worse>("worse", kRequired));
};

template <>
struct Schema<FocusSpec> {
  using R = FocusSpec;
  static constexpr std::string_view name = "FocusSpec";
  // The direction has its own codec, so -1.0 is accepted and 2 fails the read. The fields are
  // written in this order, which the tests compare as text.
  static constexpr auto fields =
      field_list(field<&R::metric>("metric", kRequired), field<&R::mode>("mode", kRequired),
                      field<&R::direction, FocusDirectionCodec>("direction", kDefaulted),
                      field<&R::secondary>("secondary", kDefaulted));
};

template <>
struct Schema<FocusSpecResult> {
  using R = FocusSpecResult;
  static constexpr std::string_view name = "FocusSpecResult";
  // Neither field is omitted when empty, so a reply has both keys, for instance a null spec beside
  // the reason needs_turn.
  static constexpr auto fields = field_list(
      field<&R::spec>("spec", kOptional), field<&R::not_measured>("not_measured", kOptional));
};

template <>
struct Schema<ComparisonContext> {
  using R = ComparisonContext;
  static constexpr std::string_view name = "ComparisonContext";
  // None of these is required, so a caller can leave out what it does not know.
  static constexpr auto fields =
      field_list(field<&R::car_id>("car_id", kDefaulted),
                      field<&R::track_condition>("track_condition", kDefaulted),
                      field<&R::track_temp_f>("track_temp_f", kDefaulted),
                      field<&R::ambient_temp_f>("ambient_temp_f", kDefaulted),
                      field<&R::layout_revision>("layout_revision", kDefaulted),
                      field<&R::layout_scope>("layout_scope", kDefaulted));
};

template <>
struct Schema<BaselineLayout> {
  using R = BaselineLayout;
  static constexpr std::string_view name = "BaselineLayout";
  static constexpr auto fields = field_list(field<&R::scope>("scope", kDefaulted),
                                                 field<&R::revision>("revision", kDefaulted));
};

template <>
struct Schema<FocusContext> {
  using R = FocusContext;
  static constexpr std::string_view name = "FocusContext";
  static constexpr auto fields =
      field_list(field<&R::same_car>("same_car", kRequired),
                      field<&R::same_layout_version>("same_layout_version", kRequired),
                      field<&R::conditions_differ>("conditions_differ", kRequired));
};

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

}  // namespace telemetry::json

namespace telemetry {

// One-member writers of the verdict's nested records: the fixed key, then the
// record's object or null.
inline void serialize_abs_dev_field(json::Writer& w, const std::optional<AbsDeviation>& v) {
  // Writes a single member, so the caller must have opened an object first, and the key has to go
  // out before its value. The key matches the one in MetricDistribution's schema; a rename has to
  // change both.
  w.key("abs_dev");
  json::Codec<std::optional<AbsDeviation>>::write(w, v);
}
inline void serialize_final5_field(json::Writer& w, const std::optional<FinalFive>& v) {
  w.key("final5");
  json::Codec<std::optional<FinalFive>>::write(w, v);
}
inline void serialize_context_field(json::Writer& w, const std::optional<FocusContext>& v) {
  // An empty context becomes null, not an object with FocusContext's defaults, so a missing
  // context is not mistaken for differing conditions.
  w.key("context");
  json::Codec<std::optional<FocusContext>>::write(w, v);
}
inline void serialize_secondary_field(json::Writer& w, const std::optional<SecondaryOutcome>& v) {
  // This is the verdict's secondary, a full outcome; the member of the same key in FocusSpec holds
  // only a metric and its bad direction.
  w.key("secondary");
  json::Codec<std::optional<SecondaryOutcome>>::write(w, v);
}

}  // namespace telemetry
