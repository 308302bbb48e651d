// The module's own helpers behind telemetry/stored/stored_lap.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include "telemetry/stored/stored_lap.h"

namespace telemetry {

json::Result<StoredBrakeLap> stored_brake_lap_from_value(const json::Value& v);

json::Value g_channel_sources_to_value(const GChannelSources& sources);

}  // namespace telemetry
