// Channel-role assignment over a session's stored laps: which source serves
// each target (the brake source is found when the caller named none), how its
// samples are converted (all laps as one lap-banded series, so that a unit
// decision and a pedal's full scale are shared across laps; laps in different
// units are converted apart), and each lap's channel set before and after
// conversion. Every doubt becomes a diagnostic; only a sample time that is no
// whole millisecond, or a yaw-rate label that cannot be taken, ends the call
// with a message.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "telemetry/analysis/lap_channel_sets.h"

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

struct RoleAssignmentRequest {
  std::vector<MappingLap> laps;  // in session order
  std::optional<AssignmentList> assignments;
  std::optional<UnitList> units;
};

struct RoleAssignmentResult {
  // One optional set per lap; `no_overrides` when no assignment had an
  // assignable target with a source.
  SourceLevelSets source_level;
  // One per lap, present for laps that received a role entry.
  std::vector<std::optional<LapChannelSet>> converted;
  std::vector<RoleDiagnostic> diagnostics;  // in processing order
  bool no_roles = true;                     // no explicit role assignment at all
};

std::expected<RoleAssignmentResult, std::string> assign_channel_roles(
    const RoleAssignmentRequest& request);

// The banded samples of every lap without a unit, lap after lap; a lap beyond
// the unit list is left out.
std::vector<ChannelSample> pooled_unitless_samples(
    std::span<const std::vector<ChannelSample>> banded_by_lap,
    std::span<const std::optional<std::string>> units);

struct LapFinalSeries {
  std::vector<RoleSample> samples;  // in the lap's own time
  std::optional<std::string> unit;
  friend bool operator==(const LapFinalSeries&, const LapFinalSeries&) = default;
};

// Per lap, from its conversion result (banded times): a pressure lap takes its
// share of the session's joint percent series ("%"; empty when the joint
// conversion failed, i.e. `joint_percent_by_lap` is shorter); any other its
// percent series, else its samples, in its own time with `role_entry_unit`.
std::vector<std::optional<LapFinalSeries>> per_lap_final_series(
    std::span<const std::optional<ConvertedChannel>> results,
    std::span<const std::vector<RoleSample>> joint_percent_by_lap);

}  // namespace telemetry
