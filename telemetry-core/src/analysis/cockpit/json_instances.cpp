// The JSON readers and writers of this module's records, compiled here once
// for the whole library and for every program that links it.
#include "telemetry/analysis/cockpit/cockpit_lap_channels_json.h"

namespace telemetry::json {

TELEMETRY_ANALYSIS_COCKPIT_COCKPIT_LAP_CHANNELS_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)

}  // namespace telemetry::json
