// A capture's channels as one list of streams with stable keys: the raw
// sample lists of the readers resolved to channel short names (through the
// channel headers, "CH_<index>" names and the logger's native series), each
// with its interpolation mode and sample period. Also the sampling rules that
// lap streams apply: the value of every channel at a fix's time, the samples
// of a lap window, the channel descriptors of a lap and the GPS speed channel.
//
// Streams borrow the capture's samples: they live as long as the capture.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/capture.h"
#include "records/capture_json.h"

namespace telemetry {

struct ChannelStream {
  std::string key;
  std::string raw_name;
  std::span<const TimedSample> samples;
  const NativeChannelSeries* series = nullptr;
  std::optional<std::string> alias_source;
  std::string interpolation;  // "linear", "step" or "unsupported"
  double period_ms = 0.0;
  std::optional<Channel> channel;
};

// One stream per resolved key, in ascending byte order of the key.
std::vector<ChannelStream> build_channel_streams(const CaptureTelemetry& capture);
std::set<std::string> channel_stream_keys(const CaptureTelemetry& capture);

// The header of a raw name (unique short name, else unique long name, else
// the unique "CH_" index), or the best candidate for `key` when the name
// matches several headers; none when nothing fits.
std::optional<Channel> find_capture_channel(const CaptureTelemetry& capture, std::string_view key,
                                            std::string_view raw_name);
// The header lookup alone, reporting an ambiguous match: nullopt inside means
// no match, an error flag means more than one.
struct HeaderLookup {
  std::optional<Channel> channel;
  bool ambiguous = false;
};
HeaderLookup unique_capture_channel(const CaptureTelemetry& capture, std::string_view raw_name);

// The n of "CH_n" or "CH_n_0" (n fits 16 bits, optional "+"); none otherwise.
std::optional<std::uint16_t> parse_ch_index(std::string_view name);

std::string_view interpolation_for_key(std::string_view key);
std::string normalise_channel_key(std::string_view key);
bool plausible_channel_value(std::string_view key, double value);

// Median of the positive steps among the first 128 steps, or 0.
double median_sample_interval_ms(std::span<const TimedSample> samples);

// The value at `time_ms`: exact, or between two finite neighbours at most
// 3 periods apart ("step" holds the earlier value, else linear).
std::optional<double> sample_stream_at(std::span<const TimedSample> samples, std::int64_t time_ms,
                                       double period_ms, std::string_view interpolation);

struct NativeSeriesPeriod {
  const NativeChannelSeries* series = nullptr;
  double period_ms = 0.0;
};
std::vector<NativeSeriesPeriod> native_series_periods(std::span<const NativeChannelSeries> series);

// The channel values of one lap-stream point.
std::map<std::string, double> sample_channels_at(std::span<const ChannelStream> streams,
                                                 std::span<const NativeSeriesPeriod> series,
                                                 const std::set<std::string>& series_keys,
                                                 std::int64_t time_ms);
// The same with the streams whose key is no native series key picked once.
std::map<std::string, double> sample_channels_at(std::span<const ChannelStream* const> own_streams,
                                                 std::span<const NativeSeriesPeriod> series,
                                                 std::int64_t time_ms);

// The samples bracketing [start_ms, end_ms], times relative to start_ms.
std::vector<NativeChannelSample> lap_window_samples(std::span<const TimedSample> samples,
                                                    std::int64_t start_ms, std::int64_t end_ms);

// (time, km/h) of the fixes with a speed of 0..500 km/h.
std::vector<TimedSample> gps_speed_samples(std::span<const GPSPoint> fixes);

struct LapStreamChannelSet {
  std::vector<ChannelDescriptor> descriptors;
  std::map<std::string, std::vector<NativeChannelSample>> native_channels;
  std::map<std::string, std::string> alias_sources;
};
LapStreamChannelSet lap_channel_set(std::span<const ChannelStream> streams,
                                    std::span<const NativeSeriesPeriod> series,
                                    const std::set<std::string>& series_keys,
                                    std::span<const TimedSample> gps_speed,
                                    std::uint32_t gps_speed_period_us, const Lap& lap);

// Linear reading of (x, y) pairs sorted by x (at least one pair).
double value_at_time(std::span<const std::pair<double, double>> series, double x);

}  // namespace telemetry
