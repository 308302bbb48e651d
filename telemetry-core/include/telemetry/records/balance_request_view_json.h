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

}  // namespace telemetry::json
