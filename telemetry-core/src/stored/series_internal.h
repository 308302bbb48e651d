// The module's own helpers behind telemetry/stored/series.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include "telemetry/stored/series.h"

#include <cstdint>

namespace telemetry {

// The most samples a block's channel holds, whatever its rate.
inline constexpr std::uint64_t kBlockMaxSamples = 225000;
// The largest time, ms, a stored sample or fix may carry: 2^53, below which
// every whole number is a double.
inline constexpr double kMaxExactTimeMs = 9007199254740992.0;

std::vector<std::uint64_t> unmarked_positions(const std::vector<bool>& marks);

// Every anchor time occurs in `s` exactly (both ascending).
bool anchors_occur_in(const std::vector<StoredSample>& anchors,
                      const std::vector<StoredSample>& s);

}  // namespace telemetry
