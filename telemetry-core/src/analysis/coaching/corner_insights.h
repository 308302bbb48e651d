// Advice that one lap supports on its own, corner by corner: a sawing
// steering trace, trail braking and turn-in shape against the corner's speed
// class, and steering that keeps loading past the slow point.
#pragma once

#include <optional>

#include "telemetry/analysis/corners/corners.h"
#include "telemetry/records/coaching.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

// What every corner's steering tests read from the whole lap, computed once
// per lap so that a lap with many corners costs one pass, not one per corner.
struct LapSteeringFacts {
  SteeringCentre centre;
  bool loaded = false;    // some finite steering sample lies more than 5 degrees off centre
  bool d_sorted = false;  // distances non-decreasing and all numbers: searches may bisect
};
LapSteeringFacts lap_steering_facts(const LapTelemetryData& lap);

std::optional<CoachingInsight> steering_corrections_insight(const LapTelemetryData& lap,
                                                            const CornerCoachingOutput& row);
std::optional<CoachingInsight> steering_corrections_insight(const LapTelemetryData& lap,
                                                            const CornerCoachingOutput& row,
                                                            const LapSteeringFacts& facts);
std::optional<CoachingInsight> trail_braking_class_insight(const CornerCoachingOutput& row);
std::optional<CoachingInsight> turn_in_shape_insight(const CornerCoachingOutput& row);
// True exactly when turn_in_shape_insight gives the tight-corner insight.
bool tight_turn_in_shape_applies(const CornerCoachingOutput& row);
std::optional<CoachingInsight> steering_past_apex_insight(const LapTelemetryData& lap,
                                                          const CornerCoachingOutput& row);
std::optional<CoachingInsight> steering_past_apex_insight(const LapTelemetryData& lap,
                                                          const CornerCoachingOutput& row,
                                                          const LapSteeringFacts& facts);

}  // namespace telemetry
