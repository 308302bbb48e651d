// The JSON form of the records in apex_timing.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/json/schema.h"
#include "telemetry/records/segments/apex_timing.h"

namespace telemetry::json {

TELEMETRY_JSON_ENUM(ApexClass, "early", "mid", "late", "held", "unclear");

template <>
struct Schema<ApexTiming> {
  using R = ApexTiming;
  static constexpr std::string_view name = "ApexTiming";
  static constexpr auto fields =
      field_list(field<&R::fraction>("fraction", kOptional),
                 field<&R::distance_from_mid_m>("distance_from_mid_m", kOptional),
                 field<&R::apex_class>("class", kRequired));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_RECORDS_SEGMENTS_APEX_TIMING_JSON_RECORDS(X) X(ApexTiming)
TELEMETRY_RECORDS_SEGMENTS_APEX_TIMING_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
