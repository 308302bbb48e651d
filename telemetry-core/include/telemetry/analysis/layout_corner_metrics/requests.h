// The request records of the layout analyses: turn bounds, distance map and
// coaching turn windows. Layouts and alignments travel inside them as unread
// JSON value trees; the layout readers decide what they mean. Numbers are not
// range-checked here. The records live in their own namespace because two of
// their names (`Lap`, `LayoutOffset`) also name other records of the library.
// The JSON schemas and codecs of these records: analysis/layout_corner_metrics/requests_json.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "telemetry/json/value.h"

namespace telemetry::layout_metrics {

struct LapPoint {
  std::optional<double> t;  // ms
  double d = 0.0;           // metres along the lap; null reads as NaN
  std::optional<double> lat;
  std::optional<double> lon;
  friend bool operator==(const LapPoint&, const LapPoint&) = default;
};

struct LayoutOffset {
  double delta_lat = 0.0;
  double delta_lon = 0.0;
  friend bool operator==(const LayoutOffset&, const LayoutOffset&) = default;
};

struct Lap {
  double lap_number = 0.0;
  std::optional<double> track_length_meters;
  std::vector<LapPoint> points;
  friend bool operator==(const Lap&, const Lap&) = default;
};

struct LayoutTurnBoundsRequest {
  std::vector<Lap> laps;
  std::optional<LayoutOffset> layout_offset;
  std::optional<json::Value> stored_layout;
  std::optional<json::Value> resolved_layout;
  std::optional<json::Value> alignments;
  std::optional<double> ref_lap;
  std::optional<double> representative_length_meters;
  friend bool operator==(const LayoutTurnBoundsRequest&, const LayoutTurnBoundsRequest&) = default;
};

struct StretchRequest {
  std::vector<json::Value> anchors;
  std::string from;
  double from_length = 0.0;
  double to_length = 0.0;
  std::vector<double> values;
  friend bool operator==(const StretchRequest&, const StretchRequest&) = default;
};

struct LayoutDistanceMapRequest {
  double reference_length_meters = 0.0;
  std::optional<double> start_finish_position;
  double lap_length_meters = 0.0;
  std::optional<json::Value> alignment;
  std::vector<double> reference_distances;
  std::vector<double> lap_distances;
  std::optional<StretchRequest> stretch;
  friend bool operator==(const LayoutDistanceMapRequest&,
                         const LayoutDistanceMapRequest&) = default;
};

struct CoachingWindowLap {
  double lap_length_meters = 0.0;
  std::optional<json::Value> alignment;
  friend bool operator==(const CoachingWindowLap&, const CoachingWindowLap&) = default;
};

struct CoachingTurnWindowsRequest {
  json::Value resolved_layout;
  std::vector<CoachingWindowLap> laps;
  friend bool operator==(const CoachingTurnWindowsRequest&,
                         const CoachingTurnWindowsRequest&) = default;
};

}  // namespace telemetry::layout_metrics
