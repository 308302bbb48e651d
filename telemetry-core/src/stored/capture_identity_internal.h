// The module's own helpers behind telemetry/stored/capture_identity.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include "telemetry/stored/capture_identity.h"

namespace telemetry {

bool same_capture_context(const json::Value* x, const json::Value* y);

bool same_accepted_timing(const json::Value* x, const json::Value* y);

}  // namespace telemetry
