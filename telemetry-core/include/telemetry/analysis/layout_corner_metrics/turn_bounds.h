// Layout turn bounds: how each lap of a session lies against a resolved
// layout's distance axis (start/finish offset, direction, anchors, confidence,
// coverage) and where every turn of the layout begins, peaks and ends on a
// representative lap and on every lap.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/analysis/layout_corner_metrics/lap_coverage.h"
#include "telemetry/analysis/layout_corner_metrics/layout.h"
#include "telemetry/analysis/layout_corner_metrics/requests.h"

namespace telemetry::layout_metrics {

LayoutAlignment align_lap(const Lap& lap, const ResolvedLayout* layout,
                          const CenterlineIndex* centerline);

// Laps x turns of one call at most; a request that would need more is
// refused with this text.
inline constexpr double kMaxLapTurnEntries = 2'000'000;
inline constexpr std::string_view kTooManyEntriesText =
    "Layout turn bounds refused: the result would exceed 2000000 lap turn entries";
// Anchor gates searched per lap at most (one per 500 m of layout: 100 km).
inline constexpr double kMaxAnchorGates = 200;

// The turn bounds document; a refusal text when the work would exceed the
// bounds above or a stored layout's densified centreline its point bound.
std::expected<json::Value, std::string> layout_turn_bounds(const LayoutTurnBoundsRequest& request);

}  // namespace telemetry::layout_metrics

namespace telemetry {

// "Invalid layout turn bounds request: " and the reader's message on a
// request that does not decode.
std::expected<std::string, std::string> layout_turn_bounds_json(std::string_view request);

}  // namespace telemetry
