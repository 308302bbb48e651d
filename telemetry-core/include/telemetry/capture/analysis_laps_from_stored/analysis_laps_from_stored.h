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

#include "telemetry/lap_stream/lap_stream.h"
#include "telemetry/records/capture.h"
#include "telemetry/records/lap_telemetry.h"
#include "telemetry/stored/full_rate_fixes.h"
#include "telemetry/stored/stored_lap.h"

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

// A stored sample as (time, value) when both are present and finite; the
// time is rounded to whole ms, halves away from zero, saturating.
std::optional<TimedSample> sample_from_json(const SampleJson& sample);
// A stored fix as a GPS point when its time, latitude and longitude are
// present and finite: the time rounded as a sample's, the speed kept only
// when present and finite, every other member of the point absent.
std::optional<GPSPoint> fix_from_stored_json(const StoredFixJson& fix);

// The stored lap with whole-ms times: fixes and samples that the two rules
// above refuse are dropped, an absent `valid` counts as valid.
AnalysisStoredLap lap_from_stored_lap_json(const StoredLapJson& json);

// The seven channels of all laps on the session time line, each sorted by
// time; `brake` holds every lap's prepared brake (pedal percentage) and
// `yaw_rate` only samples of at most 500 deg/s.
using SessionChannelSeries = LapSeries;

// Whether a driver-input channel carries a real signal anywhere in the
// session.
struct SessionRoleFlags {
  bool brake = false, throttle = false, steering = false, lat_g = false, lon_g = false;
};

struct SessionChannels {
  SessionChannelSeries series;
  // Per lap (the order of the laps given): its brake as pedal percentage,
  // lap-relative; empty for a brake unit that is not supported.
  std::vector<std::vector<TimedSample>> prepared_brake;
};

// The lap's usable fixes whose lap-relative time lies in [0, time_ms].
std::size_t in_lap_fix_count(const AnalysisStoredLap& lap);

// A role is available for a lap when the session flag holds and the lap has
// a finite sample of it in [0, time_ms]; brake also needs a supported unit.
ChannelRoleAvailability lap_channel_roles(const AnalysisStoredLap& lap,
                                          const SessionRoleFlags& flags);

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
// first wins. `steering_unit` scales the steering signal test. A lap whose
// end on the time line reaches the 64-bit limit leaves no time for the laps
// after it: unless it is the last, it gets no analysis lap and the time line
// goes on from its samples. Each lap with a number and a positive time left
// out so, or for fewer than two usable fixes and speed samples, is said in
// `warnings` when given ("lap N (T ms) is left out: ...").
std::vector<LapTelemetryData> prepare_analysis_laps(std::span<const StoredLapJson> laps,
                                                    std::optional<std::string_view> steering_unit,
                                                    std::vector<std::string>* warnings = nullptr);
std::vector<LapTelemetryData> prepare_analysis_laps(std::span<const AnalysisStoredLap> laps,
                                                    std::optional<std::string_view> steering_unit,
                                                    std::vector<std::string>* warnings = nullptr);
// As above, releasing each stored lap once it is converted.
std::vector<LapTelemetryData> prepare_analysis_laps(std::vector<StoredLapJson>&& laps,
                                                    std::optional<std::string_view> steering_unit,
                                                    std::vector<std::string>* warnings = nullptr);

// ---- Steps of building one analysis lap ----------------------------------------------------

// The speed samples (m/s) in [lap_start, lap_end] whose speed lies in
// 0..500 km/h: the points of a lap without GPS.
std::vector<TimedSample> lap_speed_samples(std::span<const TimedSample> speed_mps,
                                           std::int64_t lap_start, std::int64_t lap_end);

// Per series, the times (minus the lap start) of its samples from the last
// one before the lap start to the first one after the lap end. `speed` is
// absent without speed samples; a role that is not available gets an empty
// list; `yaw_rate` is always filled.
ChannelSourceTimes channel_source_times(const LapSeries& series, std::int64_t lap_start,
                                        std::int64_t lap_end, const ChannelRoleAvailability& roles);

// The samples of the same window with times relative to the lap start;
// absent when the window is empty or each of its samples lies on a time of
// the axis or outside the axis' range (it would tell nothing the points do
// not).
std::optional<NativeSeries> native_series_in_window(std::span<const TimedSample> s,
                                                    std::int64_t lap_start, std::int64_t lap_end,
                                                    std::span<const std::int64_t> axis_t);

// `native_series_in_window` of brake, throttle, steering and both G series;
// absent for roles that are not available.
ChannelSourceSamples channel_source_samples(const LapSeries& series, std::int64_t lap_start,
                                            std::int64_t lap_end,
                                            std::span<const std::int64_t> axis_t,
                                            const ChannelRoleAvailability& roles);

// One fix per axis point at session time lap start + t, with the position
// and finite GPS speed of the stream fix of the same index (none past the
// stream's end, and none at all on a speed axis: pass no stream fixes).
std::vector<LapStreamFix> axis_pseudo_fixes(std::int64_t lap_start,
                                            std::span<const std::int64_t> axis_t,
                                            std::span<const LapStreamFix> stream_fixes);

// One fix per point of a measurement axis: session time lap start + t, the
// axis' position, and the speed of the first of `sorted_fixes` (usable
// fixes, lap-relative, in time order) at exactly the point's time.
std::vector<LapStreamFix> measurement_pseudo_fixes(const LapTelemetryData& axis,
                                                   std::int64_t lap_start,
                                                   std::span<const GPSPoint> sorted_fixes);

// Where a point's speed comes from.
enum class SpeedSource { None, Channel, Gps, HeldEdge };

// A speed (mph) at a time (ms).
struct SpeedAt {
  double t = 0.0;
  double mph = 0.0;
};

// How finely a speed source resolves: its smallest non-zero step between
// neighbours and its longest plausible gap, max(3 × median interval, 1.5 s).
struct SpeedSpacing {
  std::optional<double> step_mph;
  std::optional<double> gap_ms;
};

struct SpeedResolutionContext {
  std::vector<SpeedAt> channel;  // finite speed samples of the lap window
  SpeedSpacing channel_spacing;
  std::vector<SpeedAt> gps;            // fixes with a finite GPS speed
  std::vector<std::size_t> gps_index;  // the position of each among the fixes given
  SpeedSpacing gps_spacing;
};
// The speed channel's samples in the lap window (as `channel_source_times`
// takes it) and the fixes' GPS speeds, each with its spacing.
SpeedResolutionContext speed_resolution_context(std::span<const TimedSample> speed_mps,
                                                std::int64_t lap_start, std::int64_t lap_end,
                                                std::span<const LapStreamFix> fixes);

// The uncertainty (mph) of a point's speed from the samples of its source
// around it: for the channel, the sample nearest in time (the earlier on a
// tie) and its neighbours; for GPS, the fixes with a GPS speed before and
// after the point. `gps_slot` is the number of such fixes before the point;
// `on_gps_fix` says whether the point is itself one of them. Absent for other
// sources and where the neighbours' spacing is not plausible.
std::optional<double> speed_resolution_at_fix(const SpeedResolutionContext& context,
                                              SpeedSource source, SpeedAt point,
                                              std::size_t gps_slot, bool on_gps_fix);

// The lap-relative times of the fixes whose GPS speed lies in 0..500 km/h.
std::vector<std::int64_t> gps_speed_fix_times(std::span<const GPSPoint> fixes);

// Per fix: its GPS speed in mph when it is usable (0..500 km/h), else -1.
std::vector<double> speed_mph_per_point(std::span<const LapStreamFix> fixes);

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
