// The JSON readers and writers of this module's records, compiled here once
// for the whole library and for every program that links it.
#include "telemetry/records/balance_request_view_json.h"
#include "telemetry/records/capture_association_json.h"
#include "telemetry/records/capture_binding_json.h"
#include "telemetry/records/capture_json.h"
#include "telemetry/records/channel_sample_json.h"
#include "telemetry/records/coaching_focus_json.h"
#include "telemetry/records/coaching_json.h"
#include "telemetry/records/corner_metrics_entries_json.h"
#include "telemetry/records/lap_telemetry_json.h"
#include "telemetry/records/reference_comparison_json.h"
#include "telemetry/records/segments/apex_timing_json.h"
#include "telemetry/records/segments/line_json.h"
#include "telemetry/records/segments/technique_json.h"

namespace telemetry::json {

// Each line hands one header's record list the macro TELEMETRY_JSON_INSTANTIATE_RECORD, so the
// list in the header decides which records are instantiated, not this file. The lines carry no
// semicolons, so what a list expands to has to be complete declarations by itself. They stand in
// telemetry::json, the namespace the expansion is written for. Includes and lines run in the same
// order, one line for one header, which makes a gap easy to see. A further record header needs
// both: the include, which defines its list macro, and the line, which uses it.
TELEMETRY_RECORDS_BALANCE_REQUEST_VIEW_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_RECORDS_CAPTURE_ASSOCIATION_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_RECORDS_CAPTURE_BINDING_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_RECORDS_CAPTURE_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_RECORDS_CHANNEL_SAMPLE_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_RECORDS_COACHING_FOCUS_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_RECORDS_COACHING_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_RECORDS_CORNER_METRICS_ENTRIES_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_RECORDS_LAP_TELEMETRY_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_RECORDS_REFERENCE_COMPARISON_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_RECORDS_SEGMENTS_APEX_TIMING_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_RECORDS_SEGMENTS_LINE_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_RECORDS_SEGMENTS_TECHNIQUE_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)

}  // namespace telemetry::json
