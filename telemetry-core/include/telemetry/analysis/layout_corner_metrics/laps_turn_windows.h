// Turn windows for laps a host already holds (the laps of
// analysis_laps_from_capture, or its own): each lap is aligned from its own
// positions to a track layout, and the layout's coaching turn windows on that
// lap become the lap's `turn_windows`, which the corner, coaching, segment
// and summary analyses read (turn references, official apexes, the order of
// the turns). The layout is one the host holds (resolved, or in its stored
// form), or one made from a lap of the session itself.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "telemetry/analysis/segments/session_bounds.h"
#include "telemetry/json/value.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

// Which form a host's layout document has: the resolved form (with
// `referenceLayout`, as `session_layout_from_lap` and the layout turn bounds
// give it) or the stored form (a GeoJSON centreline with annotation features).
enum class LayoutForm { Resolved, Stored };

// The most turns a layout may give laps, and so the most turn windows a lap
// carries into the summary request: far above any circuit's count. The laps,
// their fixes and the windows of a session are bounded as
// telemetry/analysis/segments/session_bounds.h says.
inline constexpr std::size_t kMaxLayoutTurns = 256;

struct LapsTurnWindows {
  std::size_t laps_with_windows = 0;
  // One line per lap left without windows, with why.
  std::vector<std::string> warnings;
};

// Replaces every lap's `turn_windows` with the layout's windows on that lap.
// A lap driven the other way round (its turns met in the other order, each
// entered where the layout leaves it) gets none, and a warning that says
// so before anything else the lap lacks: its readings along the layout's
// line tell that way by the rule the optimal lap names such a lap by on the
// base lap's path (optimal.h). Otherwise a lap gets none, and a warning
// naming it and why, when it has no length, when one of its distances is
// not a number, when it does not drive the
// layout (lap_coverage_refusal: its positions within 25 m of the layout's
// line, once round, in order, reaching every turn; the warning names the
// figure that failed), when the turns cannot
// be placed on it, or when its placed turns disagree with its own path (a
// window longer than twice the layout's turn plus 10 m or shorter than half
// of it less 10 m, or an apex where the lap runs over 40 m from the turn).
// Refused, with the laps left as they were, when the document gives no
// layout, a centreline of fewer than two points or of no positive length,
// one whose points all lie at one place or all under 1 cm apart, one
// reaching beyond 85 degrees of latitude (where no lap can be placed on
// it), no turns, more than kMaxLayoutTurns turns, more than
// kMaxSessionLaps laps or kMaxSessionFixes fixes in all, laps times the
// layout's turns beyond kMaxSessionTurnWindows, or windows beyond the bound
// of the coaching turn windows.
// Each lap is projected onto the layout once, fix by fix (its cost at the
// bounds: the README's bounds table).
std::expected<LapsTurnWindows, std::string> set_layout_turn_windows(
    std::span<LapTelemetryData> laps, const json::Value& layout,
    LayoutForm form = LayoutForm::Resolved);

// A layout made from one lap of the session (best the reference lap): its path is the centreline,
// each point at the lap's own distance from its first (so that the line is as long as the lap,
// however a receiver's noise zigzags between close fixes or sparse fixes cut the corners), up to
// where it comes back nearest its start in its last fifth (so that a lap running a few metres on
// past its first fix does not lay that stretch twice, and a sparse lap does not end beside its
// start on a straight driven the other way mid-lap), its start the start/finish line,
// and the turns found on its own trace are the layout's turns, numbered in lap order (a turn found
// past where the line ends runs on across the start/finish line onto the line's start). The
// resolved form, which a host may keep for later sessions at the same track. A longitude written
// past 180 is read where it lies. Refused, with the reason, when the lap holds more than
// kMaxSessionFixes fixes (its longest channel; before any is read), when a distance of the lap is
// not a number, when a position lies past a pole or beyond 85 degrees of latitude (naming it), when
// its distance runs more than 50 m further than twice its positions move from one fix to the next,
// when two or more fixes in a row stray more than 50 m beyond what its distance runs (one alone is
// left out), when it has fewer than 10 distinct positions, when it passes within 5 m of its start a
// second time between a fifth and four fifths of its path going its own way or across it (more than
// one round, or a figure eight crossing itself there; a straight beside the start driven the other
// way, its way more than 120 degrees from the start's, is no second pass), when it does not close
// (the step from its end back to its start longer than a quarter of the closed path, a third of the
// path's own length), when it gives more than kMaxLayoutTurns turns, when no turn is found on it,
// or when the layout would not give the lap itself its windows as set_layout_turn_windows gives
// them (the lap read at the fixes its line is drawn through: every fix but a stray one left out
// and those within 0.5 m of the last drawn; the refusal names the lap's length, the line's, and
// why, as the lap's warning would). Measured (CPU of one core under some load): a lap of a
// 1,118 m circuit at the fixes bound (4,194,304 fixes) in 1.6-2.8 s and a few MB.
std::expected<json::Value, std::string> session_layout_from_lap(const LapTelemetryData& lap);

}  // namespace telemetry
