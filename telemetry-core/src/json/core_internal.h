// The module's own helpers behind telemetry/json/core.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include "telemetry/json/core.h"

namespace telemetry::json {

std::size_t format_float(double value, char* out);

}  // namespace telemetry::json
