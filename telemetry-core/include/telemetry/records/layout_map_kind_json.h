// The JSON form of the records in layout_map_kind.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/json/schema.h"
#include "telemetry/records/layout_map_kind.h"

namespace telemetry::json {

TELEMETRY_JSON_ENUM(LayoutMapKind, "matched", "unmatched");

}  // namespace telemetry::json
