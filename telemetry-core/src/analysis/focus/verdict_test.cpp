/*
 * Exercises the comparison of two metric distributions, from the verdict itself down to the
 * p-value and JSON layers around it. Small builders produce a plausible request, and the tests
 * then alter one field at a time, so a changed outcome points at the rule that field drives. Many
 * checks reuse the same request object, which makes their order matter: earlier edits stay in
 * force unless a later line undoes them. Expected numbers sit close to both sides of a threshold,
 * so a shift in a floor, a lap minimum or an inclusive bound shows up here.
 */
#include "telemetry/analysis/focus/verdict_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace telemetry {
namespace {

using Metric = FocusMetric;
using O = FocusOutcome;

// Builds a side that passes the basic checks: measured quality and status, with no mean absolute
// deviation, target or G source set. Tests add those fields when the rule under test needs them.
MetricDistribution dist(Metric metric, std::uint64_t n, double median, double spread,
                        double resolution = 1.0) {
  MetricDistribution d;
  d.metric = metric;
  d.unit = focus_metric_unit(metric);
  d.n = n;
  d.median = median;
  d.spread = spread;
  d.resolution = resolution;
  d.quality = FocusQuality::Measured;
  d.status = ReferenceMetricStatus::Measured;
  // The range test depends on the declaration order of the enum. Moving a metric across ThrottleOn
  // changes whether it gets a layout frame here, and two sides whose frames differ are not
  // comparable.
  if (metric <= Metric::ThrottleOn && metric != Metric::MinSpeed)
    d.offset_frame = OffsetFrame::Layout;
  return d;
}

// Two contexts from this helper differ at most in revision, so conditions never cap an outcome
// unless a test edits them. No car id is set.
ComparisonContext layout_context(std::string revision) {
  ComparisonContext c;
  c.layout_scope = LayoutScope::Layout;
  c.layout_revision = std::move(revision);
  c.track_condition = "dry";
  c.track_temp_f = 80.0;
  return c;
}

// Both sides must be built for the same metric, since the spec takes its metric from the after
// side alone. The matching r1 contexts keep layout checks from deciding the outcome.
CompareFocusRequest location_request(MetricDistribution before, MetricDistribution after) {
  CompareFocusRequest r;
  r.spec = FocusSpec{after.metric, FocusMode::Location, -1, std::nullopt};
  r.before = std::move(before);
  r.after = std::move(after);
  r.baseline_context = layout_context("r1");
  r.current_context = layout_context("r1");
  return r;
}

TEST(CompareFocus, LocationModeLapTime) {
  auto r = location_request(dist(Metric::LapTime, 10, 92000, 400),
                            dist(Metric::LapTime, 10, 91000, 300));
  auto v = compare_focus(r);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->outcome, O::ClearChange);
  EXPECT_EQ(v->delta, -1000.0);
  // Worked through: 400²/10 + 300²/10 = 16000 + 9000 = 25000, whose root is 158.1; times 1.2533
  // that gives about 198.2. The factor is the large-sample ratio of a median's standard error to a
  // mean's for normal data.
  EXPECT_NEAR(*v->standard_error, 1.2533 * std::sqrt(400.0 * 400.0 / 10 + 300.0 * 300.0 / 10),
              1e-9);
  EXPECT_NEAR(*v->standard_error, 198.2, 0.05);
  // Twice the standard error is about 396.3, just under the wider spread of 400, so the spread
  // sets the floor. The 1000 ms drop clears it easily.
  EXPECT_EQ(v->floor, 400.0);
  // The spec carries -1 and the delta is negative, so the lap time moved the wanted way.
  EXPECT_EQ(v->toward_goal, true);
  EXPECT_TRUE(v->capped_by.empty());
  ASSERT_TRUE(v->context);
  // The layout revisions match and the conditions are alike, but two contexts without a car id do
  // not count as the same car.
  EXPECT_EQ(*v->context, (FocusContext{false, true, false}));

