// One lap of a handling-balance request as the host sends it. Two keys are
// the balance lap's own (`acceptedCaptureAssociation`, `fullRateBytes`);
// every other key of the same object belongs to the flattened lap record
// MappingLap, whose members are buffered while the object is read and decoded
// when it closes (so their errors come after the whole object has been read,
// positioned at its end). A balance lap reads only the object form.
// The JSON schemas and codecs of these records: analysis/balance/balance_lap_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/json/any_value.h"
#include "telemetry/json/core.h"
#include "telemetry/json/keyed_map.h"
#include "telemetry/json/value.h"
#include "telemetry/records/capture_association.h"
#include "telemetry/records/channel_sample.h"

namespace telemetry {

// One sampled point of a mapping lap; `t` reads null as NaN.
struct MappingPoint {
  double t = 0.0;
  std::optional<double> brake;
  std::optional<json::KeyedMap<std::optional<double>>> channels;
  std::optional<double> lat;
  std::optional<double> lon;
  friend bool operator==(const MappingPoint&, const MappingPoint&) = default;
};

struct FullRateAttachmentInfo {
  std::optional<std::string> consumer;
  std::optional<json::KeyedMap<std::string>> channel_sources;
  friend bool operator==(const FullRateAttachmentInfo&, const FullRateAttachmentInfo&) = default;
};

// The lap record a balance lap flattens: every member optional or defaulted.
struct MappingLap {
  std::vector<MappingPoint> points;
  std::optional<json::KeyedMap<std::vector<ChannelSample>>> raw_channels;
  std::optional<std::vector<json::AnyValue>> channel_descriptors;
  std::optional<json::KeyedMap<std::string>> channel_alias_sources;
  std::optional<json::KeyedMap<std::optional<std::string>>> channel_units;
  std::optional<std::string> channel_provenance;
  std::optional<std::vector<std::string>> native_channel_keys;
  std::optional<double> lap_number;
  std::optional<double> lap_time_ms;
  std::optional<bool> is_valid;
  std::optional<std::string> timing_source;
  std::optional<double> timing_resolution_ms;
  std::optional<FullRateAttachmentInfo> full_rate_attachment;
  friend bool operator==(const MappingLap&, const MappingLap&) = default;
};

// Where the unit of a lap's steering channel was declared ("logger" or
// "channel_map" as the preparation writes it; any text reads).
struct SteeringUnitProvenance {
  std::string declared_unit;
  std::string source;
  friend bool operator==(const SteeringUnitProvenance&, const SteeringUnitProvenance&) = default;
};

// Its value tree ({"declared_unit", "source"}) and the reading back.
json::Value steering_unit_provenance_to_value(const SteeringUnitProvenance& p);
json::Result<SteeringUnitProvenance> steering_unit_provenance_from_value(const json::Value& v);

struct BalanceLap {
  std::optional<CaptureAssociation> accepted_capture_association;
  std::optional<std::vector<std::uint8_t>> full_rate_bytes;
  MappingLap lap;
  friend bool operator==(const BalanceLap&, const BalanceLap&) = default;
};

}  // namespace telemetry
