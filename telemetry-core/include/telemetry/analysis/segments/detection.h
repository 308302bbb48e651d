// The turns of one lap found from the lap's own trace, without a track
// layout: timed points with speed and lateral G (derived from the GPS heading
// when the lap has no lateral-G channel), the lateral-G corner finder, and
// one detected turn definition per corner. A lap that starts and ends inside
// one corner is rotated first so that corner is found whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/analysis/segments/definition.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

// Per-sample availability flags of a lap's channels; an index beyond a list
// counts as available.
struct SegmentChannelAvailability {
  std::vector<bool> lat_g;
  std::vector<bool> lon_g;
  std::vector<bool> throttle;
  std::vector<bool> brake;
  std::vector<bool> steering;
  std::vector<bool> rpm;
  std::vector<bool> gear;
};

struct ValidFix {
  double lat = 0.0;
  double lon = 0.0;
  std::int64_t time_ms = 0;
};

std::optional<ValidFix> valid_fix_at(const LapTelemetryData& lap, std::size_t index);

// Whether the lap's lateral G is a reading: some value is finite and the lap
// does not state its lateral-G role unavailable.
bool lateral_g_is_measured(const LapTelemetryData& lap);

// Never fails: an unusable lap gives an empty list.
std::vector<SegmentDefinition> detect_turn_segments(const LapTelemetryData& lap);

// One lap as JSON text (object or positional array; an object may carry
// "channel_availability"); the reader's message on malformed text.
std::expected<std::vector<SegmentDefinition>, std::string> detect_segments_from_json(
    std::string_view text);

}  // namespace telemetry