  // Different conditions cap only G-based inputs.
  r.current_context->track_condition = "wet";
  EXPECT_EQ(compare_focus(r)->outcome, O::ClearChange);
  // The medians are unchanged, so the step down from clear to likely comes from the mixed status
  // alone. The track is still wet here, yet adds no cap for a lap time.
  r.before->status = ReferenceMetricStatus::Mixed;
  v = compare_focus(r);
  EXPECT_EQ(v->outcome, O::LikelyChange);
  EXPECT_EQ(v->capped_by, std::vector<OutcomeCap>{OutcomeCap::EventOnSomeLaps});
  r.before->status = ReferenceMetricStatus::Measured;
  // With one side inferred from G, the wet track left over from above now counts, and so does the
  // mismatch with the other side's input. The vector comparison also fixes the order of the caps.
  r.before->input = FocusInput::InferredDecel;
  r.before->g_source = GSource::Measured;
  v = compare_focus(r);
  EXPECT_EQ(v->capped_by,
            (std::vector<OutcomeCap>{OutcomeCap::ConditionsDiffer, OutcomeCap::DifferentInput}));
}

// Within noise up to and including the larger of twice the standard error
// and the input floor (50 ms for lap time).
TEST(CompareFocus, DeltaAtTheFloorIsWithinNoise) {
  struct Case {
    double after;
    O outcome;
  };
  // With a spread of 1 twice the standard error is only about 1.1 ms, so the 50 ms floor decides.
  // Exactly 50 is still noise, 50.5 is not, and a drop of 51 shows that the size of the delta
  // counts, not its sign.
  for (const Case c : {Case{90050.0, O::WithinNoise}, Case{90050.5, O::ClearChange},
                       Case{89949.0, O::ClearChange}}) {
    auto v = compare_focus(location_request(dist(Metric::LapTime, 10, 90000, 1),
                                            dist(Metric::LapTime, 10, c.after, 1)));
    EXPECT_EQ(v->outcome, c.outcome) << c.after;
  }
  // The mean absolute deviation widens the noise: SE = 1.2533 × √(2 × 100² / 10) ≈ 56, so 100 ms is
  // likely only.
  auto before = dist(Metric::LapTime, 10, 90000, 1);
  // Dividing by 1.2533 cancels the factor that turns a mean absolute deviation into a standard
  // deviation for normal data, leaving a round 100 ms per side.
  before.abs_dev = AbsDeviation{100.0 / 1.2533, 0.0};
  auto after = dist(Metric::LapTime, 10, 90100, 1);
  after.abs_dev = before.abs_dev;
  // The 100 ms shift is above the 50 ms floor but below twice the standard error, about 112 ms, so
  // it stays within noise.
  EXPECT_EQ(compare_focus(location_request(before, after))->outcome, O::WithinNoise);
  after.median = 90150.0;  // beyond twice the standard error (112 ms)
  EXPECT_EQ(compare_focus(location_request(before, after))->outcome, O::ClearChange);
  after.median = 90200.0;
  EXPECT_EQ(compare_focus(location_request(before, after))->outcome, O::ClearChange);
  // The brake release point counts from 5 m whatever measured it.
  for (const Case c :
       {Case{105.0, O::WithinNoise}, Case{106.0, O::ClearChange}, Case{94.0, O::ClearChange}}) {
    auto v = compare_focus(location_request(dist(Metric::BrakeOff, 10, 100, 1),
                                            dist(Metric::BrakeOff, 10, c.after, 1)));
    EXPECT_EQ(v->outcome, c.outcome) << "brake release at " << c.after;
  }
  // A wide spread raises the floor above twice the standard error: beyond
  // the noise but within the spread is likely only.
  for (const Case c : {Case{90200.0, O::LikelyChange}, Case{90400.0, O::ClearChange}}) {
    // Here twice the standard error is 2 × 1.2533 × √(2 × 300² / 100), about 106 ms. A shift of
    // 200 passes that but not the spread of 300; a shift of 400 passes both.
    auto v = compare_focus(location_request(dist(Metric::LapTime, 100, 90000, 300),
                                            dist(Metric::LapTime, 100, c.after, 300)));
    EXPECT_EQ(v->outcome, c.outcome) << c.after;
  }
}

