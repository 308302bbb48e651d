// The JSON form of the records in line_unavailable_reason.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/json/schema.h"
#include "telemetry/records/line_unavailable_reason.h"

namespace telemetry::json {
TELEMETRY_JSON_ENUM(LineUnavailableReason, "sample_rate", "gps_drift", "gps_drift_unknown",
                    "gps_jitter_unknown", "too_few_laps", "no_turn", "unmatched", "no_edges",
                    "edge_source", "edge_coverage", "registration", "edges_disagree");
}  // namespace telemetry::json
