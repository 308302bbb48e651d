// The JSON readers and writers of this module's records, compiled here once
// for the whole library and for every program that links it.
#include "telemetry/analysis/segments/comparison_records_json.h"
#include "telemetry/analysis/segments/definition_json.h"

namespace telemetry::json {

TELEMETRY_ANALYSIS_SEGMENTS_COMPARISON_RECORDS_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_ANALYSIS_SEGMENTS_DEFINITION_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)

}  // namespace telemetry::json
