// The JSON readers and writers of this module's records, compiled here once
// for the whole library and for every program that links it.
#include "telemetry/stored/saved_session_json.h"
#include "telemetry/stored/stored_lap_json.h"

namespace telemetry::json {

TELEMETRY_STORED_SAVED_SESSION_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_STORED_STORED_LAP_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)

}  // namespace telemetry::json
