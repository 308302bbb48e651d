/*
 * Compares laps segment by segment: it checks the request, picks a reference lap, settles where
 * each turn lies, derives the straights between turns, and measures every lap through every
 * segment. A lap that cannot be measured at a segment is recorded there as an exclusion with its
 * reason, so one bad lap does not fail the comparison. Positions are fractions of a lap in [0, 1)
 * and windows may cross the finish line, which is why distances between them go through wrap_unit
 * instead of plain subtraction. Turns are addressed by their index in the request until all laps
 * are measured, and are put into track order afterwards. Both public comparisons share the
 * measuring step and differ in how laps are supplied and how much is kept.
 */
#include "telemetry/analysis/segments/comparison.h"

#include "telemetry/math/sample_math.h"
#include "analysis/segments/comparison_internal.h"
#include "analysis/segments/definition_internal.h"
#include "analysis/segments/line/racing_line.h"
#include "analysis/segments/session_bounds_internal.h"
#include "analysis/segments/traversal_internal.h"
#include "analysis/segments/turn_order_internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <set>
#include <string_view>
#include <unordered_map>

#include "telemetry/math/statistics.h"
#include "telemetry/track/layout_annotations.h"
#include "util/text.h"

namespace telemetry {

namespace {

using Reason = SegmentExclusionReason;
// The spacing of doubles at 1.0. Two reference points no further apart than this count as the same
// place.
constexpr double kFoldEpsilon = 2.220446049250313e-16;

bool usable_flags(const SegmentLapInput& lap) {
  return lap.is_valid && lap.is_complete && lap.alignment_compatible;
}

double median_upper(std::span<const SegmentLapSample> samples) {
  return lap_interval_median_ms(samples);
}

}  // namespace

// ---- Inputs -----------------------------------------------------------------------

std::optional<double> map_fraction_between_laps(const TrackTurnWindow& ref,
                                                const TrackTurnWindow& lap, double x) {
  // Carries a fraction of the reference lap over to another lap by straight interpolation between
  // track points that both laps place. Any doubt about the pairing gives no answer.
  const auto& a = ref.geometry;
  const auto& b = lap.geometry;
  // Points are paired by index, so the lists must have the same length.
  if (a.size() != b.size() || a.size() < 3) return std::nullopt;
  std::vector<std::pair<double, double>> pairs;
  pairs.reserve(a.size());
  for (std::size_t j = 0; j < a.size(); ++j) {
    const auto& p = a[j];
    const auto& q = b[j];
    for (double v : {p.lat, p.lon, p.lap_frac, q.lat, q.lon, q.lap_frac}) {
      if (!std::isfinite(v)) return std::nullopt;
    }
    // The same index must mean the same spot on the ground: 1e-9 degrees of latitude is about a
    // tenth of a millimetre.
    if (std::fabs(p.lat - q.lat) > 1e-9 || std::fabs(p.lon - q.lon) > 1e-9) return std::nullopt;
    if (p.lap_frac < 0.0 || p.lap_frac >= 1.0 || q.lap_frac < 0.0 || q.lap_frac >= 1.0)
      return std::nullopt;
    pairs.emplace_back(p.lap_frac, q.lap_frac);
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& l, const auto& r) { return total_order_less(l.first, r.first); });
  const std::size_t n = pairs.size();
  for (std::size_t k = 0; k < n; ++k) {
    const auto& p = pairs[k];
    const auto& q = pairs[(k + 1) % n];
    // Each step forward on the reference must be a step forward of less than half a lap on the
    // other. A step back from 0.30 to 0.29 wraps to 0.99 and is refused. The step from the last
    // point to the first is tested as well, so points that leave half the lap uncovered give no
    // answer.
    if (wrap_unit(q.first - p.first) > kFoldEpsilon && !(wrap_unit(q.second - p.second) < 0.5))
      return std::nullopt;
  }
  for (const auto& p : pairs) {
    // A hit on a known point returns its partner directly, which also settles the case of
    // duplicate points: the first in sorted order wins.
    if (std::fabs(p.first - x) <= 1e-12) return p.second;
  }
  for (std::size_t k = 0; k < n; ++k) {
    const auto& p = pairs[k];
    const auto& q = pairs[(k + 1) % n];
    const double span = wrap_unit(q.first - p.first);
    const double off = wrap_unit(x - p.first);
    // With points 0.95 and 0.05 on the reference and 0.96 and 0.04 on the lap, x = 0.0 lies 0.05
    // into a span of 0.10, so the result is 0.96 + 0.5 * 0.08 = 1.00, wrapped to 0.0.
    if (span > kFoldEpsilon && off <= span)
      return wrap_unit(p.second + off / span * wrap_unit(q.second - p.second));
  }
  return std::nullopt;
}

