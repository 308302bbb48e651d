// The JSON form of the records in verdict.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/analysis/focus/focus_records_json.h"
#include "telemetry/analysis/focus/verdict.h"
#include "telemetry/json/schema.h"

namespace telemetry::json {

template <>
struct Schema<CompareFocusRequest> {
  using R = CompareFocusRequest;
  static constexpr std::string_view name = "CompareFocusRequest";
  static constexpr auto fields =
      field_list(field<&R::version>("version", kDefaulted), field<&R::before>("before", kDefaulted),
                 field<&R::after>("after", kRequired), field<&R::spec>("spec", kRequired),
                 field<&R::baseline_context>("baseline_context", kDefaulted),
                 field<&R::current_context>("current_context", kDefaulted),
                 field<&R::baseline_layout>("baseline_layout", kDefaulted),
                 field<&R::secondary_before>("secondary_before", kDefaulted),
                 field<&R::secondary_after>("secondary_after", kDefaulted));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_ANALYSIS_FOCUS_VERDICT_JSON_RECORDS(X) X(CompareFocusRequest)
TELEMETRY_ANALYSIS_FOCUS_VERDICT_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