TEST(CompareFocus, SidesThatCannotBeCompared) {
  struct Case {
    const char* name;
    CompareFocusRequest request;
    O outcome;
    std::optional<NotComparableReason> reason;
  };
  // Each push_back copies the request, so r can be edited further without changing the cases
  // already stored.
  std::vector<Case> cases;
  {
    auto r = location_request(dist(Metric::BrakeOn, 8, 100, 3), dist(Metric::BrakeOn, 8, 95, 3));
    r.after.offset_frame = OffsetFrame::Linear;
    cases.push_back({"frames", r, O::NotComparable, NotComparableReason::LayoutUnmatched});
  }
  {
    auto r = location_request(dist(Metric::BrakeOn, 8, 100, 3), dist(Metric::BrakeOn, 8, 95, 3));
    r.current_context = layout_context("r2");
    cases.push_back({"revision", r, O::NotComparable, NotComparableReason::LayoutChanged});
    // Without contexts nothing says the layout changed: the contexts are
    // missing. A baseline layout alone still speaks for the baseline.
    r.baseline_context.reset();
    r.current_context.reset();
    cases.push_back({"no contexts", r, O::NotComparable, NotComparableReason::ContextMissing});
    r.baseline_context = layout_context("r1");
    cases.push_back({"no current context", r, O::NotComparable,
                     NotComparableReason::ContextMissing});
    r.baseline_context.reset();
    r.current_context = layout_context("r1");
    cases.push_back({"no baseline context", r, O::NotComparable,
                     NotComparableReason::ContextMissing});
    // The 5 m shift exceeds both the spread of 3 and twice the standard error, about 3.8, so the
    // noise verdict shows that a floor for the metric applies once the sides are comparable.
    r.baseline_layout = BaselineLayout{LayoutScope::Layout, "r1"};
    cases.push_back({"baseline layout", r, O::WithinNoise, std::nullopt});
    r.baseline_layout->revision = "r0";
    cases.push_back({"baseline layout changed", r, O::NotComparable,
                     NotComparableReason::LayoutChanged});
  }
  // A whole lap can be compared without a layout, but a segment needs one to say where it lies.
  // The 80 ms drop is past the lap time floor, so that case ends in a clear change.
  for (Metric metric : {Metric::LapTime, Metric::SegmentTime}) {
    auto r = location_request(dist(metric, 8, 100, 3), dist(metric, 8, 20, 3));
    r.baseline_context = ComparisonContext{};
    r.baseline_context->layout_scope = LayoutScope::Layoutless;
    r.current_context = r.baseline_context;
    cases.push_back({"layoutless", r, metric == Metric::LapTime ? O::ClearChange : O::NotComparable,
                     metric == Metric::LapTime
                         ? std::nullopt
                         : std::optional(NotComparableReason::LayoutChanged)});
  }
  {
    auto r = location_request(dist(Metric::BrakeOn, 8, 100, 3), dist(Metric::BrakeOn, 8, 95, 3));
    // Only the after side is inferred from G. An unset source and a GPS-derived one each block the
    // comparison for their own reason, while a measured source allows it with a cap.
    r.after.input = FocusInput::InferredDecel;
    cases.push_back({"g unknown", r, O::NotComparable, NotComparableReason::GSourceUnknown});
    r.after.g_source = GSource::DerivedGps;
    cases.push_back({"g differs", r, O::NotComparable, NotComparableReason::DifferentInput});
    r.after.g_source = GSource::Measured;
    // A 20 m shift would be clear by size, so the likely outcome shows the cap at work.
    r.after.median = 80.0;
    cases.push_back({"g measured", r, O::LikelyChange, std::nullopt});  // capped: the inputs differ
  }
  {
    auto r = location_request(dist(Metric::LapTime, 8, 100, 3), dist(Metric::LapTime, 4, 95, 3));
    cases.push_back({"after n 4", r, O::InsufficientLaps, std::nullopt});
    // The after side still has only four laps, so this also fixes the precedence: an unavailable
    // side is reported ahead of too few laps.
    r.before->quality = FocusQuality::Unavailable;
    cases.push_back({"before unavailable", r, O::NotMeasurable, std::nullopt});
  }
  {
    auto r = location_request(dist(Metric::SlowestPoint, 8, 100, 3),
                              dist(Metric::SlowestPoint, 8, 50, 3));
    r.after.status = ReferenceMetricStatus::Broad;
    cases.push_back({"broad slowest point", r, O::NotMeasurable, std::nullopt});
  }
  {
    // A drifting side is judged by its last five laps.
    auto r = location_request(dist(Metric::LapTime, 8, 100, 3), dist(Metric::LapTime, 8, 100, 3));
    // Both full medians are 100, so the clear change can only come from the final-five values.
    r.after.progressing = true;
    r.after.final5 = FinalFive{40.0, 2.0, 5, 1.0};
    cases.push_back({"final five", r, O::ClearChange, std::nullopt});
    r.after.final5->n = 4;
    cases.push_back({"final four", r, O::InsufficientLaps, std::nullopt});
    // The count is still 4 here, so too few laps wins over the missing spread. Once the count is
    // back at 5, the missing spread decides and the side is not measurable.
    r.after.final5->spread.reset();
    cases.push_back({"final without spread", r, O::InsufficientLaps, std::nullopt});
    r.after.final5->n = 5;
    cases.push_back({"final five without spread", r, O::NotMeasurable, std::nullopt});
  }
  for (const auto& c : cases) {
    auto v = compare_focus(c.request);
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(v->outcome, c.outcome) << c.name;
    EXPECT_EQ(v->not_comparable_reason, c.reason) << c.name;
    // A refused comparison still reports the before median, but gives no delta that could be read
    // as a result.
    if (c.outcome == O::NotComparable) {
      EXPECT_EQ(v->before_median, c.request.before->median) << c.name;
      EXPECT_FALSE(v->delta) << c.name;
    }
  }
  // Five laps are enough on a side.
  const auto five = compare_focus(
      location_request(dist(Metric::LapTime, 8, 100, 3), dist(Metric::LapTime, 5, 95, 3)));
  ASSERT_TRUE(five);
  EXPECT_NE(five->outcome, O::InsufficientLaps);
}

