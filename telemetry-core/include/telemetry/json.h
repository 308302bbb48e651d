// The JSON side of the library for hosts: the engine that reads request
// records and writes results (json::from_json_text, json::to_json_text,
// json::parse), the capture record's JSON form and the lap-telemetry record
// that analyses take.
#pragma once

#include "json/json.h"
#include "records/capture_json.h"
#include "records/lap_telemetry.h"
