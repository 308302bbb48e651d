// The JSON readers and writers of this module's records, compiled here once
// for the whole library and for every program that links it.
#include "telemetry/track/layout_match_json.h"
#include "telemetry/track/line_registration_json.h"

namespace telemetry::json {

TELEMETRY_TRACK_LAYOUT_MATCH_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)
TELEMETRY_TRACK_LINE_REGISTRATION_JSON_RECORDS(TELEMETRY_JSON_INSTANTIATE_RECORD)

}  // namespace telemetry::json