std::vector<SegmentDefinition> lap_definitions_from_windows(
    std::span<const TrackTurnWindow> windows, std::span<const SegmentDefinition> definitions,
    const SegmentLapInput* reference, const SegmentLapInput& lap) {
  std::vector<SegmentDefinition> out;
  // Windows and definitions belong together by index; segment_definitions_for_lap has compared the
  // labels before it calls this.
  const std::size_t n = std::min(windows.size(), definitions.size());
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const auto& w = windows[k];
    SegmentDefinition def = definitions[k];
    if (!def.marker_only) {
      def.start_frac = w.start_frac;
      def.end_frac = w.end_frac;
      // Without an official apex the middle of the window serves. For 0.98 to 0.04 that is 0.98 +
      // 0.06 * 0.5 = 1.01, wrapped to 0.01.
      def.apex_frac = w.official_apex_frac
                          ? *w.official_apex_frac
                          : wrap_unit(w.start_frac + wrap_unit(w.end_frac - w.start_frac) * 0.5);
    } else if (!def.window_unavailable && reference != nullptr && reference->lap_id != lap.lap_id) {
      // A marker's window was found on the reference lap, so its fractions hold for that lap and
      // must be mapped for any other. The reference itself skips this branch and keeps them.
      const TrackTurnWindow* ref_window = nullptr;
      for (const auto& rw : reference->telemetry.turn_windows) {
        if (rw.label == def.label) {
          ref_window = &rw;
          break;
        }
      }
      const auto s =
          ref_window ? map_fraction_between_laps(*ref_window, w, def.start_frac) : std::nullopt;
      const auto e =
          ref_window ? map_fraction_between_laps(*ref_window, w, def.end_frac) : std::nullopt;
      // Two ends that map to the same fraction would leave an empty window, so that counts as a
      // failure too.
      if (s && e && *s != *e) {
        def.start_frac = *s;
        def.end_frac = *e;
      } else {
        def.window_unavailable = true;
      }
    }
    out.push_back(std::move(def));
  }
  return out;
}

// ---- Turn results -----------------------------------------------------------------

std::vector<std::size_t> apex_containing_segments(std::span<const SegmentDefinition> detected,
                                                  const SegmentDefinition& def) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < detected.size(); ++i) {
    const auto& s = detected[i];
    // Both sides are measured forward from the window's start, so a window from 0.97 to 0.03
    // contains an apex at 0.01: 0.04 <= 0.06. Both ends belong to the window.
    if (wrap_unit(def.apex_frac - s.start_frac) <= wrap_unit(s.end_frac - s.start_frac))
      out.push_back(i);
  }
  return out;
}

std::vector<SegmentDefinition> resolve_marker_only_definitions(
    std::span<const SegmentDefinition> definitions,
    std::span<const std::optional<std::size_t>> matches,
    std::span<const SegmentDefinition> detected) {
  std::vector<SegmentDefinition> out(definitions.begin(), definitions.end());
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto& def = out[i];
    if (!def.marker_only) continue;
    // Set for every marker, whether or not a window is found for it below.
    def.provenance = SegmentProvenance::InferredAnnotation;
    const auto match = i < matches.size() ? matches[i] : std::nullopt;
    bool shared = false;
    if (match) {
      // Two markers inside one detected turn cannot both own it, so neither gets its window.
      for (std::size_t j = 0; j < matches.size(); ++j)
        shared = shared || (j != i && matches[j] == match);
    }
    if (match && !shared && *match < detected.size()) {
      def.start_frac = detected[*match].start_frac;
      def.end_frac = detected[*match].end_frac;
    } else {
      def.window_unavailable = true;
      // The window collapses onto the apex, which leaves a valid start fraction for sorting the
      // turn among the others.
      def.start_frac = def.apex_frac;
      def.end_frac = def.apex_frac;
    }
  }
  return out;
}

// Gives the turns at the fractions that hold for this lap, in the order of `turn_list`.
// `turn_list` is the request as given, `definitions` the same turns with their markers resolved;
// both must have the same order.
std::expected<std::vector<SegmentDefinition>, SegmentExclusionReason> segment_definitions_for_lap(
    std::span<const SegmentDefinition> turn_list, std::span<const SegmentDefinition> definitions,
    const SegmentLapInput* reference, const SegmentLapInput& lap) {
  const auto& windows = lap.telemetry.turn_windows;
  if (!windows.empty()) {
    // Everything after this works by index, so a lap whose windows differ in number or label from
    // the request is refused as a whole.
    if (windows.size() != turn_list.size()) return std::unexpected(Reason::IncompatibleAlignment);
    for (std::size_t i = 0; i < windows.size(); ++i) {
      const auto& w = windows[i];
      if (w.label != turn_list[i].label) return std::unexpected(Reason::IncompatibleAlignment);
      for (double f : {w.start_frac, w.end_frac}) {
        if (!std::isfinite(f) || f < 0.0 || f >= 1.0)
          return std::unexpected(Reason::IncompatibleAlignment);
      }
      // An empty window is accepted for a marker, whose own window comes from the reference and
      // not from here.
      if (w.start_frac == w.end_frac && !turn_list[i].marker_only) {
        return std::unexpected(Reason::IncompatibleAlignment);
      }
    }
    return lap_definitions_from_windows(windows, definitions, reference, lap);
  }
  std::vector<SegmentDefinition> out(definitions.begin(), definitions.end());
  // Without windows of its own the lap uses the shared fractions. That does not do for markers, as
  // there is no geometry to map them from the reference.
  if (reference != nullptr && reference->lap_id != lap.lap_id) {
    for (auto& d : out) {
      if (d.marker_only) d.window_unavailable = true;
    }
  }
  return out;
}

