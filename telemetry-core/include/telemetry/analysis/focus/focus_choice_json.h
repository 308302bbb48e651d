// The JSON form of the records in focus_choice.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/analysis/focus/focus_records_json.h"
#include "telemetry/records/coaching_focus_json.h"
#include "telemetry/analysis/focus/focus_choice.h"
#include "telemetry/json/schema.h"
#include "telemetry/records/coaching_json.h"

namespace telemetry::json {

template <>
struct Schema<FocusSpecRequest> {
  using R = FocusSpecRequest;
  static constexpr std::string_view name = "FocusSpecRequest";
  static constexpr auto fields = field_list(
      field<&R::version>("version", kDefaulted), field<&R::preset_key>("preset_key", kDefaulted),
      field<&R::coaching_focus>("coaching_focus", kDefaulted),
      field<&R::insight>("insight", kDefaulted), field<&R::turn_ref>("turn_ref", kDefaulted),
      field<&R::opportunity>("opportunity", kDefaulted),
      field<&R::reference_offset_m>("reference_offset_m", kDefaulted),
      field<&R::brake_on>("brake_on", kDefaulted));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_ANALYSIS_FOCUS_FOCUS_CHOICE_JSON_RECORDS(X) X(FocusSpecRequest)
TELEMETRY_ANALYSIS_FOCUS_FOCUS_CHOICE_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
