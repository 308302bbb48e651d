// The live session's own steps: a RaceBox sample taken in, timing broken, the
// lap profile recorded, and the live delta and optimal lap kept up to date.
// The layout matcher replays samples through the same step; hosts drive a
// session through the entry points of telemetry/analysis/live/live_session.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/analysis/live/live_session.h"
#include "telemetry/racebox/session.h"
#include "telemetry/track/route.h"

namespace telemetry {

void ingest_live_sample(LiveSession& session, const RaceBoxDataMessage& message);
void break_timing(LiveSession& session);

// Profiles and the live delta.
void record_lap_profile(LiveSession& session, double progress_m, double elapsed_ms);
const std::vector<double>* delta_reference_profile(const LiveSession& session);
std::int64_t delta_at_progress(std::span<const double> reference, double length, double progress_m,
                               double elapsed_ms);
LiveOptimal new_live_optimal(std::span<const double> boundaries_m, double length);
std::vector<LiveOptimalSector> optimal_sectors_from_boundaries(std::span<const double> boundaries,
                                                               double direction);
// Whether any progress value (mirrored to 2048 - value on a lap that runs
// backwards) lies strictly inside the lap, away from its start and its end;
// NaN never does.
bool has_interior_progress(std::span<const double> values, double direction);
const std::vector<double>& update_live_optimal(LiveOptimal& optimal,
                                               std::span<const double> lap_profile,
                                               std::uint32_t lap_number, double direction);
// Sector boundaries (m) of the session optimal from a coaching block; none
// when the corners cannot be placed.
std::optional<std::vector<double>> optimal_boundaries(
    std::string_view coaching_text, const CircuitRoute& route,
    std::span<const std::pair<double, double>> coordinates);

// Coach texts (the coach status is the snapshot's `coaching` member).

}  // namespace telemetry
