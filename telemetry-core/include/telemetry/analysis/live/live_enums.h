// Texts of the RaceBox live outputs: where a spoken cue fell against its
// marker, and how sure a layout match is.
// The JSON schemas and codecs of these records: analysis/live/live_enums_json.h.
#pragma once

#include <cstdint>
#include <optional>

namespace telemetry {

enum class CueMarkerPosition : std::uint8_t { AtMarker, BeforeMarker, PastMarker };
enum class LayoutMatchStatus : std::uint8_t { HighConfidence, Ambiguous, NoMatch };

}  // namespace telemetry
