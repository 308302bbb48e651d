// The module's own helpers behind telemetry/records/capture_json.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include "telemetry/records/capture_json.h"

namespace telemetry {

// A lap's timing source from any parsed value, never failing: only the texts
// "gps_crossing", "logger_record" and "sample_boundary" give a value.
std::optional<LapTimingSource> deserialize_lap_timing_source(const json::Value& value);

// A lap's timing resolution from a parsed value: null, zero and negative
// numbers give empty; a number kept when finite and positive; any other value
// fails with "invalid type: {}, expected f64".
json::Result<std::optional<double>> positive_number_from_value(const json::Value& value);

}  // namespace telemetry
