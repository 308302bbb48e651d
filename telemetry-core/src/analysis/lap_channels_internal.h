// The module's own helpers behind telemetry/analysis/lap_channels.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/lap_channels.h"

namespace telemetry {

// The raw channel stored under exactly `key`.
const std::vector<ChannelSample>* find_raw_channel(const LapContext& ctx, std::string_view key);

std::optional<std::size_t> descriptor_index(const LapContext& ctx, std::string_view name);

}  // namespace telemetry
