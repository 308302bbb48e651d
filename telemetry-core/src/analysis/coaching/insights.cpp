/*
 * Orders coaching findings and maintains the sentences and title prefix added to them. Sorting
 * puts the largest weighted gain first, and the focus then goes to the first Opportunity, so sort
 * before marking. The added texts are rebuilt from support, is_focus and focus_experiment when
 * they are removed. Any change to those fields therefore has to sit between a strip and an append.
 */
#include "telemetry/analysis/coaching/insights.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "telemetry/math/statistics.h"
#include "util/text.h"

namespace telemetry {

namespace {

constexpr std::string_view kFocusTitlePrefix = "Next-session experiment: ";

double priority_weight(const std::optional<std::uint8_t>& priority) {
  if (!priority) return 1.0;
  if (*priority == 1) return 1.2;
  if (*priority == 3) return 0.85;
  return 1.0;
}

// A missing gain counts as 0, which ranks it above a negative one. A gain of 1.0 at priority 1
// weighs 1.2 and beats an unprioritised 1.1 at equal confidence.
double weighted_gain(const CoachingInsight& i) {
  return i.time_delta_sec.value_or(0.0) * i.confidence * priority_weight(i.corner_priority);
}

int severity_rank(InsightSeverity s) {
  switch (s) {
    case InsightSeverity::Opportunity:
      return 0;
    case InsightSeverity::Warning:
      return 1;
    case InsightSeverity::Neutral:
      return 2;
    case InsightSeverity::Positive:
      return 3;
  }
  return 3;
}

std::string_view experiment_for(InsightCategory c) {
  switch (c) {
    case InsightCategory::BrakingPoint:
      return "compare your braking marker with the reference";
    case InsightCategory::ThrottleApplication:
      return "compare your throttle pickup with the reference";
    case InsightCategory::ApexSpeed:
      return "compare your minimum speed with the reference";
    case InsightCategory::ApexPosition:
      return "compare where you reach minimum speed with the reference";
    case InsightCategory::TrailBraking:
      return "compare your brake release with the reference";
    default:
      return "compare this measurement with the reference";
  }
}

std::string support_sentence(const InsightSupport& s) {
  return cat(" Supported in ", s.supported_laps, " of ", s.usable_laps, " compared laps.");
}

std::string experiment_sentence(std::string_view experiment) {
  return cat(" For your next session, ", experiment,
             "; change one thing and recheck the same interval.");
}

// Text that does not end in the suffix stays as it is, so edited descriptions are not cut.
void remove_suffix(std::string& text, std::string_view suffix) {
  if (text.size() >= suffix.size() &&
      std::string_view(text).substr(text.size() - suffix.size()) == suffix) {
    text.resize(text.size() - suffix.size());
  }
}

}  // namespace

// Larger gain and confidence come first, hence the swapped arguments. Plain < on doubles would
// break the strict ordering that std::stable_sort needs if a value were NaN.
bool insight_order(const CoachingInsight& a, const CoachingInsight& b) {
  const double ga = weighted_gain(a);
  const double gb = weighted_gain(b);
  if (total_order_less(gb, ga)) return true;
  if (total_order_less(ga, gb)) return false;
  const int ra = severity_rank(a.severity);
  const int rb = severity_rank(b.severity);
  if (ra != rb) return ra < rb;
  if (total_order_less(b.confidence, a.confidence)) return true;
  if (total_order_less(a.confidence, b.confidence)) return false;
  // Findings without a corner number come before numbered ones.
  if (a.corner_number != b.corner_number) {
    if (!a.corner_number) return true;
    if (!b.corner_number) return false;
    return *a.corner_number < *b.corner_number;
  }
  return a.id < b.id;
}

void sort_insights(std::vector<CoachingInsight>& insights) {
  std::stable_sort(insights.begin(), insights.end(), insight_order);
}

// Works backwards from append_insight_suffixes: the experiment sentence is last in the text, so it
// must go before the support sentence can be found at the end.
void strip_insight_suffixes(CoachingInsight& insight) {
  if (insight.is_focus) {
    if (insight.focus_experiment)
      remove_suffix(insight.description, experiment_sentence(*insight.focus_experiment));
    if (insight.title.size() > 24 &&
        std::string_view(insight.title).starts_with(kFocusTitlePrefix)) {
      insight.title.erase(0, kFocusTitlePrefix.size());
    }
  }
  if (insight.support) remove_suffix(insight.description, support_sentence(*insight.support));
}

void append_insight_suffixes(CoachingInsight& insight) {
  if (insight.support) insight.description += support_sentence(*insight.support);
  if (insight.is_focus) {
    if (insight.focus_experiment)
      insight.description += experiment_sentence(*insight.focus_experiment);
    insight.title.insert(0, kFocusTitlePrefix);
  }
}

void mark_focus_insight(std::span<CoachingInsight> insights) {
  auto focus = std::find_if(insights.begin(), insights.end(), [](const CoachingInsight& i) {
    return i.severity == InsightSeverity::Opportunity;
  });
  // Clears a former focus first. The append puts back its support sentence, which the strip also
  // removed.
  for (auto it = insights.begin(); it != insights.end(); ++it) {
    if (it == focus) continue;
    if (!it->focus_experiment && !it->is_focus) continue;
    strip_insight_suffixes(*it);
    it->is_focus = false;
    it->focus_experiment.reset();
    append_insight_suffixes(*it);
  }
  if (focus == insights.end()) return;
  const std::string_view experiment = experiment_for(focus->category);
  // Already up to date, so a repeated call changes nothing.
  if (focus->is_focus && focus->focus_experiment && *focus->focus_experiment == experiment) return;
  strip_insight_suffixes(*focus);
  focus->is_focus = true;
  // The wording is stored, so a later strip can rebuild the exact sentence even after the category
  // has changed.
  focus->focus_experiment = std::string(experiment);
  append_insight_suffixes(*focus);
}

}  // namespace telemetry
