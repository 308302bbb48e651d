// Texts of the RaceBox live outputs: where a spoken cue fell against its
// marker, and how sure a layout match is.
#pragma once

#include <cstdint>
#include <optional>

#include "json/enum_members.h"

namespace telemetry {

enum class CueMarkerPosition : std::uint8_t { AtMarker, BeforeMarker, PastMarker };
enum class LayoutMatchStatus : std::uint8_t { HighConfidence, Ambiguous, NoMatch };

}  // namespace telemetry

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