namespace {

template <class Result>
void finish_result(Result& r, bool include_max_speed, bool with_average = true) {
  // Needs all laps measured first. The best lap is found even when the average is left out.
  r.optimal_lap_id = optimal_lap_id(r.individual);
  if (with_average) r.average = average_segment_traversal(r.individual, include_max_speed);
}

// What the turns and the straights of one lap share, each made at most
// once: the lap's own turn windows and its prepared samples.
struct LapMeasureCache {
  // The outer optional says whether the attempt was made, the inner value how it ended, so a
  // failure is remembered too and not tried again for each segment.
  std::optional<std::expected<std::vector<SegmentDefinition>, Reason>> own;
  std::optional<std::expected<SegmentLapSamples, Reason>> samples;
  std::optional<TurnOrder> order;  // over `own`, once it is made

  // The lap's own turns, made once.
  const std::expected<std::vector<SegmentDefinition>, Reason>& own_turns(
      std::span<const SegmentDefinition> turn_list, std::span<const SegmentDefinition> defs,
      const SegmentLapInput* reference, const SegmentLapInput& lap) {
    if (!own) {
      own = segment_definitions_for_lap(turn_list, defs, reference, lap);
      // Built from the stored vector, so its indices are those of `own`. It stays empty when `own`
      // holds an error: check the result of own_turns before using `order`.
      if (*own) order.emplace(**own);
    }
    return *own;
  }
};

// One lap through every turn: each turn's traversal or exclusion is appended
// to its result, without its trace when `keep_trace` is false. The lap's
// samples are built once (for its straights too) and dropped after the lap.
void measure_lap_turns(const SegmentLapInput& lap, std::span<const SegmentDefinition> turn_list,
                       std::span<const SegmentDefinition> defs, const SegmentLapInput* reference,
                       LapMeasureCache& cache, std::vector<SegmentResult>& results,
                       bool keep_trace) {
  const auto& own = cache.own_turns(turn_list, defs, reference, lap);
  auto& samples = cache.samples;
  auto exclude = [&](std::size_t w, Reason r) { results[w].exclusions.push_back({lap.lap_id, r}); };
  if (!own) {
    // Without usable turns the lap is still listed, once under every turn, so that it doesn't
    // vanish from the results.
    for (std::size_t w = 0; w < defs.size(); ++w) exclude(w, own.error());
    return;
  }
  for (std::size_t w = 0; w < defs.size(); ++w) {
    if (w >= own->size()) {
      exclude(w, Reason::IncompatibleAlignment);
      continue;
    }
    const auto& turn = (*own)[w];
    // A window lost while carrying the lap's own windows over is a layout
    // mismatch; a marker that only the reference lap can place is not.
    if (turn.window_unavailable && !defs[w].window_unavailable &&
        !lap.telemetry.turn_windows.empty()) {
      exclude(w, Reason::IncompatibleAlignment);
      continue;
    }
    // The order of these checks decides which reason is reported when several apply: a layout
    // mismatch comes before a fault of the lap itself, and that before an unplaced marker.
    if (const auto r = segment_lap_exclusion(lap)) {
      exclude(w, *r);
      continue;
    }
    if (turn.window_unavailable) {
      exclude(w, Reason::UnresolvedAnnotation);
      continue;
    }
    // Made at the first turn that gets this far, so a lap excluded everywhere costs no
    // preparation. A failed preparation is handed on as it is, and the measurement reports it.
    if (!samples) samples = prepared_lap_samples(lap);
    const auto [p, n] = cache.order->neighbours(w);
    // These pointers lead into the cache, which outlives the measurement below.
    const SegmentNeighbours nb{&turn, &(*own)[p], &(*own)[n]};
    auto t = measure_segment_traversal(lap, *samples, turn.start_frac, turn.end_frac, nb, false);
    if (!t) {
      exclude(w, t.error());
      continue;
    }
    if (!keep_trace) t->trace = std::vector<SegmentTracePoint>();  // its memory too
    results[w].individual.push_back(std::move(*t));
  }
}

}  // namespace

// ---- Straights and sequence ---------------------------------------------------------

std::expected<std::pair<double, double>, SegmentExclusionReason> straight_between(
    const SegmentDefinition& a, const SegmentDefinition& b) {
  if (a.window_unavailable || b.window_unavailable)
    return std::unexpected(Reason::UnresolvedAnnotation);
  // The turn must end before the next one starts. With `a` from 0.10 to 0.20 and `b` starting at
  // 0.18, 0.10 >= 0.08 and there is no room. When both are the same turn the test is skipped,
  // because its straight runs round the rest of the lap.
  if (a.id != b.id &&
      wrap_unit(a.end_frac - a.start_frac) >= wrap_unit(b.start_frac - a.start_frac)) {
    return std::unexpected(Reason::IncompatibleAlignment);
  }
  const double s = a.end_frac;
  const double e = wrap_unit(b.start_frac - s);
  if (e == 0.0) return std::unexpected(Reason::IncompatibleAlignment);
  // The second value is the straight's length and not its end.
  return std::make_pair(s, e);
}

// Finds the previous and next turn around the lap for definitions in any order, by looking at
// every one. The lower index wins a tie, and a turn without others is its own neighbour on both
// sides.
std::pair<std::size_t, std::size_t> nearest_turns_by_start(std::span<const SegmentDefinition> defs,
                                                           std::size_t w) {
  const auto& turn = defs[w];
  std::optional<std::size_t> next, prev;
  double best_next = 0.0, best_prev = 0.0;
  for (std::size_t i = 0; i < defs.size(); ++i) {
    if (defs[i].id == turn.id) continue;
    const double dn = wrap_unit(defs[i].start_frac - turn.start_frac);
    const double dp = wrap_unit(turn.start_frac - defs[i].start_frac);
    if (!next || dn < best_next) {
      next = i;
      best_next = dn;
    }
    if (!prev || dp < best_prev) {
      prev = i;
      best_prev = dp;
    }
  }
  return {prev.value_or(w), next.value_or(w)};
}

