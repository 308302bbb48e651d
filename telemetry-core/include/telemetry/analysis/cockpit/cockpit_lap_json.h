// The writers of a saved session's cockpit laps: each lap with its plain
// payload values, its points and, when its payload was taken up, the raw
// channel series and the stored channel members. Unlike most results,
// optional members of a lap and of a point are left out when absent; a point
// member that is present without a value is null, and every number that is
// not finite is null. Payload values keep their numeric-first member order.
//
//   json::Writer w;
//   write_cockpit_lap(w, lap);
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "telemetry/json/keyed_map.h"
#include "telemetry/json/writer.h"
#include "telemetry/stored/analysis_payload.h"

namespace telemetry::json {
class NumberTexts;
}

namespace telemetry {

// What a lap carries once its stored payload was taken up.
struct CockpitLapData {
  std::vector<PayloadPoint> points;
  bool write_points = false;  // else "points" is written empty
  std::optional<RawChannelSeries> raw_channels;
  std::optional<PayloadValue> channel_units;
  std::optional<PayloadValue> channel_alias_sources;
  std::optional<PayloadValue> channel_descriptors;
  std::optional<PayloadValue> channel_provenance;
  std::optional<PayloadValue> native_channel_keys;
  std::optional<PayloadValue> accepted_capture_association;
  std::optional<PayloadValue> timing_source;
  std::optional<PayloadValue> timing_resolution_ms;
  friend bool operator==(const CockpitLapData&, const CockpitLapData&) = default;
};

struct CockpitLap {
  PayloadValue lap_number;
  PayloadValue lap_time_ms;
  PayloadValue is_valid;
  PayloadValue max_speed_mph;
  std::optional<CockpitLapData> data;  // absent: the payload was not taken up
  friend bool operator==(const CockpitLap&, const CockpitLap&) = default;
};

// One cockpit lap as the writer reads it, over values held elsewhere, so a
// caller with taken-up laps writes them without copying their points.
struct CockpitLapView {
  const PayloadValue* lap_number = nullptr;
  const PayloadValue* lap_time_ms = nullptr;
  const PayloadValue* is_valid = nullptr;
  const PayloadValue* max_speed_mph = nullptr;
  std::span<const PayloadPoint> points{};  // written under "points"
  bool has_data = false;                   // the payload was taken up
  const RawChannelSeries* raw_channels = nullptr;
  const PayloadValue* channel_units = nullptr;
  const PayloadValue* channel_alias_sources = nullptr;
  const PayloadValue* channel_descriptors = nullptr;
  const PayloadValue* channel_provenance = nullptr;
  const PayloadValue* native_channel_keys = nullptr;
  const PayloadValue* accepted_capture_association = nullptr;
  const PayloadValue* timing_source = nullptr;
  const PayloadValue* timing_resolution_ms = nullptr;
  // The texts of numbers written earlier, shared by the laps of one text;
  // when null the lap makes its own.
  json::NumberTexts* number_texts = nullptr;
};
void write_cockpit_lap(json::Writer& w, const CockpitLapView& lap);

// {"lapNumber","lapTimeMs","isValid","maxSpeedMph","points", then, for a lap
// with data, "rawChannels", "channelUnits", "channelAliasSources",
// "channelDescriptors", "channelProvenance", "nativeChannelKeys",
// "acceptedCaptureAssociation", "timingSource", "timingResolutionMs", each
// only when present}.
void write_cockpit_lap(json::Writer& w, const CockpitLap& lap);
// {"t","d", then lat, lon, speed, brake, throttle, lateralG, longitudinalG,
// gear, rpm and channels, each only when present}.
void write_cockpit_lap_point(json::Writer& w, const PayloadPoint& point);
// {"timestampMs","value"}.
void write_payload_sample(json::Writer& w, const PayloadSample& sample);
// {"lapNumber": value} when the reference lap number is known, else {}.
void write_cockpit_reference(json::Writer& w, const std::optional<PayloadValue>& lap_number);

}  // namespace telemetry
