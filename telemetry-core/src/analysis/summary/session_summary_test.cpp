/*
 * Checks the session summary from both ends: as JSON text in and out, and through its parts,
 * namely the ranking of opportunities, the reason for an empty ranking and the choice of the next
 * focus. Small builders make metrics, insights and comparison entries that pass every condition by
 * default, so a test changes just the value it is about. Many cases sit right at a limit, such as
 * a loss equal to the bar or a second lap, so a changed comparison shows up as a failure. The
 * tests share no state.
 */
#include "telemetry/analysis/summary/session_summary_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analysis/summary/session_summary_internal.h"
#include "telemetry/summary.h"

namespace telemetry {
namespace {

using M = FocusMetric;

// The default spread of 10 and resolution of 5 lie under the 20 ms floor, so the floor is the bar
// unless a test passes larger ones.
MetricDistribution dist(FocusMetric m, FocusQuality q = FocusQuality::Measured,
                        std::optional<double> spread = 10.0,
                        std::optional<double> resolution = 5.0) {
  MetricDistribution d;
  d.metric = m;
  d.unit = focus_metric_unit(m);
  d.quality = q;
  d.spread = spread;
  d.resolution = resolution;
  return d;
}

// By default a turn has only its segment time, the one metric the ranking needs. Distributions are
// keyed by metric, so a repeated one replaces the earlier.
FocusTurnMetrics turn(double ref, std::string label,
                      std::vector<MetricDistribution> ds = {dist(M::SegmentTime)}) {
  FocusTurnMetrics t;
  t.turn_ref = ref;
  t.turn_id = "t" + std::to_string(static_cast<int>(ref));
  t.label = std::move(label);
  for (auto& d : ds) t.metrics[d.metric] = d;
  return t;
}

// With a positive loss the result passes every check for counting. The category is the same
// whatever the kind, so tests of the ranking look at the kind.
CoachingInsight insight(double turn_ref, InsightKind kind, double loss_s,
                        std::uint32_t supported = 3, std::uint32_t usable = 3,
                        std::string id = "i") {
  CoachingInsight i;
  i.id = std::move(id);
  i.category = InsightCategory::BrakingPoint;
  i.severity = InsightSeverity::Opportunity;
  i.turn_ref = turn_ref;
  i.kind = kind;
  i.attribution = InsightAttribution::Approach;
  i.time_delta_sec = loss_s;
  i.support = InsightSupport{supported, usable};
  return i;
}

// Lap 1 is the reference throughout, so `entry(1, ...)` is the reference lap compared with itself.
ReferenceComparisonEntry entry(std::uint16_t lap, std::vector<CoachingInsight> insights,
                               std::vector<CornerComparisonDelta> rows = {}) {
  ReferenceComparisonEntry e;
  e.lap_number = lap;
  e.comparison.reference_lap = 1;
  e.comparison.comparison_lap = lap;
  e.comparison.insights = std::move(insights);
  e.comparison.corner_deltas = std::move(rows);
  return e;
}

// One entry per loss, laps 2, 3, … each holding one insight of the same group.
std::vector<ReferenceComparisonEntry> laps_losing(double turn_ref, InsightKind kind,
                                                  std::vector<double> losses,
                                                  std::uint32_t usable) {
  std::vector<ReferenceComparisonEntry> out;
  // Starts after the reference lap, whose entry would be skipped.
  std::uint16_t lap = 2;
  for (double l : losses) {
    // All laps state the same support, the number of losses, so the group is not dropped for
    // disagreement. `usable` may be larger, which pads the median with zeros.
    out.push_back(entry(
        lap++, {insight(turn_ref, kind, l, static_cast<std::uint32_t>(losses.size()), usable)}));
  }
  return out;
}

// The lap distribution has no per-lap values, so a summary built from it counts no valid laps
// until a test adds some.
FocusSessionMetrics metrics_of(std::vector<FocusTurnMetrics> turns) {
  FocusSessionMetrics m;
  m.turns = std::move(turns);
  m.lap = dist(M::LapTime);
  return m;
}

// Three laps remain: 100000, 100900 and 101100. Their median is 100900, the distances from it are
// 900, 0 and 200, and the median distance 200 times 1.4826 gives the spread of 296.52. Two of them
// lie within 101000, one percent above the best. The unknown key in the request must not stop the
// reading.
TEST(SessionSummaryJson, LapFiguresOfTheThreeLapExample) {
  // Laps of 0 ms, a negative time and a missing one are not laps at all.
  const std::string request =
      R"({"metrics":{"version":1,"turns":[],"lap":{"metric":"lap_time","unit":"ms","n":3,
      "quality":"measured","per_lap":[{"lap_number":1,"value":100000},{"lap_number":2,"value":0},
      {"lap_number":3,"value":100900},{"lap_number":4,"value":-5},{"lap_number":5,"value":null},
      {"lap_number":6,"value":101100}]}},"layout_scope":"layout","unknown":true})";
  const auto out = session_summary_json(request);
  ASSERT_TRUE(out) << out.error();
  // Compares the exact text up to the next key, which pins the key order and the number format as
  // well as the figures.
  EXPECT_EQ(out->substr(0, out->find(",\"loosest_turn\"")),
            R"({"version":1,"laps":{"valid":3,"best_ms":100000.0,"median_ms":100900.0,)"
            R"("spread_ms":296.52,"within_1pct_of_best":2})");
  // The absent parts are written as null or an empty list. The lap is the only baseline, as the
  // request lists no turns.
  EXPECT_NE(
      out->find(R"("loosest_turn":null,"opportunities":[],"focus_result":null,"next_focus":null,)"
                R"("optimal_ms":null,"baseline_metrics":[{"turn_ref":null,)"),
      std::string::npos)
      << *out;
  // The request carries per-lap values, but the stored baselines must not repeat them.
  EXPECT_EQ(out->find("\"per_lap\""), std::string::npos) << *out;
}

