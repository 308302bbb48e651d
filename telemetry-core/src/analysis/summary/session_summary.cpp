/*
 * Turns the request's lap metrics, reference comparisons and current focus into a session summary,
 * and that into JSON text. The lap figures come first, because the number of valid laps decides
 * whether opportunities and a next focus are worked out at all. The verdict on the current focus
 * and the ranked opportunities then feed the choice of the next focus, while the loosest turn,
 * optimal time and baselines are derived on their own. One ranking serves both the summary and the
 * explanation of why nothing was ranked, the latter by reading counters filled along the way.
 * Nothing is kept between calls.
 */
#include "telemetry/analysis/summary/session_summary_json.h"

#include "analysis/summary/session_summary_internal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include "telemetry/analysis/focus/focus_choice_json.h"
#include "telemetry/analysis/focus/summary_members_json.h"
#include "telemetry/analysis/focus/verdict_json.h"
#include "telemetry/json/writer.h"
#include "telemetry/math/statistics.h"
#include "util/text.h"

namespace telemetry {
namespace {

using M = FocusMetric;

// A turn's median loss a lap must exceed this, and its time's spread and
// resolution over the laps, to be an opportunity.
constexpr double kLeastGainMs = 20.0;

// Two absent references do not count as the same turn. The comparison is exact, so both sides must
// carry the identical value, and NaN matches nothing.
bool same_turn(std::optional<double> a, std::optional<double> b) { return a && b && *a == *b; }

// Returns the first turn with this exact reference, as a pointer into `metrics` that lasts no
// longer than it does. `index` is written only on a match, so the caller's value stands when null
// is returned.
const FocusTurnMetrics* find_turn(const FocusSessionMetrics& metrics, double turn_ref,
                                  std::size_t* index = nullptr) {
  for (std::size_t i = 0; i < metrics.turns.size(); ++i) {
    if (metrics.turns[i].turn_ref == turn_ref) {
      if (index) *index = i;
      return &metrics.turns[i];
    }
  }
  return nullptr;
}

// The pointer refers into the turn's own map. Null means the turn has no entry for the metric; an
// entry can still be of unavailable quality, which callers check for themselves.
const MetricDistribution* find_metric(const FocusTurnMetrics& turn, FocusMetric metric) {
  const auto it = turn.metrics.find(metric);
  return it == turn.metrics.end() ? nullptr : &it->second;
}

// The first row of the turn wins. An empty `turn_ref` finds none, even where a row has no
// reference either.
const CornerComparisonDelta* corner_row(const ReferenceComparisonEntry& entry,
                                        std::optional<double> turn_ref) {
  for (const CornerComparisonDelta& row : entry.comparison.corner_deltas) {
    if (same_turn(row.turn_ref, turn_ref)) return &row;
  }
  return nullptr;
}

// ---- Opportunities ----------------------------------------------------------

struct Pick {
  // Both pointers borrow from the entries handed to the ranking and must be set before use: the
  // functions taking a Pick dereference them unchecked.
  const CoachingInsight* insight = nullptr;
  const ReferenceComparisonEntry* entry = nullptr;
};

// The insight and its corner row as one compact text: the tie-breaker between
// two insights of one lap that lose the same time.
std::string pick_text(const Pick& p) {
  json::Writer w;
  w.begin_array();
  json::Codec<CoachingInsight>::write(w, *p.insight);
  const CornerComparisonDelta* row = corner_row(*p.entry, p.insight->turn_ref);
  // A missing row is written as null, so the text is an array of two elements either way.
  if (row)
    json::Codec<CornerComparisonDelta>::write(w, *row);
  else
    w.null();
  w.end_array();
  return std::string(w.str());
}

// The gate of the ranking. Once it returns true, the turn, kind, support and time loss can be
// dereferenced without another check, as the ranking does.
bool insight_counts(const CoachingInsight& i) {
  if (!i.turn_ref || !std::isfinite(*i.turn_ref) || !i.attribution || !i.kind || !i.support)
    return false;
  // Keeps 1 ≤ supported ≤ usable, so `usable` is at least 1 by the time padded_median divides the
  // laps into halves.
  if (i.support->supported_laps < 1 || i.support->supported_laps > i.support->usable_laps)
    return false;
  // Only a finite loss above zero counts; a turn that gained time or lost exactly none is left
  // out.
  if (!i.time_delta_sec || !std::isfinite(*i.time_delta_sec) || !(*i.time_delta_sec > 0.0))
    return false;
  return i.severity == InsightSeverity::Opportunity;
}

std::string_view kind_unit(InsightKind k) {
  switch (k) {
    case InsightKind::BrakingPoint:
      return "m";
    case InsightKind::MinimumSpeed:
      return "mph";
    case InsightKind::SlowestPoint:
      return "m";
    case InsightKind::FullThrottleDelay:
      return "s";
    case InsightKind::BrakeOverlap:
      return "percent";
    case InsightKind::TurnInPoint:
      return "m";
  }
  // Reached only by a value outside the listed kinds, since each case above returns.
  return "m";
}

// Median of `usable` losses where laps without the insight count as zero;
// `sorted` holds the k ≤ usable losses in ascending order.
double padded_median(const std::vector<double>& sorted, std::uint64_t usable) {
  // Unsigned, so more losses than usable laps would wrap to a huge number; the ranking drops such
  // groups before it calls this.
  const std::uint64_t pad = usable - sorted.size();
  const auto at = [&](std::uint64_t i) { return i < pad ? 0.0 : sorted[i - pad]; };
  // With losses 0.05 and 0.07 over 5 usable laps, three zeros are put in front and the middle one,
  // index 2, is 0: a loss seen in a minority of laps has no median.
  if (usable % 2 == 1) return at(usable / 2);
  // With the same two losses over 4 laps the padded row is 0, 0, 0.05, 0.07, and the mean of
  // indexes 1 and 2 gives 0.025.
  return (at(usable / 2 - 1) + at(usable / 2)) * 0.5;
}

// Builds the request for choose_focus_spec from the representative insight, its corner row and the
// turn's metrics. Kinds without a case here give no spec, and their opportunity is still ranked,
// only without a focus.
std::optional<FocusSpec> opportunity_spec(InsightKind kind, const Pick& rep,
                                          const FocusSessionMetrics& metrics) {
  FocusSpecRequest req;
  req.turn_ref = rep.insight->turn_ref;
  const CornerComparisonDelta* row = corner_row(*rep.entry, rep.insight->turn_ref);
  switch (kind) {
    case InsightKind::BrakingPoint:
      req.insight = InsightCategory::BrakingPoint;
      // The delta's sign is turned to make the offset: a delta of 8 becomes -8. Without a row, or
      // with a delta that is missing or not finite, the offset stays unset and the spec is chosen
      // without it.
      if (row && row->braking_point_delta && std::isfinite(-*row->braking_point_delta))
        req.reference_offset_m = -*row->braking_point_delta;
      break;
    case InsightKind::MinimumSpeed:
      req.insight = InsightCategory::ApexSpeed;
      break;
    case InsightKind::SlowestPoint:
      req.insight = InsightCategory::ApexPosition;
      // This delta is not optional, so only its finiteness is tested.
      if (row && std::isfinite(-row->apex_position_delta))
        req.reference_offset_m = -row->apex_position_delta;
      break;
    default:
      return std::nullopt;
  }
  // The turn's brake-on distribution is passed along for each of the three kinds, not just the
  // braking point.
  if (const FocusTurnMetrics* turn = find_turn(metrics, *rep.insight->turn_ref)) {
    if (const MetricDistribution* d = find_metric(*turn, M::BrakeOn)) req.brake_on = *d;
  }
  return choose_focus_spec(req).spec;
}

// `score` is the gain weighted by corner priority and serves only for sorting; the gain reported
// in the opportunity stays unweighted. `turn_position` is the turn's index in the metrics, used to
// break ties.
struct Candidate {
  Opportunity opportunity;
  double score = 0.0;
  std::size_t turn_position = 0;
};

// ---- Next focus -------------------------------------------------------------

NextFocus from_opportunity(const Opportunity& o, NextFocusReason reason) {
  // The two empty fields are the preset and the baseline session, which belong to a focus already
  // being worked on.
  return NextFocus{o.focus_spec, o.kind, o.turn_ref, o.label, reason, std::nullopt, std::nullopt};
}

// Carries the preset and baseline session over unchanged, so a kept focus goes on being measured
// against the same baseline. The insight kind is empty, as no opportunity stands behind it.
NextFocus from_current(const CurrentFocus& c, NextFocusReason reason) {
  return NextFocus{c.spec,
                   std::nullopt,
                   c.turn_ref,
                   c.label,
                   reason,
                   c.preset_key,
                   c.baseline_telemetry_session_id};
}

// Relies on the list being ranked, best first. An empty list gives no next focus.
std::optional<NextFocus> first_opportunity(const std::vector<Opportunity>& o,
                                           NextFocusReason reason) {
  if (o.empty()) return std::nullopt;
  return from_opportunity(o.front(), reason);
}

// ---- Summary ----------------------------------------------------------------

SummaryLaps lap_figures(const MetricDistribution& lap, std::vector<double>& values) {
  // Missing, non-finite, zero and negative times are not laps. The rest are appended to `values`,
  // which the caller passes in empty and afterwards counts.
  for (const FocusLapValue& v : lap.per_lap) {
    if (v.value && std::isfinite(*v.value) && *v.value > 0.0) values.push_back(*v.value);
  }
  SummaryLaps out;
  out.valid = values.size();
  // Without a lap there is no minimum to dereference; the optional figures stay empty and the
  // counts zero.
  if (values.empty()) return out;
  const double best = *std::min_element(values.begin(), values.end());
  out.best_ms = best;
  out.median_ms = median(values);
  // A spread is given from three laps on. robust_sigma works on a copy, so nothing it does to its
  // argument reaches `values`, which is still counted below.
  if (values.size() > 2) {
    std::vector<double> scratch = values;
    out.spread_ms = robust_sigma(scratch);
  }
  // The best lap is within its own limit, so the count is at least 1. With a best of 100000 the
  // limit is 101000: 100900 is counted and 101100 is not.
  const double limit = best * 1.01;
  out.within_1pct_of_best = static_cast<std::uint64_t>(
      std::count_if(values.begin(), values.end(), [&](double v) { return v <= limit; }));
  return out;
}

// Finds the distribution the focus is about and has compare_focus judge it against the baseline.
// No verdict is given when there is no focus, when metric and turn do not fit together, or when
// the turn or its metric is absent.
std::optional<FocusVerdict> focus_result(const SessionSummaryRequest& r) {
  if (!r.current_focus) return std::nullopt;
  const CurrentFocus& c = *r.current_focus;
  const MetricDistribution* after = nullptr;
  const FocusTurnMetrics* turn = nullptr;
  if (c.spec.metric == M::LapTime) {
    // Lap time belongs to the whole lap and every other metric to a turn, so a lap-time focus with
    // a turn, like a turn metric without one, has nothing to be compared with.
    if (c.turn_ref) return std::nullopt;
    after = &r.metrics.lap;
  } else {
    if (!c.turn_ref) return std::nullopt;
    turn = find_turn(r.metrics, *c.turn_ref);
    if (!turn) return std::nullopt;
    after = find_metric(*turn, c.spec.metric);
    if (!after) return std::nullopt;
  }
  std::optional<MetricDistribution> secondary_after;
  // The secondary is looked up where the focus itself lives: lap time only for a focus without a
  // turn, any other metric only at the focus's turn. If it is not found it stays empty and the
  // primary is still compared.
  if (c.spec.secondary) {
    if (c.spec.secondary->metric == M::LapTime) {
      if (!c.turn_ref) secondary_after = r.metrics.lap;
    } else if (turn) {
      if (const MetricDistribution* d = find_metric(*turn, c.spec.secondary->metric))
        secondary_after = *d;
    }
  }
  CompareFocusRequest req;
  req.spec = c.spec;
  req.before = r.baseline;
  req.after = *after;
  req.secondary_before = r.secondary_baseline;
  req.secondary_after = std::move(secondary_after);
  req.baseline_context = r.baseline_context;
  req.current_context = r.current_context;
  req.baseline_layout = r.baseline_layout;
  return compare_focus(req);
}

// Only the first of the loosest references is looked at. If its turn is not listed, the result is
// empty; the later references are not tried.
std::optional<LoosestTurn> loosest_turn(const std::optional<ReferenceConsistencyResult>& rc) {
  if (!rc || rc->turns.empty() || rc->loosest_turn_refs.empty()) return std::nullopt;
  const double r = rc->loosest_turn_refs.front();
  for (const ReferenceTurn& t : rc->turns) {
    if (t.turn_ref != r) continue;
    // The first turn that matches decides: without a metric to name, nothing is reported.
    if (!t.verdict.metric) return std::nullopt;
    return LoosestTurn{r, t.label, *t.verdict.metric};
  }
  return std::nullopt;
}

// Limits how many turns, not how many rows, are kept; one turn can add up to nine rows.
constexpr std::size_t kMaxBaselineTurns = 64;
// Only these metrics are stored per turn, in this order, which is also the order of the rows in
// the output.
constexpr FocusMetric kBaselineMetrics[] = {
    M::BrakeOn,   M::TurnIn,      M::SlowestPoint,        M::MinSpeed,   M::ThrottleOn,
    M::ExitSpeed, M::ReleaseRate, M::BrakingWhileTurning, M::SegmentTime};

// Collects the distributions that a later session can be compared with: those of the turns in list
// order, then the lap's.
std::vector<BaselineMetric> baseline_metrics(const SessionSummaryRequest& r) {
  std::vector<BaselineMetric> out;
  // In any other scope the turn rows are left out and the lap's distribution alone can be kept.
  if (r.layout_scope == LayoutScope::Layout) {
    std::vector<std::pair<double, FocusMetric>> seen;
    std::size_t taken = 0;
    for (const FocusTurnMetrics& turn : r.metrics.turns) {
      // Tested before the counter, so a turn without a finite reference does not use up one of the
      // places.
      if (!std::isfinite(turn.turn_ref)) continue;
      if (taken == kMaxBaselineTurns) break;
      ++taken;
      for (FocusMetric m : kBaselineMetrics) {
        const MetricDistribution* d = find_metric(turn, m);
        // Also before the duplicate check: an unavailable metric does not block the same metric of
        // a later entry for that turn.
        if (!d || d->quality == FocusQuality::Unavailable) continue;
        const auto key = std::pair{turn.turn_ref, m};
        // When a turn is listed twice, the first usable distribution of each metric stays and the
        // second entry adds only what the first lacked.
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        out.push_back(BaselineMetric{turn.turn_ref, *d});
      }
    }
  }
  if (r.metrics.lap.quality != FocusQuality::Unavailable)
    out.push_back(BaselineMetric{std::nullopt, r.metrics.lap});
  return out;
}

// The unit is not stored in the opportunity but derived from its kind as it is written. Optional
// members are passed to their codecs even when empty, so the set of keys is the same for each
// opportunity.
void write_opportunity(json::Writer& w, const Opportunity& o) {
  w.begin_object();
  w.key("turn_ref");
  json::Codec<double>::write(w, o.turn_ref);
  w.key("label");
  w.string(o.label);
  w.key("category");
  json::Codec<InsightCategory>::write(w, o.category);
  w.key("kind");
  json::Codec<InsightKind>::write(w, o.kind);
  w.key("gain_per_lap_ms");
  json::Codec<double>::write(w, o.gain_per_lap_ms);
  w.key("supported_laps");
  w.uint(o.supported_laps);
  w.key("usable_laps");
  w.uint(o.usable_laps);
  w.key("quality");
  json::Codec<FocusQuality>::write(w, o.quality);
  w.key("metric_value");
  json::Codec<std::optional<double>>::write(w, o.metric_value);
  w.key("metric_reference");
  json::Codec<std::optional<double>>::write(w, o.metric_reference);
  w.key("unit");
  w.string(kind_unit(o.kind));
  w.key("focus_spec");
  json::Codec<std::optional<FocusSpec>>::write(w, o.focus_spec);
  w.end_object();
}

// How far the session's insights came towards an opportunity, stage by
// stage of the ranking: what a summary without one says of why.
struct OpportunityFunnel {
  std::size_t insights = 0;  // of the laps compared with the reference
  // Indexed by the numeric value of InsightSeverity.
  std::size_t by_severity[4] = {0, 0, 0, 0};
  std::size_t rated = 0;     // insights that count: an opportunity, with a loss, at a turn
  std::size_t turns = 0;     // the turns (and kinds) those fall at
  std::size_t measured = 0;  // of those, turns whose time has a spread and resolution
  // Of the measured turns, the one whose loss comes nearest its bar.
  std::string nearest_label;
  // Gain and bar belong to `nearest_label` and are set together with it; while the label is empty
  // they hold no turn's figures.
  double nearest_gain_ms = 0.0;
  double nearest_bar_ms = 0.0;
};

// Groups the insights by turn, kind and id with one pick per lap, turns each group into a median
// loss, and drops the groups that do not clear the noise of their turn's time. What remains is
// sorted by weighted gain and cut to three, one per turn. The funnel only records progress and
// never changes the result.
std::vector<Opportunity> ranked_opportunities(const std::vector<ReferenceComparisonEntry>& entries,
                                              const FocusSessionMetrics& metrics,
                                              OpportunityFunnel* funnel) {
  // Stands in when no funnel is wanted, so the counting below needs no null checks.
  OpportunityFunnel ignored;
  OpportunityFunnel& f = funnel != nullptr ? *funnel : ignored;
  using Key = std::tuple<std::uint64_t, InsightKind, std::string>;
  // Ordered maps make the walk over groups and laps independent of the order of the entries. The
  // innermost key is the lap number, so each lap has one say in the median.
  std::map<Key, std::map<std::uint16_t, Pick>> groups;
  for (const ReferenceComparisonEntry& entry : entries) {
    // The reference lap compared with itself says nothing, and is skipped before the funnel counts
    // its insights.
    if (entry.lap_number == entry.comparison.reference_lap) continue;
    for (const CoachingInsight& insight : entry.comparison.insights) {
      ++f.insights;
      // The remainder keeps the index inside the four counters whatever value the severity holds.
      ++f.by_severity[static_cast<std::size_t>(insight.severity) % 4];
      if (!insight_counts(insight)) continue;
      ++f.rated;
      auto& laps =
          groups[Key{std::bit_cast<std::uint64_t>(*insight.turn_ref), *insight.kind, insight.id}];
      const Pick pick{&insight, &entry};
      // Leaves an earlier pick of the lap in place and reports it, which leads to the comparison
      // below.
      auto [it, inserted] = laps.try_emplace(entry.lap_number, pick);
      if (inserted) continue;
      const double held = *it->second.insight->time_delta_sec;
      const double loss = *insight.time_delta_sec;
      // The smaller loss is kept: 0.09 and 0.03 for one lap leave 0.03. On equal losses the lesser
      // text wins, so the outcome does not hang on which came first; the texts are built only for
      // such a tie.
      if (loss < held || (loss == held && pick_text(pick) < pick_text(it->second)))
        it->second = pick;
    }
  }

  std::vector<Candidate> candidates;
  f.turns = groups.size();
  for (const auto& [key, laps] : groups) {
    // The lowest lap number of the group represents it. A group is never empty, since it is
    // created along with its first pick.
    const Pick& rep = laps.begin()->second;
    const InsightSupport support = *rep.insight->support;
    const bool agree = std::all_of(laps.begin(), laps.end(), [&](const auto& l) {
      return *l.second.insight->support == support;
    });
    // Laps that disagree on the support leave no single number of usable laps to pad to, and more
    // laps than usable ones would wrap the subtraction in padded_median.
    if (!agree || metrics.turns.empty() || laps.size() > support.usable_laps) continue;
    std::size_t position = 0;
    const FocusTurnMetrics* turn = find_turn(metrics, *rep.insight->turn_ref, &position);
    if (!turn) continue;
    const MetricDistribution* seg = find_metric(*turn, M::SegmentTime);
    // The loss has to be weighed against the turn's own timing noise, so both figures must be
    // present and finite. A spread of zero is accepted, a resolution of zero is not.
    if (!seg || seg->quality == FocusQuality::Unavailable || !seg->spread ||
        !std::isfinite(*seg->spread) || !seg->resolution || !std::isfinite(*seg->resolution) ||
        !(*seg->resolution > 0.0))
      continue;
    // Counted after the support check as well as the timing checks, which is why the reason text
    // for zero measured turns names both causes.
    ++f.measured;

    std::vector<double> losses;
    losses.reserve(laps.size());
    bool estimated = false;
    for (const auto& [lap, pick] : laps) {
      losses.push_back(*pick.insight->time_delta_sec);
      estimated = estimated || pick.insight->estimated;
    }
    // padded_median takes the losses in ascending order, while the map holds them by lap number.
    std::sort(losses.begin(), losses.end());
    // Losses are in seconds and the gain in milliseconds: 0.03, 0.04 and 0.05 over 3 usable laps
    // give 40.
    const double gain = 1000.0 * padded_median(losses, support.usable_laps);
    const double bar = std::max({kLeastGainMs, *seg->spread, *seg->resolution});
    // Nearness is the ratio of gain to bar, so 40 against 45 is nearer than 50 against 100. The
    // bar is at least 20, so the division is sound, and the empty label lets the first measured
    // group in before there is a ratio to beat.
    if (f.nearest_label.empty() || gain / bar > f.nearest_gain_ms / f.nearest_bar_ms) {
      f.nearest_label = turn->label.empty() ? turn->turn_id : turn->label;
      f.nearest_gain_ms = gain;
      f.nearest_bar_ms = bar;
    }
    // Strictly above: a gain of 20 against a bar of 20 is not an opportunity.
    if (!(gain > bar)) continue;

    // Priority 1 lifts the score, priority 3 lowers it, and any other or missing priority leaves
    // it alone. A gain of 300 at priority 3 scores 255.
    double weight = 1.0;
    if (rep.insight->corner_priority == 1) weight = 1.2;
    if (rep.insight->corner_priority == 3) weight = 0.85;

    const InsightKind kind = std::get<1>(key);
    Opportunity o;
    o.turn_ref = *rep.insight->turn_ref;
    o.label = turn->label;
    o.category = rep.insight->category;
    o.kind = kind;
    o.gain_per_lap_ms = gain;
    o.supported_laps = support.supported_laps;
    o.usable_laps = support.usable_laps;
    // A single estimated loss among the picks is enough to mark the whole gain as inferred.
    o.quality = estimated ? FocusQuality::Inferred : FocusQuality::Measured;
    // Value and reference are those of the representative lap, not medians over the laps like the
    // gain.
    o.metric_value = rep.insight->metric_value;
    o.metric_reference = rep.insight->metric_reference;
    o.focus_spec = opportunity_spec(kind, rep, metrics);
    candidates.push_back(Candidate{std::move(o), gain * weight, position});
  }

  // Best score first, then more supported laps, then the earlier turn, then the lower kind.
  // Candidates equal in all of these keep the order of the map's keys.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (total_order_less(b.score, a.score)) return true;
                     if (total_order_less(a.score, b.score)) return false;
                     if (a.opportunity.supported_laps != b.opportunity.supported_laps)
                       return a.opportunity.supported_laps > b.opportunity.supported_laps;
                     if (a.turn_position != b.turn_position)
                       return a.turn_position < b.turn_position;
                     return a.opportunity.kind < b.opportunity.kind;
                   });

