#include "telemetry/analysis/summary/laps_summary.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <tuple>

#include "analysis/coaching/comparison_internal.h"
#include "analysis/coaching/optimal_internal.h"
#include "analysis/segments/comparison_internal.h"
#include "analysis/segments/session_bounds_internal.h"
#include "analysis/summary/laps_summary_internal.h"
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

// ---- Windows on the agreed stretch --------------------------------------------

// Laps run a few metres either side of the line and take their own lines, so
// one turn's windows differ by a few metres from lap to lap (up to 10 m at
// the edges of a 150 m turn, 2 m in length, on a kart track's three laps);
// a misplaced window is off by a turn or more, a squeezed one by a good
// part of its length.
constexpr double kEdgeSlackM = 15.0;
constexpr double kEdgeShare = 0.2;
constexpr double kLengthSlackM = 6.0;
constexpr double kLengthShare = 0.1;

// The most windows of one turn that stand for the agreed stretch. Every lap
// votes, so a vote costs the laps times the windows that stand: up to this
// many laps every lap's window stands; past it the reference lap's and those
// spread evenly over the windows in order along the lap, which keeps the
// vote linear in the laps (after a sort). A stretch that many laps agree on
// fills a like share of that order, so it stands whatever laps carry it; a
// choice by the laps' places in the session would let a pattern of laps at
// the chosen places decide. Above any real session's laps of a turn.
constexpr std::size_t kMaxStretchCandidates = 256;

// A lap's turn window with what judging it needs; always made whole.
struct PlacedWindow {
  const TrackTurnWindow* window;
  double lap_length;
  std::size_t lap;
  std::size_t index;
};

bool same_stretch(const PlacedWindow& a, const PlacedWindow& b) {
  if (!positive_finite(a.lap_length) || !positive_finite(b.lap_length)) return false;
  const double length = std::max(a.lap_length, b.lap_length);
  const TrackTurnWindow& x = *a.window;
  const TrackTurnWindow& y = *b.window;
  for (double f : {x.start_frac, x.end_frac, y.start_frac, y.end_frac}) {
    if (!std::isfinite(f)) return false;
  }
  const double span_x = wrap_unit(x.end_frac - x.start_frac) * length;
  const double span_y = wrap_unit(y.end_frac - y.start_frac) * length;
  const double span = std::max(span_x, span_y);
  const double edge = std::max(kEdgeSlackM, kEdgeShare * span);
  const double start_off = wrap_lap_distance_delta((x.start_frac - y.start_frac) * length, length);
  const double end_off = wrap_lap_distance_delta((x.end_frac - y.end_frac) * length, length);
  return std::fabs(start_off) <= edge && std::fabs(end_off) <= edge &&
         std::fabs(span_x - span_y) <= std::max(kLengthSlackM, kLengthShare * span);
}

// The windows that stand for the agreed stretch, by their place in `votes`:
// all of them up to kMaxStretchCandidates, else that many spread evenly over
// the windows ordered by start and end along the lap (those without finite
// edges last, as they agree with none).
std::vector<bool> standing_windows(std::span<const PlacedWindow* const> votes) {
  const std::size_t n = votes.size();
  std::vector<bool> stands(n, n <= kMaxStretchCandidates);
  if (n <= kMaxStretchCandidates) return stands;
  const auto key = [&](std::size_t c) {
    const TrackTurnWindow& w = *votes[c]->window;
    const bool placed = std::isfinite(w.start_frac) && std::isfinite(w.end_frac);
    return std::tuple(!placed, placed ? wrap_unit(w.start_frac) : 0.0,
                      placed ? wrap_unit(w.end_frac) : 0.0, c);
  };
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  for (std::size_t j = 0; j < kMaxStretchCandidates; ++j)
    stands[order[j * n / kMaxStretchCandidates]] = true;
  return stands;
}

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

// The optimal lap of the laps (optimal.h), cut only at windows on the agreed
// stretch: a lap loses its windows that lie elsewhere, so it has fewer
// corners than the others and does not become the base lap whose turns cut
// the lap, nor lends its figures to a turn it did not place. The laps the
// layout was placed on (they carry windows) may count, also when none of
// their windows is on the agreed stretch; whether they do is the optimal's
// rule on the base lap's path.
OptimalLapOutcome agreed_optimal(std::span<const LapTelemetryData> laps,
                                 std::size_t reference_index,
                                 std::vector<LapCoachingOutput> analyses) {
  std::vector<bool> drives(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i) drives[i] = !laps[i].turn_windows.empty();
  if (std::none_of(drives.begin(), drives.end(), [](bool d) { return d; })) drives.clear();
  // The windows elsewhere are left out by a mask, not by a copy of the laps:
  // a long session's laps are most of what the request holds.
  return optimal_lap_outcome(laps, drives, std::move(analyses),
                             windows_on_agreed_stretch(laps, reference_index));
}

}  // namespace

std::vector<std::vector<bool>> windows_on_agreed_stretch(std::span<const LapTelemetryData> laps,
                                                         std::size_t reference_index) {
  std::vector<std::vector<bool>> keep(laps.size());
  // The windows of each turn, in lap order.
  std::map<double, std::vector<PlacedWindow>> turns;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const LapTelemetryData& lap = laps[i];
    keep[i].assign(lap.turn_windows.size(), false);
    for (std::size_t k = 0; k < lap.turn_windows.size(); ++k) {
      const TrackTurnWindow& w = lap.turn_windows[k];
      if (std::isnan(w.turn_ref)) continue;
      turns[w.turn_ref].push_back(PlacedWindow{&w, lap.lap_length(), i, k});
    }
  }
  std::vector<const PlacedWindow*> votes;
  for (const auto& [turn_ref, windows] : turns) {
    // Each lap votes once, with its first window of the turn: a lap that
    // gives one turn number to many windows does not outvote the others.
    votes.clear();
    for (const PlacedWindow& w : windows) {
      if (votes.empty() || votes.back()->lap != w.lap) votes.push_back(&w);
    }
    const std::size_t n = votes.size();
    const std::vector<bool> stands = standing_windows(votes);
    const PlacedWindow* agreed = nullptr;
    std::size_t most = 0;
    for (std::size_t c = 0; c < n; ++c) {
      const PlacedWindow& a = *votes[c];
      if (!stands[c] && a.lap != reference_index) continue;
      const auto agreeing = static_cast<std::size_t>(std::count_if(
          votes.begin(), votes.end(), [&](const PlacedWindow* b) { return same_stretch(a, *b); }));
      if (agreeing > most || (agreeing == most && a.lap == reference_index)) {
        most = agreeing;
        agreed = &a;
      }
    }
    if (agreed == nullptr) continue;
    for (const PlacedWindow& w : windows) keep[w.lap][w.index] = same_stretch(w, *agreed);
  }
  return keep;
}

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
  const std::vector<LapTelemetryData> placed = without_unplaced_turns(laps, laps[reference_index]);
  if (!placed.empty()) laps = placed;
  const LapTelemetryData& reference = laps[reference_index];
  LapsSummaryRequest out;
  SessionSummaryRequest& q = out.request;
  q.layout_scope = LayoutScope::Layout;
  std::vector<LapCoachingOutput> analyses;
  q.entries = lap_coaching_with_evidence(reference, laps, analyses);
  FocusSessionRequest metrics;
  metrics.version = 1;
  metrics.segments = turn_segments(laps, reference_index);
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
  OptimalLapOutcome optimal = agreed_optimal(laps, reference_index, std::move(analyses));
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