TEST(SessionSummary, LapFiguresAtTheEdges) {
  SessionSummaryRequest r;
  r.metrics = metrics_of({});
  // With no laps at all the figures equal the defaults: zero counts and empty times.
  EXPECT_EQ(build_session_summary(r).laps, (SummaryLaps{}));

  // Infinity and NaN are dropped like missing times, which leaves one valid lap.
  r.metrics.lap.per_lap = {{1, 90000.0, std::nullopt, std::nullopt},
                           {2, std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt},
                           {3, std::nan(""), std::nullopt, std::nullopt}};
  r.current_focus =
      CurrentFocus{FocusSpec{M::LapTime, FocusMode::Repeatability, std::nullopt, std::nullopt},
                   std::nullopt, "Lap", std::nullopt, std::nullopt};
  const SessionSummary one = build_session_summary(r);
  // A single lap is its own best and median and is within one percent of itself; a spread would
  // need three.
  EXPECT_EQ(one.laps, (SummaryLaps{1, 90000.0, 90000.0, std::nullopt, 1}));
  EXPECT_FALSE(one.next_focus) << "one lap gives no next focus even with a focus set";
  EXPECT_TRUE(one.focus_result) << "the verdict is still computed";
}

// Fixes what the reader accepts and what its messages say. Both objects and arrays in field order
// are read, and trailing array elements may be left out once the required ones are there: two
// elements suffice for the request, while one gives the error about 12.
TEST(SessionSummaryJson, ReadingTheRequest) {
  const std::string lap = R"({"metric":"lap_time","unit":"ms","n":0,"quality":"unavailable"})";
  const std::string metrics = R"({"version":1,"turns":[],"lap":)" + lap + "}";
  const std::string spec = R"({"metric":"lap_time","mode":"repeatability"})";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Null is accepted for the optional focus but not for the list of entries. The session count
  // must be written as an integer: 3 reads, while 3.0, 2.5 and -1 do not. An unknown key is
  // ignored, a repeated known one is an error.
  const std::vector<Case> cases = {
      {R"({"layout_scope":"layout"})", "missing field `metrics`"},
      {R"({"metrics":)" + metrics + "}", "missing field `layout_scope`"},
      {"[" + metrics + "]", "struct SessionSummaryRequest with 12 elements"},
      {"[" + metrics + R"(,"layoutless"])", ""},
      {R"({"metrics":)" + metrics + R"(,"layout_scope":"layout","current_focus":null})", ""},
      {R"({"metrics":)" + metrics + R"(,"layout_scope":"layout","entries":null})", "invalid type"},
      {R"({"metrics":)" + metrics + R"(,"layout_scope":"layout","current_focus":{"spec":)" + spec +
           "}}",
       "missing field `label`"},
      {R"({"metrics":)" + metrics + R"(,"layout_scope":"layout","current_focus":{"spec":)" + spec +
           R"(,"label":"L","x":1}})",
       ""},
      {R"({"metrics":)" + metrics + R"(,"layout_scope":"layout","current_focus":[)" + spec + "]}",
       "struct CurrentFocus with 5 elements"},
      {R"({"metrics":)" + metrics + R"(,"layout_scope":"layout","current_focus":[)" + spec +
           R"(,null,"L"]})",
       ""},
      {R"({"metrics":)" + metrics + R"(,"layout_scope":"layout","sessions_on_current_focus":3})",
       ""},
      {R"({"metrics":)" + metrics + R"(,"layout_scope":"layout","sessions_on_current_focus":3.0})",
       "usize"},
      {R"({"metrics":)" + metrics + R"(,"layout_scope":"layout","sessions_on_current_focus":2.5})",
       "usize"},
      {R"({"metrics":)" + metrics + R"(,"layout_scope":"layout","sessions_on_current_focus":-1})",
       "usize"},
      {R"({"metrics":)" + metrics + R"(,"layout_scope":"layout","layout_scope":"layout"})",
       "duplicate field `layout_scope`"},
      {"{", "EOF"},
  };
  for (const Case& c : cases) {
    const auto out = session_summary_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(out) << c.text << " -> " << out.error();
    } else {
      ASSERT_FALSE(out) << c.text;
      EXPECT_NE(out.error().find(c.error), std::string::npos) << out.error();
      // Each message must also give the position in the text, not only the cause.
      EXPECT_NE(out.error().find("line"), std::string::npos) << out.error();
    }
  }
}

