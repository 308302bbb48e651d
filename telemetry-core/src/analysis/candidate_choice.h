// The choice among candidate source channels that channel-role assignment
// makes before converting anything: here, the brake source found in a
// session when the caller named none.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "analysis/lap_channel_sets.h"

namespace telemetry {

// The session's brake channel by name: none when the assignments already give
// "brake" or "brake pressure" a non-empty source; else the first brake alias
// ("brkp", "brk", "brake", "brake_pct", "brake_pressure",
// "brake_pressure_pct", compared trimmed and lowercased) among the raw
// channels with samples of all laps (a later lap's spelling wins), else the
// first point that carries such a channel, or a finite `brake` ("brake").
std::optional<std::string> detect_brake_source(std::span<const MappingLap> laps, const AssignmentList* assignments);

}  // namespace telemetry
