// How one corner row of a lap is cut into its entry, mid and exit phases
// around the apex, and which way the car turns there. The corner-phase
// balance and the per-lap balance trace both read a corner through these, so
// that a trace shows the same phases the session summary was measured over.
#pragma once

#include <optional>
#include <span>

#include "telemetry/analysis/balance/session_balance.h"

namespace telemetry {

// What a steering baseline (or its absence) fixes for a whole analysis.
struct CornerPhaseSettings {
  double lat_g_gate = 0.0;      // |lateral G| (g) a sample needs to count as cornering
  bool turn_in_trusted = true;  // a corner starts at its turn-in rather than its entry
  // The steering the channel resolves, which widens the lean band (with a baseline).
  double steering_resolution = 0.0;
};
CornerPhaseSettings corner_phase_settings(const BalanceBaseline* baseline);

// One corner row cut on one lap. When `unavailable` is set ("apex_outside_window"
// or "corner_too_short") the row was not cut and no phase is present; otherwise
// a phase is absent only when its window would have no length.
struct CornerPhaseCut {
  double start = 0.0;  // where the corner starts on this lap (turn-in or entry)
  const char* unavailable = nullptr;
  std::optional<PhaseWindow> phases[3];  // entry, mid, exit
};

// The row cut into phases, bounded by the next corner of the same lap
// (`lap_rows` are all of the lap's rows). Nothing when the row's entry lies
// after its exit: such a row adds nothing for the lap.
std::optional<CornerPhaseCut> cut_corner_phases(std::span<const CornerCoachingOutput> lap_rows,
                                                const CornerCoachingOutput& row,
                                                bool turn_in_trusted);

// The direction the course turns (+1 or -1) over the span of the present
// phases; nothing without a yaw track, without a phase or without a turn.
std::optional<double> corner_course_direction(const BalanceLapSignals& s,
                                              std::span<const std::optional<PhaseWindow>> phases);

}  // namespace telemetry
