// The request of the coaching focus choice: two traversals of one segment
// (side `a`, coached; side `b`, the reference), each with its metrics, its
// technique and its racing line, plus the segment's line thresholds and the
// corner's priority. The answer, a CoachingFocusKind, is read here too.
// The JSON schemas and codecs of these records: records/coaching_focus_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "telemetry/records/segments/line.h"
#include "telemetry/records/segments/technique.h"

namespace telemetry {

enum class CoachingFocusKind : std::uint8_t {
  ThrottleSooner,
  ProgressiveRelease,
  CarryMinimumSpeed,
  UseExitRoad,
  LaterApex,
  WiderEntry,
  RepeatReference
};

struct CoachingFocusMetrics {
  std::optional<double> min_speed_mph;
  std::optional<double> exit_speed_mph;
  std::optional<double> time_ms;
  friend bool operator==(const CoachingFocusMetrics&, const CoachingFocusMetrics&) = default;
};

struct CoachingFocusSide {
  CoachingFocusMetrics metrics;
  SegmentTechnique technique;
  std::optional<TraversalLine> line;
  friend bool operator==(const CoachingFocusSide&, const CoachingFocusSide&) = default;
};

struct CoachingFocusRequest {
  CoachingFocusSide a;
  CoachingFocusSide b;
  std::optional<LineThresholds> segment;
  std::optional<std::uint8_t> corner_priority;
  friend bool operator==(const CoachingFocusRequest&, const CoachingFocusRequest&) = default;
};

}  // namespace telemetry
