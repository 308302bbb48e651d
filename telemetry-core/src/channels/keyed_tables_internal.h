// The module's own helpers behind telemetry/channels/keyed_tables.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include "telemetry/channels/keyed_tables.h"

namespace telemetry {

void upsert_keyed_samples(json::KeyedMap<std::vector<ChannelSample>>& list, std::string_view key,
                          std::vector<ChannelSample> samples);

}  // namespace telemetry
