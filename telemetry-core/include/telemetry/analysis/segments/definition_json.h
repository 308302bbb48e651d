// The JSON form of the records in definition.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/analysis/segments/definition.h"
#include "telemetry/json/schema.h"

namespace telemetry::json {

// Words pair with enumerators by position, Turn with "turn" and Straight with "straight", so
// reordering or inserting an enumerator in definition.h needs the same change here.
TELEMETRY_JSON_ENUM(SegmentKind, "turn", "straight");
TELEMETRY_JSON_ENUM(SegmentProvenance, "explicit", "inferred_annotation", "detected");

template <>
struct Schema<SegmentDefinition> {
  using R = SegmentDefinition;
  static constexpr std::string_view name = "SegmentDefinition";
  // Each key is a literal apart from its member pointer, so renaming a C++ member leaves the JSON
  // unchanged, while editing the literal changes the format. The three fractions are kRequired
  // even though the struct starts them at 0.0.
  static constexpr auto fields = field_list(
      field<&R::id>("id", kRequired), field<&R::label>("label", kRequired),
      field<&R::name>("name", kOptional), field<&R::provenance>("provenance", kRequired),
      field<&R::start_frac>("start_frac", kRequired), field<&R::apex_frac>("apex_frac", kRequired),
      field<&R::end_frac>("end_frac", kRequired), field<&R::marker_only>("marker_only", kDefaulted),
      field<&R::window_unavailable>("window_unavailable", kDefaulted),
      field<&R::turn_number>("turn_number", kDefaulted),
      field<&R::short_name>("short_name", kDefaulted),
      field<&R::long_name>("long_name", kDefaulted));
};

template <>
struct Schema<StraightSegmentDefinition> {
  using R = StraightSegmentDefinition;
  static constexpr std::string_view name = "StraightSegmentDefinition";
  // The fractions are std::optional and kOptional here, unlike a turn's. window_unavailable is
  // kRequired here but kDefaulted for a turn, so the two lists cannot be merged as they stand.
  static constexpr auto fields = field_list(
      field<&R::id>("id", kRequired), field<&R::label>("label", kRequired),
      field<&R::name>("name", kOptional), field<&R::provenance>("provenance", kRequired),
      field<&R::preceding_turn_id>("preceding_turn_id", kRequired),
      field<&R::following_turn_id>("following_turn_id", kRequired),
      field<&R::start_frac>("start_frac", kOptional), field<&R::end_frac>("end_frac", kOptional),
      field<&R::window_unavailable>("window_unavailable", kRequired),
      field<&R::short_name>("short_name", kDefaulted),
      field<&R::long_name>("long_name", kDefaulted));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_ANALYSIS_SEGMENTS_DEFINITION_JSON_RECORDS(X) \
  X(SegmentDefinition)                                         \
  X(StraightSegmentDefinition)
// Expands to one TELEMETRY_JSON_EXTERN_RECORD per listed record, two here. It follows both Schema
// specialisations because a specialisation must be declared before its first use.
TELEMETRY_ANALYSIS_SEGMENTS_DEFINITION_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
