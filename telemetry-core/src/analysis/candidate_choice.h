// The choice among candidate source channels that channel-role assignment
// makes before converting anything: here, the brake source found in a
// session when the caller named none.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/lap_channel_sets.h"

namespace telemetry {

// The session's brake channel by name: none when the assignments already give
// "brake" or "brake pressure" a non-empty source; else the first brake alias
// ("brkp", "brk", "brake", "brake_pct", "brake_pressure",
// "brake_pressure_pct", compared trimmed and lowercased) among the raw
// channels with samples of all laps (a later lap's spelling wins), else the
// first point that carries such a channel, or a finite `brake` ("brake").
std::optional<std::string> detect_brake_source(std::span<const MappingLap> laps,
                                               const AssignmentList* assignments);

// Per lap: the raw keys that serve the sources of the assignments (and, with
// `with_brake`, the detected brake source), and the sources no raw channel
// serves; an unserved brake source adds "brake" and "Brake" and sets the
// lap's brake flag. `no_brake_source` is true only with `with_brake` when no
// brake source exists at all.
struct ClaimedChannels {
  std::vector<std::vector<std::string>> served;
  std::vector<std::vector<std::string>> unserved;
  std::vector<bool> brake_added;
  bool no_brake_source = false;
};
ClaimedChannels claimed_source_channels(std::span<const MappingLap> laps,
                                        const AssignmentList* assignments, bool with_brake);

}  // namespace telemetry
