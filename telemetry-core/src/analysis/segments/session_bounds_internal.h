// The checks of telemetry/analysis/segments/session_bounds.h, one text for
// every analysis that applies them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/analysis/segments/session_bounds.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

// A lap's fixes: its longest channel, as every channel is read.
std::size_t lap_fix_count(const LapTelemetryData& lap);

// Why `what` (the start of a sentence: "A summary request") refuses `laps`
// laps of `fixes` fixes in all, or nothing.
std::optional<std::string> session_laps_past_bounds(std::string_view what, std::size_t laps,
                                                    std::size_t fixes);

// Why `what` refuses to measure `windows` turn windows in all, or nothing;
// `which` names them ("these 300 laps carry 70000").
std::optional<std::string> session_windows_past_bound(std::string_view what, std::size_t windows,
                                                      std::string_view which);

// The points of a lap's turn windows' lines.
std::size_t lap_geometry_points(const LapTelemetryData& lap);

// Why `what` refuses `laps` laps whose turn windows' lines hold `points`
// points in all, or nothing.
std::optional<std::string> session_geometry_past_bound(std::string_view what, std::size_t laps,
                                                       std::size_t points);

}  // namespace telemetry
