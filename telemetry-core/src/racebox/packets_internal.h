// The module's own helpers behind telemetry/racebox/packets.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include "telemetry/racebox/packets.h"

namespace telemetry {

// The two checksum bytes (A, B) over `bytes`.
std::pair<std::uint8_t, std::uint8_t> racebox_checksum(std::span<const std::uint8_t> bytes);

}  // namespace telemetry
