// The module's own helpers behind telemetry/analysis/sectors/sectors.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/sectors/sectors.h"

namespace telemetry {

std::optional<std::vector<std::int64_t>> sector_times_for_lap(const SectorLap& lap,
                                                              std::span<const double> boundaries);

}  // namespace telemetry
