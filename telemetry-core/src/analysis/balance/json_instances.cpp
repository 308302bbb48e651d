// The JSON readers and writers of this module's records, compiled here once
// for the whole library and for every program that links it.
#include "telemetry/analysis/balance/balance_lap_json.h"
#include "telemetry/analysis/balance/balance_request_json.h"
#include "telemetry/analysis/balance/balance_result_json.h"
#include "telemetry/analysis/balance/snapshot_records_json.h"

namespace telemetry::json {

TELEMETRY_ANALYSIS_BALANCE_BALANCE_LAP_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_ANALYSIS_BALANCE_BALANCE_REQUEST_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_ANALYSIS_BALANCE_BALANCE_RESULT_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_ANALYSIS_BALANCE_SNAPSHOT_RECORDS_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)

}  // namespace telemetry::json
