// The JSON form of the records in reference_comparison.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/json/schema.h"
#include "telemetry/records/coaching_json.h"
#include "telemetry/records/reference_comparison.h"

namespace telemetry::json {

template <>
struct Schema<DeltaTracePoint> {
  using R = DeltaTracePoint;
  static constexpr std::string_view name = "DeltaTracePoint";
  static constexpr auto fields =
      field_list(field<&R::distance>("distance", kRequired), field<&R::delta>("delta", kRequired),
                 field<&R::time_ms>("time_ms", kDefaulted));
};

template <>
struct Schema<ReferenceComparisonEntry> {
  using R = ReferenceComparisonEntry;
  static constexpr std::string_view name = "ReferenceComparisonEntry";
  static constexpr auto fields = field_list(field<&R::lap_number>("lap_number", kRequired),
                                            field<&R::delta_trace>("delta_trace", kRequired),
                                            field<&R::comparison>("comparison", kRequired));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_RECORDS_REFERENCE_COMPARISON_JSON_RECORDS(X) \
  X(DeltaTracePoint)                                           \
  X(ReferenceComparisonEntry)
TELEMETRY_RECORDS_REFERENCE_COMPARISON_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json

namespace telemetry {

json::Result<DeltaTracePoint> deserialize_delta_trace_point(std::string_view text);
json::Result<ReferenceComparisonEntry> deserialize_reference_comparison_entry(
    std::string_view text);

}  // namespace telemetry
