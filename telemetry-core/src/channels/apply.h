// Channel standardisation of a session's laps: each role assignment (target
// role, source channel, optional unit) gathers the source's samples over all
// laps, converts them to the canonical unit of the role's channel kind, and
// stores them back in every lap under the name of the matching standard
// channel, replacing the lap's own aliases of it where needed. Returns the
// rewritten laps, the assignments that took effect and a diagnostic for each
// one that failed. The inputs are left unchanged.
//
// Targets: "speed" (ends in mph under the name "speed"), "throttle", "brake"
// (percent, pressure or switch, told from the unit or the values), "brake
// pressure" (fills only laps that "brake" left without samples), "latG",
// "longG", "steeringAngle", "yawRate", "rpm", "gear"; any other is ignored.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "telemetry/channels/units.h"
#include "telemetry/records/capture.h"
#include "telemetry/records/coaching.h"  // RoleAssignment

namespace telemetry {

// One lap's raw channel table.
struct ChannelLap {
  std::map<std::string, std::vector<TimedSample>> channels;  // times in ms within the lap
  std::map<std::string, std::string> channel_units;
  // When present and holding a source name, a blank unit of that source counts as none.
  std::optional<std::set<std::string>> native_channel_keys;
  friend bool operator==(const ChannelLap&, const ChannelLap&) = default;
};

struct ApplyDiagnostic {
  ConversionFailure failure;
  std::string target;
  std::string source;
  friend bool operator==(const ApplyDiagnostic&, const ApplyDiagnostic&) = default;
};

struct ApplyResult {
  std::vector<ChannelLap> laps;              // same order and length as the input
  std::vector<RoleAssignment> applied;       // assignments that wrote samples into at least one lap
  std::vector<ApplyDiagnostic> diagnostics;  // in processing order
};

ApplyResult apply_channel_assignments(std::span<const ChannelLap> laps,
                                      std::span<const RoleAssignment> assignments);
// The same over laps the caller hands over: they are rewritten where they
// lie instead of copied first.
ApplyResult apply_channel_assignments(std::vector<ChannelLap>&& laps,
                                      std::span<const RoleAssignment> assignments);

// One lap that holds samples of the source, with the unit that applies there.
struct SupplyingLap {
  std::size_t lap = 0;
  std::span<const TimedSample> samples;
  std::optional<std::string> unit;
};

struct AssignedSamples {
  // Per lap (`lap_count` of them): its converted samples at its own times,
  // whatever they are; a lap that supplied nothing has none.
  std::vector<std::vector<TimedSample>> laps;
  std::optional<ConversionFailure> failure;  // the first failure kept
  std::vector<bool> marked;                  // per lap: the conversion took the lap in hand
};

// Converts the supplying laps' samples for one assignment: as one series
// when they agree on the unit (one kind and one full scale for all), else lap
// by lap, pooling brake-pressure laps so they share one full scale. Each
// converted sample goes back to the lap that supplied it.
AssignedSamples convert_assigned_samples(ChannelKind kind, const RoleAssignment& assignment,
                                         std::span<const SupplyingLap> supplying,
                                         std::size_t lap_count);

// The same assignments with every "brake pressure" target moved last (stable).
std::vector<RoleAssignment> order_assignments(std::span<const RoleAssignment> assignments);

}  // namespace telemetry
