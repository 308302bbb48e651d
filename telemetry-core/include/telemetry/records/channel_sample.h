// One raw channel sample as hosts send it (`timestampMs`, `value`), read from
// JSON text or from a buffered value. Both members are required and read
// null as NaN; the positional form holds exactly the two values.
// The JSON schemas and codecs of these records: records/channel_sample_json.h.
#pragma once

#include <vector>

#include "telemetry/json/core.h"
#include "telemetry/json/keyed_map.h"
#include "telemetry/json/text_source.h"
#include "telemetry/json/value.h"

namespace telemetry {

struct ChannelSample {
  double timestamp_ms = 0.0;
  double value = 0.0;
  friend bool operator==(const ChannelSample&, const ChannelSample&) = default;
};

// Channel name -> samples from the JSON reader: an object ("an object"),
// each value a list of samples (null fails with "a sequence"); a repeated
// name keeps its first place and its last list.
json::Result<json::KeyedMap<std::vector<ChannelSample>>> deserialize_sample_list_map(
    json::TextSource& src);

}  // namespace telemetry