TEST(SessionOpportunities, GainIsThePaddedMedianAboveTheNoise) {
  const auto metrics = metrics_of({turn(4, "T4")});
  struct Case {
    std::vector<double> losses;
    std::uint32_t usable;
    std::optional<double> gain;
  };
  // Each loss list is padded with zeros up to the usable laps before the median is taken, so the
  // same two losses give nothing over 5 laps and 25 ms over 4.
  const std::vector<Case> cases = {
      {{0.03, 0.04, 0.05}, 3, 40.0}, {{0.05, 0.07}, 5, std::nullopt},  // padded 0, 0, 0, 0.05, 0.07
      {{0.05, 0.07}, 4, 25.0},                                         // padded 0, 0, 0.05, 0.07
      {{0.02}, 1, std::nullopt},                                       // exactly the 20 ms floor
      {{0.03, 0.09}, 2, 60.0},  // even count: mean of the two
  };
  for (const Case& c : cases) {
    const auto got = session_opportunities(
        laps_losing(4, InsightKind::BrakingPoint, c.losses, c.usable), metrics);
    // An assertion, not an expectation, since the next check reads the first element.
    ASSERT_EQ(got.size(), c.gain ? 1u : 0u) << c.losses.size() << " of " << c.usable;
    if (c.gain) {
      EXPECT_DOUBLE_EQ(got[0].gain_per_lap_ms, *c.gain);
    }
  }

  // The segment time's spread or resolution can raise the bar above 20 ms.
  const auto noisy =
      metrics_of({turn(4, "T4", {dist(M::SegmentTime, FocusQuality::Measured, 45.0, 5.0)})});
  // The gain is 40 ms in each of the three setups that follow, and here the spread of 45 is above
  // it.
  EXPECT_TRUE(
      session_opportunities(laps_losing(4, InsightKind::BrakingPoint, {0.03, 0.04, 0.05}, 3), noisy)
          .empty());
  const auto coarse =
      metrics_of({turn(4, "T4", {dist(M::SegmentTime, FocusQuality::Measured, 1.0, 40.0)})});
  // The resolution of 40 equals the gain, and a gain must exceed the bar, so nothing is ranked.
  EXPECT_TRUE(session_opportunities(
                  laps_losing(4, InsightKind::BrakingPoint, {0.03, 0.04, 0.05}, 3), coarse)
                  .empty());
  // Any resolution above zero will do, however fine: a segment timed to a
  // quarter of a millisecond keeps the 20 ms floor.
  const auto fine =
      metrics_of({turn(4, "T4", {dist(M::SegmentTime, FocusQuality::Measured, 1.0, 0.25)})});
  const auto finely = session_opportunities(
      laps_losing(4, InsightKind::BrakingPoint, {0.03, 0.04, 0.05}, 3), fine);
  ASSERT_EQ(finely.size(), 1u);
  EXPECT_DOUBLE_EQ(finely[0].gain_per_lap_ms, 40.0);
  // Each of these spoils one condition on the segment time, and the last turn has a different
  // metric instead. The loss of 100 ms would clear the bar in each case, so an empty result can
  // only come from the failed condition.
  for (const auto& bad :
       {dist(M::SegmentTime, FocusQuality::Unavailable),
        dist(M::SegmentTime, FocusQuality::Measured, std::nullopt),
        dist(M::SegmentTime, FocusQuality::Measured, 1.0, 0.0),
        dist(M::SegmentTime, FocusQuality::Measured, std::nan(""), 5.0),
        dist(M::SegmentTime, FocusQuality::Measured, 1.0, std::nullopt),
        dist(M::SegmentTime, FocusQuality::Measured, 1.0, std::nan("")), dist(M::MinSpeed)}) {
    EXPECT_TRUE(session_opportunities(laps_losing(4, InsightKind::BrakingPoint, {0.1, 0.1, 0.1}, 3),
                                      metrics_of({turn(4, "T4", {bad})}))
                    .empty());
  }
}

