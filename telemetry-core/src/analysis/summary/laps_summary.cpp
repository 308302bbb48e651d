#include "telemetry/analysis/summary/laps_summary.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "analysis/coaching/comparison_internal.h"
#include "analysis/coaching/optimal_internal.h"
#include "analysis/segments/comparison_internal.h"
#include "analysis/segments/session_bounds_internal.h"
#include "analysis/summary/session_summary_internal.h"
#include "records/turn_id.h"
#include "telemetry/analysis/coaching/evidence.h"
#include "telemetry/analysis/coaching/optimal.h"
#include "telemetry/analysis/focus/session_metrics.h"
#include "telemetry/analysis/layout_corner_metrics/laps_turn_windows.h"
#include "telemetry/analysis/segments/comparison.h"
#include "telemetry/math/sample_math.h"
#include "telemetry/records/coaching/lap_comparison.h"
#include "util/numeric.h"
#include "util/text.h"

namespace telemetry {

namespace {

// ---- Turn definitions -----------------------------------------------------------

bool usable_window(const TrackTurnWindow& w) {
  return std::isfinite(w.turn_ref) && std::isfinite(w.start_frac) && std::isfinite(w.end_frac);
}

// The laps without the turns the reference lap cannot place (a window
// without a finite reference or edge): every analysis pairs the laps' turns
// with the reference's, by label or by reference, so each lap loses its
// window of such a turn and the other turns stay. A turn is known by its
// label when both windows have one, else by its reference number (a host's
// windows may carry no labels, and an empty label names no turn), else, with
// neither, by its place in the list, where the turn comparison pairs the
// windows. Empty when the reference places every turn.
std::vector<LapTelemetryData> without_unplaced_turns(std::span<const LapTelemetryData> laps,
                                                     const LapTelemetryData& reference) {
  std::vector<std::pair<const TrackTurnWindow*, std::size_t>> unplaced;
  for (std::size_t k = 0; k < reference.turn_windows.size(); ++k) {
    if (!usable_window(reference.turn_windows[k]))
      unplaced.emplace_back(&reference.turn_windows[k], k);
  }
  if (unplaced.empty()) return {};
  auto of_unplaced = [&](const TrackTurnWindow& w, std::size_t place) {
    return std::any_of(unplaced.begin(), unplaced.end(), [&](const auto& u) {
      const TrackTurnWindow& turn = *u.first;
      if (!turn.label.empty() && !w.label.empty()) return turn.label == w.label;
      if (std::isfinite(turn.turn_ref)) return turn.turn_ref == w.turn_ref;
      return place == u.second;
    });
  };
  std::vector<LapTelemetryData> out(laps.begin(), laps.end());
  for (LapTelemetryData& lap : out) {
    std::vector<TrackTurnWindow> kept;
    kept.reserve(lap.turn_windows.size());
    for (std::size_t j = 0; j < lap.turn_windows.size(); ++j) {
      if (!of_unplaced(lap.turn_windows[j], j)) kept.push_back(std::move(lap.turn_windows[j]));
    }
    lap.turn_windows = std::move(kept);
  }
  return out;
}

// One turn of the segment comparison per window of the reference lap, with
// the window's label so that every lap's own window of that turn is used. A
// window with a label of its own keeps it as the turn's name; one without
// gets "T<n>" from a whole turn number.
std::vector<SegmentDefinition> turn_definitions(const std::vector<TrackTurnWindow>& windows) {
  std::vector<SegmentDefinition> out;
  for (const TrackTurnWindow& w : windows) {
    SegmentDefinition def;
    // The focus metrics read the turn reference back from the id, so a turn
    // at 7.5 stays at 7.5.
    def.id = turn_id(w.turn_ref);
    def.label = w.label;
    def.name = w.name;
    def.start_frac = wrap_unit(w.start_frac);
    def.end_frac = wrap_unit(w.end_frac);
    const double span = wrap_unit(def.end_frac - def.start_frac);
    def.apex_frac = wrap_unit(def.start_frac + span * 0.5);
    if (w.official_apex_frac && std::isfinite(*w.official_apex_frac) &&
        wrap_unit(*w.official_apex_frac - def.start_frac) <= span)
      def.apex_frac = wrap_unit(*w.official_apex_frac);
    if (w.label.empty() && w.turn_ref >= 0.0 && w.turn_ref == std::floor(w.turn_ref) &&
        w.turn_ref < 4294967296.0)
      def.turn_number = static_cast<std::uint32_t>(w.turn_ref);
    out.push_back(std::move(def));
  }
  return out;
}

std::optional<SegmentComparisonResult> turn_segments(std::span<const LapTelemetryData> laps,
                                                     std::size_t reference_index) {
  SegmentComparisonRequest q;
  q.definitions = turn_definitions(laps[reference_index].turn_windows);
  if (q.definitions.empty()) return std::nullopt;
  q.request_valid = true;
  q.figures_only = true;  // the metrics read each lap's figures alone
  const auto input = [](const LapTelemetryData& lap) {
    SegmentLapInput in;
    in.telemetry = lap;
    in.lap_id = std::to_string(lap.lap_number);
    in.lap_number = lap.lap_number;
    in.is_valid = in.is_complete = in.alignment_compatible = true;
    return in;
  };
  // Each lap is copied into the comparison's form only while it is
  // measured: the comparison keeps its figures, not a copy of every lap.
  std::vector<std::string> ids;
  ids.reserve(laps.size());
  for (const LapTelemetryData& lap : laps) ids.push_back(std::to_string(lap.lap_number));
  const SegmentLapInput reference = input(laps[reference_index]);
  SegmentLapInput current;
  auto result = compare_segment_figures(q, ids, reference_index,
                                        [&](std::size_t i) -> const SegmentLapInput& {
                                          if (i == reference_index) return reference;
                                          current = input(laps[i]);
                                          return current;
                                        });
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace

std::expected<LapsSummaryRequest, std::string> session_summary_request_of_laps(
    std::span<const LapTelemetryData> laps, std::size_t reference_index) {
  if (reference_index >= laps.size())
    return std::unexpected("The reference index " + std::to_string(reference_index) +
                           " names no lap of " + std::to_string(laps.size()));
  // Each lap is coached and measured at its own windows and at each turn of
  // the reference lap, and its figures kept: the turns a lap may carry, the
  // laps, their fixes and the windows measured in all are bounded.
  std::size_t fixes = 0, windows = 0, points = 0;
  for (const LapTelemetryData& lap : laps) {
    if (lap.turn_windows.size() > kMaxLayoutTurns)
      return std::unexpected(cat("Lap ", lap.lap_number, " carries ", lap.turn_windows.size(),
                                 " turn windows; a summary request takes at most ", kMaxLayoutTurns,
                                 " turns a lap"));
    fixes += lap_fix_count(lap);
    windows += lap.turn_windows.size();
    points += lap_geometry_points(lap);
  }
  constexpr std::string_view what = "A summary request";
  if (auto why = session_laps_past_bounds(what, laps.size(), fixes))
    return std::unexpected(std::move(*why));
  if (auto why = session_geometry_past_bound(what, laps.size(), points))
    return std::unexpected(std::move(*why));
  if (auto why = session_windows_past_bound(
          what, windows, cat("these ", laps.size(), " laps carry ", windows)))
    return std::unexpected(std::move(*why));
  const std::size_t turns = laps[reference_index].turn_windows.size();
  if (auto why = session_windows_past_bound(
          what, laps.size() * turns,
          cat("every lap is measured at each turn of the reference lap: these are ", laps.size(),
              " laps x ", turns, " turns")))
    return std::unexpected(std::move(*why));
  // The optimal is the one of the laps as given (optimal.h), as every entry
  // point gives it.
  const std::span<const LapTelemetryData> given = laps;
  const std::vector<LapTelemetryData> placed = without_unplaced_turns(laps, laps[reference_index]);
  if (!placed.empty()) laps = placed;
  const LapTelemetryData& reference = laps[reference_index];
  LapsSummaryRequest out;
  SessionSummaryRequest& q = out.request;
  q.layout_scope = LayoutScope::Layout;
  std::vector<LapCoachingOutput> analyses;
  q.entries = lap_coaching_with_evidence(reference, laps, analyses);
  {
    // The turns' figures of every lap go once the metrics are read from
    // them: the optimal lap below holds its readings of every lap, and a
    // long session should not hold both.
    FocusSessionRequest metrics;
    metrics.version = 1;
    metrics.segments = turn_segments(laps, reference_index);
    metrics.lap_times.reserve(laps.size());
    for (const LapTelemetryData& lap : laps) {
      FocusLapTime t;
      t.lap_number = lap.lap_number;
      t.lap_time_ms = static_cast<double>(lap.lap_time_ms);
      t.is_valid = true;
      t.timing_source = lap.timing_source;
      t.timing_resolution_ms = lap.timing_resolution_ms;
      metrics.lap_times.push_back(t);
    }
    q.metrics = focus_session_metrics(metrics);
  }
  if (!placed.empty()) analyses.clear();
  OptimalLapOutcome optimal = optimal_lap_outcome(given, {}, std::move(analyses));
  for (std::string& why : optimal.laps_left_out) out.warnings.push_back(std::move(why));
  if (optimal.optimal) {
    q.optimal = std::move(*optimal.optimal);
    if (q.optimal->laps_analyzed < kLapsToShowOptimal)
      out.warnings.push_back(cat(kOneLapIsItsOwnOptimal, " (", q.optimal->optimal_time_ms,
                                 " ms, its lap time): the summary shows an optimal lap only where "
                                 "two laps or more are put together"));
  } else {
    out.warnings.push_back(std::move(optimal.optimal.error()));
  }
  if (reference.turn_windows.empty()) out.warnings.emplace_back(kOpportunitiesNeedTurnWindows);
  if (laps.size() < kLapsToRankOpportunities)
    out.warnings.emplace_back(kOpportunitiesNeedThreeLaps);
  else if (!reference.turn_windows.empty())
    if (auto why = no_opportunity_reason(q.entries, q.metrics)) out.warnings.push_back(*why);
  return out;
}

}  // namespace telemetry
