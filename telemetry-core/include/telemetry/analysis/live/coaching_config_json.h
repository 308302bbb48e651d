// The JSON form of the records in coaching_config.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/json/schema.h"
#include "telemetry/analysis/live/coaching_config.h"

namespace telemetry::json {

// Ties the coaching enumerations and configuration records to their JSON texts and keys. Each
// enumeration gets a list of texts, and each record gets a Schema specialization that pairs member
// pointers with keys and a presence rule. The record list at the end then applies one macro to
// every record that has a schema here. The writers declared last put single enumeration members
// into the live session's outputs.
TELEMETRY_JSON_ENUM(CoachingMode, "off", "focus_turn", "lap_time", "top_opportunity");
TELEMETRY_JSON_ENUM(SpeedUnit, "kph", "mph");
TELEMETRY_JSON_ENUM(DirectionHint, "forward", "reverse");
// The macro gets texts but no enumerator names, so they pair by position: the third text, "BOTH",
// belongs to the third enumerator, Both. Reordering either list alone would change the meaning of
// stored JSON. These texts are upper case, unlike those of the other enumerations here.
TELEMETRY_JSON_ENUM(Direction, "CLOCKWISE", "COUNTERCLOCKWISE", "BOTH");
TELEMETRY_JSON_ENUM(MarkerRouteStatus, "resolved", "absent", "off_route", "outside_approach",
                    "ambiguous", "disagrees", "reversed");

template <>
struct Schema<MarkerConfig> {
  static constexpr std::string_view name = "MarkerConfig";
  // The three members are separate optionals, so the schema does not tie lat to lon; code using a
  // marker must check for both.
  static constexpr auto fields = field_list(
      field<&MarkerConfig::lat>("lat", kDefaulted), field<&MarkerConfig::lon>("lon", kDefaulted),
      field<&MarkerConfig::lap_fraction>("lap_fraction", kDefaulted));
};

template <>
struct Schema<CornerConfig> {
  static constexpr std::string_view name = "CornerConfig";
  // The reference is a number, not text: a lettered turn such as five A is 5.1, while the label is
  // carried separately.
  static constexpr auto fields = field_list(
      field<&CornerConfig::ref>("ref", kRequired), field<&CornerConfig::label>("label", kRequired),
      field<&CornerConfig::name>("name", kOptional),
      field<&CornerConfig::position>("position", kRequired),
      field<&CornerConfig::start_position>("start_position", kRequired),
      field<&CornerConfig::end_position>("end_position", kRequired));
};

template <>
struct Schema<TurnRecordConfig> {
  static constexpr std::string_view name = "TurnRecordConfig";
  // Only the reference is required, so a record may carry an override without markers, or one
  // marker without the other.
  static constexpr auto fields =
      field_list(field<&TurnRecordConfig::ref>("ref", kRequired),
                 field<&TurnRecordConfig::priority_override>("priority_override", kDefaulted),
                 field<&TurnRecordConfig::brake_marker>("brake_marker", kDefaulted),
                 field<&TurnRecordConfig::report_card>("report_card", kDefaulted));
};

template <>
struct Schema<CoachingConfig> {
  static constexpr std::string_view name = "CoachingConfig";
  // Only the version is required, so its initial 0 does not stand in for a missing key. The
  // initialisers in the struct matter for the defaulted members: Off for the mode, Kph for the
  // speed unit.
  static constexpr auto fields =
      field_list(field<&CoachingConfig::version>("version", kRequired),
                 field<&CoachingConfig::corners>("corners", kDefaulted),
                 field<&CoachingConfig::annotation_line>("annotation_line", kDefaulted),
                 field<&CoachingConfig::direction_hint>("direction_hint", kDefaulted),
                 field<&CoachingConfig::turn_records>("turn_records", kDefaulted),
                 field<&CoachingConfig::mode>("mode", kDefaulted),
                 field<&CoachingConfig::focus_turn_ref>("focus_turn_ref", kDefaulted),
                 field<&CoachingConfig::speed_unit>("speed_unit", kDefaulted),
                 field<&CoachingConfig::route_latency_ms>("route_latency_ms", kDefaulted));
};

template <>
struct Schema<CandidateInput> {
  static constexpr std::string_view name = "CandidateInput";
  static constexpr auto fields =
      field_list(field<&CandidateInput::track_id>("track_id", kRequired),
                 field<&CandidateInput::layout_id>("layout_id", kRequired),
                 field<&CandidateInput::track_name>("track_name", kRequired),
                 field<&CandidateInput::layout_name>("layout_name", kRequired),
                 field<&CandidateInput::direction>("direction", kRequired),
                 field<&CandidateInput::coordinates>("coordinates", kRequired),
                 field<&CandidateInput::start_finish_position>("start_finish_position", kRequired));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_ANALYSIS_LIVE_COACHING_CONFIG_JSON_RECORDS(X) \
  X(MarkerConfig)                                               \
  X(CornerConfig)                                               \
  X(TurnRecordConfig)                                           \
  X(CoachingConfig)                                             \
  X(CandidateInput)
// Must follow the specializations above, since a template has to be specialized before its first
// instantiation. A new record needs both a schema and an entry in the list.
TELEMETRY_ANALYSIS_LIVE_COACHING_CONFIG_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json

namespace telemetry {

// The member writers of the live session's outputs.
void serialize_field_coaching_mode(json::Writer& w, std::string_view key,
                                   std::optional<CoachingMode> mode);

void serialize_field_direction_hint(json::Writer& w, std::string_view key,
                                    std::optional<DirectionHint> hint);

// Takes a plain status rather than an optional, because a marker that was not configured has its
// own value, Absent.
void serialize_field_marker_route_status(json::Writer& w, std::string_view key,
                                         MarkerRouteStatus status);

}  // namespace telemetry
