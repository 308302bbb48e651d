/*
 * Decides how far a coaching finding is backed by measured time. curve_context_sentence takes one
 * finding with its reference and compared corners, sets severity, gain, attribution and
 * confidence, and extends the description. evidence_texts then works across several laps: it
 * counts the laps that back a finding, rescales its confidence or demotes it, and renews the order
 * and focus. It reads the severities left by the per-corner step, so that step comes first.
 * balance_insight_relates separately links a balance finding to a time gain in the same turn.
 */
#include "telemetry/analysis/coaching/evidence.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "telemetry/analysis/coaching/insights.h"
#include "util/text.h"

namespace telemetry {

namespace {

enum class Phase { Approach, Corner, Exit, CornerAndExit };

// Picks the stretch of track whose time can prove a finding; categories not listed are judged on
// corner plus exit.
Phase phase_of(InsightCategory c) {
  switch (c) {
    case InsightCategory::BrakingPoint:
      return Phase::Approach;
    case InsightCategory::ApexSpeed:
    case InsightCategory::ApexPosition:
    case InsightCategory::TrailBraking:
      return Phase::Corner;
    case InsightCategory::ThrottleApplication:
    case InsightCategory::CornerExit:
      return Phase::Exit;
    default:
      return Phase::CornerAndExit;
  }
}

InsightAttribution attribution_of(Phase p) {
  switch (p) {
    case Phase::Approach:
      return InsightAttribution::Approach;
    case Phase::Corner:
      return InsightAttribution::Corner;
    case Phase::Exit:
      return InsightAttribution::Exit;
    case Phase::CornerAndExit:
      break;
  }
  return InsightAttribution::CornerAndExit;
}

bool needs_exit_speed(Phase p) { return p == Phase::Exit || p == Phase::CornerAndExit; }

std::string_view demonstrated_phrase(Phase p) {
  switch (p) {
    case Phase::Approach:
      return "on the approach to this corner's apex";
    case Phase::Corner:
      return "from this corner's entry to its exit";
    case Phase::Exit:
      return "from this corner's apex to the next corner";
    case Phase::CornerAndExit:
      break;
  }
  return "through this corner and following straight";
}

std::string_view phase_word(Phase p) {
  switch (p) {
    case Phase::Approach:
      return "approach";
    case Phase::Corner:
      return "in-corner";
    case Phase::Exit:
      return "corner-exit";
    case Phase::CornerAndExit:
      break;
  }
  return "corner-plus-exit";
}

std::string_view shape_sentence(CurveShape s) {
  switch (s) {
    case CurveShape::Tightening:
      return "The centerline tightens through this turn.";
    case CurveShape::Opening:
      return "The centerline opens through this turn.";
    case CurveShape::Constant:
      return "The centerline has a roughly constant radius.";
    case CurveShape::Compound:
      break;
  }
  return "This official turn contains multiple bends.";
}

std::optional<double> phase_time(const CornerPerformance& p, Phase phase) {
  switch (phase) {
    case Phase::Approach:
      return p.approach_time_sec;
    case Phase::Corner:
      return p.corner_time_sec;
    case Phase::Exit:
      return p.exit_time_sec;
    case Phase::CornerAndExit:
      break;
  }
  return p.time_sec;
}

// Where on the compared corner the insight's measurement lies, when known.
std::optional<double> measurement_distance(InsightCategory category,
                                           const CornerCoachingOutput& c) {
  switch (category) {
    case InsightCategory::BrakingPoint:
      if (!c.braking) return std::nullopt;
      return c.braking->brake_start_point.distance;
    case InsightCategory::ThrottleApplication:
      return c.full_throttle_distance;
    case InsightCategory::TrailBraking:
      if (!c.trail_braking || !c.trail_braking->trail_end_point) return std::nullopt;
      return c.trail_braking->trail_end_point->distance;
    default:
      return c.apex_distance;
  }
}

bool finite_opt(const std::optional<double>& v) { return v && std::isfinite(*v); }

// Whether the delta row carries a usable measurement for the finding.
bool usable_measurement(const std::string& id, InsightCategory category,
                        const CornerComparisonDelta& d) {
  // Turn-in findings are recognised by id prefix before the category is looked at, and need two
  // finite deltas.
  if (std::string_view(id).starts_with("turn_in_point_")) {
    return finite_opt(d.turn_in_delta) && std::isfinite(d.apex_position_delta);
  }
  switch (category) {
    case InsightCategory::BrakingPoint:
      return finite_opt(d.braking_point_delta);
    case InsightCategory::ThrottleApplication:
      return finite_opt(d.time_to_throttle_delta);
    case InsightCategory::ApexSpeed:
      return std::isfinite(d.apex_speed_delta);
    case InsightCategory::ApexPosition:
      return std::isfinite(d.apex_position_delta);
    case InsightCategory::TrailBraking:
      return finite_opt(d.trail_braking_delta);
    default:
      return false;
  }
}

}  // namespace

// Not repeatable on the same insight: a second call scales the confidence again and adds the
// sentences again.
void curve_context_sentence(CoachingInsight& insight, const CornerCoachingOutput& r,
                            const CornerCoachingOutput& c, bool phase_evidence) {
  const Phase phase = phase_of(insight.category);
  // Phase times are compared only if both corners have the same next turn; otherwise there is no
  // gain to show.
  const bool matched = r.performance && c.performance &&
                       r.performance->next_turn_ref == c.performance->next_turn_ref;
  std::optional<double> gain;
  if (matched) {
    const auto rt = phase_time(*r.performance, phase);
    const auto ct = phase_time(*c.performance, phase);
    // Compared minus reference, so a positive gain means the reference was faster: 3.4 s against
    // 3.0 s gives 0.4 s.
    if (rt && ct) gain = *ct - *rt;
  }
  const bool both_geometry = r.geometry.has_value() && c.geometry.has_value();
  bool demonstrated =
      gain && std::isfinite(*gain) && *gain >= 0.05 && phase_evidence && both_geometry;
  // A faster exit stretch does not count if the reference left the corner slower. Equal exit
  // speeds pass; a speed that is not finite fails.
  if (demonstrated && needs_exit_speed(phase)) {
    demonstrated =
        std::isfinite(r.exit_speed) && std::isfinite(c.exit_speed) && r.exit_speed >= c.exit_speed;
  }
  // These three fields change together, so a Neutral result carries no gain or attribution,
  // whatever the insight held before.
  insight.severity = demonstrated ? InsightSeverity::Opportunity : InsightSeverity::Neutral;
  insight.time_delta_sec = demonstrated ? gain : std::nullopt;
  insight.attribution = demonstrated ? std::optional(attribution_of(phase)) : std::nullopt;

  double h = 0.5;
  if (matched) {
    const double n =
        static_cast<double>(std::min(r.performance->sample_count, c.performance->sample_count));
    const double gap =
        static_cast<double>(std::max(r.performance->max_gap_ms, c.performance->max_gap_ms));
    // Full weight needs 40 samples and no gap above 250 ms, judged on the weaker corner. With 20
    // samples and a 500 ms gap both factors are 0.5, so h is 0.25.
    h = std::clamp(n / 40.0, 0.5, 1.0) * std::clamp(250.0 / std::max(gap, 250.0), 0.5, 1.0);
  }
  // With h at 1, an incoming 0.8 becomes 0.6, or 0.51 if either corner lacks geometry. The result
  // cannot exceed 0.75.
  insight.confidence =
      h * std::clamp(insight.confidence, 0.0, 1.0) * 0.75 * (both_geometry ? 1.0 : 0.85);

  if (demonstrated) {
    insight.description +=
        cat(" Reference is ", fixed_decimals(*gain, 2), "s faster ", demonstrated_phrase(phase),
            "; this is an observed difference, not a guaranteed gain.");
  } else {
    insight.description +=
        cat(" This difference has no demonstrated ", phase_word(phase), " benefit.");
  }
  if (!c.geometry) return;
  insight.description = cat(shape_sentence(c.geometry->shape), " ", insight.description);
  const auto at = measurement_distance(insight.category, c);
  if (!at) return;
  const double x = *at;
  for (const auto& ph : c.geometry->phases) {
    // Both bounds count as inside. A section that starts beyond its end wraps around the lap: for
    // 520 to 10, distances 520 and 5 are inside and 300 is not.
    const bool inside = ph.start_distance <= ph.end_distance
                            ? (ph.start_distance <= x && x <= ph.end_distance)
                            : (x <= ph.end_distance || x >= ph.start_distance);
    if (!inside) continue;
    if (ph.kind == CurveShape::Tightening) {
      insight.description += " The compared measurement falls in a tightening section.";
    } else if (ph.kind == CurveShape::Opening) {
      insight.description += " The compared measurement falls in an opening section.";
    }
    // The first section holding the point decides, even if its kind adds no sentence.
    return;
  }
}

void evidence_texts(std::span<ReferenceComparisonEntry> entries) {
  struct Key {
    std::uint32_t corner = 0;
    InsightCategory category = InsightCategory::BrakingConsistency;
  };
  // Laps are matched by insight id; if an id repeats, the last occurrence sets corner and
  // category. Findings without a corner number get no key and stay unrated.
  std::map<std::string, Key> keys;
  for (const auto& e : entries) {
    for (const auto& i : e.comparison.insights) {
      if (i.corner_number) keys[i.id] = Key{*i.corner_number, i.category};
    }
  }
  struct Counts {
    std::uint32_t supported = 0;
    std::uint32_t usable = 0;
  };
  std::map<std::string, Counts> counts;
  for (const auto& [id, key] : keys) {
    // Sets of lap numbers, so a lap that appears in several entries counts once.
    std::set<std::uint16_t> usable, supported;
    for (const auto& e : entries) {
      if (e.lap_number == e.comparison.reference_lap) continue;
      const auto& deltas = e.comparison.corner_deltas;
      const bool found =
          std::any_of(deltas.begin(), deltas.end(), [&](const CornerComparisonDelta& d) {
            return d.corner_number == key.corner && usable_measurement(id, key.category, d);
          });
      // A lap without a usable measurement is left out of both counts, so supported never exceeds
      // usable.
      if (!found) continue;
      usable.insert(e.lap_number);
      const auto& ins = e.comparison.insights;
      // A demoted finding is Neutral but keeps its support value, so it still counts as supported
      // on a later run.
      if (std::any_of(ins.begin(), ins.end(), [&](const CoachingInsight& i) {
            return i.id == id &&
                   (i.severity == InsightSeverity::Opportunity || i.support.has_value());
          })) {
        supported.insert(e.lap_number);
      }
    }
    counts[id] = Counts{static_cast<std::uint32_t>(supported.size()),
                        static_cast<std::uint32_t>(usable.size())};
  }
  for (auto& e : entries) {
    for (auto& i : e.comparison.insights) {
      // Skipping findings that already have support keeps a second run from scaling their
      // confidence twice.
      if (i.support || i.severity != InsightSeverity::Opportunity) continue;
      const auto it = counts.find(i.id);
      if (it == counts.end()) continue;
      const double l = it->second.supported;
      const double k = it->second.usable;
      // One lap gives 1.0, two 1.15, three 1.3, and from four on the cap of 1.35 holds.
      const double boost = std::min(1.0 + 0.15 * std::max(l - 1.0, 0.0), 1.35);
      // Two of three laps at 0.5 give 2 * 1.15 / 3 * 0.5, about 0.383. The max avoids dividing by
      // zero when no lap is usable.
      i.confidence = std::min(0.9, l * boost / std::max(k, 1.0) * i.confidence);
      // Demotion needs at least three usable laps and support in fewer than half: 1 of 3 is
      // demoted, while 1 of 2 and 2 of 4 stay.
      if (k >= 3.0 && 2.0 * l < k) {
        i.severity = InsightSeverity::Neutral;
        i.attribution.reset();
        i.time_delta_sec.reset();
      }
      // Strip before support changes, because the old sentences are rebuilt from the current
      // fields in order to find them.
      strip_insight_suffixes(i);
      i.support = InsightSupport{it->second.supported, it->second.usable};
      append_insight_suffixes(i);
    }
    // Confidence, gain and severity may have changed above. Sorting comes first because
    // mark_focus_insight takes the first Opportunity in the list.
    sort_insights(e.comparison.insights);
    mark_focus_insight(e.comparison.insights);
  }
}

bool balance_insight_relates(const CoachingInsight& balance, const CoachingInsight& other) {
  if (balance.category != InsightCategory::Balance || other.category == InsightCategory::Balance)
    return false;
  if (!(other.time_delta_sec && std::isfinite(*other.time_delta_sec) &&
        *other.time_delta_sec > 0.0))
    return false;
  bool same_turn;
  // One label is enough to make labels decide: a labelled turn does not match an unlabelled one,
  // even if the corner numbers agree.
  if (balance.turn_label || other.turn_label) {
    same_turn = balance.turn_label && other.turn_label && *balance.turn_label == *other.turn_label;
  } else {
    same_turn = balance.corner_number && other.corner_number &&
                *balance.corner_number == *other.corner_number;
  }
  if (!same_turn) return false;
  // Splits the id at colons into views of balance.id. In "balance:understeer:exit:x" the third
  // part, "exit", selects the matching categories; later parts are ignored.
  std::vector<std::string_view> parts;
  std::string_view id = balance.id;
  while (true) {
    const auto pos = id.find(':');
    parts.push_back(id.substr(0, pos));
    if (pos == std::string_view::npos) break;
    id.remove_prefix(pos + 1);
  }
  if (parts.size() < 3 || parts[0] != "balance") return false;
  const InsightCategory c = other.category;
  if (parts[2] == "entry") {
    return c == InsightCategory::BrakingPoint || c == InsightCategory::EntrySpeed ||
           c == InsightCategory::TrailBraking;
  }
  if (parts[2] == "mid")
    return c == InsightCategory::ApexSpeed || c == InsightCategory::ApexPosition;
  if (parts[2] == "exit")
    return c == InsightCategory::ThrottleApplication || c == InsightCategory::CornerExit;
  return false;
}

}  // namespace telemetry
