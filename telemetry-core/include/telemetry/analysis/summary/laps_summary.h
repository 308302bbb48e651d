// The session summary's request made from a session's laps with the
// library's own analyses: every lap coached against the reference lap, the
// turns compared lap by lap on the laps' turn windows, the laps' times and the
// best-segment optimal. Opportunities are found at turns, so they need laps
// that carry turn windows (set_layout_turn_windows); without them the request
// still gives the lap figures, and a warning says why no opportunity can be.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "telemetry/analysis/summary/session_summary.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

struct LapsSummaryRequest {
  SessionSummaryRequest request;
  std::vector<std::string> warnings;
};

inline constexpr std::string_view kOpportunitiesNeedTurnWindows =
    "Opportunities need turn windows: the reference lap carries none, so no coaching finding "
    "names a turn (set them from a track layout with set_layout_turn_windows)";

// `laps` are the session's valid laps; `reference_index` names the reference
// among them. Refused when the index names no lap.
std::expected<LapsSummaryRequest, std::string> session_summary_request_of_laps(
    std::span<const LapTelemetryData> laps, std::size_t reference_index);

}  // namespace telemetry
