/*
 * Checks when a finding counts as proven, first for one pair of corners and then across laps.
 * Small builders make corners, findings and lap entries that pass by default, and a test then
 * changes the one value it is about. The expected confidences are worked out by hand from the
 * scaling factors, so changing a factor or threshold means updating the tables. The last test
 * covers the link between balance findings and time gains.
 */
#include "telemetry/analysis/coaching/evidence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "telemetry/analysis/coaching/insights.h"

namespace telemetry {
namespace {

// Two corners built here share a next turn, so their times can be compared. The default 40 samples
// and 100 ms gap give the full quality factor of 1. Exit time is not set, so tests of the exit
// phase must add it.
CornerCoachingOutput corner(double phase_time, std::uint64_t samples = 40,
                            std::int64_t gap_ms = 100) {
  CornerCoachingOutput c;
  c.corner_number = 1;
  c.apex_distance = 500;
  c.exit_speed = 70;
  c.geometry = CornerGeometry{};
  c.geometry->shape = CurveShape::Constant;
  c.performance = CornerPerformance{};
  c.performance->next_turn_ref = 2.0;
  c.performance->corner_time_sec = phase_time;
  c.performance->time_sec = phase_time + 3.0;
  c.performance->sample_count = samples;
  c.performance->max_gap_ms = gap_ms;
  return c;
}

CoachingInsight apex_insight() {
  CoachingInsight i;
  i.id = "apex_speed_t1";
  i.category = InsightCategory::ApexSpeed;
  i.severity = InsightSeverity::Opportunity;
  i.description = "Reference has more.";
  i.confidence = 0.8;
  i.corner_number = 1;
  return i;
}

TEST(CurveContext, GainMustBeDemonstrated) {
  struct Case {
    const char* what;
    CornerCoachingOutput r, c;
    bool phase_evidence;
    bool demonstrated;
    double confidence;
  };
  // Only the next turn differs, which rules out a gain and fixes the quality factor at 0.5: 0.5 *
  // 0.8 * 0.75 gives 0.3.
  auto unmatched = corner(2.1);
  unmatched.performance->next_turn_ref = 3.0;
  auto thin = corner(2.1, 20, 500);
  auto no_geometry = corner(2.5);
  no_geometry.geometry.reset();
  // The first three rows sit around the 0.05 s limit, which itself passes. Missing geometry costs
  // a factor of 0.85, so 0.6 becomes 0.51. The thin row halves the confidence twice, once for
  // samples and once for the gap, down to 0.15, yet its gain still counts as demonstrated.
  const Case cases[] = {
      {"0.05 s gain", corner(1.0), corner(1.05), true, true, 0.6},
      {"0.049 s gain", corner(2.0), corner(2.049), true, false, 0.6},
      {"exactly 0.05 s gain", corner(0.11), corner(0.16), true, true, 0.6},
      {"compared corner without geometry", corner(2.0), no_geometry, true, false, 0.51},
      {"60 samples count as 40", corner(2.0, 60), corner(2.5, 60), true, true, 0.6},
      {"no phase evidence", corner(2.0), corner(2.5), false, false, 0.6},
      {"different next turn", corner(2.0), unmatched, true, false, 0.3},
      {"20 samples and a 500 ms gap", corner(2.0, 20, 500), thin, true, true, 0.15},
  };
  for (const auto& k : cases) {
    CoachingInsight i = apex_insight();
    curve_context_sentence(i, k.r, k.c, k.phase_evidence);
    EXPECT_EQ(i.severity, k.demonstrated ? InsightSeverity::Opportunity : InsightSeverity::Neutral)
        << k.what;
    EXPECT_EQ(i.time_delta_sec.has_value(), k.demonstrated) << k.what;
    EXPECT_EQ(i.attribution.has_value(), k.demonstrated) << k.what;
    EXPECT_NEAR(i.confidence, k.confidence, 1e-12) << k.what;
  }
  CoachingInsight i = apex_insight();
  // Pins the order of the text: shape, original description, verdict. This corner has no sections,
  // so no section sentence follows.
  curve_context_sentence(i, corner(2.0), corner(2.5), false);
  EXPECT_EQ(i.description,
            "The centerline has a roughly constant radius. Reference has more. This difference has "
            "no demonstrated "
            "in-corner benefit.");
}

TEST(CurveContext, ExitPhaseNeedsTheReferenceToExitFaster) {
  CoachingInsight i;
  i.category = InsightCategory::ThrottleApplication;
  i.confidence = 1.0;
  i.description = "Throttle.";
  auto r = corner(2.0), c = corner(2.0);
  // The reference gains 0.4 s on the exit, well over the limit, so exit speed alone decides the
  // first result.
  r.performance->exit_time_sec = 3.0;
  c.performance->exit_time_sec = 3.4;
  r.exit_speed = 69;  // the reference exits slower
  auto ins = i;
  curve_context_sentence(ins, r, c, true);
  EXPECT_EQ(ins.severity, InsightSeverity::Neutral);
  r.exit_speed = 71;
  // The throttle finding is placed at the full throttle distance, not at the apex: 520 lies within
  // 510 to 530, while the apex at 500 does not.
  c.full_throttle_distance = 520;
  c.geometry->phases = {{CurveShape::Opening, 510, 530}};
  // Starts again from the untouched insight, because a call adds to the description and scales the
  // confidence.
  ins = i;
  curve_context_sentence(ins, r, c, true);
  EXPECT_EQ(ins.severity, InsightSeverity::Opportunity);
  EXPECT_EQ(ins.attribution, InsightAttribution::Exit);
  EXPECT_EQ(ins.description,
            "The centerline has a roughly constant radius. Throttle. Reference is 0.40s faster "
            "from this corner's "
            "apex to the next corner; this is an observed difference, not a guaranteed gain. The "
            "compared "
            "measurement falls in an opening section.");
  // A section across the line holds a measurement on its first metre.
  c.geometry->phases = {{CurveShape::Opening, 520, 10}};
  // The section starts at 520 and ends at 10, so the point at 520 is matched by the wrapped branch
  // on its inclusive start.
  ins = i;
  curve_context_sentence(ins, r, c, true);
  EXPECT_TRUE(ins.description.ends_with(" The compared measurement falls in an opening section."))
      << ins.description;
}

// Lap 1 is the reference throughout. usable adds a delta row for corner 1, which makes the lap
// count; finding adds an Opportunity on the same corner, which makes it count as support.
ReferenceComparisonEntry entry(std::uint16_t lap, bool usable, bool finding) {
  ReferenceComparisonEntry e;
  e.lap_number = lap;
  e.comparison.reference_lap = 1;
  e.comparison.comparison_lap = lap;
  if (usable) {
    CornerComparisonDelta d;
    d.corner_number = 1;
    d.apex_speed_delta = -3;
    e.comparison.corner_deltas.push_back(d);
  }
  if (finding) {
    CoachingInsight i = apex_insight();
    i.time_delta_sec = 0.2;
    i.attribution = InsightAttribution::Corner;
    i.confidence = 0.5;
    e.comparison.insights.push_back(i);
  }
  return e;
}

TEST(Evidence, SupportAcrossLaps) {
  struct Case {
    const char* what;
    std::vector<ReferenceComparisonEntry> entries;
    InsightSeverity severity;
    double confidence;
    const char* support;
  };
  // The confidences follow from 0.5 * supported * boost / usable, with a boost of 1.15 for two
  // laps and 1.3 for three. In the last row lap 1 is skipped as the reference and lap 2 counts
  // once, leaving 1 of 1 and an unchanged 0.5.
  const Case cases[] = {
      {"1 of 3: demoted",
       {entry(2, true, true), entry(3, true, false), entry(4, true, false)},
       InsightSeverity::Neutral,
       0.5 / 3.0,
       " Supported in 1 of 3 compared laps."},
      {"2 of 3: kept",
       {entry(2, true, true), entry(3, true, true), entry(4, true, false)},
       InsightSeverity::Opportunity,
       0.5 * 2 * 1.15 / 3.0,
       " Supported in 2 of 3 compared laps."},
      {"3 of 3: raised",
       {entry(2, true, true), entry(3, true, true), entry(4, true, true)},
       InsightSeverity::Opportunity,
       0.5 * 1.3,
       " Supported in 3 of 3 compared laps."},
      {"1 of 2: too few to demote",
       {entry(2, true, true), entry(3, true, false)},
       InsightSeverity::Opportunity,
       0.25,
       " Supported in 1 of 2 compared laps."},
      {"the reference lap and repeats do not count",
       {entry(2, true, true), entry(1, true, true), entry(2, true, true)},
       InsightSeverity::Opportunity,
       0.5,
       " Supported in 1 of 1 compared laps."},
  };
  // Copies the case, because evidence_texts changes the entries and the table is const.
  for (auto k : cases) {
    evidence_texts(k.entries);
    const auto& i = k.entries[0].comparison.insights.at(0);
    EXPECT_EQ(i.severity, k.severity) << k.what;
    EXPECT_NEAR(i.confidence, k.confidence, 1e-12) << k.what;
    // Searches the whole text, since a finding in focus has its experiment sentence after the
    // support sentence.
    EXPECT_TRUE(i.description.find(k.support) != std::string::npos)
        << k.what << ": " << i.description;
    // The finding is alone in its list, so it takes the focus exactly when it is still an
    // Opportunity.
    EXPECT_EQ(i.is_focus, k.severity == InsightSeverity::Opportunity) << k.what;
    if (k.severity == InsightSeverity::Neutral) {
      EXPECT_FALSE(i.time_delta_sec) << k.what;
      EXPECT_FALSE(i.attribution) << k.what;
    }
  }
}

TEST(Evidence, CapAndSecondRunChangeNothing) {
  std::vector<ReferenceComparisonEntry> entries = {entry(2, true, true), entry(3, true, true),
                                                   entry(4, true, true)};
  // With support in 3 of 3 laps, 0.8 * 1.3 would be 1.04, which the cap brings down to 0.9.
  for (auto& e : entries) e.comparison.insights[0].confidence = 0.8;
  evidence_texts(entries);
  const auto first = entries;
  EXPECT_DOUBLE_EQ(entries[0].comparison.insights[0].confidence, 0.9);
  // Support is already set, so nothing is rescaled, and the sort and focus steps must leave the
  // same result.
  evidence_texts(entries);
  EXPECT_EQ(entries, first);
}

TEST(BalanceRelation, SameTurnAndPhase) {
  CoachingInsight balance;
  balance.category = InsightCategory::Balance;
  // The third part, "exit", is what counts; a throttle finding fits it, while an apex speed
  // finding needs "mid".
  balance.id = "balance:understeer:exit:x";
  balance.turn_label = "T4";
  CoachingInsight other;
  other.category = InsightCategory::ThrottleApplication;
  other.turn_label = "T4";
  other.time_delta_sec = 0.1;
  EXPECT_TRUE(balance_insight_relates(balance, other));
  other.category = InsightCategory::ApexSpeed;
  EXPECT_FALSE(balance_insight_relates(balance, other));
  balance.id = "balance:any:mid";
  EXPECT_TRUE(balance_insight_relates(balance, other));
  other.turn_label = "T5";
  EXPECT_FALSE(balance_insight_relates(balance, other));
  other.turn_label = "T4";
  // The gain must be above zero, so a match in turn and phase is not enough.
  other.time_delta_sec = 0.0;
  EXPECT_FALSE(balance_insight_relates(balance, other));
}

}  // namespace
}  // namespace telemetry
