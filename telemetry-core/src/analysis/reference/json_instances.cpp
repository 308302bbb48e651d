// The JSON readers and writers of this module's records, compiled here once
// for the whole library and for every program that links it.
#include "telemetry/analysis/reference/reference_records_json.h"

namespace telemetry::json {

TELEMETRY_ANALYSIS_REFERENCE_REFERENCE_RECORDS_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)

}  // namespace telemetry::json
