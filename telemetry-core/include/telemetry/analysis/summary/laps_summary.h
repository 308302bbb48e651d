// The session summary's request made from a session's laps with the
// library's own analyses: every lap coached against the reference lap, the
// turns compared lap by lap on the laps' turn windows, the laps' times and the
// best-segment optimal. Opportunities are found at turns, so they need laps
// that carry turn windows (set_layout_turn_windows), and they are ranked by
// how a turn's time spreads over the laps, so they need three valid laps;
// without either the request still gives the lap figures, and a warning says
// why no opportunity can be. With both, a session that ranks none says in a
// warning which condition no turn met (no insight; none an opportunity that
// loses time; no turn time measured; no loss above its bar).
//
// The optimal lap is the best lap the laps put together, by the rule in
// optimal.h, the one compare_laps_with_optimal gives for the laps as given.
// It is cut only at windows on the stretch the laps agree on for their turn
// (the window most laps' own windows of the turn match, the fastest lap's on
// a tie): a window set on another stretch, or squeezed, would put a turn's
// stretch on a piece of straight or half a turn. Every lap that carries
// windows is timed, also one whose windows all lie elsewhere. The warnings
// name every lap that lends no time and why, and every lap that lends
// nothing over a stretch; where there is no optimal, they say why. Where
// one lap alone lends (however many are given), its optimal is its own
// time, which the summary does not show.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "telemetry/analysis/segments/session_bounds.h"
#include "telemetry/analysis/summary/session_summary.h"
#include "telemetry/math/statistics.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

struct LapsSummaryRequest {
  SessionSummaryRequest request;
  std::vector<std::string> warnings;
};

inline constexpr std::string_view kOpportunitiesNeedTurnWindows =
    "Opportunities need turn windows: the reference lap carries none, so no coaching finding "
    "names a turn (set them from a track layout with set_layout_turn_windows)";

// The warning's start; its time follows.
inline constexpr std::string_view kOneLapIsItsOwnOptimal = "One lap alone is its own optimal lap";

// The fewest valid laps whose turn times have a spread to rank losses against.
inline constexpr std::size_t kLapsToRankOpportunities = kFewestValuesForSpread;

inline constexpr std::string_view kOpportunitiesNeedThreeLaps =
    "Opportunities need three valid laps: a turn's loss is ranked against the spread of its "
    "times over the laps, and a spread needs three; this session has fewer, so no opportunity "
    "and no next focus";

// `laps` are the session's valid laps; `reference_index` names the reference
// among them. Refused when the index names no lap, when a lap carries more
// than kMaxLayoutTurns turn windows (naming the lap), when there are more
// than kMaxSessionLaps laps or kMaxSessionFixes fixes in all, or when the
// windows the laps carry in all, or the laps times the reference lap's
// windows (every lap is measured at each of its turns), exceed
// kMaxSessionTurnWindows; each before any lap is measured. Each lap is
// copied only while it is measured, but where a window of the reference lap
// has no finite edge: its turn is taken out of a copy of every lap. The
// optimal lap reads the windows on the agreed stretch in place; a lap with a
// window off it is copied without that window only while it is analysed.
// What is kept of a lap is its figures, so time and memory grow in step with
// the laps (its cost at the bounds: the README's bounds table).
std::expected<LapsSummaryRequest, std::string> session_summary_request_of_laps(
    std::span<const LapTelemetryData> laps, std::size_t reference_index);

}  // namespace telemetry
