// The capture record that every capture reader (XRK, XRZ, VBO, CSV, RaceBox)
// returns, with the session model records it holds. Plain values: readers
// build the record whole at the end of a successful parse.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/records/legacy_record.h"

namespace telemetry {

// One channel sample: time in milliseconds and value.
struct TimedSample {
  std::int64_t timestamp_ms = 0;
  double value = 0.0;
  friend bool operator==(const TimedSample&, const TimedSample&) = default;
};

enum class LapTimingSource : std::uint8_t { GpsCrossing, LoggerRecord, SampleBoundary };
enum class ChannelOrigin : std::uint8_t { Measured, GpsDerived, Unknown };

struct Session {
  std::optional<std::uint32_t> laps;
  std::optional<std::string> fastest;
  std::optional<std::string> name;
  std::optional<std::string> driver;
  std::optional<std::string> vehicle;
  std::optional<std::string> weather;
  std::optional<std::string> venue;
  std::optional<std::string> run_number;
  friend bool operator==(const Session&, const Session&) = default;
};

struct CircuitDetails {
  std::optional<std::string> country;
  std::optional<std::string> circuit;
  friend bool operator==(const CircuitDetails&, const CircuitDetails&) = default;
};

struct VideoRun {
  std::uint32_t file_index = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::int64_t video_start_ms = 0;
  friend bool operator==(const VideoRun&, const VideoRun&) = default;
};

struct VideoInfo {
  std::string prefix;
  std::vector<std::string> extensions;
  std::vector<VideoRun> runs;
  friend bool operator==(const VideoInfo&, const VideoInfo&) = default;
};

struct SessionMetadata {
  std::optional<std::string> created_at;
  std::optional<std::string> serial_number;
  std::optional<std::string> software_version;
  std::optional<std::string> device_type;
  std::optional<std::uint32_t> sample_period;
  std::vector<std::string> comments;
  std::optional<Session> session_data;
  std::optional<CircuitDetails> circuit_details;
  std::optional<VideoInfo> video;        // omitted from JSON when absent
  std::optional<double> log_rate_hz;     // omitted from JSON when absent
  std::optional<double> track_offset_m;  // omitted from JSON when absent
  friend bool operator==(const SessionMetadata&, const SessionMetadata&) = default;
};

struct SectorTime {
  std::uint8_t sector = 0;
  std::int64_t time_ms = 0;
  std::int64_t start_time_ms = 0;
  std::int64_t end_time_ms = 0;
  friend bool operator==(const SectorTime&, const SectorTime&) = default;
};

struct Lap {
  std::uint16_t number = 0;
  std::int64_t time_ms = 0;
  std::int64_t cumulative_ms = 0;
  std::int64_t start_time_ms = 0;
  std::int64_t end_time_ms = 0;
  std::vector<SectorTime> sector_times;
  bool valid = false;
  std::optional<LapTimingSource> timing_source;  // omitted from JSON when absent
  std::optional<double> timing_resolution_ms;    // omitted from JSON when absent; > 0 when present
  // Why the reader counts the lap not valid, decided where it judged the lap
  // (the rule and its figure, or the file's own mark); omitted from JSON
  // when absent, and absent on a valid lap.
  std::optional<std::string> invalid_reason;
  friend bool operator==(const Lap&, const Lap&) = default;
};

struct GPSPoint {
  double latitude = 0.0;
  double longitude = 0.0;
  std::int64_t timestamp_ms = 0;
  std::optional<double> altitude;
  std::optional<double> speed;    // m/s
  std::optional<double> heading;  // degrees, [0, 360)
  std::optional<std::uint8_t> satellites;
  std::optional<double> position_accuracy;
  std::optional<double> speed_accuracy;
  std::optional<double> velocity_x;
  std::optional<double> velocity_y;
  std::optional<double> velocity_z;
  std::optional<std::uint32_t> itow;
  std::optional<std::uint16_t> week_number;
  std::optional<std::uint8_t> fix;  // present and 0: no valid fix
  std::optional<double> pdop;
  friend bool operator==(const GPSPoint&, const GPSPoint&) = default;
};

// One channel header.
struct Channel {
  std::uint16_t index = 0;
  std::string short_name;
  std::string long_name;
  std::uint32_t sample_rate = 0;
  std::optional<std::string> unit;
  std::optional<std::uint64_t> offset;
  std::uint16_t record_type = 0;
  std::uint16_t column_index = 0;
  std::uint16_t some_id = 0;
  friend bool operator==(const Channel&, const Channel&) = default;
};

// The description of one native channel (camelCase in JSON).
struct ChannelDescriptor {
  std::string key;
  std::uint16_t index = 0;
  std::uint32_t source_id = 0;
  std::string short_name;
  std::string long_name;
  std::optional<std::string> unit;
  std::uint32_t sample_period_us = 0;
  std::uint32_t decoder_type = 0;
  std::optional<std::uint32_t> measurement_code;
  std::string interpolation;  // "linear", "step" or "unsupported"
  friend bool operator==(const ChannelDescriptor&, const ChannelDescriptor&) = default;
};

struct NativeChannelSeries {
  ChannelDescriptor descriptor;
  std::vector<TimedSample> samples;  // ascending by time; empty when "unsupported"
  friend bool operator==(const NativeChannelSeries&, const NativeChannelSeries&) = default;
};

struct TrackInfo {
  std::string name;
  double latitude = 0.0;
  double longitude = 0.0;
  std::optional<double> length_meters;
  std::optional<std::string> layout_name;
  std::optional<double> elevation_meters;
  std::optional<std::string> track_id;
  friend bool operator==(const TrackInfo&, const TrackInfo&) = default;
};

// A time window consulted by GPS lap detection: bounds and the sorted,
// distinct fix times it covers.
struct LapDetectionWindow {
  double lower = 0.0;
  double upper = 0.0;
  std::vector<double> times;
  friend bool operator==(const LapDetectionWindow&, const LapDetectionWindow&) = default;
};

// Channel name -> samples ascending by time.
using ChannelSeriesMap = std::map<std::string, std::vector<TimedSample>>;

struct CaptureTelemetry {
  // Public members: the record's JSON form, in this order.
  std::vector<Channel> channels;
  std::vector<Lap> laps;
  std::vector<GPSPoint> gps_points;
  std::optional<TrackInfo> track_info;
  std::uint64_t file_size_bytes = 0;
  std::vector<std::string> warnings;
  std::optional<SessionMetadata> metadata;