TEST(SessionOpportunities, InsightsThatNeverCount) {
  const auto metrics = metrics_of({turn(4, "T4")});
  // Seven copies of an insight that would be ranked on its own, 100 ms on one lap of one; each is
  // then spoiled in a single way.
  std::vector<CoachingInsight> bad(7, insight(4, InsightKind::BrakingPoint, 0.1, 1, 1));
  bad[0].severity = InsightSeverity::Warning;
  bad[1].support.reset();
  bad[2].time_delta_sec = 0.0;
  bad[3].attribution.reset();
  // More supported than usable laps, which would make no sense as a share.
  bad[4].support = InsightSupport{2, 1};
  bad[5].turn_ref = std::numeric_limits<double>::infinity();
  // This one does count as an insight; it is dropped later, when its turn is not found in the
  // metrics.
  bad[6].turn_ref = 9.0;  // a turn the metrics do not list
  for (const CoachingInsight& i : bad)
    EXPECT_TRUE(session_opportunities({entry(2, {i})}, metrics).empty());

  // The reference lap compared with itself is skipped.
  EXPECT_TRUE(
      session_opportunities({entry(1, {insight(4, InsightKind::BrakingPoint, 0.1, 1, 1)})}, metrics)
          .empty());
  // Laps that disagree on their support drop the group.
  EXPECT_TRUE(session_opportunities({entry(2, {insight(4, InsightKind::BrakingPoint, 0.1, 2, 2)}),
                                     entry(3, {insight(4, InsightKind::BrakingPoint, 0.1, 2, 3)})},
                                    metrics)
                  .empty());
}

