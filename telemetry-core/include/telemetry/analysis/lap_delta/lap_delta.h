// How far one lap is ahead of or behind another along the track, and the
// distance-based sampling that reads a lap at a given lap distance. Pure
// functions; missing data gives an empty list, an absent value or 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "telemetry/analysis/position_delta/position_delta.h"
#include "telemetry/records/lap_telemetry.h"
#include "telemetry/records/reference_comparison.h"

namespace telemetry {

struct DistanceSample {
  double speed = 0.0, brake = 0.0, throttle = 0.0, lat_g = 0.0, lon_g = 0.0, steering = 0.0;
  double time_ms = 0.0, lat = 0.0, lon = 0.0;
};

struct TimedPoint {
  std::int64_t time_ms = 0;
  double distance = 0.0;
};

struct DistanceDelta {
  double distance = 0.0;
  std::int64_t delta_ms = 0;
  std::int64_t rounded_delta_ms = 0;
  friend bool operator==(const DistanceDelta&, const DistanceDelta&) = default;
};

using TimeSeries = std::vector<std::pair<std::int64_t, double>>;
using ChannelTable = std::unordered_map<std::string, TimeSeries>;

// The most points a delta trace holds: a step that would give more is
// widened so the trace covers the same extent in this many points.
inline constexpr std::size_t kMaxDeltaTracePoints = 100'000;

// False when the two laps did not drive the same length (more than 5 % apart,
// as a lap through the pit lane against one on the track): a delta between
// them would not end at their lap-time difference. The trace is then empty.
bool laps_comparable_for_delta(const LapTelemetryData& reference, const LapTelemetryData& compared);

// How far the compared lap is behind (+) or ahead (−) of the reference, in
// seconds, every step_m along the reference lap; a lap against itself reads
// 0 everywhere. With positions on both laps (matched on the ground) the
// trace ends at the lap-time difference, its last point carrying the
// reference's lap time as time_ms, except when the last 25 m or more of the
// reference lap found no place on the compared lap's path (an in-lap that
// leaves the track for the pit lane, a lap cut short): it then ends at the
// delta of the last matched place, leaving out whatever time the compared
// lap spent after it, and its last point has no time_ms. Without positions
// it ends at the difference of the laps' times at the shorter lap's length.
// Refused, naming the lap and why, where a lap's clock cannot time it: its
// times run back or span more milliseconds than a clock can count (the rule
// by which the session summary names a lap that lends no time to the
// optimal lap), or its lap time is below 0, shorter than its times' span or
// more than twice it. A lap time of 0 is none: the trace then ends at its
// last matched delta.
std::expected<std::vector<DeltaTracePoint>, std::string> lap_delta_trace(
    const LapTelemetryData& reference, const LapTelemetryData& compared, double step_m);
std::expected<std::vector<DeltaTracePoint>, std::string> lap_delta_trace_default(
    const LapTelemetryData& reference, const LapTelemetryData& compared);
std::optional<DistanceSample> sample_at_distance(const LapTelemetryData& lap, double distance_m);
double delta_at_distance(const LapTelemetryData& reference, const LapTelemetryData& compared,
                         double distance_m);

std::vector<DistanceDelta> lap_delta_from_points(std::span<const TimedPoint> reference,
                                                 std::span<const TimedPoint> compared,
                                                 double step_m);
std::vector<DistanceDelta> lap_delta_from_points_default(std::span<const TimedPoint> reference,
                                                         std::span<const TimedPoint> compared);
std::optional<double> time_at_distance(std::span<const TimedPoint> sorted, double distance_m);
std::vector<std::pair<std::int64_t, double>> distances_from_speed(
    std::span<const std::pair<std::int64_t, double>> samples);
std::vector<DeltaTracePoint> smooth_delta_trace(std::span<const DeltaTracePoint> points,
                                                double window_m);
double series_value_at_time(std::span<const std::pair<std::int64_t, double>> series,
                            std::int64_t t);
std::optional<double> channel_value_at_time(const ChannelTable& table, const std::string& name,
                                            std::int64_t t);

}  // namespace telemetry
