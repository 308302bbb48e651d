// Coaching insights: what a driver is told, with its category, severity, kind, attribution and
// support. Part of the coaching records (records/coaching.h); their JSON form is in
// records/coaching_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "telemetry/records/coaching/points.h"

namespace telemetry {

// Carries one piece of coaching advice as a self-contained value. CoachingInsight refers to its
// corner by number, label and turn reference instead of a pointer, so it stays usable without the
// corner record. Its kind, attribution and support are optional, whereas category and severity
// always hold some value.
enum class InsightCategory : std::uint8_t {
  BrakingConsistency,
  BrakingPoint,
  ThrottleApplication,
  ApexSpeed,
  ApexPosition,
  TrailBraking,
  SteeringSmoothness,
  CornerExit,
  EntrySpeed,
  LapConsistency,
  Balance
};
enum class InsightSeverity : std::uint8_t { Positive, Neutral, Opportunity, Warning };
// BrakingPoint is also an InsightCategory enumerator; the scoped enums keep the two apart, and
// neither converts to the other.
enum class InsightKind : std::uint8_t {
  BrakingPoint,
  MinimumSpeed,
  SlowestPoint,
  FullThrottleDelay,
  BrakeOverlap,
  TurnInPoint
};
enum class InsightAttribution : std::uint8_t { Approach, Corner, Exit, CornerAndExit };

// Both counts start at 0, so a share such as 3 of 4 laps needs a check for zero usable laps before
// dividing.
struct InsightSupport {
  std::uint32_t supported_laps = 0;
  std::uint32_t usable_laps = 0;
  friend bool operator==(const InsightSupport&, const InsightSupport&) = default;
};

struct CoachingInsight {
  std::string id;
  InsightCategory category = InsightCategory::BrakingConsistency;
  InsightSeverity severity = InsightSeverity::Positive;
  std::string title;
  std::string description;
  std::optional<std::uint32_t> corner_number;
  std::optional<std::string> turn_label;
  std::optional<double> turn_ref;
  std::optional<InsightKind> kind;
  std::optional<InsightAttribution> attribution;
  std::optional<double> time_delta_sec;
  std::optional<GeoPoint> location;
  double confidence = 0.0;
  // Name, value and reference are separate optionals, so test each before reading it.
  std::optional<std::string> metric_name;
  std::optional<double> metric_value;
  std::optional<double> metric_reference;
  std::optional<std::uint8_t> corner_priority;
  bool estimated = false;
  bool is_focus = false;
  std::optional<std::string> focus_experiment;
  std::optional<InsightSupport> support;
  friend bool operator==(const CoachingInsight&, const CoachingInsight&) = default;
};

}  // namespace telemetry