// When nothing is ranked, the reason names the first condition no turn met.
TEST(SessionOpportunities, NoneRankedSaysWhichConditionNoTurnMet) {
  const std::string none = "No opportunity is ranked: ";
  // Loses 100 ms with full support, so the severity alone decides whether it counts.
  const auto rated = [](InsightSeverity s) {
    CoachingInsight i = insight(4, InsightKind::BrakingPoint, 0.1, 1, 1);
    i.severity = s;
    return i;
  };
  // Spread and resolution are the defaults, so the bar here is the 20 ms floor.
  const auto measured = metrics_of({turn(4, "T4")});
  struct Case {
    const char* what;
    std::vector<ReferenceComparisonEntry> entries;
    FocusSessionMetrics metrics;
    std::optional<std::string> reason;
  };
  // The cases follow the stages of the ranking, each getting one step further than the last, up to
  // one that is ranked and has no reason. In the second case four insights are given but three are
  // reported, because the reference lap's own is not counted.
  const Case cases[] = {
      {"no insight", {entry(2, {}), entry(3, {})}, measured,
       none + "the laps compared with the reference lap give no coaching insight"},
      {"every insight neutral or positive, though each loses time",
       {entry(2, {rated(InsightSeverity::Neutral), rated(InsightSeverity::Positive)}),
        entry(3, {rated(InsightSeverity::Neutral)}),
        entry(1, {insight(4, InsightKind::BrakingPoint, 0.1, 1, 1)})},  // the reference's own
       measured,
       none + "none of the 3 coaching insights of the laps compared with the reference lap is an "
              "opportunity that loses time at a turn (0 opportunities, 0 warnings, 2 neutral, 1 "
              "positive); a turn's loss is ranked only through such an insight"},
      {"an opportunity that loses no time",
       {entry(2, {insight(4, InsightKind::BrakingPoint, 0.0, 1, 1)})}, measured,
       none + "none of the 1 coaching insights of the laps compared with the reference lap is an "
              "opportunity that loses time at a turn (1 opportunities, 0 warnings, 0 neutral, 0 "
              "positive); a turn's loss is ranked only through such an insight"},
      {"opportunities at a turn whose time is not measured",
       laps_losing(4, InsightKind::BrakingPoint, {0.1, 0.1, 0.1}, 3),
       metrics_of({turn(4, "T4", {dist(M::SegmentTime, FocusQuality::Unavailable)})}),
       none + "the 1 turns with an opportunity insight have no turn time measured over the laps "
              "(its spread and resolution) to rank their loss against, or the laps' insights "
              "there disagree on how many laps support them"},
      {"losses under the spread of the turn's time",
       laps_losing(4, InsightKind::BrakingPoint, {0.03, 0.04, 0.05}, 3),
       metrics_of({turn(4, "T4", {dist(M::SegmentTime, FocusQuality::Measured, 45.0, 5.0)})}),
       none + "no turn's median loss a lap exceeds the larger of 20 ms, the spread of its time "
              "over the laps and its timing resolution; the nearest, T4, loses 40 ms against 45 "
              "ms"},
      {"losses of exactly the 20 ms floor", laps_losing(4, InsightKind::BrakingPoint, {0.02}, 1),
       measured,
       none + "no turn's median loss a lap exceeds the larger of 20 ms, the spread of its time "
              "over the laps and its timing resolution; the nearest, T4, loses 20 ms against 20 "
              "ms"},
      {"one ranked", laps_losing(4, InsightKind::BrakingPoint, {0.03, 0.04, 0.05}, 3), measured,
       std::nullopt},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(no_opportunity_reason(k.entries, k.metrics), k.reason) << k.what;
    // The reason and the ranking must agree: a reason is given exactly when the ranking is empty.
    EXPECT_EQ(session_opportunities(k.entries, k.metrics).empty(), k.reason.has_value())
        << k.what;
  }
}

TEST(SessionOpportunities, OneInsightPerLapAndQuality) {
  const auto metrics = metrics_of({turn(4, "T4")});
  // Lap 2 appears twice: the smaller loss stays, so the median of 0.03 and
  // 0.05 is taken, whichever comes first, also when the larger loss's text
  // would sort first ("Brake 12 m later" before "Brake 5 m later").
  auto est = insight(4, InsightKind::BrakingPoint, 0.05, 2, 2);
  // Only lap 3 is estimated, yet the quality of the whole opportunity becomes inferred.
  est.estimated = true;
  auto smaller = insight(4, InsightKind::BrakingPoint, 0.03, 2, 2);
  smaller.title = "Brake 5 m later";
  auto larger = insight(4, InsightKind::BrakingPoint, 0.09, 2, 2);
  larger.title = "Brake 12 m later";
  // Both orders must give the same result. Lap 2 keeps 0.03, lap 3 has 0.05, and their mean is 40
  // ms; keeping 0.09 instead would give 70.
  for (const bool smaller_first : {false, true}) {
    const auto got = session_opportunities(
        {entry(2, {smaller_first ? smaller : larger}), entry(2, {smaller_first ? larger : smaller}),
         entry(3, {est})},
        metrics);
    ASSERT_EQ(got.size(), 1u) << smaller_first;
    EXPECT_DOUBLE_EQ(got[0].gain_per_lap_ms, 40.0) << smaller_first;
    EXPECT_EQ(got[0].quality, FocusQuality::Inferred) << smaller_first;
    EXPECT_EQ(got[0].label, "T4") << smaller_first;
  }
}

