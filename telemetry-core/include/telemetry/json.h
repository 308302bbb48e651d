// The JSON side of the library for hosts: the engine that reads request
// records and writes results (json::from_json_text, json::to_json_text,
// json::parse); the JSON form of the capture record, of the capture
// binding's requests and results and of the lap-telemetry record that
// analyses take; the ordered keyed map (KeyedMap) and the loose value tree
// (AnyValue) that hosts hand in, with their readers and writers.
#pragma once

#include "telemetry/json/any_value_codec.h"
#include "telemetry/json/json.h"
#include "telemetry/json/keyed_map_codec.h"
#include "telemetry/records/capture_binding_json.h"
#include "telemetry/records/capture_json.h"
#include "telemetry/records/lap_telemetry_json.h"
