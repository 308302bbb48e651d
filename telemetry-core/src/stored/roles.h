// Which channels of a stored session play the retained roles (speed, lateral
// and longitudinal G, steering, yaw rate), decided from names alone, and which
// channels the thinning keeps with care.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stored/records.h"

namespace telemetry {

enum class RetainedRole : std::uint8_t { Speed = 0, LateralG = 1, LongitudinalG = 2, Steering = 3, YawRate = 4 };

struct RoleChannel {
  RetainedRole role;
  std::string name;  // the channel's given name, unchanged
  friend bool operator==(const RoleChannel&, const RoleChannel&) = default;
};

// The name trimmed of Unicode white space and lower-cased by the full
// Unicode mapping: the key every role comparison uses.
std::string channel_search_key(std::string_view name);

// The role list of one channel name.
std::vector<RoleChannel> find_role_channels(std::string_view name);
// Over a session's channels that have a sample with finite time and value.
std::vector<RoleChannel> find_role_channels_b(const std::vector<StoredChannel>& channels);
// Over a stored record's channels that have at least one sample.
std::vector<RoleChannel> find_role_channels_c(const std::vector<StoredChannel>& channels);
// The given names the thinning retains, in the order they were found.
std::vector<std::string> find_role_channels_for_thin(const std::vector<StoredChannel>* channels);

}  // namespace telemetry
