// The JSON form of the records in line_registration.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/records/line_unavailable_reason_json.h"
#include "telemetry/json/schema.h"
#include "telemetry/track/line_registration.h"

namespace telemetry::json {

template <>
struct Schema<LineRegistration> {
  using R = LineRegistration;
  static constexpr std::string_view name = "LineRegistration";
  static constexpr auto fields = field_list(field<&R::correction_m>("correction_m", kRequired),
                                            field<&R::covariance_m2>("covariance_m2", kRequired));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_TRACK_LINE_REGISTRATION_JSON_RECORDS(X) X(LineRegistration)
TELEMETRY_TRACK_LINE_REGISTRATION_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
