/*
 * Checks the sort keys one after another and the way focus texts are added and taken away.
 * Findings come from one builder with the same title and description, so the expected strings show
 * exactly what was added. The focus tests run the marking repeatedly on the same list, because
 * prefixes and sentences must neither pile up nor be left behind.
 */
#include "telemetry/analysis/coaching/insights.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace telemetry {
namespace {

// Gain, corner and priority are empty unless given, so a case sets just the keys it compares. The
// category is fixed to ApexSpeed, and focus tests override it.
CoachingInsight make(std::string id, InsightSeverity sev, double confidence,
                     std::optional<double> gain = std::nullopt,
                     std::optional<std::uint32_t> corner = std::nullopt,
                     std::optional<std::uint8_t> priority = std::nullopt) {
  CoachingInsight i;
  i.id = std::move(id);
  i.severity = sev;
  i.confidence = confidence;
  i.time_delta_sec = gain;
  i.corner_number = corner;
  i.corner_priority = priority;
  i.category = InsightCategory::ApexSpeed;
  i.title = "Title";
  i.description = "Text.";
  return i;
}

// Reduces a list to its ids, so a failure prints the order itself.
std::vector<std::string> ids(const std::vector<CoachingInsight>& v) {
  std::vector<std::string> out;
  for (const auto& i : v) out.push_back(i.id);
  return out;
}

TEST(InsightOrder, KeysDecideInTurn) {
  using S = InsightSeverity;
  struct Case {
    const char* what;
    std::vector<CoachingInsight> input;
    std::vector<std::string> expected;
  };
  // A row keeps the earlier keys equal so that a later one decides. In the priority row the
  // weighted gains are 1.2 for p1, 1.1 for plain and 0.85 for p3. In the confidence row "hi" wins
  // despite corner 9, "z" follows because it has no corner, and "a" precedes "b" by id alone. NaN
  // has a fixed place ahead of 1.0.
  const std::vector<Case> cases = {
      {"severity rank when gains are equal",
       {make("pos", S::Positive, 0.5), make("neu", S::Neutral, 0.5), make("warn", S::Warning, 0.5),
        make("opp", S::Opportunity, 0.5)},
       {"opp", "warn", "neu", "pos"}},
      {"no gain sorts before a negative gain",
       {make("neg", S::Opportunity, 1.0, -0.5), make("none", S::Opportunity, 1.0)},
       {"none", "neg"}},
      {"priority 1 lifts 1.0 above an unprioritised 1.1; priority 3 lowers it",
       {make("plain", S::Neutral, 1.0, 1.1), make("p3", S::Neutral, 1.0, 1.0, 1, 3),
        make("p1", S::Neutral, 1.0, 1.0, 2, 1)},
       {"p1", "plain", "p3"}},
      {"priority 2 weighs like none: an unprioritised 1.1 stays above it",
       {make("p2", S::Neutral, 1.0, 1.0, 1, 2), make("plain", S::Neutral, 1.0, 1.1)},
       {"plain", "p2"}},
      {"confidence, then corner number (none first), then id",
       {make("b", S::Neutral, 0.5, std::nullopt, 2), make("a", S::Neutral, 0.5, std::nullopt, 2),
        make("c", S::Neutral, 0.5, std::nullopt, 1), make("z", S::Neutral, 0.5),
        make("hi", S::Neutral, 0.9, std::nullopt, 9)},
       {"hi", "z", "c", "a", "b"}},
      {"an id sorts before its extensions",
       {make("t10", S::Neutral, 0.5, std::nullopt, 1),
        make("t1", S::Neutral, 0.5, std::nullopt, 1)},
       {"t1", "t10"}},
      {"NaN gain does not break the order",
       {make("nan", S::Neutral, 1.0, std::numeric_limits<double>::quiet_NaN()),
        make("one", S::Neutral, 1.0, 1.0)},
       {"nan", "one"}},
  };
  for (const auto& c : cases) {
    auto v = c.input;
    sort_insights(v);
    EXPECT_EQ(ids(v), c.expected) << c.what;
  }
}

TEST(InsightFocus, FirstOpportunityGetsItsExperimentOnce) {
  // The warning stands first in the list and has the higher confidence, yet it must not get the
  // focus, which is reserved for an Opportunity.
  std::vector<CoachingInsight> v = {make("w", InsightSeverity::Warning, 0.9),
                                    make("o", InsightSeverity::Opportunity, 0.5)};
  v[1].category = InsightCategory::BrakingPoint;
  v[1].support = InsightSupport{2, 3};
  // Puts the support sentence in place beforehand, as marking expects the text to agree with the
  // fields. The experiment sentence must then land after it.
  append_insight_suffixes(v[1]);
  mark_focus_insight(v);
  const std::string title = "Next-session experiment: Title";
  const std::string text =
      "Text. Supported in 2 of 3 compared laps. For your next session, compare your braking marker "
      "with the "
      "reference; change one thing and recheck the same interval.";
  EXPECT_FALSE(v[0].is_focus);
  EXPECT_TRUE(v[1].is_focus);
  EXPECT_EQ(v[1].title, title);
  EXPECT_EQ(v[1].description, text);
  mark_focus_insight(v);  // a second pass changes nothing
  EXPECT_EQ(v[1].title, title);
  EXPECT_EQ(v[1].description, text);

  // Demoted: the focus leaves it and its texts return to the support sentence alone.
  v[1].severity = InsightSeverity::Neutral;
  // No Opportunity is left, so the old focus is cleared and no new one is chosen.
  mark_focus_insight(v);
  EXPECT_FALSE(v[1].is_focus);
  EXPECT_FALSE(v[1].focus_experiment);
  EXPECT_EQ(v[1].title, "Title");
  EXPECT_EQ(v[1].description, "Text. Supported in 2 of 3 compared laps.");
}

TEST(InsightFocus, AFocusWhoseCategoryChangedTakesTheNewExperiment) {
  std::vector<CoachingInsight> v = {make("o", InsightSeverity::Opportunity, 0.5)};
  v[0].category = InsightCategory::BrakingPoint;
  mark_focus_insight(v);
  v[0].category = InsightCategory::ApexSpeed;
  // The finding stays in focus, but its stored experiment no longer fits the category. The old
  // sentence has to be replaced, and the title prefix must appear once.
  mark_focus_insight(v);
  EXPECT_EQ(v[0].focus_experiment, "compare your minimum speed with the reference");
  EXPECT_EQ(v[0].title, "Next-session experiment: Title");
  EXPECT_EQ(v[0].description,
            "Text. For your next session, compare your minimum speed with the reference; change "
            "one thing and recheck the same interval.");
}

TEST(InsightFocus, StripLeavesForeignEndingsAlone) {
  CoachingInsight i = make("x", InsightSeverity::Opportunity, 0.5);
  i.support = InsightSupport{1, 1};
  // The support field is set but its sentence is absent from the text, so there is nothing to
  // remove.
  i.description = "Edited by hand.";
  strip_insight_suffixes(i);
  EXPECT_EQ(i.description, "Edited by hand.");
}

}  // namespace
}  // namespace telemetry
