// The order in which coaching insights are listed, the one focus insight of
// a list with its next-session experiment, and the texts that support counts
// and the focus add to an insight. Every builder of insights leaves its list
// in this order.
#pragma once

#include <span>
#include <vector>

#include "telemetry/records/coaching.h"

namespace telemetry {

// True when `a` is listed before `b`: larger weighted gain first, then
// Opportunity, Warning, Neutral, Positive, then higher confidence, then
// insights without a corner number, then smaller corner numbers, then id.
bool insight_order(const CoachingInsight& a, const CoachingInsight& b);

// Stable sort by insight_order.
void sort_insights(std::vector<CoachingInsight>& insights);

// Marks the first Opportunity as the focus with its category's experiment
// and clears the focus from every other insight.
void mark_focus_insight(std::span<CoachingInsight> insights);

// Remove and re-add the description and title texts that follow from
// `support` and `is_focus`; change those members only between the two.
void strip_insight_suffixes(CoachingInsight& insight);
void append_insight_suffixes(CoachingInsight& insight);

}  // namespace telemetry