TEST(SessionOpportunities, RankingWeightsAndOnePerTurn) {
  const auto metrics = metrics_of({turn(1, "T1"), turn(2, "T2"), turn(3, "T3"), turn(5, "T5")});
  // One lap of one supports each insight, so the gain is simply the loss in milliseconds and the
  // priority alone sets the weight.
  auto i_at = [](double turn_ref, InsightKind kind, double loss, std::optional<std::uint8_t> prio) {
    auto i = insight(turn_ref, kind, loss, 1, 1);
    i.corner_priority = prio;
    return i;
  };
  // The scores are 115 for turn 2, 120 for turn 1, 255 and 200 for turn 3, and 50 for turn 5. One
  // opportunity per turn and three in all leave out turn 3's second one and turn 5.
  const auto got =
      session_opportunities({entry(2, {i_at(2, InsightKind::MinimumSpeed, 0.115, 2),
                                       i_at(1, InsightKind::TurnInPoint, 0.100, 1),
                                       i_at(3, InsightKind::BrakingPoint, 0.300, 3),
                                       i_at(3, InsightKind::SlowestPoint, 0.200, 2),
                                       i_at(5, InsightKind::BrakeOverlap, 0.050, std::nullopt)})},
                            metrics);
  ASSERT_EQ(got.size(), 3u);
  // Turn 3's braking point (255) beats its slowest point (200); turn 1 at priority 1 (120) beats
  // turn 2 (115).
  EXPECT_EQ(got[0].turn_ref, 3.0);
  EXPECT_EQ(got[0].kind, InsightKind::BrakingPoint);
  EXPECT_EQ(got[1].turn_ref, 1.0);
  // The weight of 1.2 moves the turn up but does not show in the reported gain.
  EXPECT_DOUBLE_EQ(got[1].gain_per_lap_ms, 100.0);
  EXPECT_FALSE(got[1].focus_spec) << "a turn-in opportunity carries no focus";
  EXPECT_EQ(got[2].turn_ref, 2.0);
  ASSERT_TRUE(got[2].focus_spec);
  // A spec's metric follows from the insight's kind: minimum speed leads to MinSpeed, and the
  // braking point below to BrakeOn.
  EXPECT_EQ(got[2].focus_spec->metric, M::MinSpeed);
  ASSERT_TRUE(got[0].focus_spec);
  EXPECT_EQ(got[0].focus_spec->metric, M::BrakeOn);
}

TEST(SessionOpportunities, WrittenInsideTheSummary) {
  SessionSummaryRequest r;
  r.metrics = metrics_of({turn(4, "T4")});
  // Two valid laps are the least for which the summary ranks opportunities.
  r.metrics.lap.per_lap = {{2, 100000.0, std::nullopt, std::nullopt},
                           {3, 100500.0, std::nullopt, std::nullopt}};
  CornerComparisonDelta row;
  row.turn_ref = 4.0;
  // The delta's sign is turned when the spec is requested, so the offset passed on is +12, in line
  // with the direction of 1 expected below.
  row.apex_position_delta = -12.0;
  r.entries = {entry(2, {insight(4, InsightKind::SlowestPoint, 0.05, 1, 1)}, {row})};
  // Set to check that the insight's value reaches the output, next to a reference that stays null.
  r.entries[0].comparison.insights[0].metric_value = 31.5;
  const std::string out = write_session_summary(build_session_summary(r));
  EXPECT_NE(
      out.find(
          R"("opportunities":[{"turn_ref":4.0,"label":"T4","category":"BrakingPoint","kind":"slowest_point",)"
          R"("gain_per_lap_ms":50.0,"supported_laps":1,"usable_laps":1,"quality":"measured",)"
          R"("metric_value":31.5,"metric_reference":null,"unit":"m","focus_spec":{"metric":"slowest_point",)"
          R"("mode":"location","direction":1,)"),
      std::string::npos)
      << out;
  // No focus is set in the request, so the only opportunity also becomes the next focus, with its
  // spec.
  EXPECT_NE(out.find(R"("next_focus":{"focus_spec":{"metric":"slowest_point")"), std::string::npos)
      << out;
  EXPECT_NE(
      out.find(R"("kind":"slowest_point","turn_ref":4.0,"label":"T4","reason":"top_opportunity")"),
      std::string::npos)
      << out;
}

// Without a metric the opportunity has no focus spec, as happens for kinds that offer none.
Opportunity opp(double turn_ref, std::optional<FocusMetric> metric) {
  Opportunity o;
  o.turn_ref = turn_ref;
  o.label = "T" + std::to_string(static_cast<int>(turn_ref));
  o.kind = InsightKind::BrakingPoint;
  if (metric) o.focus_spec = FocusSpec{*metric, FocusMode::Location, 1, std::nullopt};
  return o;
}

// Leaves the secondary empty, so a landed verdict goes on to the opportunities.
FocusVerdict verdict(FocusOutcome outcome, std::optional<bool> toward = std::nullopt) {
  FocusVerdict v;
  v.outcome = outcome;
  v.toward_goal = toward;
  return v;
}

