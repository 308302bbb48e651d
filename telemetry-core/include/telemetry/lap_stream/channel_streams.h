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
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/math/sample_math.h"  // median_sample_interval_ms
#include "telemetry/records/capture.h"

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

// Of the native series named `name` (short or long name) that have samples
// or are "unsupported", the one of the highest index, the later on a tie;
// none when no series fits.
const NativeChannelSeries* best_native_series_for_name(std::span<const NativeChannelSeries> series,
                                                       std::string_view name);

// One stream per resolved key, in ascending byte order of the key.
std::vector<ChannelStream> build_channel_streams(const CaptureTelemetry& capture);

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
// The same rule split in two, for a stream of values of one key: the range
// a key's values must keep, then the test of one value.
enum class ValueRule : std::uint8_t { Any, Speed, Percent, BrakePressure, Acceleration };

// The value at `time_ms`: exact, or between two finite neighbours at most
// 3 periods apart ("step" holds the earlier value, else linear).
std::optional<double> sample_stream_at(std::span<const TimedSample> samples, std::int64_t time_ms,
                                       double period_ms, std::string_view interpolation);

enum class SampleMode : std::uint8_t { Linear, Step, Unsupported };

// Whether no sample time is earlier than the one before it.
bool sample_times_ordered(std::span<const TimedSample> samples);

// `sample_stream_at` over one sample list read at times that mostly do not
// decrease (the fixes of a lap): the bracket is found by stepping on from the
// last one instead of searching the whole list. Lists whose times go back are
// searched in full every time, so every answer is the one of
// `sample_stream_at`.
class SampleCursor {
 public:
  SampleCursor() = default;
  SampleCursor(std::span<const TimedSample> samples, double period_ms, SampleMode mode,
               bool ordered)
      : samples_(samples), period_ms_(period_ms), mode_(mode), ordered_(ordered) {}
  std::optional<double> at(std::int64_t time_ms);

 private:
  std::size_t count_at_or_before(std::int64_t time_ms);

  std::span<const TimedSample> samples_;
  double period_ms_ = 0.0;
  SampleMode mode_ = SampleMode::Linear;
  bool ordered_ = false;
  std::size_t count_ = 0;  // samples at or before last_ms_
  std::int64_t last_ms_ = std::numeric_limits<std::int64_t>::min();
};

struct NativeSeriesPeriod {
  const NativeChannelSeries* series = nullptr;
  double period_ms = 0.0;
};
std::vector<NativeSeriesPeriod> native_series_periods(std::span<const NativeChannelSeries> series);

// The samples bracketing [start_ms, end_ms], times relative to start_ms.
std::vector<NativeChannelSample> lap_window_samples(std::span<const TimedSample> samples,
                                                    std::int64_t start_ms, std::int64_t end_ms);

// A fix speed in m/s as km/h when it is 0..500 km/h (both ends kept; NaN
// and a missing speed give none).
std::optional<double> gps_speed_in_range(std::optional<double> speed_mps);
// A m/s speed sample whose km/h value passes the same range test, kept as
// it is.
std::optional<TimedSample> speed_sample_in_range(const TimedSample& sample);
// (time, km/h) of the fixes with a speed of 0..500 km/h.
std::vector<TimedSample> gps_speed_samples(std::span<const GPSPoint> fixes);

struct LapStreamChannelSet {
  std::vector<ChannelDescriptor> descriptors;
  std::map<std::string, std::vector<NativeChannelSample>> native_channels;
  std::map<std::string, std::string> alias_sources;
};

// What a lap's channel set is made of apart from the lap's own window: the
// descriptors and alias sources (the same for every lap of a capture) and,
// in ascending key order, the sample list each native channel key is cut
// from. Borrows the streams, series and GPS speed samples it was made from.
struct LapChannelLayout {
  std::vector<ChannelDescriptor> descriptors;
  std::map<std::string, std::string> alias_sources;
  std::vector<std::pair<std::string_view, std::span<const TimedSample>>> native_sources;
};
// One lap's channel set made from its sources: the layout and its window at
// once (the lap streams make the layout once per capture instead).
LapStreamChannelSet lap_channel_set(std::span<const ChannelStream> streams,
                                    std::span<const NativeSeriesPeriod> series,
                                    const std::set<std::string>& series_keys,
                                    std::span<const TimedSample> gps_speed,
                                    std::uint32_t gps_speed_period_us, const Lap& lap);

// Every channel's value at `time_ms`, by key: the streams that are no native
// series (an "unsupported" one read as "linear"), each value kept only when
// plausible for its key, then the native series in capture order (neither
// "unsupported" nor empty) with no plausibility test, a later series
// replacing an earlier value of its key. The lap streams read the same
// values with cursors; this is the rule they follow.
std::map<std::string, double> sample_channels_at(std::span<const ChannelStream> streams,
                                                 std::span<const NativeSeriesPeriod> series,
                                                 const std::set<std::string>& series_keys,
                                                 std::int64_t time_ms);

// Linear reading of (x, y) pairs sorted by x (at least one pair).
double value_at_time(std::span<const std::pair<double, double>> series, double x);

// The value of a time-sorted series at `time_ms`, read linearly with the
// series' own median step as its period.
std::optional<double> sample_series_at(std::span<const TimedSample> samples, std::int64_t time_ms);

// The finite samples of [start_ms, end_ms] (both ends kept), with the value
// read at each end put in front of (after) them when no sample lies exactly
// there and a value is found; empty unless start_ms < end_ms.
std::vector<TimedSample> series_window_samples(std::span<const TimedSample> samples,
                                               std::int64_t start_ms, std::int64_t end_ms);

// The capture channel that carries the yaw rate among `names`: the catalogue's
// pick for "yaw_rate"; else the first name that is the short name of exactly
// one channel whose long name is a yaw-rate alias; else none.
std::optional<std::string> find_yaw_rate_channel(const CaptureTelemetry& capture,
                                                 std::span<const std::string> names);

}  // namespace telemetry
