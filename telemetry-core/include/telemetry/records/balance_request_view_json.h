// The JSON form of the records in balance_request_view.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/records/channel_sample_json.h"
#include "telemetry/json/schema.h"
#include "telemetry/records/balance_request_view.h"

namespace telemetry::json {

template <>
struct Schema<BalanceLapSelection> {
  static constexpr std::string_view name = "Selection";
  static constexpr auto fields =
      field_list(field<&BalanceLapSelection::lap_number>("lapNumber", kDefaulted),
                 field<&BalanceLapSelection::is_valid>("isValid", kDefaulted),
                 field<&BalanceLapSelection::points>("points", kDefaulted));
};

template <>
struct Schema<NativePoint> {
  static constexpr std::string_view name = "NativePoint";
  static constexpr auto fields = field_list(field<&NativePoint::t>("t", kDefaulted),
                                            field<&NativePoint::lat>("lat", kDefaulted),
                                            field<&NativePoint::lon>("lon", kDefaulted));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_RECORDS_BALANCE_REQUEST_VIEW_JSON_RECORDS(X) \
  X(BalanceLapSelection)                                       \
  X(NativePoint)
TELEMETRY_RECORDS_BALANCE_REQUEST_VIEW_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
