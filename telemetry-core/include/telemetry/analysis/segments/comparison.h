// The segment comparison: a set of laps compared turn by turn and, on
// request, straight by straight, on their common lap-fraction axis. Each lap
// is measured on its own version of the turns (its own turn windows when it
// carries them), every lap either gives a traversal or an exclusion with its
// reason, and each segment gets its fastest lap and average traversal.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "telemetry/analysis/segments/comparison_records.h"
#include "telemetry/analysis/segments/line/registration.h"
#include "telemetry/analysis/segments/session_bounds.h"
#include "telemetry/analysis/segments/traversal.h"

namespace telemetry {

struct SegmentComparisonRequest {
  std::vector<SegmentDefinition> definitions;
  std::vector<SegmentLapInput> laps;
  std::optional<std::string> reference_lap_id;
  // The track's edge lines, which let the racing lines be placed on the layout.
  std::optional<SegmentLayoutEdges> layout_edges;
  bool include_straights = false;
  bool request_valid = false;
  // Each traversal's own figures alone, for a caller that reads nothing
  // else (the session summary): the trace is dropped once the traversal is
  // measured, and no average, track outline or racing line is made, so that
  // a comparison of many laps at many turns holds a few hundred bytes per
  // traversal instead of its 201-point trace.
  bool figures_only = false;
};

inline constexpr std::string_view kInvalidSegmentComparisonRequest =
    "Invalid segment comparison request";

// Refused when the request is invalid, when there are more than
// kMaxSessionLaps laps, kMaxSessionFixes fixes in all or
// kMaxSessionGeometryPoints points in the laps' turn windows' lines, or when the laps
// times the segments (the definitions, twice with straights) exceed
// kMaxSessionTurnWindows. Past kMaxTracedTraversals laps times segments the
// comparison gives the figures alone, as `figures_only` asks.
std::expected<SegmentComparisonResult, std::string> compare_segments(
    const SegmentComparisonRequest& request);

std::optional<double> map_fraction_between_laps(const TrackTurnWindow& reference,
                                                const TrackTurnWindow& lap, double fraction);

std::optional<std::string> turn_reference_text(const SegmentDefinition& turn);

}  // namespace telemetry