TEST(CompareFocus, RepeatabilityJudgesTheCurrentSpread) {
  // Leaves out the baseline and both contexts, so the verdict must come from the current side
  // alone.
  auto repeat = [](MetricDistribution after) {
    CompareFocusRequest r;
    r.spec = FocusSpec{after.metric, FocusMode::Repeatability, std::nullopt, std::nullopt};
    r.after = std::move(after);
    return r;
  };
  auto after = dist(Metric::BrakeOn, 8, 100, 3, 4);
  after.effective_spread = 3.0;
  after.target = 10.0;
  auto v = compare_focus(repeat(after));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->outcome, O::OnTarget);
  // The spread of 3 is finer than the resolution of 4, so the logger could not show a tighter one.
  EXPECT_EQ(v->spread_change, SpreadChange::AtLoggerLimit);
  EXPECT_FALSE(v->context);
  EXPECT_FALSE(v->location_outcome);
  EXPECT_EQ(json::to_json_text(*v).find(R"("context":null)") != std::string::npos, true);

  after.resolution = 2.0;
  // 12 is over the target of 10, where the earlier 3 was under it.
  after.effective_spread = 12.0;
  EXPECT_EQ(compare_focus(repeat(after))->outcome, O::NotYetOnTarget);
  // A target of zero gives nothing to judge against, so it is not treated as a target that was
  // missed.
  after.target = 0.0;
  EXPECT_EQ(compare_focus(repeat(after))->outcome, O::NotMeasurable);
  after.target = 10.0;
  after.status = ReferenceMetricStatus::Mixed;
  EXPECT_EQ(compare_focus(repeat(after))->outcome, O::NotYetOnTarget);
  after.n = 4;
  EXPECT_EQ(compare_focus(repeat(after))->outcome, O::InsufficientLaps);

  // With a baseline: the median comparison beside it, and the spread trend.
  after = dist(Metric::BrakeOn, 8, 100, 3, 2);
  after.effective_spread = 5.0;
  after.target = 10.0;
  after.abs_dev = AbsDeviation{1.0, 0.25};
  auto before = dist(Metric::BrakeOn, 8, 90, 3, 2);
  before.abs_dev = AbsDeviation{3.0, 0.25};
  auto r = repeat(after);
  r.before = before;
  r.baseline_context = layout_context("r1");
  r.current_context = layout_context("r1");
  v = compare_focus(r);
  EXPECT_EQ(v->outcome, O::OnTarget);
  // The two outcomes are independent: the spread of 5 meets the target of 10 while the median has
  // clearly moved from 90 to 100.
  EXPECT_EQ(v->location_outcome, O::ClearChange);
  EXPECT_EQ(v->spread_change, SpreadChange::Tighter);
  EXPECT_EQ(v->delta, 10.0);
  // Swapping the deviations, 3 and 1, reverses the trend with everything else equal.
  std::swap(r.before->abs_dev, r.after.abs_dev);
  EXPECT_EQ(compare_focus(r)->spread_change, SpreadChange::Looser);
  // The same deviations that read as looser on eight laps are not enough evidence on five.
  r.after.n = 5;
  EXPECT_EQ(compare_focus(r)->spread_change, SpreadChange::AboutTheSame);
  r.after.n = 8;
  r.after.abs_dev = AbsDeviation{1.05, 4.0};
  r.before->abs_dev = AbsDeviation{1.0, 4.0};
  EXPECT_EQ(compare_focus(r)->spread_change, SpreadChange::AboutTheSame);
  // Spreads from different inputs are not compared, so the trend is left empty rather than called
  // about the same.
  r.after.input = FocusInput::MeasuredBrake;
  EXPECT_FALSE(compare_focus(r)->spread_change);
  // Unmatched frames remove the median comparison, but the main outcome stands because it needs
  // only the current spread.
  r.after.offset_frame = OffsetFrame::Linear;
  v = compare_focus(r);
  EXPECT_EQ(v->not_comparable_reason, NotComparableReason::LayoutUnmatched);
  EXPECT_FALSE(v->location_outcome);
  EXPECT_EQ(v->outcome, O::OnTarget);
}

