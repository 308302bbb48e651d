// The JSON form of the records in balance_lap.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/records/capture_association_json.h"
#include "telemetry/records/channel_sample_json.h"
#include "telemetry/analysis/balance/balance_lap.h"
#include "telemetry/json/any_value_codec.h"
#include "telemetry/json/keyed_map_codec.h"
#include "telemetry/json/schema.h"

namespace telemetry::json {

// Maps the keys of a balance lap's JSON object to the members of the C++ records, through one
// Schema specialization per record. Each field entry pairs a member pointer with its key text and
// says whether the key must be present. The records nest: a BalanceLap flattens a MappingLap,
// which in turn holds MappingPoints and a FullRateAttachmentInfo. The key texts are the wire
// format, so a member can be renamed freely but a changed key text stops matching existing
// requests.
template <>
struct Schema<MappingPoint> {
  static constexpr std::string_view name = "MappingPoint";
  // Only the time is required, and its codec turns a null into NaN, so code that compares or sorts
  // times has to allow for NaN. A point of just {"t": 20} is complete, with its other members left
  // empty.
  static constexpr auto fields = field_list(field<&MappingPoint::t, NullAsNan>("t", kRequired),
                                            field<&MappingPoint::brake>("brake", kDefaulted),
                                            field<&MappingPoint::channels>("channels", kDefaulted),
                                            field<&MappingPoint::lat>("lat", kDefaulted),
                                            field<&MappingPoint::lon>("lon", kDefaulted));
};

template <>
struct Schema<FullRateAttachmentInfo> {
  static constexpr std::string_view name = "FullRateAttachmentInfo";
  static constexpr auto fields =
      field_list(field<&FullRateAttachmentInfo::consumer>("consumer", kDefaulted),
                 field<&FullRateAttachmentInfo::channel_sources>("channelSources", kDefaulted));
};

template <>
struct Schema<MappingLap> {
  static constexpr std::string_view name = "MappingLap";
  // With every key defaulted, an empty object still reads as a lap: no points and each optional
  // unset. Callers therefore have to check for presence themselves.
  static constexpr auto fields =
      field_list(field<&MappingLap::points>("points", kDefaulted),
                 field<&MappingLap::raw_channels>("rawChannels", kDefaulted),
                 field<&MappingLap::channel_descriptors>("channelDescriptors", kDefaulted),
                 field<&MappingLap::channel_alias_sources>("channelAliasSources", kDefaulted),
                 field<&MappingLap::channel_units>("channelUnits", kDefaulted),
                 field<&MappingLap::channel_provenance>("channelProvenance", kDefaulted),
                 field<&MappingLap::native_channel_keys>("nativeChannelKeys", kDefaulted),
                 field<&MappingLap::lap_number>("lapNumber", kDefaulted),
                 field<&MappingLap::lap_time_ms>("lapTimeMs", kDefaulted),
                 field<&MappingLap::is_valid>("isValid", kDefaulted),
                 field<&MappingLap::timing_source>("timingSource", kDefaulted),
                 field<&MappingLap::timing_resolution_ms>("timingResolutionMs", kDefaulted),
                 field<&MappingLap::full_rate_attachment>("fullRateAttachment", kDefaulted));
};

template <>
struct Schema<SteeringUnitProvenance> {
  static constexpr std::string_view name = "SteeringUnitProvenance";
  // Unlike the camelCase lap keys, these are snake_case, matching the value tree described at
  // steering_unit_provenance_to_value.
  static constexpr auto fields =
      field_list(field<&SteeringUnitProvenance::declared_unit>("declared_unit", kRequired),
                 field<&SteeringUnitProvenance::source>("source", kRequired));
};

template <>
struct Schema<BalanceLap> {
  static constexpr std::string_view name = "BalanceLap";
  static constexpr auto fields =
      field_list(field<&BalanceLap::accepted_capture_association, LenientCaptureAssociation>(
                     "acceptedCaptureAssociation", kDefaulted),
                 field<&BalanceLap::full_rate_bytes>("fullRateBytes", kDefaulted));
  // Puts the MappingLap keys beside the two above instead of under a "lap" key: {"lapNumber": 7}
  // sets lap.lap_number to 7. A new key here must therefore differ from every MappingLap key.
  static constexpr auto flatten = &BalanceLap::lap;
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_ANALYSIS_BALANCE_BALANCE_LAP_JSON_RECORDS(X) \
  X(MappingPoint)                                              \
  X(FullRateAttachmentInfo)                                    \
  X(MappingLap)                                                \
  X(SteeringUnitProvenance)                                    \
  X(BalanceLap)
// Expanded after the specializations, since a template specialization must be declared before its
// first use. A record added above also needs its X entry in the list.
TELEMETRY_ANALYSIS_BALANCE_BALANCE_LAP_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json

namespace telemetry {

// Reads one balance lap from the reader positioned before its value.
json::Result<BalanceLap> deserialize_balance_lap(json::TextSource& src);

}  // namespace telemetry
