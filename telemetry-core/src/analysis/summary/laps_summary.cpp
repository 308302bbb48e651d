#include "telemetry/analysis/summary/laps_summary.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "analysis/coaching/optimal_internal.h"
#include "analysis/summary/laps_summary_internal.h"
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
// of laps spread evenly over the session, which keeps the vote linear in the
// laps. Above any real session's laps of a turn.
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
                                                     const LapTelemetryData& reference) {
  SegmentComparisonRequest q;
  q.definitions = turn_definitions(reference.turn_windows);
  if (q.definitions.empty()) return std::nullopt;
  q.request_valid = true;
  q.figures_only = true;  // the metrics read each lap's figures alone
  q.reference_lap_id = std::to_string(reference.lap_number);
  for (const LapTelemetryData& lap : laps) {
    SegmentLapInput in;
    in.telemetry = lap;
    in.lap_id = std::to_string(lap.lap_number);
    in.lap_number = lap.lap_number;
    in.is_valid = in.is_complete = in.alignment_compatible = true;
    q.laps.push_back(std::move(in));
  }
  auto result = compare_segments(q);
  if (!result) return std::nullopt;
  return std::move(*result);
}

// The optimal lap of the laps (optimal.h), cut only at windows on the agreed
// stretch: a lap loses its windows that lie elsewhere, so it has fewer
// corners than the others and does not become the base lap whose turns cut
// the lap, nor lends its figures to a turn it did not place. Every lap that
// carries windows drives the layout, so it is still timed over every
// stretch, also when none of its windows is on the agreed stretch.
std::expected<OptimalLapReference, std::string> agreed_optimal(
    std::span<const LapTelemetryData> laps, std::size_t reference_index) {
  const auto keep = windows_on_agreed_stretch(laps, reference_index);
  std::vector<LapTelemetryData> guarded(laps.begin(), laps.end());
  std::vector<bool> drives(laps.size());
  bool any_windows = false;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    LapTelemetryData& lap = guarded[i];
    drives[i] = !lap.turn_windows.empty();
    any_windows = any_windows || drives[i];
    std::vector<TrackTurnWindow> windows;
    for (std::size_t k = 0; k < lap.turn_windows.size(); ++k) {
      if (keep[i][k]) windows.push_back(std::move(lap.turn_windows[k]));
    }
    lap.turn_windows = std::move(windows);
  }
  if (!any_windows) drives.clear();
  return optimal_lap_or_reason(guarded, drives);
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
  std::vector<bool> stands;
  for (const auto& [turn_ref, windows] : turns) {
    // Each lap votes once, with its first window of the turn: a lap that
    // gives one turn number to many windows does not outvote the others.
    votes.clear();
    for (const PlacedWindow& w : windows) {
      if (votes.empty() || votes.back()->lap != w.lap) votes.push_back(&w);
    }
    const std::size_t n = votes.size();
    stands.assign(n, n <= kMaxStretchCandidates);
    if (n > kMaxStretchCandidates) {
      for (std::size_t j = 0; j < kMaxStretchCandidates; ++j)
        stands[j * n / kMaxStretchCandidates] = true;
    }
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
  // Each lap is measured and compared at every turn, so the work grows with
  // laps times turns: the turns a lap may carry are bounded, and so are the
  // laps times the most turns a lap carries.
  std::size_t turns = 0;
  for (const LapTelemetryData& lap : laps) {
    if (lap.turn_windows.size() > kMaxLayoutTurns)
      return std::unexpected(cat("Lap ", lap.lap_number, " carries ", lap.turn_windows.size(),
                                 " turn windows; a summary request takes at most ", kMaxLayoutTurns,
                                 " turns a lap"));
    turns = std::max(turns, lap.turn_windows.size());
  }
  if (turns > 0 && laps.size() > kMaxSessionLapTurns / turns)
    return std::unexpected(cat("A summary request takes at most ", kMaxSessionLapTurns,
                               " laps x turns, as it measures every lap at every turn; these are ",
                               laps.size(), " laps x ", turns, " turns"));
  const std::vector<LapTelemetryData> placed = without_unplaced_turns(laps, laps[reference_index]);
  if (!placed.empty()) laps = placed;
  const LapTelemetryData& reference = laps[reference_index];
  LapsSummaryRequest out;
  SessionSummaryRequest& q = out.request;
  q.layout_scope = LayoutScope::Layout;
  q.entries = lap_coaching_with_evidence(reference, laps);
  FocusSessionRequest metrics;
  metrics.version = 1;
  metrics.segments = turn_segments(laps, reference);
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
  if (auto optimal = agreed_optimal(laps, reference_index)) {
    q.optimal = std::move(*optimal);
  } else {
    out.warnings.push_back(std::move(optimal.error()));
  }
  if (reference.turn_windows.empty()) out.warnings.emplace_back(kOpportunitiesNeedTurnWindows);
  if (laps.size() < kLapsToRankOpportunities)
    out.warnings.emplace_back(kOpportunitiesNeedThreeLaps);
  return out;
}

}  // namespace telemetry
