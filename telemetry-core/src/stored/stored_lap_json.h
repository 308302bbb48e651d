// The stored-lap and brake-preparation records that the balance analysis
// reads back from parsed values: a stored lap with its fixes, channel samples,
// G-channel sources and timing facts; the stored brake preparation keyed by
// lap; and the stored brake laps. Read only from parsed values (members in
// key order, unknown keys skipped, messages without position); the positional
// form needs the leading elements each record names and no more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/keyed_map.h"
#include "json/schema.h"
#include "records/capture.h"
#include "records/capture_json.h"

namespace telemetry {

// Every member of a stored fix and of a stored sample may be empty (null or
// absent); the positional form still needs the elements up to the last one
// that may not be left off.
struct StoredFixJson {
  std::optional<double> timestamp_ms;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> speed_mps;  // also read under the key `speed`
  friend bool operator==(const StoredFixJson&, const StoredFixJson&) = default;
};

struct SampleJson {
  std::optional<double> timestamp_ms;
  std::optional<double> value;
  friend bool operator==(const SampleJson&, const SampleJson&) = default;
};

struct LapChannelsJson {
  std::optional<std::vector<SampleJson>> speed_mps;
  std::optional<std::vector<SampleJson>> brake;
  std::optional<std::vector<SampleJson>> throttle;
  std::optional<std::vector<SampleJson>> lat_g;
  std::optional<std::vector<SampleJson>> lon_g;
  std::optional<std::vector<SampleJson>> steering;
  std::optional<std::vector<SampleJson>> yaw_rate;
  friend bool operator==(const LapChannelsJson&, const LapChannelsJson&) = default;
};

struct GChannelSources {
  std::optional<std::string> lat_g;
  std::optional<std::string> lon_g;
  std::optional<ChannelOrigin> lat_g_origin;
  std::optional<ChannelOrigin> lon_g_origin;
  friend bool operator==(const GChannelSources&, const GChannelSources&) = default;
};

struct StoredLapJson {
  std::optional<std::vector<std::uint8_t>> full_rate_fixes;
  std::uint16_t number = 0;
  std::optional<double> time_ms;
  std::optional<bool> valid;
  std::optional<double> start_ms;
  std::optional<std::vector<StoredFixJson>> fixes;
  std::optional<LapChannelsJson> channels;
  std::optional<std::string> brake_unit;
  std::optional<GChannelSources> g_channel_sources;
  std::optional<LapTimingSource> timing_source;  // read leniently
  std::optional<double> timing_resolution_ms;    // kept only when > 0
  friend bool operator==(const StoredLapJson&, const StoredLapJson&) = default;
};

// A sample time; any other key of the object is skipped.
struct Timestamp {
  double timestamp_ms = 0.0;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

struct PreparedLap {
  std::optional<double> revision;
  std::optional<std::string> generation_id;
  std::vector<Timestamp> samples;
  friend bool operator==(const PreparedLap&, const PreparedLap&) = default;
};

struct Preparation {
  json::KeyedMap<PreparedLap> laps;     // in the parsed object's key order
  std::optional<std::string> withheld;  // present and not empty: withheld
  friend bool operator==(const Preparation&, const Preparation&) = default;
};

struct StoredBrakeChannels {
  std::optional<std::vector<Timestamp>> brake;
  friend bool operator==(const StoredBrakeChannels&, const StoredBrakeChannels&) = default;
};

struct StoredBrakeLap {
  std::optional<StoredBrakeChannels> channels;
  friend bool operator==(const StoredBrakeLap&, const StoredBrakeLap&) = default;
};

json::Result<StoredLapJson> stored_lap_from_value(const json::Value& v);
json::Result<Preparation> preparation_from_value(const json::Value& v);
json::Result<StoredBrakeLap> stored_brake_lap_from_value(const json::Value& v);

// The stored lap as a value tree (keys in byte order): brake_unit (text or
// null), channels (each present role's samples {timestamp_ms, value}),
// fixes ({latitude, longitude, timestamp_ms}), g_channel_sources (its present
// members only, {} when the lap has none), number, time_ms, valid, and
// timing_resolution_ms and timing_source only when present. Non-finite
// numbers are null. full_rate_fixes and start_ms are not part of the tree.
json::Value stored_lap_to_value(const StoredLapJson& lap);
json::Value g_channel_sources_to_value(const GChannelSources& sources);

}  // namespace telemetry

namespace telemetry::json {

template <>
struct Schema<StoredFixJson> {
  static constexpr std::string_view name = "StoredFixJson";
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
  static constexpr auto fields =
      field_list(field<&Timestamp::timestamp_ms>("timestamp_ms", kRequired));
};

template <>
struct Schema<PreparedLap> {
  static constexpr std::string_view name = "PreparedLap";
  static constexpr auto fields =
      field_list(field<&PreparedLap::revision>("revision", kDefaulted),
                      field<&PreparedLap::generation_id>("generationId", kDefaulted),
                      field<&PreparedLap::samples>("samples", kDefaulted));
};

template <>
struct Schema<Preparation> {
  static constexpr std::string_view name = "Preparation";
  static constexpr auto fields =
      field_list(field<&Preparation::laps>("laps", kDefaulted),
                      field<&Preparation::withheld>("withheld", kDefaulted));
};

template <>
struct Schema<StoredBrakeChannels> {
  static constexpr std::string_view name = "StoredBrakeChannels";
  static constexpr auto fields =
      field_list(field<&StoredBrakeChannels::brake>("brake", kDefaulted));
};

template <>
struct Schema<StoredBrakeLap> {
  static constexpr std::string_view name = "StoredBrakeLap";
  static constexpr auto fields =
      field_list(field<&StoredBrakeLap::channels>("channels", kDefaulted));
};

}  // namespace telemetry::json