// Walks through the outcomes of next_focus with a focus on BrakeOn at turn 4. The focus has a
// secondary, but none of these verdicts reports on it, so the branch for a worsened secondary
// stays out of play.
TEST(NextFocus, Decisions) {
  using O = FocusOutcome;
  using R = NextFocusReason;
  CurrentFocus c{FocusSpec{M::BrakeOn, FocusMode::Location, 1,
                           FocusSecondary{M::MinSpeed, SecondaryWorse::Higher}},
                 4.0, "T4", FocusPresetKey{}, "base-1"};
  // The first entry is the very focus that is set, the second lies elsewhere; this tells skipping
  // it after landing apart from staying with it.
  const std::vector<Opportunity> same_first = {opp(4, M::BrakeOn), opp(7, M::MinSpeed)};
  const std::vector<Opportunity> elsewhere = {opp(7, M::MinSpeed)};
  struct Case {
    std::optional<FocusVerdict> v;
    bool has_focus;
    std::vector<Opportunity> o;
    std::uint64_t sessions;
    std::optional<R> reason;
    // Ignored where no reason is expected, hence the zeros.
    double turn_ref;
  };
  // After landing, the same turn and metric are skipped: `same_first` leads to turn 7, turn 4's
  // BrakeOn alone to nothing, and turn 4's TurnIn is accepted as another metric. Short of landing,
  // one session keeps the focus, two move it to turn 7 if turn 4 is no longer listed, and without
  // opportunities it stays even after three.
  const std::vector<Case> cases = {
      {std::nullopt, false, {}, 0, std::nullopt, 0},
      {std::nullopt, false, elsewhere, 0, R::TopOpportunity, 7},
      {std::nullopt, true, elsewhere, 0, R::NotMeasured, 4},
      {verdict(O::NotComparable), true, elsewhere, 5, R::NotMeasured, 4},
      {verdict(O::OnTarget), true, same_first, 0, R::Landed, 7},
      {verdict(O::OnTarget), true, {opp(4, M::BrakeOn)}, 0, std::nullopt, 0},
      {verdict(O::ClearChange, true), true, {opp(4, M::TurnIn)}, 0, R::Landed, 4},
      {verdict(O::ClearChange, false), true, elsewhere, 1, R::KeepWorking, 4},
      {verdict(O::WithinNoise), true, elsewhere, 2, R::TopOpportunity, 7},
      {verdict(O::WithinNoise), true, same_first, 2, R::KeepWorking, 4},
      {verdict(O::LikelyChange), true, {}, 3, R::KeepWorking, 4},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    const auto got =
        next_focus(k.v, k.has_focus ? std::optional(c) : std::nullopt, k.o, k.sessions);
    ASSERT_EQ(got.has_value(), k.reason.has_value()) << "case " << i;
    // Where nothing is expected and nothing came, there are no fields to compare.
    if (!got) continue;
    EXPECT_EQ(got->reason, *k.reason) << "case " << i;
    EXPECT_EQ(got->turn_ref, k.turn_ref) << "case " << i;
    // These two reasons keep the current focus, so the preset must be carried over and no insight
    // kind given; with the others it is the reverse.
    const bool from_current = got->reason == R::NotMeasured || got->reason == R::KeepWorking;
    EXPECT_EQ(got->preset_key.has_value(), from_current) << "case " << i;
    EXPECT_EQ(got->kind.has_value(), !from_current) << "case " << i;
  }
}

TEST(NextFocus, ChangedButSlowerFocusesOnTheSecondary) {
  FocusVerdict v = verdict(FocusOutcome::OnTarget);
  v.secondary = SecondaryOutcome{};
  v.secondary->outcome = FocusOutcome::ClearChange;
  // Worsening has to be clear in both ways, by the outcome and by this flag, before the secondary
  // takes over.
  v.secondary->clearly_worse = true;
  CurrentFocus c{FocusSpec{M::BrakeOn, FocusMode::Location, 1,
                           FocusSecondary{M::MinSpeed, SecondaryWorse::Lower}},
                 4.0, "T4", FocusPresetKey{}, "base-1"};
  // There are no opportunities, so the suggestion can only come from the secondary.
  auto got = next_focus(v, c, {}, 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->reason, NextFocusReason::ChangedButSlower);
  // Lower is worse for this secondary, so the new focus is to raise it, direction 1, and segment
  // time is added as the value to watch.
  EXPECT_EQ(got->focus_spec, (FocusSpec{M::MinSpeed, FocusMode::Location, 1,
                                        FocusSecondary{M::SegmentTime, SecondaryWorse::Higher}}));
  // The preset described the old focus and is dropped, while the baseline session is kept for
  // comparison.
  EXPECT_FALSE(got->preset_key);
  EXPECT_EQ(got->baseline_telemetry_session_id, "base-1");

  c.spec.secondary = FocusSecondary{M::SegmentTime, SecondaryWorse::Higher};
  got = next_focus(v, c, {}, 0);
  ASSERT_TRUE(got);
  // Higher segment time is worse, so the direction is -1, and no secondary is set because segment
  // time would be watching itself.
  EXPECT_EQ(got->focus_spec, (FocusSpec{M::SegmentTime, FocusMode::Location, -1, std::nullopt}));
}

