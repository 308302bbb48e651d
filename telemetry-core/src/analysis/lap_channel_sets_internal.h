// The module's own helpers behind telemetry/analysis/lap_channel_sets.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/analysis/lap_channel_sets.h"

namespace telemetry {

void remove_name(std::vector<std::string>& names, std::string_view name);

}  // namespace telemetry
