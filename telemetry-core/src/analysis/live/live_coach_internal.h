// The module's own helpers behind telemetry/analysis/live/live_coach.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/live/live_coach.h"

namespace telemetry {

std::string_view cue_outcome_text(CueOutcomeName outcome);

std::string_view delivery_outcome_text(DeliveryOutcome outcome);

std::optional<DeliveryOutcome> delivery_outcome_from_text(std::string_view text);

LiveCoach make_live_coach(PreparedCoaching prepared);

CoachKind coach_from_prepared(PreparedCoachKind prepared);

// One fix for the coach; kinds other than lap-time only and the full coach
// ignore it.
void publish_cue(CoachKind& coach, const CircuitRoute& route, const CoachTick& tick);

// The live session broke timing / was reset.
void coach_timing_break(LiveCoach& coach);

void coach_session_reset(CoachKind& coach);

CoachStatus coach_status(const LiveCoach& coach);

std::optional<double> rolling_median(const LiveCoach& coach);

void withdraw_pending_cue(LiveCoach& coach);

// The coached corner (configuration index), if any.
std::optional<std::size_t> coached_corner(const LiveCoach& coach);

// The host's report of a cue's fate; true when taken.
bool report_delivery(LiveCoach& coach, std::uint32_t seq, std::string_view outcome);

// Mute on or off; true when taken (only while stationary).
bool set_muted(LiveCoach& coach, bool muted);

// Corner rows for a direction, none when the corners cannot be placed.
std::optional<std::vector<CornerRow>> map_turns_for_direction(const LiveCoach& coach,
                                                              const CircuitRoute& route,
                                                              double direction);

// Row indices sorted by entry distance, equal entries in configuration order.
std::vector<std::size_t> corner_order(const std::vector<CornerRow>& rows);

}  // namespace telemetry