TEST(CompareFocus, SecondaryMetricClearlyWorse) {
  // Both signs are a clear change in size; with Higher as the worse direction, only the +30 ms run
  // is flagged as worse.
  for (double delta : {30.0, -30.0}) {
    auto r = location_request(dist(Metric::ExitSpeed, 8, 60, 0.5, 0.3),
                              dist(Metric::ExitSpeed, 8, 63, 0.5, 0.3));
    r.spec.secondary = FocusSecondary{Metric::SegmentTime, SecondaryWorse::Higher};
    r.secondary_before = dist(Metric::SegmentTime, 8, 5000, 3);
    r.secondary_after = dist(Metric::SegmentTime, 8, 5000 + delta, 3);
    auto v = compare_focus(r);
    ASSERT_TRUE(v && v->secondary);
    EXPECT_EQ(v->secondary->outcome, O::ClearChange);
    EXPECT_EQ(v->secondary->unit, FocusUnit::Ms);
    EXPECT_EQ(v->secondary->clearly_worse, delta > 0) << delta;
  }
}

TEST(FocusContext, ConditionsAndCars) {
  auto ctx = [](const char* condition, double temp) {
    ComparisonContext c;
    c.track_condition = condition;
    c.track_temp_f = temp;
    c.car_id = "gt86";
    return c;
  };
  // Case and surrounding blanks are ignored in the condition, and 15 °F apart is still similar.
  // The next check goes to 15.5 and fails.
  EXPECT_FALSE(focus_context(ctx("Dry", 80), ctx("  dRY\t", 95), std::nullopt, Metric::LapTime)
                   .conditions_differ);
  EXPECT_TRUE(focus_context(ctx("Dry", 80), ctx("dry", 95.5), std::nullopt, Metric::LapTime)
                  .conditions_differ);
  // Two blank conditions are unknown rather than equal, so they count as differing.
  EXPECT_TRUE(
      focus_context(ctx("  ", 80), ctx("  ", 80), std::nullopt, Metric::LapTime).conditions_differ);
  auto ambient = ctx("dry", 80);
  // Without a track temperature on either side, the ambient ones are compared, with the same 15 °F
  // limit.
  ambient.track_temp_f.reset();
  ambient.ambient_temp_f = 60.0;
  auto ambient2 = ambient;
  ambient2.ambient_temp_f = 70.0;
  EXPECT_FALSE(focus_context(ambient, ambient2, std::nullopt, Metric::LapTime).conditions_differ);
  ambient2.ambient_temp_f = 75.0;  // 15 °F apart is still similar
  EXPECT_FALSE(focus_context(ambient, ambient2, std::nullopt, Metric::LapTime).conditions_differ);
  ambient2.ambient_temp_f = 75.5;
  EXPECT_TRUE(focus_context(ambient, ambient2, std::nullopt, Metric::LapTime).conditions_differ);
  EXPECT_TRUE(
      focus_context(ambient, ctx("dry", 80), std::nullopt, Metric::LapTime).conditions_differ);
  EXPECT_TRUE(
      focus_context(ctx("dry", 80), ctx("dry", 80), std::nullopt, Metric::LapTime).same_car);
  // With one side missing nothing can be confirmed, so the conditions count as differing.
  EXPECT_EQ(focus_context(ctx("dry", 80), std::nullopt, std::nullopt, Metric::LapTime),
            (FocusContext{false, false, true}));
  // The baseline layout stands in for a missing baseline context.
  ComparisonContext current = layout_context("r7");
  EXPECT_TRUE(focus_context(std::nullopt, current, BaselineLayout{LayoutScope::Layout, "r7"},
                            Metric::BrakeOn)
                  .same_layout_version);
  // A matching revision is not enough: without a scope the baseline layout does not establish the
  // same version.
  EXPECT_FALSE(
      focus_context(std::nullopt, current, BaselineLayout{std::nullopt, "r7"}, Metric::BrakeOn)
          .same_layout_version);
}

