// The stored-lap and brake-preparation records that the balance analysis
// reads back from parsed values: a stored lap with its fixes, channel samples,
// G-channel sources and timing facts; the stored brake preparation keyed by
// lap; and the stored brake laps. Read only from parsed values (members in
// key order, unknown keys skipped, messages without position); the positional
// form needs the leading elements each record names and no more.
// The JSON schemas and codecs of these records: stored/stored_lap_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/json/keyed_map.h"
#include "telemetry/json/value.h"
#include "telemetry/records/capture.h"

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

// The stored lap as a value tree (keys in byte order): brake_unit (text or
// null), channels (each present role's samples {timestamp_ms, value}),
// fixes ({latitude, longitude, timestamp_ms}), g_channel_sources (its present
// members only, {} when the lap has none), number (an integer), time_ms,
// valid, and timing_resolution_ms and timing_source only when present.
// Non-finite numbers are null. full_rate_fixes and start_ms are not part of
// the tree. The tree reads back through stored_lap_from_value as it is.
json::Value stored_lap_to_value(const StoredLapJson& lap);

}  // namespace telemetry
