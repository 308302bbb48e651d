// The JSON readers and writers of this module's records, compiled here once
// for the whole library and for every program that links it.
#include "telemetry/analysis/layout_axis_map/layout_axis_map_json.h"

namespace telemetry::json {

TELEMETRY_ANALYSIS_LAYOUT_AXIS_MAP_LAYOUT_AXIS_MAP_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)

}  // namespace telemetry::json