std::expected<std::pair<double, double>, SegmentExclusionReason> straight_window_between_turns(
    std::span<const SegmentDefinition> turns, const SegmentDefinition& a,
    const SegmentDefinition& b) {
  const auto between = straight_between(a, b);
  if (!between) return std::unexpected(between.error());
  const auto [s, e] = *between;
  // Looks for any turn in the way. Positions are shifted so that the straight covers 0 to e, and a
  // turn covers h to m.
  for (const auto& t : turns) {
    const double h = wrap_unit(t.start_frac - s);
    // An unplaced turn is known as a point. Strictly inside the straight it leaves the straight
    // unresolved; elsewhere it doesn't matter.
    if (t.window_unavailable) {
      if (h > 0.0 && h < e) return std::unexpected(Reason::UnresolvedAnnotation);
      continue;
    }
    // A turn that ends exactly where the straight begins gets 1.0 outright. The sum could round to
    // slightly more, and the turn shifted back by one lap would then seem to reach into the
    // straight.
    const double m = t.end_frac == s ? 1.0 : h + wrap_unit(t.end_frac - t.start_frac);
    // Turns may cross the straight's start, so each is also tried one lap earlier and later. A
    // turn with h = 0.9 and m = 1.1 meets the straight at k = -1, as -0.1 to 0.1.
    for (int k = -1; k <= 1; ++k) {
      if (h + k < e && m + k > 0.0) return std::unexpected(Reason::IncompatibleAlignment);
    }
  }
  // Here the second value is the end fraction, unlike the length that straight_between returns.
  return std::make_pair(a.end_frac, b.start_frac);
}

namespace {

std::string straight_base_id(const std::string& a, const std::string& b) {
  // The lengths keep ids apart that contain colons: "a:b" with "c" gives "straight:3:a:b:1:c",
  // while "a" with "b:c" gives "straight:1:a:3:b:c".
  return "straight:" + std::to_string(a.size()) + ":" + a + ":" + std::to_string(b.size()) + ":" +
         b;
}

SegmentProvenance later_provenance(SegmentProvenance a, SegmentProvenance b) {
  // Takes whichever comes later in the enum, so the result depends on the order in which
  // SegmentProvenance declares its values.
  return static_cast<SegmentProvenance>(std::max(static_cast<int>(a), static_cast<int>(b)));
}

}  // namespace

