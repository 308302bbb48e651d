// The channels of one balance lap: which logged channel serves each of the
// seven balance roles (speed, steering, yaw rate, lateral and longitudinal G,
// throttle, brake), its samples in the units the balance expects, the stored
// lap built from them, whether a full-rate fix attachment may be used with
// the lap, the steering unit all laps share, and the raw channels the roles
// read (so a request decodes only those).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/analysis/balance/balance_lap.h"
#include "telemetry/analysis/cockpit/cockpit_lap_channels.h"
#include "telemetry/analysis/lap_channels.h"
#include "telemetry/records/channel_sample.h"
#include "telemetry/stored/stored_lap.h"

namespace telemetry {

// A request's channel mappings: target name → optional source text.
using ChannelMappings = json::KeyedMap<std::optional<std::string>>;

inline constexpr std::string_view kBalanceRoles[] = {"speed_mps", "steering", "yaw_rate", "lat_g",
                                                     "lon_g",     "throttle", "brake"};

struct RoleSource {
  bool assigned = false;
  std::optional<std::string> source;
};

struct RoleChannel {
  std::string source;
  std::vector<ChannelSample> samples;
  std::string label;
  std::optional<std::string> declared_unit;
  bool assigned = false;
  bool descriptor_backed = false;
};

struct RoleChannelRecord {
  std::string source;
  std::vector<ChannelSample> samples;
  std::optional<std::string> unit;
  std::string role;
  bool descriptor_backed = false;
};

struct BalanceLapChannels {
  StoredLapJson lap;
  std::vector<RoleChannelRecord> role_channels;
  bool full_rate_conflict = false;
  bool full_rate_ready = false;
};

// The value a cockpit point gives a G or throttle role: the first present and
// finite candidate; throttle clamped to 0..100, G beyond 3.5 taken as m/s².
std::optional<double> point_role_value(std::string_view role, const CockpitPoint& point);

std::expected<BalanceLapChannels, std::string> build_balance_lap_channels(
    const MappingLap& lap, const ChannelMappings& mappings);

}  // namespace telemetry