  // Reader-side members, never written to JSON.
  std::vector<LegacyRecord> legacy_records;  // XRK: the records of the legacy pass, ascending time
  std::vector<NativeChannelSeries> native_series;
  std::optional<std::vector<LapDetectionWindow>> lap_detection_windows;
  ChannelSeriesMap channel_series;
  std::map<std::string, std::string> channel_keys;
  std::map<std::string, ChannelOrigin> channel_origins;
  std::int64_t time_origin_ms = 0;
  std::optional<std::array<std::uint8_t, 32>> recording_digest;

  // The same public members with empty reader-side members; GPS points only
  // when asked for.
  CaptureTelemetry public_copy(bool with_gps_points) const {
    CaptureTelemetry c;
    c.channels = channels;
    c.laps = laps;
    if (with_gps_points) c.gps_points = gps_points;
    c.track_info = track_info;
    c.file_size_bytes = file_size_bytes;
    c.warnings = warnings;
    c.metadata = metadata;
    return c;
  }
};

// One native sample of a capture lap's channel.
struct NativeChannelSample {
  std::int64_t timestamp_ms = 0;
  double value = 0.0;
  friend bool operator==(const NativeChannelSample&, const NativeChannelSample&) = default;
};

// One point of a capture lap: time, distance, position and the channel
// values at that point (NaN is written as null).
struct CaptureLapPoint {
  std::int64_t t = 0;
  double d = 0.0;
  std::optional<double> lat;
  std::optional<double> lon;
  std::map<std::string, double> channels;
  friend bool operator==(const CaptureLapPoint&, const CaptureLapPoint&) = default;
};

// One lap of a capture as the capture binding returns it (camelCase keys).
struct CaptureLap {
  std::uint16_t lap_number = 0;
  std::int64_t lap_time_ms = 0;
  std::optional<std::int64_t> start_time_ms;  // omitted when absent
  bool valid = false;
  std::vector<CaptureLapPoint> points;
  std::vector<ChannelDescriptor> channel_descriptors;                       // omitted when empty
  std::map<std::string, std::vector<NativeChannelSample>> native_channels;  // omitted when empty
  std::map<std::string, std::string> channel_alias_sources;                 // omitted when empty
  std::optional<LapTimingSource> timing_source;                             // omitted when absent
  std::optional<double> timing_resolution_ms;                               // omitted when absent
  friend bool operator==(const CaptureLap&, const CaptureLap&) = default;
};

}  // namespace telemetry
