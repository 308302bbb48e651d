// The filter that turns a saved lap's channel descriptors into its native
// channel keys for the cockpit view, when the stored lap names its native
// channels only through its descriptors. A descriptor passes when its key is
// not one of the assignable roles' aliases (those channels feed the points'
// own fields), its interpolation is not "unsupported", and the lap holds
// samples under the channel the key resolves to.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "telemetry/json/value.h"

namespace telemetry {

// One raw channel column of the lap: its name and how many samples it holds.
struct CockpitRawChannel {
  std::string_view name;
  std::size_t sample_count = 0;
};

// The descriptor's own `key` when it passes, nothing when it is dropped.
// `point_field_aliases` are compared exactly, letter case included; an alias
// pair (alias, channel name) resolves a key to a raw channel name.
std::optional<std::string> keep_native_descriptor_key(
    const json::Value& descriptor, std::span<const std::string_view> point_field_aliases,
    std::span<const std::pair<std::string, std::string>> alias_pairs,
    std::span<const CockpitRawChannel> raw_channels);

}  // namespace telemetry
