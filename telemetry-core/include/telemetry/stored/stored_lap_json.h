// The JSON form of the stored-lap records (stored/stored_lap.h), read only from
// parsed values.
#pragma once

#include "telemetry/json/keyed_map_codec.h"
#include "telemetry/json/schema.h"
#include "telemetry/records/capture_json.h"
#include "telemetry/stored/stored_lap.h"

namespace telemetry::json {

// The member pointer says where a value lands and the text beside it is the JSON key. Renaming the
// C++ member therefore leaves the stored form alone, while changing the text changes which stored
// data is found.
template <>
struct Schema<StoredFixJson> {
  static constexpr std::string_view name = "StoredFixJson";
  // Time and position are optional, while speed falls back to a default. The alias lets a fix
  // written as {"speed": 41.5} fill `speed_mps` just as {"speed_mps": 41.5} does. It changes the
  // key alone: no conversion is named here, so the number is taken as it stands.
  static constexpr auto fields =
      field_list(field<&StoredFixJson::timestamp_ms>("timestamp_ms", kOptional),
                 field<&StoredFixJson::latitude>("latitude", kOptional),
                 field<&StoredFixJson::longitude>("longitude", kOptional),
                 field<&StoredFixJson::speed_mps>("speed_mps", kDefaulted).alias("speed"));
};

template <>
struct Schema<SampleJson> {
  static constexpr std::string_view name = "SampleJson";
  static constexpr auto fields =
      field_list(field<&SampleJson::timestamp_ms>("timestamp_ms", kOptional),
                 field<&SampleJson::value>("value", kOptional));
};

template <>
struct Schema<LapChannelsJson> {
  static constexpr std::string_view name = "LapChannelsJson";
  // Every channel is defaulted, so a lap stored with just brake and throttle still reads, and a
  // channel added here should be defaulted too if older laps are to stay readable.
  static constexpr auto fields =
      field_list(field<&LapChannelsJson::speed_mps>("speed_mps", kDefaulted),
                 field<&LapChannelsJson::brake>("brake", kDefaulted),
                 field<&LapChannelsJson::throttle>("throttle", kDefaulted),
                 field<&LapChannelsJson::lat_g>("lat_g", kDefaulted),
                 field<&LapChannelsJson::lon_g>("lon_g", kDefaulted),
                 field<&LapChannelsJson::steering>("steering", kDefaulted),
                 field<&LapChannelsJson::yaw_rate>("yaw_rate", kDefaulted));
};

template <>
struct Schema<GChannelSources> {
  static constexpr std::string_view name = "GChannelSources";
  static constexpr auto fields =
      field_list(field<&GChannelSources::lat_g>("lat_g", kDefaulted),
                 field<&GChannelSources::lon_g>("lon_g", kDefaulted),
                 field<&GChannelSources::lat_g_origin>("lat_g_origin", kDefaulted),
                 field<&GChannelSources::lon_g_origin>("lon_g_origin", kDefaulted));
};

template <>
struct Schema<StoredLapJson> {
  static constexpr std::string_view name = "StoredLapJson";
  // `number` is the one required key: {"number": 3} is enough for a lap, and an object without it
  // is refused. The two timing fields name their own codecs, `LenientEnum` and `PositiveF64`, in
  // place of the one their member type would get.
  static constexpr auto fields = field_list(
      field<&StoredLapJson::full_rate_fixes>("full_rate_fixes", kOptional),
      field<&StoredLapJson::number>("number", kRequired),
      field<&StoredLapJson::time_ms>("time_ms", kOptional),
      field<&StoredLapJson::valid>("valid", kDefaulted),
      field<&StoredLapJson::start_ms>("start_ms", kDefaulted),
      field<&StoredLapJson::fixes>("fixes", kDefaulted),
      field<&StoredLapJson::channels>("channels", kDefaulted),
      field<&StoredLapJson::brake_unit>("brake_unit", kDefaulted),
      field<&StoredLapJson::g_channel_sources>("g_channel_sources", kDefaulted),
      field<&StoredLapJson::timing_source, LenientEnum<LapTimingSource>>("timing_source",
                                                                         kDefaulted),
      field<&StoredLapJson::timing_resolution_ms, PositiveF64>("timing_resolution_ms", kDefaulted));
};

template <>
struct Schema<Timestamp> {
  static constexpr std::string_view name = "Timestamp";
  // The time is required here, unlike the optional `timestamp_ms` of a stored fix or sample, so an
  // entry without one does not read.
  static constexpr auto fields =
      field_list(field<&Timestamp::timestamp_ms>("timestamp_ms", kRequired));
};

template <>
struct Schema<PreparedLap> {
  static constexpr std::string_view name = "PreparedLap";
  // `generationId` is in camel case, unlike the other keys in these schemas; spelling it like the
  // member would miss the stored value.
  static constexpr auto fields =
      field_list(field<&PreparedLap::revision>("revision", kDefaulted),
                 field<&PreparedLap::generation_id>("generationId", kDefaulted),
                 field<&PreparedLap::samples>("samples", kDefaulted));
};

template <>
struct Schema<Preparation> {
  static constexpr std::string_view name = "Preparation";
  static constexpr auto fields = field_list(field<&Preparation::laps>("laps", kDefaulted),
                                            field<&Preparation::withheld>("withheld", kDefaulted));
};

template <>
struct Schema<StoredBrakeChannels> {
  static constexpr std::string_view name = "StoredBrakeChannels";
  static constexpr auto fields =
      field_list(field<&StoredBrakeChannels::brake>("brake", kDefaulted));
};

// A narrow view of a lap: it follows the same `channels` and `brake` keys as the full lap schema
// but does not ask for `number`. A change to either key there has to be made here as well.
template <>
struct Schema<StoredBrakeLap> {
  static constexpr std::string_view name = "StoredBrakeLap";
  static constexpr auto fields =
      field_list(field<&StoredBrakeLap::channels>("channels", kDefaulted));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_STORED_STORED_LAP_JSON_RECORDS(X) \
  X(StoredFixJson)                                  \
  X(SampleJson)                                     \
  X(LapChannelsJson)                                \
  X(GChannelSources)                                \
  X(StoredLapJson)                                  \
  X(Timestamp)                                      \
  X(PreparedLap)                                    \
  X(Preparation)                                    \
  X(StoredBrakeChannels)                            \
  X(StoredBrakeLap)
// Expands the list once per record. It has to stay below the specialisations, because C++ requires
// each one to be declared before a use that would instantiate the primary template. A schema added
// above is not picked up by itself; its type needs its own X(...) entry.
TELEMETRY_STORED_STORED_LAP_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