TEST(SessionSummary, FocusResultLoosestTurnOptimalAndBaselines) {
  SessionSummaryRequest r;
  // The lists hold the cases the baselines must deal with: a metric that is not kept, an
  // unavailable one, a turn listed twice and a turn without a usable reference.
  r.metrics = metrics_of({turn(4, "T4",
                               {dist(M::SegmentTime), dist(M::BrakeOn), dist(M::BrakeOff),
                                dist(M::TurnIn, FocusQuality::Unavailable)}),
                          turn(4, "again", {dist(M::MinSpeed)}),
                          turn(std::nan(""), "nan", {dist(M::BrakeOn)})});
  // A lap-time focus is given a turn on purpose, a combination that has no verdict.
  r.current_focus =
      CurrentFocus{FocusSpec{M::LapTime, FocusMode::Repeatability, std::nullopt, std::nullopt}, 4.0,
                   "L", std::nullopt, std::nullopt};
  r.optimal = OptimalLapReference{};
  r.optimal->optimal_time_ms = 98000;
  // One analyzed lap is too few for the optimal time to be shown; the second half of the test
  // raises it to two.
  r.optimal->laps_analyzed = 1;
  r.reference_consistency = ReferenceConsistencyResult{};
  ReferenceTurn t;
  t.turn_ref = 4.0;
  t.label = "T4";
  t.verdict.metric = ReferenceMetricKey::TurnIn;
  r.reference_consistency->turns = {t};
  r.reference_consistency->loosest_turn_refs = {4.0};

  SessionSummary s = build_session_summary(r);
  EXPECT_FALSE(s.focus_result) << "a lap-time focus on a turn has no verdict";
  EXPECT_FALSE(s.optimal_ms);
  EXPECT_EQ(s.loosest_turn, (LoosestTurn{4.0, "T4", ReferenceMetricKey::TurnIn}));
  // Turns without a loosest one, or no reference consistency at all: none.
  SessionSummaryRequest none = r;
  // The turn itself stays listed, so an empty result shows that the list of loosest references is
  // what counts.
  none.reference_consistency->loosest_turn_refs.clear();
  EXPECT_FALSE(build_session_summary(none).loosest_turn);
  none.reference_consistency.reset();
  EXPECT_FALSE(build_session_summary(none).loosest_turn);
  // Brake on and segment time of the first turn 4 (brake off is never kept, the
  // second turn 4 only adds its min speed), then the lap.
  ASSERT_EQ(s.baseline_metrics.size(), 4u);
  EXPECT_EQ(s.baseline_metrics[0].distribution.metric, M::BrakeOn);
  EXPECT_EQ(s.baseline_metrics[1].distribution.metric, M::SegmentTime);
  EXPECT_EQ(s.baseline_metrics[2].distribution.metric, M::MinSpeed);
  EXPECT_FALSE(s.baseline_metrics[3].turn_ref);

  // Outside the layout scope no turn baselines are kept, so only the lap's is left.
  r.layout_scope = LayoutScope::Layoutless;
  r.optimal->laps_analyzed = 2;
  // Refers to a turn that is not in the list, which gives no loosest turn.
  r.reference_consistency->loosest_turn_refs = {5.0};
  // Taking the turn away makes the lap-time focus valid, and the verdict appears although there is
  // not a single valid lap.
  r.current_focus->turn_ref.reset();
  s = build_session_summary(r);
  EXPECT_TRUE(s.focus_result);
  EXPECT_EQ(s.optimal_ms, 98000);
  EXPECT_FALSE(s.loosest_turn);
  ASSERT_EQ(s.baseline_metrics.size(), 1u);
  EXPECT_FALSE(s.baseline_metrics[0].turn_ref);
}

}  // namespace
}  // namespace telemetry
