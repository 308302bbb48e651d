// The module's own helpers behind telemetry/stored/series.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include "telemetry/stored/series.h"

namespace telemetry {

std::vector<std::uint64_t> unmarked_positions(const std::vector<bool>& marks);

// Every anchor time occurs in `s` exactly (both ascending).
bool anchors_occur_in(const std::vector<StoredSample>& anchors,
                      const std::vector<StoredSample>& s);

}  // namespace telemetry
