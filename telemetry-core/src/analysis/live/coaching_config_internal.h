// The module's own helpers behind telemetry/analysis/live/coaching_config.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/live/coaching_config.h"

namespace telemetry {

json::Result<CoachingConfig> coaching_config_from_value(const json::Value& v);

}  // namespace telemetry
