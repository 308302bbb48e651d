// A capture turned into a replay timeline: time stamps, the GPS series, the
// laps and chosen channel series, read as snapshots of the car's state at a
// time: at random, forward with cursors (one pass over every series), or as
// the frames of one lap at a fixed rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "telemetry/analysis/lap_delta/lap_delta.h"
#include "telemetry/records/capture.h"

namespace telemetry {

// Rates above this make the grid step 0 ms and are refused.
inline constexpr std::uint32_t kMaxTimelineRateHz = 1000;
// The most time stamps or frames one timeline or replay may hold.
inline constexpr std::size_t kMaxTimelinePoints = 10'000'000;

struct TimelineConfig {
  std::vector<std::string> channels;
  std::uint32_t rate_hz = 0;
  bool include_gps = false;
  bool include_laps = false;
};

struct LapTimeline {
  std::vector<std::int64_t> timestamps_ms;
  TimeSeries lat_series, lon_series, altitude_series, speed_series, heading_series;
  std::vector<Lap> laps;
  TimelineConfig config;
  ChannelTable channels;
};

struct TimelinePosition {
  std::optional<double> altitude;
  std::optional<double> speed;
  std::optional<double> heading;
  double lat = 0.0;
  double lon = 0.0;
};

struct TimelineSnapshot {
  std::optional<TimelinePosition> position;
  std::optional<float> lap_progress;
  std::unordered_map<std::string, double> channels;
  std::int64_t time_ms = 0;
  std::optional<std::uint16_t> lap_number;
};

struct LapReplay {
  std::vector<TimelineSnapshot> frames;
  std::int64_t lap_time_ms = 0;
  std::int64_t start_time_ms = 0;
  std::int64_t end_time_ms = 0;
  std::uint16_t lap_number = 0;
};

// Forward iteration; every cursor starts at 0 and only grows.
struct TimelineCursor {
  explicit TimelineCursor(const LapTimeline& t) : timeline(&t) {}
  const LapTimeline* timeline;
  std::size_t next = 0;
  std::unordered_map<std::string, std::size_t> channel_cursors;
  std::size_t lat = 0, lon = 0, altitude = 0, speed = 0, heading = 0, lap = 0;
};

// Refused: a rate above 1000 Hz, or a grid of more than the bounded points.
std::expected<LapTimeline, std::string> build_lap_timeline(const CaptureTelemetry& capture,
                                                           const TimelineConfig& config);
TimelineSnapshot timeline_snapshot_at(const LapTimeline& timeline, std::int64_t t);
std::optional<TimelineSnapshot> next_timeline_snapshot(TimelineCursor& cursor);
std::expected<LapReplay, std::string> lap_replay_frames(const LapTimeline& timeline, const Lap& lap,
                                                        std::uint32_t rate_hz);
double series_value_at_time_cursor(const TimeSeries& series, std::int64_t t, std::size_t& cursor);

}  // namespace telemetry
