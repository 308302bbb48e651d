// The cockpit lap channels: a lap's display points completed from its raw
// native channels. Brake and throttle come from the raw pedal channels (as
// percent) when the points carry none of their own; every usable raw channel
// is sampled at each point's time into the point's channel map unless the
// point already has a value under that name; G recorded in m/s² is put on g
// (a channel whose descriptor names its unit is read in that unit, so a G
// channel named in g stays in g however noisy; without a unit the whole
// trace decides: more than one sample in fifty above 3.5 means m/s², a
// single spike does not).
// One update per point, holding only what was computed here; the caller lays
// it over the point. Never fails.
// The JSON schemas and codecs of these records: analysis/cockpit/cockpit_lap_channels_json.h.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "telemetry/channels/keyed_tables.h"
#include "telemetry/json/keyed_map.h"
#include "telemetry/records/channel_sample.h"

namespace telemetry {

// The cockpit view's short description of a native channel (JSON name
// "ChannelDescriptor").
struct CockpitChannelDescriptor {
  std::string key;
  std::optional<std::string> short_name;
  std::optional<std::string> long_name;
  std::optional<double> sample_period_us;
  std::optional<std::string> interpolation;  // "step", "unsupported", else linear
  // The unit the capture names for the channel (a G channel in "g" or "G",
  // as a reader writes G it derives from GPS, or in "m/s²"); a G channel
  // without a unit the acceleration units know is read by its trace.
  std::optional<std::string> unit;
  friend bool operator==(const CockpitChannelDescriptor&,
                         const CockpitChannelDescriptor&) = default;
};

using PointChannels = json::KeyedMap<std::optional<double>>;

struct CockpitPoint {
  double t = 0.0;  // ms; null reads as NaN
  std::optional<double> brake;
  std::optional<double> throttle;
  std::optional<double> lateral_g;
  std::optional<double> longitudinal_g;
  std::optional<PointChannels> channels;
  friend bool operator==(const CockpitPoint&, const CockpitPoint&) = default;
};

struct LapChannelsRequest {
  double lap_number = 0.0;
  std::optional<bool> is_valid;
  std::vector<CockpitPoint> points;
  std::optional<json::KeyedMap<std::vector<ChannelSample>>> raw_channels;
  std::optional<std::vector<CockpitChannelDescriptor>> channel_descriptors;
  std::optional<json::KeyedMap<std::string>> channel_alias_sources;
  std::optional<double> max_raw_acceleration_offset_ms;  // absent: no limit
  friend bool operator==(const LapChannelsRequest&, const LapChannelsRequest&) = default;
};

struct CockpitPointUpdate {
  std::optional<double> brake;
  std::optional<double> throttle;
  std::optional<double> lateral_g;
  std::optional<double> longitudinal_g;
  std::optional<PointChannels> channels;
  friend bool operator==(const CockpitPointUpdate&, const CockpitPointUpdate&) = default;
};

// A raw channel's samples sorted by time, with 3 × the median positive step
// (the lower middle of an even count) as the largest gap to interpolate over.
struct PreparedRawChannel {
  std::vector<ChannelSample> samples;
  double default_gap_ms = 0.0;
};

std::vector<CockpitPointUpdate> build_cockpit_lap_channels(const LapChannelsRequest& request);

// The most bytes of request text cockpit_lap_channels_json reads: a lap's
// points with their raw channels at their native rates (an eight-minute lap
// of 20 channels at 50 Hz, its samples written as objects, holds about
// 18 MB). The points and samples read take a few times their text. A
// longer text is refused before it is read.
inline constexpr std::size_t kMaxCockpitRequestBytes = 33'554'432;
// The most values its answer gives: every point, each of its own channel
// values, and one per raw channel that holds a sample on every point (the
// answer names each raw channel again on every point). The work and the
// answer grow with this count, and so does the memory of the points read;
// past it the request is refused, naming the count, before any point is
// read.
inline constexpr std::size_t kMaxCockpitPointValues = 2'097'152;
// The most bytes of raw channel names the answer repeats: the points times
// the names of the raw channels that hold samples. Past it the request is
// refused the same way.
inline constexpr std::size_t kMaxCockpitRepeatedNameBytes = 67'108'864;

// The result as a JSON array, or "Invalid cockpit lap channels request: "
// followed by the reader's message. Refused before the work, with the count
// and the limit, past the bounds above.
std::expected<std::string, std::string> cockpit_lap_channels_json(std::string_view request_text);

std::optional<double> sample_raw_channel_at(const PreparedRawChannel& channel, double t_ms,
                                            const CockpitChannelDescriptor* descriptor);
// A raw value on 0..100 by where it lies in the values' span: (x − min) ÷
// range × 100 limited to [0, 100]; NaN stays NaN. For a span above 0.001.
double percent_of_range(double x, double min, double range);
// A flat channel (span 0.001 or less) reads 0 everywhere, NaN included.
double zero_percent(double x);
CockpitPoint merge_cockpit_point_update(const CockpitPoint& point,
                                        const CockpitPointUpdate& update);
// Removes from a point's channels, keeping the order of the rest, every
// entry whose name the descriptors leave ambiguous or resolve to a channel
// that cannot be interpolated ("unsupported").
void retain_resolvable_channels(PointChannels& channels, const ChannelDescriptorTable& table);

}  // namespace telemetry
