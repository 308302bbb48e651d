// Analysis laps from the stored laps of a saved session: each lap's GPS fixes
// (or, without GPS, its speed samples) become the points of a
// `LapTelemetryData`, and the driver inputs, G, steering and yaw rate are
// sampled at every point from the session's channels. The session stage lays
// all laps on one time line, merges their seven channel series, converts
// every lap's brake to a pedal percentage whatever its unit, and decides
// which driver-input roles carry a signal anywhere in the session.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/capture.h"
#include "records/lap_telemetry.h"
#include "stored/full_rate_fixes.h"
#include "stored/stored_lap_json.h"

namespace telemetry {

// The seven channel series of a stored lap, in this order.
enum AnalysisChannel : std::size_t {
  kSpeedMps,
  kBrake,
  kThrottle,
  kLatG,
  kLonG,
  kSteering,
  kYawRate,
  kChannelCount
};
using LapSeries = std::array<std::vector<TimedSample>, kChannelCount>;

// A stored lap as the preparation reads it: times in whole ms, finite
// channel samples only.
struct AnalysisStoredLap {
  std::uint16_t number = 0;
  std::int64_t time_ms = 0;
  std::optional<std::int64_t> start_ms;
  bool valid = true;
  std::optional<LapTimingSource> timing_source;
  std::optional<double> timing_resolution_ms;
  std::vector<GPSPoint> fixes;  // lap-relative times
  LapSeries channels;           // lap-relative times
  std::optional<std::string> brake_unit;
  GChannelSources g_channel_sources;
  std::optional<std::vector<std::uint8_t>> full_rate_fixes;
};

AnalysisStoredLap lap_from_stored_lap_json(const StoredLapJson& json);

// A full-rate fix as a capture fix: time, position and speed; every other
// field absent or zero.
GPSPoint full_rate_fix_to_gps_point(const FullRateFixRecord& fix);

// The lap with its full-rate fixes and channels applied where they cover the
// stored ones; the result never carries the block.
AnalysisStoredLap apply_full_rate_fixes(const AnalysisStoredLap& lap);

// Where the lap's lateral and longitudinal G series came from: unknown
// without samples, else the stored origin, else told from the stored name.
struct GChannelOrigins {
  ChannelOrigin lat_g = ChannelOrigin::Unknown;
  ChannelOrigin lon_g = ChannelOrigin::Unknown;
};
GChannelOrigins g_channel_origins(const AnalysisStoredLap& lap);

// Session start of every lap: stored starts when every lap has one, else laid
// end to end, with 1,000,000,000 ms between laps whose numbers do not follow.
std::vector<std::int64_t> lap_time_offsets(std::span<const AnalysisStoredLap> laps);

// One analysis lap per stored lap with a number and a positive time that can
// be assembled, by ascending lap number; of two laps with one number the
// first wins. `steering_unit` scales the steering signal test.
std::vector<LapTelemetryData> prepare_analysis_laps(std::span<const StoredLapJson> laps,
                                                    std::optional<std::string_view> steering_unit);
std::vector<LapTelemetryData> prepare_analysis_laps(std::span<const AnalysisStoredLap> laps,
                                                    std::optional<std::string_view> steering_unit);

// Per axis point: whether the value comes from a real sample of the lap.
struct NativeChannelCoverage {
  std::vector<bool> lat_g;
  std::vector<bool> lon_g;
  std::vector<bool> throttle;
  std::vector<bool> brake;
  std::vector<bool> steering;
  std::vector<bool> speed;     // left empty here
  std::vector<bool> yaw_rate;  // left empty here
  friend bool operator==(const NativeChannelCoverage&, const NativeChannelCoverage&) = default;
};

struct MeasuredAnalysisLap {
  LapTelemetryData lap;
  NativeChannelCoverage coverage;
};

// The measurement laps (axes built by the caller: t, d, speed, lat, lon)
// filled with the channels of the stored lap of the same number, one result
// per measurement lap; "Measurement axis dimensions differ" or "Measurement
// source lap missing" for the first lap that cannot be filled.
std::expected<std::vector<MeasuredAnalysisLap>, std::string> prepare_analysis_lap_channels(
    std::span<const StoredLapJson> laps, std::span<const LapTelemetryData> measurement_laps);
std::expected<std::vector<MeasuredAnalysisLap>, std::string> prepare_analysis_lap_channels(
    std::span<const AnalysisStoredLap> laps, std::span<const LapTelemetryData> measurement_laps);

}  // namespace telemetry