  std::vector<Opportunity> out;
  // The candidates come best first, so the first one seen for a turn is its best and later ones of
  // that turn are passed over.
  for (Candidate& c : candidates) {
    const auto bits = std::bit_cast<std::uint64_t>(c.opportunity.turn_ref);
    if (std::any_of(out.begin(), out.end(), [&](const Opportunity& o) {
          return std::bit_cast<std::uint64_t>(o.turn_ref) == bits;
        }))
      continue;
    out.push_back(std::move(c.opportunity));
    if (out.size() == 3) break;
  }
  return out;
}

}  // namespace

std::vector<Opportunity> session_opportunities(const std::vector<ReferenceComparisonEntry>& entries,
                                               const FocusSessionMetrics& metrics) {
  return ranked_opportunities(entries, metrics, nullptr);
}

// Runs the same ranking with a funnel attached, then tests the stages in the order of the ranking.
// Each test relies on the earlier ones having failed: by the last message at least one turn was
// measured, so there is a nearest one to name.
std::optional<std::string> no_opportunity_reason(
    const std::vector<ReferenceComparisonEntry>& entries, const FocusSessionMetrics& metrics) {
  OpportunityFunnel f;
  if (!ranked_opportunities(entries, metrics, &f).empty()) return std::nullopt;
  constexpr std::string_view kNone = "No opportunity is ranked: ";
  if (f.insights == 0)
    return cat(kNone, "the laps compared with the reference lap give no coaching insight");
  if (f.rated == 0) {
    using S = InsightSeverity;
    const auto n = [&](S s) { return f.by_severity[static_cast<std::size_t>(s)]; };
    return cat(kNone, "none of the ", f.insights,
               " coaching insights of the laps compared with the reference lap is an opportunity "
               "that loses time at a turn (", n(S::Opportunity), " opportunities, ", n(S::Warning),
               " warnings, ", n(S::Neutral), " neutral, ", n(S::Positive),
               " positive); a turn's loss is ranked only through such an insight");
  }
  if (f.measured == 0)
    return cat(kNone, "the ", f.turns,
               " turns with an opportunity insight have no turn time measured over the laps (its "
               "spread and resolution) to rank their loss against, or the laps' insights there "
               "disagree on how many laps support them");
  return cat(kNone, "no turn's median loss a lap exceeds the larger of ",
             static_cast<int>(kLeastGainMs),
             " ms, the spread of its time over the laps and its timing resolution; the nearest, ",
             f.nearest_label, ", loses ", fixed_decimals(f.nearest_gain_ms, 0), " ms against ",
             fixed_decimals(f.nearest_bar_ms, 0), " ms");
}

