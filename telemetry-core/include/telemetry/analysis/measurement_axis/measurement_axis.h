// A host's lap as a list of measured points (its measurement axis) turned
// into the lap record the analyses read, one sample per point; for a set of
// laps, the built laps go through the analysis-lap preparation and each
// prepared lap is spread back over every point of the host's lap, so that
// analysis channels line up with the host's points even where some points
// are unusable. Typed functions; nothing is kept between calls.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/analysis/cockpit/cockpit_lap_channels.h"
#include "telemetry/capture/analysis_laps_from_stored/analysis_laps_from_stored.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

struct HostTelemetryPoint {
  std::optional<double> speed;  // mph
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<double> steering;        // degrees
  std::optional<double> brake;           // percent
  std::optional<double> throttle;        // percent
  std::optional<double> lateral_g;       // g or m/s²
  std::optional<double> longitudinal_g;  // g or m/s²
  // Further named values in the order given; the first entry of a name counts.
  std::optional<std::vector<std::pair<std::string, std::optional<double>>>> channels;
  double t = 0.0;         // ms
  double distance = 0.0;  // m
  bool steering_unavailable = false;
};

struct HostLapTelemetry {
  std::vector<HostTelemetryPoint> points;
  std::optional<json::KeyedMap<std::vector<ChannelSample>>> raw_channels;
  std::optional<std::vector<CockpitChannelDescriptor>> channel_descriptors;
  std::optional<json::KeyedMap<std::string>> channel_alias_sources;
  double lap_number = 0.0;
  double lap_time_ms = 0.0;
  bool channels_resolved = false;  // false: the raw channels are first aligned onto the points
  bool is_valid = true;
};

struct MeasurementAxisLap {
  LapTelemetryData telemetry;
  std::vector<std::size_t> kept_points;  // the points that became samples, in point order
};

struct AxisAnalysisLap {
  MeasuredAnalysisLap prepared;
  std::optional<std::vector<double>>
      point_times_ms;  // one per host point; absent when every point is a sample
};

// One sample per point; a point without a finite time or distance leaves
// the lap without a sample axis (empty t, d, speed, lat and lon).
LapTelemetryData measurement_axis_for_lap(const HostLapTelemetry& lap);
// Per lap, the points with a usable time and distance only.
std::vector<MeasurementAxisLap> measurement_axis_for_laps(std::span<const HostLapTelemetry> laps);
// The prepared analysis laps spread over the host's points, or the
// preparation's message ("Measurement axis dimensions differ",
// "Measurement source lap missing").
std::expected<std::vector<AxisAnalysisLap>, std::string> measurement_axis_analysis_laps(
    std::span<const StoredLapJson> source_laps, std::span<const HostLapTelemetry> laps);
std::expected<std::vector<AxisAnalysisLap>, std::string> measurement_axis_analysis_laps(
    std::span<const AnalysisStoredLap> source_laps, std::span<const HostLapTelemetry> laps);

std::vector<std::size_t> keep_measurable_points(const HostLapTelemetry& lap);

}  // namespace telemetry
