// The module's own helpers behind telemetry/analysis/balance/balance_lap.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/balance/balance_lap.h"

namespace telemetry {

// The flattened lap from the (key, buffered value) pairs of a lap object, in
// text order (a buffered object value).
json::Result<MappingLap> mapping_lap_from_buffered(const json::Value& pairs);

// One point from a buffered value (a map, or a sequence of one to five).
json::Result<MappingPoint> mapping_point_from_buffered(const json::Value& v);

json::Result<FullRateAttachmentInfo> full_rate_attachment_info_from_buffered(const json::Value& v);

}  // namespace telemetry
