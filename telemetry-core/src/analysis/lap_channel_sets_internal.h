// The module's own helpers behind telemetry/analysis/lap_channel_sets.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/lap_channel_sets.h"

namespace telemetry {

void remove_name(std::vector<std::string>& names, std::string_view name);

}  // namespace telemetry
