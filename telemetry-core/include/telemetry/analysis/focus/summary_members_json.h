// The JSON form of the records in summary_members.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/analysis/coaching/coaching_enums_json.h"
#include "telemetry/analysis/focus/focus_records_json.h"
#include "telemetry/analysis/focus/summary_members.h"
#include "telemetry/json/schema.h"
#include "telemetry/records/coaching_json.h"

namespace telemetry::json {

template <>
struct Schema<NextFocus> {
  using R = NextFocus;
  static constexpr std::string_view name = "NextFocus";
  static constexpr auto fields = field_list(
      field<&R::focus_spec>("focus_spec", kOptional), field<&R::kind>("kind", kOptional),
      field<&R::turn_ref>("turn_ref", kOptional), field<&R::label>("label", kRequired),
      field<&R::reason>("reason", kRequired), field<&R::preset_key>("preset_key", kOptional),
      field<&R::baseline_telemetry_session_id>("baseline_telemetry_session_id", kOptional));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_ANALYSIS_FOCUS_SUMMARY_MEMBERS_JSON_RECORDS(X) X(NextFocus)
TELEMETRY_ANALYSIS_FOCUS_SUMMARY_MEMBERS_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json

namespace telemetry {

void serialize_field_focus_result(json::Writer& w, const std::optional<FocusVerdict>& verdict);

void serialize_field_next_focus(json::Writer& w, const std::optional<NextFocus>& next);

void serialize_field_baseline_metrics(json::Writer& w, std::span<const BaselineMetric> metrics);

// One baseline metric as an object value.
void write_baseline_metric(json::Writer& w, const BaselineMetric& metric);

}  // namespace telemetry
