// Which channels of a stored session play the retained roles (speed, lateral
// and longitudinal G, steering, yaw rate), decided from names alone, and which
// channels the thinning keeps with care.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/stored/records.h"

namespace telemetry {

// The name lists of the five channels a stored session reads by name, in
// preference order, as compared with the normalised channel name.
inline constexpr std::string_view kSpeedChannelNames[] = {
    "vspd", "spd", "gps_speed", "gps speed", "gps_spd", "gps spd", "speed"};
inline constexpr std::string_view kBrakeChannelNames[] = {"brake", "brkp"};
inline constexpr std::string_view kThrottleChannelNames[] = {"throttle", "pps", "tps"};
inline constexpr std::string_view kLateralGChannelNames[] = {"lateral_g", "latg", "lata", "alat"};
inline constexpr std::string_view kLongitudinalGChannelNames[] = {"longitudinal_g", "longg", "inla",
                                                                  "alon"};

enum class RetainedRole : std::uint8_t {
  Speed = 0,
  LateralG = 1,
  LongitudinalG = 2,
  Steering = 3,
  YawRate = 4
};

struct RoleChannel {
  RetainedRole role;
  std::string name;  // the channel's given name, unchanged
  friend bool operator==(const RoleChannel&, const RoleChannel&) = default;
};

// The role list of one channel name.
std::vector<RoleChannel> find_role_channels(std::string_view name);
// Over a session's channels that have a sample with finite time and value.
std::vector<RoleChannel> find_role_channels_in_session(const std::vector<StoredChannel>& channels);
// Over a stored record's channels that have at least one sample.
std::vector<RoleChannel> find_role_channels_in_stored(const std::vector<StoredChannel>& channels);
// The given names the thinning retains, in the order they were found.
std::vector<std::string> find_role_channels_for_thin(const std::vector<StoredChannel>* channels);

}  // namespace telemetry
