// The module's own helpers behind telemetry/analysis/cockpit/cockpit_lap_json.h: no host calls
// them, so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/cockpit/cockpit_lap_json.h"

namespace telemetry {

// Channel name -> array of samples, in stored order.
void write_raw_channel_map(json::Writer& w, const RawChannelSeries& series);

// Channel name -> number, in stored order.
void write_point_channel_map(json::Writer& w, const json::KeyedMap<double>& channels);

}  // namespace telemetry
