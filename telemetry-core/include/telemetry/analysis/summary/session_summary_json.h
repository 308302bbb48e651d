// The JSON form of the records in session_summary.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/analysis/focus/focus_records_json.h"
#include "telemetry/analysis/focus/summary_members_json.h"
#include "telemetry/analysis/reference/reference_records_json.h"
#include "telemetry/records/reference_comparison_json.h"
#include "telemetry/analysis/summary/session_summary.h"
#include "telemetry/json/schema.h"
#include "telemetry/records/coaching_json.h"

namespace telemetry::json {

// Maps two summary records to JSON through compile-time tables: each `Schema` specialization pairs
// member pointers with key strings and a presence rule, and the record list at the end applies one
// macro to both types. The specializations stand before that expansion because C++ requires one to
// be declared before a use that would instantiate the primary template.
template <>
struct Schema<CurrentFocus> {
  using R = CurrentFocus;
  static constexpr std::string_view name = "CurrentFocus";
  // The key is a string separate from the member pointer, so renaming a member leaves the JSON key
  // as it was, while editing the string changes the format. Only `turn_ref` is marked optional
  // rather than defaulted.
  static constexpr auto fields = field_list(
      field<&R::spec>("spec", kRequired), field<&R::turn_ref>("turn_ref", kOptional),
      field<&R::label>("label", kRequired), field<&R::preset_key>("preset_key", kDefaulted),
      field<&R::baseline_telemetry_session_id>("baseline_telemetry_session_id", kDefaulted));
};

template <>
struct Schema<SessionSummaryRequest> {
  using R = SessionSummaryRequest;
  static constexpr std::string_view name = "SessionSummaryRequest";
  // Only `metrics` and `layout_scope` are marked required; a new member that existing JSON lacks
  // should not be.
  static constexpr auto fields = field_list(
      field<&R::metrics>("metrics", kRequired), field<&R::layout_scope>("layout_scope", kRequired),
      field<&R::entries>("entries", kDefaulted),
      field<&R::reference_consistency>("reference_consistency", kDefaulted),
      field<&R::optimal>("optimal", kDefaulted),
      field<&R::current_focus>("current_focus", kDefaulted),
      field<&R::baseline>("baseline", kDefaulted),
      field<&R::secondary_baseline>("secondary_baseline", kDefaulted),
      field<&R::baseline_context>("baseline_context", kDefaulted),
      field<&R::current_context>("current_context", kDefaulted),
      field<&R::baseline_layout>("baseline_layout", kDefaulted),
      field<&R::sessions_on_current_focus>("sessions_on_current_focus", kDefaulted));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_ANALYSIS_SUMMARY_SESSION_SUMMARY_JSON_RECORDS(X) \
  X(CurrentFocus)                                                  \
  X(SessionSummaryRequest)
// Expands to one use of the passed macro per listed record; a record added above must join the
// list to be covered.
TELEMETRY_ANALYSIS_SUMMARY_SESSION_SUMMARY_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