// Decides in a fixed order: no focus, a focus that could not be measured, one that has landed, and
// one still in progress. An empty result means there is nothing to suggest.
std::optional<NextFocus> next_focus(const std::optional<FocusVerdict>& verdict,
                                    const std::optional<CurrentFocus>& current,
                                    const std::vector<Opportunity>& opportunities,
                                    std::uint64_t sessions_on_focus) {
  using R = NextFocusReason;
  using O = FocusOutcome;
  if (!current) return first_opportunity(opportunities, R::TopOpportunity);
  const CurrentFocus& c = *current;
  // Without a usable measurement the focus stays, whatever the opportunities and however many
  // sessions it has had.
  if (!verdict || verdict->outcome == O::InsufficientLaps || verdict->outcome == O::NotMeasurable ||
      verdict->outcome == O::NotComparable)
    return from_current(c, R::NotMeasured);

  // A clear change lands only if it is known to go toward the goal; an empty `toward_goal` does
  // not equal true.
  const bool landed = verdict->outcome == O::OnTarget ||
                      (verdict->outcome == O::ClearChange && verdict->toward_goal == true);
  if (landed) {
    const auto& sec = verdict->secondary;
    // Reaching the goal at the cost of the secondary comes before any opportunity: the secondary
    // itself becomes the focus, at the same turn and against the same baseline session.
    if (sec && sec->outcome == O::ClearChange && sec->clearly_worse && c.spec.secondary) {
      FocusSpec spec;
      spec.metric = c.spec.secondary->metric;
      spec.mode = FocusMode::Location;
      // A secondary that is worse when lower is to be raised, one that is
      // worse when higher to be lowered.
      spec.direction = c.spec.secondary->worse == SecondaryWorse::Lower ? 1 : -1;
      // Segment time watches over the new focus, except when it is the focus, as it cannot guard
      // against itself.
      if (spec.metric != M::SegmentTime)
        spec.secondary = FocusSecondary{M::SegmentTime, SecondaryWorse::Higher};
      return NextFocus{spec,
                       std::nullopt,
                       c.turn_ref,
                       c.label,
                       R::ChangedButSlower,
                       std::nullopt,
                       c.baseline_telemetry_session_id};
    }
    if (!c.turn_ref) return first_opportunity(opportunities, R::Landed);
    for (const Opportunity& o : opportunities) {
      // Landing on a metric rules out only that metric at that turn. Another metric there is fine,
      // and an opportunity without a spec is never taken to be the same.
      const bool same =
          o.turn_ref == *c.turn_ref && o.focus_spec && o.focus_spec->metric == c.spec.metric;
      if (!same) return from_opportunity(o, R::Landed);
    }
    return std::nullopt;
  }

  // The first session on a focus never ends it, and without an opportunity there is nothing to
  // move on to.
  if (sessions_on_focus <= 1 || opportunities.empty()) return from_current(c, R::KeepWorking);
  // As long as the focus's turn is still among the opportunities, work there goes on, whatever
  // metric they name. A focus without a turn cannot be held by this test.
  if (c.turn_ref && std::any_of(opportunities.begin(), opportunities.end(),
                                [&](const Opportunity& o) { return o.turn_ref == *c.turn_ref; }))
    return from_current(c, R::KeepWorking);
  return from_opportunity(opportunities.front(), R::TopOpportunity);
}

