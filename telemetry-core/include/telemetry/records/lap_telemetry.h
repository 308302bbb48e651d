// One lap resampled onto shared per-sample series (`LapTelemetryData`), the
// common input of the per-lap analyses, with its turn windows
// (`TrackTurnWindow`) and the provenance of its channels. Read from JSON text
// or from a parsed value tree by the declarations below; the library never
// writes the provenance records, but every record here has a writer so that
// a read record can be written back.
// The JSON schemas and codecs of these records: records/lap_telemetry_json.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/json/core.h"
#include "telemetry/json/value.h"
#include "telemetry/records/capture.h"

namespace telemetry {

// Which line a turn window's geometry follows.
enum class LineKind : std::uint8_t { Centerline, RacingLine };

// Where a lap's G series came from.
enum class GChannelOrigin : std::uint8_t { Imu, GpsDerived };

// One point of the line through a turn.
struct TrackGeometryPoint {
  double lat = 0.0;
  double lon = 0.0;
  double lap_frac = 0.0;
  std::optional<double> layout_frac;
  friend bool operator==(const TrackGeometryPoint&, const TrackGeometryPoint&) = default;
};

// One turn as a window on the lap-fraction axis; a start beyond the end wraps
// across the start/finish line.
struct TrackTurnWindow {
  double turn_ref = 0.0;
  std::string label;
  std::optional<std::string> name;
  double start_frac = 0.0;
  double end_frac = 0.0;
  std::vector<TrackGeometryPoint> geometry;
  std::optional<LineKind> geometry_kind;
  std::optional<double> official_apex_frac;
  std::optional<std::uint8_t> priority_override;
  std::optional<double> layout_start_frac;
  std::optional<double> layout_end_frac;
  std::optional<double> layout_official_apex_frac;
  friend bool operator==(const TrackTurnWindow&, const TrackTurnWindow&) = default;
};

// Native sample times per channel; absent: not tracked; empty: tracked, none.
// The consumers number the channels 0..6 in member order.
struct ChannelSourceTimes {
  std::optional<std::vector<std::int64_t>> speed;
  std::optional<std::vector<std::int64_t>> brake;
  std::optional<std::vector<std::int64_t>> throttle;
  std::optional<std::vector<std::int64_t>> steering;
  std::optional<std::vector<std::int64_t>> lat_g;
  std::optional<std::vector<std::int64_t>> lon_g;
  std::optional<std::vector<std::int64_t>> yaw_rate;
  friend bool operator==(const ChannelSourceTimes&, const ChannelSourceTimes&) = default;
};

// One channel's native samples: t[i] belongs to v[i].
struct NativeSeries {
  std::vector<std::int64_t> t;
  std::vector<double> v;
  friend bool operator==(const NativeSeries&, const NativeSeries&) = default;
};

struct ChannelSourceSamples {
  std::optional<NativeSeries> brake;
  std::optional<NativeSeries> throttle;
  std::optional<NativeSeries> steering;
  std::optional<NativeSeries> lat_g;
  std::optional<NativeSeries> lon_g;
  friend bool operator==(const ChannelSourceSamples&, const ChannelSourceSamples&) = default;
};

struct GChannelProvenance {
  std::optional<GChannelOrigin> lat_g;
  std::optional<GChannelOrigin> lon_g;
  friend bool operator==(const GChannelProvenance&, const GChannelProvenance&) = default;
};

// Three-valued per role: true measured, false not measured, absent not stated.
struct ChannelRoleAvailability {
  std::optional<bool> brake;
  std::optional<bool> throttle;
  std::optional<bool> steering;
  std::optional<bool> lat_g;
  std::optional<bool> lon_g;
  friend bool operator==(const ChannelRoleAvailability&, const ChannelRoleAvailability&) = default;
};

struct LapTelemetryData {
  std::uint16_t lap_number = 0;
  std::int64_t lap_time_ms = 0;
  std::vector<std::int64_t> t;
  std::vector<double> d;
  std::vector<double> speed;     // mph; -1 marks a sample without a valid speed
  std::vector<double> brake;     // percent; empty: no brake values
  std::vector<double> throttle;  // percent
  std::vector<double> lat_g;  // g; NaN where the point has no G reading
  std::vector<double> lon_g;  // g; NaN where the point has no G reading
  std::vector<double> lat;
  std::vector<double> lon;
  std::vector<double> steering;
  std::vector<std::optional<double>> yaw_rate;
  double track_length = 0.0;  // <= 0: unknown, see lap_length()
  std::vector<TrackTurnWindow> turn_windows;
  ChannelSourceTimes channel_source_t;
  ChannelSourceSamples channel_source_samples;
  std::optional<std::vector<std::optional<double>>> speed_resolution_mph;
  std::optional<std::vector<bool>> speed_from_gps;
  GChannelProvenance g_channel_provenance;
  ChannelRoleAvailability channel_roles;
  std::optional<LapTimingSource> timing_source;  // read leniently
  std::optional<double> timing_resolution_ms;    // > 0 when present

  // The lap length the analyses use: track_length when positive, else the
  // last distance sample, else 0.
  double lap_length() const {
    if (track_length > 0.0) return track_length;
    return d.empty() ? 0.0 : d.back();
  }
  // Whether the lap's clock runs from its start: a positive lap time and the
  // samples (in time order) within [0, lap_time_ms], so 0 is the moment the
  // lap began and lap_time_ms the moment it ended, whenever the first and last
  // samples happened to be logged.
  bool clocked_from_start() const {
    return lap_time_ms > 0 && !t.empty() && t.front() >= 0 && t.back() <= lap_time_ms;
  }
  friend bool operator==(const LapTelemetryData&, const LapTelemetryData&) = default;
};

// Readers from an already parsed value (members visited in byte order of
// their keys, messages without position): an array in the positional form or
// an object; the object-only reader refuses arrays; the list reader reads a
// JSON array of windows, the first failing element failing the list.
json::Result<LapTelemetryData> read_lap_telemetry_data_from_value(const json::Value& value);
json::Result<LapTelemetryData> read_lap_telemetry_object_from_value(const json::Value& value);
json::Result<std::vector<TrackTurnWindow>> read_track_turn_windows_from_value(
    const json::Value& value);

}  // namespace telemetry
