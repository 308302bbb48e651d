// The JSON form of the records in live_enums.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/json/enum_members.h"
#include "telemetry/json/schema.h"
#include "telemetry/analysis/live/live_enums.h"

namespace telemetry::json {

TELEMETRY_JSON_ENUM(CueMarkerPosition, "at_marker", "before_marker", "past_marker");
TELEMETRY_JSON_ENUM(LayoutMatchStatus, "high_confidence", "ambiguous", "no_match");

}  // namespace telemetry::json

namespace telemetry {

inline void serialize_field_match_status(json::Writer& w, LayoutMatchStatus s) {
  json::write_enum_member(w, "status", s);
}
inline void serialize_marker_field(json::Writer& w, std::optional<CueMarkerPosition> m) {
  json::write_enum_member(w, "marker", m);
}

}  // namespace telemetry