SessionSummary build_session_summary(const SessionSummaryRequest& r) {
  SessionSummary s;
  std::vector<double> values;
  s.laps = lap_figures(r.metrics.lap, values);
  // One lap has nothing to be compared with, so opportunities and next focus need two. The verdict
  // below is worked out regardless.
  const bool enough_laps = values.size() >= 2;
  if (enough_laps) s.opportunities = session_opportunities(r.entries, r.metrics);
  s.focus_result = focus_result(r);
  if (enough_laps)
    s.next_focus =
        next_focus(s.focus_result, r.current_focus, s.opportunities, r.sessions_on_current_focus);
  s.loosest_turn = loosest_turn(r.reference_consistency);
  // An optimal time is shown only if positive and drawn from enough laps; otherwise the field
  // stays empty and is written as null.
  if (r.optimal && r.optimal->optimal_time_ms > 0 && r.optimal->laps_analyzed >= kLapsToShowOptimal)
    s.optimal_ms = r.optimal->optimal_time_ms;
  s.baseline_metrics = baseline_metrics(r);
  return s;
}

// Keys are written in a fixed order, and absent values appear as null instead of being left out,
// so a reader finds the same top-level keys each time.
std::string write_session_summary(const SessionSummary& s) {
  json::Writer w;
  w.begin_object();
  w.key("version");
  w.uint(s.version);
  w.key("laps");
  w.begin_object();
  w.key("valid");
  w.uint(s.laps.valid);
  w.key("best_ms");
  json::Codec<std::optional<double>>::write(w, s.laps.best_ms);
  w.key("median_ms");
  json::Codec<std::optional<double>>::write(w, s.laps.median_ms);
  w.key("spread_ms");
  json::Codec<std::optional<double>>::write(w, s.laps.spread_ms);
  w.key("within_1pct_of_best");
  w.uint(s.laps.within_1pct_of_best);
  w.end_object();
  w.key("loosest_turn");
  if (s.loosest_turn) {
    w.begin_object();
    w.key("turn_ref");
    json::Codec<double>::write(w, s.loosest_turn->turn_ref);
    w.key("label");
    w.string(s.loosest_turn->label);
    w.key("metric");
    json::Codec<ReferenceMetricKey>::write(w, s.loosest_turn->metric);
    w.end_object();
  } else {
    w.null();
  }
  w.key("opportunities");
  w.begin_array();
  for (const Opportunity& o : s.opportunities) write_opportunity(w, o);
  w.end_array();
  // The serialize_field functions write their own key, so no key call precedes them here or for
  // the two fields further down.
  serialize_field_focus_result(w, s.focus_result);
  serialize_field_next_focus(w, s.next_focus);
  w.key("optimal_ms");
  if (s.optimal_ms)
    w.sint(*s.optimal_ms);
  else
    w.null();
  serialize_field_baseline_metrics(w, s.baseline_metrics);
  w.end_object();
  return std::string(w.str());
}

// Reading the request is the only step that reports an error; it is passed on as text and nothing
// is built.
std::expected<std::string, std::string> session_summary_json(std::string_view request_text) {
  auto r = json::from_json_text<SessionSummaryRequest>(request_text);
  if (!r) return std::unexpected(r.error().to_string());
  return write_session_summary(build_session_summary(*r));
}

}  // namespace telemetry
