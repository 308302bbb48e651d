// The JSON readers and writers of this module's records, compiled here once
// for the whole library and for every program that links it.
#include "telemetry/analysis/focus/focus_choice_json.h"
#include "telemetry/analysis/focus/focus_records_json.h"
#include "telemetry/analysis/focus/session_metrics_json.h"
#include "telemetry/analysis/focus/summary_members_json.h"
#include "telemetry/analysis/focus/verdict_json.h"

namespace telemetry::json {

TELEMETRY_ANALYSIS_FOCUS_FOCUS_CHOICE_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_ANALYSIS_FOCUS_FOCUS_RECORDS_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_ANALYSIS_FOCUS_SESSION_METRICS_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_ANALYSIS_FOCUS_SUMMARY_MEMBERS_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_ANALYSIS_FOCUS_VERDICT_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)

}  // namespace telemetry::json
