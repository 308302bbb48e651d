/*
 * Each reader hands its text to the generic JSON parser, which takes keys, field order and
 * required fields from the record's `Schema`.
 */
#include "telemetry/records/reference_comparison_json.h"

namespace telemetry {

json::Result<DeltaTracePoint> deserialize_delta_trace_point(std::string_view text) {
  return json::from_json_text<DeltaTracePoint>(text);
}

json::Result<ReferenceComparisonEntry> deserialize_reference_comparison_entry(
    std::string_view text) {
  return json::from_json_text<ReferenceComparisonEntry>(text);
}

}  // namespace telemetry
