// The JSON form of the records in session_metrics.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/analysis/focus/focus_records_json.h"
#include "telemetry/analysis/reference/reference_records_json.h"
#include "telemetry/analysis/segments/comparison_records_json.h"
#include "telemetry/analysis/focus/session_metrics.h"
#include "telemetry/json/schema.h"

namespace telemetry::json {

template <>
struct Schema<FocusSessionRequest> {
  using R = FocusSessionRequest;
  static constexpr std::string_view name = "FocusSessionRequest";
  static constexpr auto fields = field_list(
      field<&R::version>("version", kDefaulted),
      field<&R::reference_consistency>("reference_consistency", kDefaulted),
      field<&R::segments>("segments", kDefaulted), field<&R::lap_times>("lap_times", kDefaulted));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_ANALYSIS_FOCUS_SESSION_METRICS_JSON_RECORDS(X) X(FocusSessionRequest)
TELEMETRY_ANALYSIS_FOCUS_SESSION_METRICS_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