// Pairs each turn with the one after it, so the turns must already be sorted by start. A single
// turn on a cyclic lap is paired with itself.
std::vector<StraightSegmentDefinition> straight_segments_between_turns(
    std::span<const SegmentDefinition> turns, bool cyclic) {
  std::vector<StraightSegmentDefinition> out;
  if (turns.empty()) return out;
  std::set<std::string> taken;
  // Turn ids are reserved first, so a straight cannot take the id of a turn.
  for (const auto& t : turns) taken.insert(t.id);
  const TurnOrder order(turns);
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const bool last = i + 1 == turns.size();
    // On a lap that does not close, nothing is known to join the last turn to the first.
    if (last && !cyclic) break;
    const auto& a = turns[i];
    const auto& b = last ? turns[0] : turns[i + 1];
    const auto window = order.straight_window(a, b);
    // Turns that leave no room have no straight between them. An unresolved window is different:
    // the straight is kept, marked as unavailable, so its exclusions can be shown.
    if (!window && window.error() == Reason::IncompatibleAlignment) continue;
    StraightSegmentDefinition s;
    const std::string base = straight_base_id(a.id, b.id);
    std::string id = base;
    for (std::uint64_t k = 1; taken.contains(id); ++k)
      id = base + ":collision:" + std::to_string(k);
    taken.insert(id);
    s.id = std::move(id);
    s.label = "Straight " + a.label + " \u2192 " + b.label;
    s.provenance = later_provenance(a.provenance, b.provenance);
    s.preceding_turn_id = a.id;
    s.following_turn_id = b.id;
    if (window) {
      s.start_frac = window->first;
      s.end_frac = window->second;
    } else {
      s.window_unavailable = true;
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<SegmentSequenceEntry> build_segment_sequence(
    std::span<const SegmentDefinition> turns,
    std::span<const StraightSegmentDefinition> straights) {
  std::vector<SegmentSequenceEntry> out;
  // Each turn is followed by the first straight that leaves it.
  std::unordered_map<std::string_view, const StraightSegmentDefinition*> leaving;
  // emplace keeps the first entry for a key. The map borrows the ids and the straights from the
  // argument and lives no longer than this call.
  for (const auto& s : straights) leaving.emplace(s.preceding_turn_id, &s);
  for (const auto& t : turns) {
    out.push_back({SegmentKind::Turn, t.id});
    if (const auto it = leaving.find(t.id); it != leaving.end())
      out.push_back({SegmentKind::Straight, it->second->id});
  }
  return out;
}

// Tells whether the recording covers the lap from line to line, so that the stretch from the last
// turn to the first can be treated as driven.
bool lap_is_cyclic(const SegmentLapInput& lap) {
  if (!usable_flags(lap)) return false;
  const auto samples = segment_lap_samples(lap);
  if (!samples) return false;
  const double length = lap.telemetry.lap_length();
  if (!segment_sample_at_distance(*samples, 0.0) || !segment_sample_at_distance(*samples, length))
    return false;
  const double m = median_upper(*samples);
  // The last sample may miss the official lap time by two sampling intervals: 80 ms at a median of
  // 40 ms, and at least 2 ms however dense the samples are.
  return std::fabs(samples->back().elapsed_ms - static_cast<double>(lap.telemetry.lap_time_ms)) <=
         2.0 * std::max(m, 1.0);
}

namespace {

void measure_lap_straights(const SegmentLapInput& lap, std::span<const SegmentDefinition> turn_list,
                           std::span<const SegmentDefinition> defs,
                           const SegmentLapInput* reference,
                           std::span<const StraightSegmentDefinition> straights,
                           LapMeasureCache& cache, std::vector<StraightSegmentResult>& results,
                           bool keep_trace) {
  auto& samples = cache.samples;
  for (std::size_t k = 0; k < straights.size(); ++k) {
    const auto& s = straights[k];
    auto exclude = [&](Reason r) { results[k].exclusions.push_back({lap.lap_id, r}); };
    // Lap faults are reported before problems of the straight, and both before any work on the
    // lap's own turns.
    if (const auto r = segment_lap_exclusion(lap)) {
      exclude(*r);
      continue;
    }
    if (s.window_unavailable) {
      exclude(Reason::UnresolvedAnnotation);
      continue;
    }
    if (!cache.own_turns(turn_list, defs, reference, lap)) {
      exclude(Reason::IncompatibleAlignment);
      continue;
    }
    // Safe to dereference after the check above, because a successful own_turns also fills the
    // order.
    const TurnOrder& order = *cache.order;
    const SegmentDefinition* a = order.find(s.preceding_turn_id);
    const SegmentDefinition* b = order.find(s.following_turn_id);
    if (a == nullptr || b == nullptr) {
      exclude(Reason::IncompatibleAlignment);
      continue;
    }
    // The window is worked out again between this lap's own turns. The fractions in the shared
    // straight definition are not used for measuring.
    const auto window = order.straight_window(*a, *b);
    if (!window) {
      exclude(window.error());
      continue;
    }
    // Usually the turns have prepared these already; this covers a lap whose turns were all
    // excluded before that step.
    if (!samples) samples = prepared_lap_samples(lap);
    auto t =
        measure_segment_traversal(lap, *samples, window->first, window->second, std::nullopt, true);
    if (!t) {
      exclude(t.error());
      continue;
    }
    if (!keep_trace) t->trace = std::vector<SegmentTracePoint>();
    results[k].individual.push_back(std::move(*t));
  }
}

// Thins one lap to a drawable path. A missing lap, unusable samples or a lap without any position
// give an empty outline.
std::vector<SegmentTracePoint> track_outline(const SegmentLapInput* lap) {
  std::vector<SegmentTracePoint> out;
  if (lap == nullptr) return out;
  const auto samples = segment_lap_samples(*lap);
  if (!samples) return out;
  const auto& s = *samples;
  if (std::none_of(s.begin(), s.end(), [](const auto& p) { return p.lat.has_value(); })) return out;
  const double length = lap->telemetry.lap_length();
  const std::size_t n = s.size();
  // Whole-number steps: 2000 samples give a step of 5 and about 400 points, while 799 give a step
  // of 1 and keep them all.
  const std::size_t step = std::max<std::size_t>(1, n / 400);
  // A pause counts as a gap when it exceeds three median intervals, but not below 1.5 seconds.
  const double gap = std::max(3.0 * median_upper(s), 1500.0);
  auto point = [&](const SegmentLapSample& x, bool with_position) {
    SegmentTracePoint p;
    p.progress = x.distance_m / length;
    p.elapsed_ms = x.elapsed_ms;
    p.speed_mph = x.speed_mph;
    p.longitudinal_g = x.longitudinal_g;
    if (with_position) {
      p.lat = x.lat;
      p.lon = x.lon;
    }
    return p;
  };
  out.push_back(point(s[0], true));
  for (std::size_t i = 1; i < n; ++i) {
    const double dt = s[i].elapsed_ms - s[i - 1].elapsed_ms;
    const bool lost_position = !s[i].lat && s[i - 1].lat;
    // Besides every step-th sample this keeps the last one, the first after a gap, and the first
    // without a position, so thinning cannot hide a break in the path.
    if (i % step == 0 || dt > gap || i + 1 == n || lost_position) {
      // A point without a position goes in ahead of the real one, so that the two sides of the gap
      // are not neighbours in the path.
      if (dt > gap) out.push_back(point(s[i], false));
      out.push_back(point(s[i], true));
    }
  }
  return out;
}

}  // namespace

// ---- Display names ----------------------------------------------------------------

std::optional<std::string> turn_reference_text(const SegmentDefinition& turn) {
  // A number in the definition wins over one read from the label.
  if (turn.turn_number) return std::to_string(*turn.turn_number);
  // Without a number the label may carry one ("Turn 5", "T6b"): the number in
  // its shortest plain decimal form, then the suffix in upper case.
  const auto parsed = parse_turn_number(turn.label);
  if (!parsed) return std::nullopt;
  // Fixed notation has no exponent, so a large value is written digit by digit, 309 of them for
  // the largest double. If the text did not fit, the turn would simply have no reference.
  char digits[400];
  const auto written =
      std::to_chars(digits, digits + sizeof digits, parsed->number, std::chars_format::fixed);
  if (written.ec != std::errc()) return std::nullopt;
  std::string text(digits, written.ptr);
  for (char c : parsed->suffix)
    text.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  return text;
}

void assign_display_names(std::vector<SegmentResult>& turns,
                          std::vector<StraightSegmentResult>* straights) {
  std::vector<std::pair<std::string, std::optional<std::string>>> refs;
  refs.reserve(turns.size());
  // Worked out once per turn, since both the turns and the straights next to them need it.
  for (const auto& r : turns) refs.emplace_back(r.definition.id, turn_reference_text(r.definition));
  for (std::size_t i = 0; i < turns.size(); ++i) {
    auto& d = turns[i].definition;
    const auto& ref = refs[i].second;
    if (ref) {
      // For turn 5 this gives "T5" and, unless the turn has a name, "Turn 5". A turn without a
      // number falls back to its label.
      d.short_name = "T" + *ref;
      d.long_name = d.name ? *d.name : "Turn " + *ref;
    } else {
      d.short_name = d.label;
      d.long_name = d.name ? *d.name : d.label;
    }
  }
  if (straights == nullptr) return;
  // A straight names its turns by the first turn of each id.
  std::unordered_map<std::string_view, const std::optional<std::string>*> by_id;
  for (const auto& [tid, ref] : refs) by_id.emplace(tid, &ref);
  auto ref_of = [&](const std::string& id) -> std::optional<std::string> {
    const auto it = by_id.find(id);
    return it == by_id.end() ? std::nullopt : *it->second;
  };
  for (auto& r : *straights) {
    auto& d = r.definition;
    const auto ra = ref_of(d.preceding_turn_id);
    const auto rb = ref_of(d.following_turn_id);
    // Both ends need a number: 5 and 6 give "5–6" and "T5 → T6". If either is missing, the label
    // serves for both forms.
    if (ra && rb) {
      d.short_name = *ra + "\u2013" + *rb;
      d.long_name = "T" + *ra + " \u2192 T" + *rb;
    } else {
      std::string name = d.label;
      // The prefix is nine characters long, so the size test lets through names that can hold it:
      // "Straight A → B" becomes "A → B".
      if (name.size() > 8 && name.compare(0, 9, "Straight ") == 0) name = name.substr(9);
      d.short_name = name;
      d.long_name = name;
    }
  }
}

// ---- The comparison -----------------------------------------------------------------

bool reference_lap_usable(const SegmentLapInput& lap) {
  if (!usable_flags(lap)) return false;
  const auto samples = prepared_lap_samples(lap);
  if (!samples) return false;
  const double length = lap.telemetry.lap_length();
  // The whole lap must be measurable as one window, since a reference has to supply any segment.
  return segment_window_on_lap(*samples, 0.0, length, length,
                               static_cast<double>(lap.telemetry.lap_time_ms))
      .has_value();
}

const SegmentLapInput* fastest_usable_lap(std::span<const SegmentLapInput> laps) {
  const SegmentLapInput* best = nullptr;
  for (const auto& lap : laps) {
    // A slower lap is skipped, as is an equal one whose lap number is not lower, so ties go to the
    // lowest number and then to the earlier entry.
    if (best != nullptr && (lap.telemetry.lap_time_ms > best->telemetry.lap_time_ms ||
                            (lap.telemetry.lap_time_ms == best->telemetry.lap_time_ms &&
                             lap.lap_number >= best->lap_number))) {
      continue;  // cannot win: skip the costly check
    }
    if (!reference_lap_usable(lap)) continue;
    best = &lap;
  }
  return best;
}

namespace {

// Moves items so that place p holds what was at order[p], one cycle of the
// permutation at a time, with one item aside.
template <class T>
void place_in_order(std::vector<T>& items, std::span<const std::size_t> order) {
  // `order` must hold each index of `items` exactly once. With order {2, 0, 1} and items A, B, C,
  // A is set aside, C moves to place 0, B to place 2 and A to place 1, giving C, A, B.
  std::vector<bool> placed(items.size(), false);
  for (std::size_t start = 0; start < items.size(); ++start) {
    if (placed[start] || order[start] == start) continue;
    T aside = std::move(items[start]);
    std::size_t p = start;
    for (; order[p] != start; p = order[p]) {
      items[p] = std::move(items[order[p]]);
      placed[p] = true;
    }
    items[p] = std::move(aside);
    placed[p] = true;
  }
}

bool valid_definitions(std::span<const SegmentDefinition> definitions) {
  std::set<std::string_view> ids;
  for (const auto& d : definitions) {
    // Ids must be present and unique, because straights and names find their turns by id.
    if (d.id.empty() || !ids.insert(d.id).second) return false;
    for (double f : {d.start_frac, d.apex_frac, d.end_frac}) {
      if (!std::isfinite(f) || f < 0.0 || f >= 1.0) return false;
    }
    // A marker's start and end are replaced later, so just their range is checked. A full turn
    // needs a window of some length with its apex inside.
    if (!d.marker_only) {
      const double len = wrap_unit(d.end_frac - d.start_frac);
      if (len == 0.0 || wrap_unit(d.apex_frac - d.start_frac) > len) return false;
    }
  }
  return true;
}

// `id` must return references to strings that outlive this call, because the set keeps views of
// them and copies nothing.
bool unique_lap_ids(std::size_t count, const std::function<const std::string&(std::size_t)>& id) {
  std::set<std::string_view> laps;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& lap_id = id(i);
    if (lap_id.empty() || !laps.insert(lap_id).second) return false;
  }
  return true;
}

// Every lap through every turn (and straight, when asked) of `request`, the
// laps handed over by `lap_at` one at a time: the results sorted and named,
// with each traversal's trace, the averages and the outline of
// `outline_lap` unless `figures_only`. The racing lines are not drawn.
SegmentComparisonResult measure_comparison(const SegmentComparisonRequest& request,
                                           const SegmentLapInput* reference, std::size_t count,
                                           const SegmentLapAt& lap_at,
                                           const SegmentLapInput* outline_lap, bool figures_only) {
  const auto& turn_list = request.definitions;
  // The definitions as given, or with their markers placed on the reference.
  std::vector<SegmentDefinition> resolved;
  std::span<const SegmentDefinition> defs = turn_list;
  if (std::any_of(turn_list.begin(), turn_list.end(),
                  [](const auto& d) { return d.marker_only; })) {
    std::vector<SegmentDefinition> detected;
    if (reference != nullptr) {
      // Works on a copy, so that lateral values flagged as unavailable can be blanked with NaN
      // before detection without touching the caller's lap.
      LapTelemetryData copy = reference->telemetry;
      const auto& flags = reference->channel_availability.lat_g;
      for (std::size_t i = 0; i < copy.lat_g.size() && i < flags.size(); ++i) {
        if (!flags[i]) copy.lat_g[i] = std::numeric_limits<double>::quiet_NaN();
      }
      detected = detect_turn_segments(copy);
    }
    std::vector<std::optional<std::size_t>> matches;
    for (const auto& d : turn_list) {
      std::optional<std::size_t> match;
      if (d.marker_only) {
        const auto hits = apex_containing_segments(detected, d);
        // An apex inside no detected turn, or inside two, stays unmatched.
        if (hits.size() == 1) match = hits[0];
      }
      matches.push_back(match);
    }
    resolved = resolve_marker_only_definitions(turn_list, matches, detected);
    // `resolved` is declared outside this block because `defs` views it for the rest of the
    // function.
    defs = resolved;
  }

  // The turns' stable order by start: the straights lie between the turns
  // in that order, so that each lap's turns and straights are measured
  // together from one preparation, and the results are given in it.
  std::vector<std::size_t> lap_order(defs.size());
  std::iota(lap_order.begin(), lap_order.end(), std::size_t{0});
  std::stable_sort(lap_order.begin(), lap_order.end(), [&](std::size_t a, std::size_t b) {
    return total_order_less(defs[a].start_frac, defs[b].start_frac);
  });
  // A sorted copy for the straights. The measuring below keeps the request's order, since each
  // lap's windows are matched to the turns by index.
  std::vector<SegmentDefinition> sorted;
  sorted.reserve(defs.size());
  for (const std::size_t w : lap_order) sorted.push_back(defs[w]);
  const bool cyclic = reference != nullptr && lap_is_cyclic(*reference);
  std::vector<StraightSegmentDefinition> straights;
  std::vector<StraightSegmentResult> straight_results;
  if (request.include_straights) {
    straights = straight_segments_between_turns(sorted, cyclic);
    straight_results.resize(straights.size());
    for (std::size_t k = 0; k < straights.size(); ++k)
      straight_results[k].definition = straights[k];
  }

  std::vector<SegmentResult> turns(defs.size());
  for (std::size_t w = 0; w < defs.size(); ++w) turns[w].definition = defs[w];
  for (std::size_t i = 0; i < count; ++i) {
    // The lap is used within this iteration and its cache is dropped at the end of it, so prepared
    // samples of two laps are not held at once.
    const SegmentLapInput& lap = lap_at(i);
    LapMeasureCache cache;
    measure_lap_turns(lap, turn_list, defs, reference, cache, turns, !figures_only);
    if (request.include_straights)
      measure_lap_straights(lap, turn_list, defs, reference, straights, cache, straight_results,
                            !figures_only);
  }
  // Maximum speed is averaged for straights, further down, and not for turns.
  for (auto& r : turns) finish_result(r, false, !figures_only);
  // Put in lap order where they lie: a sort's buffer would hold a second
  // copy of every result at once.
  place_in_order(turns, lap_order);

  SegmentComparisonResult result;
  result.version = 1;
  if (!figures_only) result.track_outline = track_outline(outline_lap);

  if (request.include_straights) {
    for (auto& r : straight_results) finish_result(r, true, !figures_only);
    result.segment_sequence = build_segment_sequence(sorted, straights);
    result.sequence_cyclic = cyclic;
    result.straights = std::move(straight_results);
  }
  // Must run before the turns are moved into the result, and after the straights are, because it
  // writes into the stored ones.
  assign_display_names(turns, result.straights ? &*result.straights : nullptr);
  result.segments = std::move(turns);
  return result;
}

}  // namespace

std::expected<SegmentComparisonResult, std::string> compare_segment_figures(
    const SegmentComparisonRequest& request, std::span<const std::string> lap_ids,
    std::size_t reference_index, const SegmentLapAt& lap_at) {
  // Checked before `lap_at` is called, so an invalid request loads no lap.
  if (!request.request_valid || !valid_definitions(request.definitions) ||
      !unique_lap_ids(lap_ids.size(), [&](std::size_t i) -> const std::string& {
        return lap_ids[i];
      }))
    return std::unexpected(std::string(kInvalidSegmentComparisonRequest));
  const SegmentLapInput* reference = nullptr;
  // The reference is held by pointer for the whole run, so `lap_at` must keep that lap in place
  // while it hands over the others. It is also asked for this index more than once.
  if (reference_index < lap_ids.size() && reference_lap_usable(lap_at(reference_index)))
    reference = &lap_at(reference_index);
  return measure_comparison(request, reference, lap_ids.size(), lap_at, nullptr, true);
}

std::expected<SegmentComparisonResult, std::string> compare_segments(
    const SegmentComparisonRequest& request) {
  const auto& laps = request.laps;
  if (!request.request_valid || !valid_definitions(request.definitions) ||
      !unique_lap_ids(laps.size(), [&](std::size_t i) -> const std::string& {
        return laps[i].lap_id;
      }))
    return std::unexpected(std::string(kInvalidSegmentComparisonRequest));
  // Every lap is measured at every segment and its figures kept: the laps,
  // their fixes and the segments measured are bounded; past the traced
  // traversals each traversal gives its figures alone.
  constexpr std::string_view what = "A segment comparison";
  std::size_t fixes = 0, points = 0;
  for (const auto& lap : laps) {
    fixes += lap_fix_count(lap.telemetry);
    points += lap_geometry_points(lap.telemetry);
  }
  if (auto why = session_laps_past_bounds(what, laps.size(), fixes))
    return std::unexpected(std::move(*why));
  if (auto why = session_geometry_past_bound(what, laps.size(), points))
    return std::unexpected(std::move(*why));
  // Each turn is followed by at most one straight, so doubling is the upper limit: 10 turns make
  // 20 segments, and 50 laps 1000 windows.
  const std::size_t segments = request.definitions.size() * (request.include_straights ? 2 : 1);
  if (auto why = session_windows_past_bound(
          what, laps.size() * segments,
          cat("every lap is measured at every segment: these are ", laps.size(), " laps x ",
              segments, " segments")))
    return std::unexpected(std::move(*why));
  // Above the limit the request is still answered, but without traces, averages, outline and
  // racing lines, as if figures alone had been asked for.
  const bool figures_only = request.figures_only || laps.size() * segments > kMaxTracedTraversals;

  const SegmentLapInput* reference = nullptr;
  if (request.reference_lap_id) {
    for (const auto& lap : laps) {
      if (lap.lap_id == *request.reference_lap_id) {
        // A named lap that is not usable leaves the comparison without a reference; no other lap
        // steps in. Markers then stay unresolved and the sequence is not cyclic.
        if (reference_lap_usable(lap)) reference = &lap;
        break;
      }
    }
  } else {
    reference = fastest_usable_lap(laps);
  }

  // Chosen apart from the reference: the named lap is drawn even if it failed as a reference.
  // Otherwise the first lap with good flags is taken, not the fastest.
  const SegmentLapInput* outline_lap = nullptr;
  if (request.reference_lap_id) {
    for (const auto& lap : laps) {
      if (lap.lap_id == *request.reference_lap_id) {
        outline_lap = &lap;
        break;
      }
    }
  }
  if (outline_lap == nullptr) {
    for (const auto& lap : laps) {
      if (usable_flags(lap)) {
        outline_lap = &lap;
        break;
      }
    }
  }
  SegmentComparisonResult result = measure_comparison(
      request, reference, laps.size(), [&](std::size_t i) -> const SegmentLapInput& {
        return laps[i];
      },
      outline_lap, figures_only);
  // The racing lines below are skipped as well.
  if (figures_only) return result;
  auto& turns = result.segments;

  // The GPS line quality of the laps and, when it can be rated, the racing
  // line of every turn traversal.
  std::vector<LineQualityLap> quality_laps;
  std::vector<LineLap> line_laps;
  quality_laps.reserve(request.laps.size());
  for (const auto& lap : request.laps) {
    // Every lap is listed, with a flag for the ones that cannot be used. The entries point into
    // the request's telemetry, which stays unchanged until the end.
    quality_laps.push_back(
        {lap.lap_id, &lap.telemetry, lap.is_valid && lap.is_complete && lap.alignment_compatible});
    line_laps.push_back({lap.lap_id, &lap.telemetry});
  }
  std::optional<std::string_view> reference_id;
  if (reference != nullptr) reference_id = reference->lap_id;
  // When the quality cannot be rated, the turns keep their figures without racing lines and the
  // result has no line quality.
  if (auto quality = line_quality(quality_laps, reference_id)) {
    analyze_segment_lines(turns, line_laps, *quality,
                          request.layout_edges ? &*request.layout_edges : nullptr);
    // Moved out last, because the line analysis above still reads it.
    result.line_quality = std::move(quality->quality);
  }
  return result;
}

}  // namespace telemetry
