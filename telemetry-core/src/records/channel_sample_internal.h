// The module's own helpers behind telemetry/records/channel_sample.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include "telemetry/records/channel_sample.h"

namespace telemetry {

// A sample from a buffered value (a map or a sequence of two).
json::Result<ChannelSample> channel_sample_from_buffered(const json::Value& v);

}  // namespace telemetry
