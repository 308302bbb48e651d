// Where the driver turns in for a corner: the first clear build-up of
// steering (or of lateral G when steering is not usable) towards the
// corner's direction over an approach window, moved from the sample to a
// position between samples where the signal crossed its level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "telemetry/analysis/corners/corner.h"
#include "telemetry/analysis/event_position/event_position.h"
#include "telemetry/records/coaching.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

enum class TurnInMode : std::uint8_t { Automatic, Steering, LateralG };

// What every turn-in search of one lap shares: the steering centre and sign,
// and whether the steering ever leaves the centre by more than the level.
struct TurnInContext {
  double centre = 0.0;
  double sign = 1.0;
  bool steering_moves = false;
};
TurnInContext turn_in_context(const LapTelemetryData& lap);

std::optional<TurnInAnalysis> analyze_turn_in(const LapTelemetryData& lap, const Corner& corner,
                                              std::span<const std::size_t> window, TurnInMode mode);
std::optional<TurnInAnalysis> analyze_turn_in(const LapTelemetryData& lap, const Corner& corner,
                                              std::span<const std::size_t> window, TurnInMode mode,
                                              const TurnInContext& context);
// The 150 m approach up to the apex or the lateral-G peak after it; none for
// a corner across the line whose apex lies in the first 150 m.
std::optional<std::vector<std::size_t>> approach_samples_before_corner(const LapTelemetryData& lap,
                                                                       const Corner& corner);
// The same, reaching back across the start/finish line when needed.
std::optional<std::vector<std::size_t>> approach_window_samples(const LapTelemetryData& lap,
                                                                const Corner& corner);

std::optional<TurnInAnalysis> event_point_for_corner(const LapTelemetryData& lap,
                                                     const Corner& corner, bool steering);
// The same with the lap's context computed once by the caller (its steering
// centre takes a median over the whole lap).
std::optional<TurnInAnalysis> event_point_for_corner(const LapTelemetryData& lap,
                                                     const Corner& corner, bool steering,
                                                     const TurnInContext& context);
std::optional<TurnInAnalysis> event_point_for_corner_approach(const LapTelemetryData& lap,
                                                              const Corner& corner);
std::optional<TurnInAnalysis> event_point_for_corner_approach(const LapTelemetryData& lap,
                                                              const Corner& corner,
                                                              const TurnInContext& context);
std::optional<TurnInAnalysis> turn_in_event_for_corner(const LapTelemetryData& lap,
                                                       const Corner& corner);
std::optional<TurnInAnalysis> turn_in_event_for_corner(const LapTelemetryData& lap,
                                                       const Corner& corner,
                                                       const TurnInContext& context);

}  // namespace telemetry