TEST(StudentT, TwoSidedPValues) {
  struct Case {
    double t;
    double nu;
    double p;
  };
  // With one degree of freedom t = 1 gives exactly one half, and 2.228 is the familiar 5 %
  // critical value for ten. The others cover zero, a negative t, which counts by its size, and
  // fractional degrees of freedom.
  for (const Case c :
       {Case{1.0, 1.0, 0.5}, Case{2.228138851986274, 10.0, 0.05}, Case{0.0, 7.0, 1.0},
        Case{-2.0, 10.0, 0.07338803477074436}, Case{3.0, 2.5, 0.07257609554903184}}) {
    auto p = student_t_two_sided_p(c.t, c.nu);
    ASSERT_TRUE(p);
    EXPECT_NEAR(*p, c.p, 1e-12) << c.t << " " << c.nu;
  }
  // Inputs with no meaningful p-value give an empty result instead of NaN.
  EXPECT_FALSE(student_t_two_sided_p(INFINITY, 3.0));
  EXPECT_FALSE(student_t_two_sided_p(1.0, 0.0));
  EXPECT_FALSE(student_t_two_sided_p(1.0, NAN));
}

TEST(CompareFocusJson, TextsInAndOut) {
  const std::string after = R"({"metric":"lap_time","unit":"ms","n":3,"quality":"measured"})";
  // Location mode without a before side has nothing to compare, so the call succeeds with the JSON
  // text null rather than an error.
  auto none = compare_focus_json(R"({"after":)" + after +
                                 R"(,"spec":{"metric":"lap_time","mode":"location"}})");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "null");
  // The spec may also be an array, its values taken in field order. Repeatability needs no before
  // side, so three laps now yield a verdict.
  auto verdict =
      compare_focus_json(R"({"after":)" + after + R"(,"spec":["lap_time","repeatability"]})");
  ASSERT_TRUE(verdict);
  // The whole text is compared, so field order matters and empty values must be written as null,
  // not left out.
  EXPECT_EQ(
      *verdict,
      R"({"metric":"lap_time","mode":"repeatability","unit":"ms","before_median":null,"after_median":null,)"
      R"("delta":null,"before_spread":null,"after_spread":null,"floor":null,"standard_error":null,)"
      R"("outcome":"insufficient_laps","spread_change":null,"toward_goal":null,"quality":"measured",)"
      R"("not_comparable_reason":null,"secondary":null,"location_outcome":null,"capped_by":[],"context":null})");
  // Two sessions compared without any context: the reason says so.
  const std::string measured =
      R"({"metric":"lap_time","unit":"ms","n":8,"median":MEDIAN,"spread":3,"resolution":1,)"
      R"("quality":"measured","status":"measured"})";
  // Works on a copy, so the template keeps its placeholder for the next call; 6 is the length of
  // that placeholder.
  const auto with_median = [&](const char* m) {
    std::string text = measured;
    return text.replace(text.find("MEDIAN"), 6, m);
  };
  auto no_context = compare_focus_json(R"({"before":)" + with_median("100") + R"(,"after":)" +
                                       with_median("90") +
                                       R"(,"spec":{"metric":"lap_time","mode":"location"}})");
  ASSERT_TRUE(no_context) << no_context.error();
  EXPECT_NE(no_context->find(R"("outcome":"not_comparable")"), std::string::npos) << *no_context;
  EXPECT_NE(no_context->find(R"("not_comparable_reason":"context_missing")"), std::string::npos)
      << *no_context;
  auto missing = compare_focus_json(R"({"after":)" + after + "}");
  ASSERT_FALSE(missing);
  // Column 70 is the closing brace: 9 characters of prefix, 60 for the after object, then the
  // brace. A missing field is noticed when the object ends.
  EXPECT_EQ(missing.error(), "missing field `spec` at line 1 column 70");
  // An array must supply the request's fields by position; the error points at the closing
  // bracket, the eighth character. The expected count is part of the message, so adding a field to
  // the request changes this text.
  auto short_array = compare_focus_json("[0,null]");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(
      short_array.error(),
      "invalid length 2, expected struct CompareFocusRequest with 9 elements at line 1 column 8");
}

}  // namespace
}  // namespace telemetry
