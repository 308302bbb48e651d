// The JSON readers and writers of this module's records, compiled here once
// for the whole library and for every program that links it.
#include "telemetry/analysis/layout_corner_metrics/entries_json.h"
#include "telemetry/analysis/layout_corner_metrics/requests_json.h"

namespace telemetry::json {

TELEMETRY_ANALYSIS_LAYOUT_CORNER_METRICS_ENTRIES_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_ANALYSIS_LAYOUT_CORNER_METRICS_REQUESTS_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)

}  // namespace telemetry::json
