/*
 * Tests the four insights on small synthetic laps and hand-built corner rows, mostly at the exact
 * limits where an insight appears or stays silent. Helpers build the inputs: evenly spaced laps
 * for the steering tests, and rows holding little more than the fields each test depends on. The
 * steering tests use the overloads without lap facts, so those facts are computed from each
 * synthetic lap as well. Some descriptions are compared in full, so a change of wording or
 * rounding fails here.
 */
#include "analysis/coaching/corner_insights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace telemetry {
namespace {

// 10 Hz, one sample per 10 m, steering as given.
LapTelemetryData steering_lap(const std::vector<double>& steering) {
  // Only time, distance and steering are filled, which is all that the reversal count reads.
  // Sample i lies at 10 * i metres and 100 * i milliseconds.
  LapTelemetryData lap;
  for (std::size_t i = 0; i < steering.size(); ++i) {
    lap.t.push_back(static_cast<std::int64_t>(i) * 100);
    lap.d.push_back(static_cast<double>(i) * 10.0);
  }
  lap.steering = steering;
  return lap;
}

// An entry greater than the exit describes a corner that crosses the start line.
CornerCoachingOutput span_row(double entry, double exit) {
  CornerCoachingOutput r;
  r.corner_number = 2;
  r.entry_distance = entry;
  r.exit_distance = exit;
  return r;
}

TEST(SteeringCorrections, RateMustExceedTwoPerSecond) {
  // Entry 0 m, exit 100 m: eleven samples over 1.0 s.
  const auto two = steering_lap({0, 5, 0, 5, 5, 5, 5, 5, 5, 5, 5, 5});
  // The first 5 only sets the direction, so the trace has two reversals in 1.0 s, and the limit
  // itself is not enough.
  EXPECT_FALSE(steering_corrections_insight(two, span_row(0, 100)));  // exactly 2.0
  const auto three = steering_lap({0, 5, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0});
  const auto ins = steering_corrections_insight(three, span_row(0, 100));
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins->id, "steering_sawing_t2");
  EXPECT_EQ(ins->description,
            "Steering trace shows 3.0 corrections/sec through Turn 2. Aim for one smooth input to "
            "apex, then steady "
            "unwinding.");
  EXPECT_EQ(ins->severity, InsightSeverity::Warning);
  // Small wobbles never set a direction; six samples are too few.
  EXPECT_FALSE(steering_corrections_insight(steering_lap({0, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1}),
                                            span_row(0, 100)));
  // The first 50 m hold three reversals in 0.5 s, a rate of 6, so only the minimum of seven
  // samples keeps this silent.
  EXPECT_FALSE(steering_corrections_insight(three, span_row(0, 50)));
  // A swing of exactly 3 degrees sets the first direction and counts.
  const auto swings = steering_corrections_insight(steering_lap({0, 3, 0, 3, 0, 0, 0, 0, 0, 0, 0}),
                                                   span_row(0, 100));
  ASSERT_TRUE(swings);
  EXPECT_DOUBLE_EQ(*swings->metric_value, 3.0);
  // Seven samples 50 ms apart: a corner passed in 0.3 s still has a rate.
  auto quick = steering_lap({0, 5, 0, 5, 0, 0, 0});
  // Rewrites the times to 50 ms steps, so samples 0 to 6 span 0.3 s with the same three reversals.
  for (std::size_t i = 0; i < quick.t.size(); ++i) quick.t[i] = static_cast<std::int64_t>(i) * 50;
  const auto brief = steering_corrections_insight(quick, span_row(0, 60));
  ASSERT_TRUE(brief);
  EXPECT_DOUBLE_EQ(*brief->metric_value, 3.0 / 0.3);
  // Samples that all carry one time give no duration and so no rate.
  auto frozen = quick;
  // With equal times the duration is 0, which must be rejected before the count is divided by it.
  std::fill(frozen.t.begin(), frozen.t.end(), 1000);
  EXPECT_FALSE(steering_corrections_insight(frozen, span_row(0, 60)));
}

TEST(SteeringCorrections, CornerAcrossTheLineIsOneSequence) {
  // Tail 80..110 m then head 0..30 m: reversals at the join count too.
  auto lap = steering_lap({5, 0, 5, 0, 9, 9, 9, 9, 0, 5, 0, 5});
  const auto ins = steering_corrections_insight(lap, span_row(80, 30));
  ASSERT_TRUE(ins);  // 0 5 0 5 | 5 0 5 0: five reversals over (0.3 + 0.3) s
  // Counting the two parts separately would find two reversals in each, four in all. The fifth is
  // the drop from 5 to 0 after the line, which counts only because the direction carries over from
  // the tail.
  EXPECT_DOUBLE_EQ(*ins->metric_value, 5.0 / 0.6);
}

// A corner whose samples span the whole 64-bit time range: its duration is
// taken without a signed overflow, and the rate is near nothing.
TEST(SteeringCorrections, TimesAtTheEndsOfTheRangeGiveNoRate) {
  // Subtracting the first time from the last as 64-bit integers would overflow. Taken as doubles
  // the span is about 1.8e16 s, so three reversals come nowhere near two per second.
  auto lap = steering_lap({0, 5, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0});
  lap.t.front() = std::numeric_limits<std::int64_t>::min();
  lap.t.back() = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(steering_corrections_insight(lap, span_row(0, 110)));
}

// Both braking and trail_braking have to be set, or the insight returns nothing before it looks at
// the overlap. Geometry stays unset, so no note is added unless a test supplies a shape.
CornerCoachingOutput class_row(CornerClassification c, double overlap) {
  CornerCoachingOutput r;
  r.corner_number = 5;
  r.classification = c;
  r.braking = BrakingZoneOutput{};
  r.trail_braking = TrailBrakingOutput{};
  r.trail_braking->corner_brake_percentage = overlap;
  r.corner_priority = 1;
  return r;
}

TEST(TrailBrakingClass, ThresholdsAndConfidence) {
  using C = CornerClassification;
  // The limits belong to the range that triggers: 12.0 passes for a hairpin and 12.1 does not, and
  // for a fast corner 35.0 passes where 34.9 fails.
  EXPECT_TRUE(trail_braking_class_insight(class_row(C::Hairpin, 12.0)));
  EXPECT_FALSE(trail_braking_class_insight(class_row(C::Hairpin, 12.1)));
  // Zero overlap would qualify a tight corner, so this shows that the medium class alone is enough
  // to stay silent.
  EXPECT_FALSE(trail_braking_class_insight(class_row(C::Medium, 0.0)));
  EXPECT_FALSE(trail_braking_class_insight(class_row(C::Fast, 34.9)));
  auto fast = class_row(C::Fast, 35.0);
  fast.geometry = CornerGeometry{};
  // An opening centerline agrees with the advice to release earlier, which adds the extra sentence
  // and lifts the confidence from 0.35 to 0.45.
  fast.geometry->shape = CurveShape::Opening;
  auto ins = trail_braking_class_insight(fast);
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins->title, "Deep trail braking for a fast corner");
  EXPECT_EQ(ins->description,
            "Brake overlaps about 35% of this fast sweeper, where fast sweepers usually reward a "
            "lighter, earlier "
            "release to keep the car settled. The centerline opens through here, which usually "
            "asks for an earlier "
            "release. This is a general observation from the corner's speed class, not a "
            "measurement of your faster "
            "laps.");
  EXPECT_DOUBLE_EQ(ins->confidence, 0.45);
  EXPECT_EQ(ins->corner_priority, 1);
  fast.brake_inferred = true;
  ins = trail_braking_class_insight(fast);
  // Inferred braking scales the same row's confidence by 0.8, so 0.45 becomes 0.36.
  EXPECT_DOUBLE_EQ(ins->confidence, 0.36);
  EXPECT_TRUE(ins->estimated);
}

// Turn-in at 0 m and apex at 100 m make the peak distance read directly as a percentage of the way
// to the apex.
CornerCoachingOutput shape_row(CornerClassification c, std::uint8_t priority, double peak) {
  CornerCoachingOutput r;
  r.corner_number = 1;
  r.classification = c;
  r.corner_priority = priority;
  r.apex_distance = 100.0;
  r.turn_in = TurnInAnalysis{};
  r.turn_in->turn_in_distance = 0.0;
  r.turn_in->peak_steering_distance = peak;
  r.turn_in->has_steering_data = true;
  return r;
}

TEST(TurnInShape, TightCornerAtTheEndOfAStraight) {
  using C = CornerClassification;
  const auto ins = turn_in_shape_insight(shape_row(C::Hairpin, 2, 80.0));
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins->title, "Gradual turn-in for a tight corner");
  EXPECT_NE(ins->description.find("about 80% of the way to the apex in this hairpin,"),
            std::string::npos);
  EXPECT_TRUE(tight_turn_in_shape_applies(shape_row(C::Hairpin, 2, 80.0)));
  // Priorities 1 and 3 on either side of the accepted 2 show that the match is exact and not a
  // minimum.
  EXPECT_FALSE(turn_in_shape_insight(shape_row(C::Hairpin, 1, 80.0)));
  EXPECT_FALSE(turn_in_shape_insight(shape_row(C::Hairpin, 3, 80.0)));
  // For a 100 m approach the peak must lie below 95 m, so 96 m is refused although its fraction of
  // 0.96 is well above 0.75.
  EXPECT_FALSE(
      turn_in_shape_insight(shape_row(C::Hairpin, 2, 96.0)));  // peak within 5 % of the apex
  const auto fast = turn_in_shape_insight(shape_row(C::Fast, 2, 30.0));
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->title, "Quick turn-in for a fast corner");
  // A fast corner does produce a shape, but not the tight one, so the query must look beyond
  // whether a shape exists.
  EXPECT_FALSE(tight_turn_in_shape_applies(shape_row(C::Fast, 2, 30.0)));
  // Without a turn-in analysis there is nothing to judge.
  auto unanalysed = shape_row(C::Fast, 2, 30.0);
  unanalysed.turn_in.reset();
  EXPECT_FALSE(turn_in_shape_insight(unanalysed));
  EXPECT_FALSE(tight_turn_in_shape_applies(unanalysed));
}

// 100 samples 2 m apart at 20 m/s; a corner from 40 m to 160 m with its
// slow point at 100 m; steering follows `load` in the corner's direction.
LapTelemetryData past_apex_lap(double (*load)(double), double dir) {
  // Passing load as a plain function pointer means that the lambdas given to it cannot capture
  // anything. A dir of -1 mirrors steering and lat_g together, which turns a right-hand lap into a
  // left-hand one.
  LapTelemetryData lap;
  for (int i = 0; i < 100; ++i) {
    const double x = i * 2.0;
    lap.t.push_back(i * 100);
    lap.d.push_back(x);
    // Speed is stored in miles per hour, and the insight converts it back to 20 m/s.
    lap.speed.push_back(20.0 / 0.44704);
    const double s = load(x);
    lap.steering.push_back(dir * s);
    lap.lat_g.push_back(s > 0 ? dir * 0.5 : 0.0);
  }
  return lap;
}

CornerCoachingOutput past_apex_row(CornerDirection dir) {
  CornerCoachingOutput r;
  r.corner_number = 3;
  r.direction = dir;
  // A medium corner without a turn-in analysis cannot have the tight turn-in shape, so that check
  // does not silence these cases.
  r.classification = CornerClassification::Medium;
  r.entry_distance = 40.0;
  r.apex_distance = 100.0;
  r.exit_distance = 160.0;
  return r;
}

TEST(SteeringPastApex, LatePeakInEitherDirection) {
  // Load climbs from 0 at 40 m to 30 degrees at 130 m and then drops to 0. The probes fall on the
  // samples at 84 m and 118 m, with about 14.7 and 26 degrees, and the peak is 30 m past the apex,
  // beyond the 9 m margin.
  auto ramp = [](double x) { return x < 40 ? 0.0 : (x <= 130 ? 30.0 * (x - 40) / 90 : 0.0); };
  const auto right =
      steering_past_apex_insight(past_apex_lap(ramp, 1.0), past_apex_row(CornerDirection::Right));
  ASSERT_TRUE(right);
  EXPECT_EQ(right->description,
            "On this lap the wheel was still winding on about 30 m (1.5s) past the slow point of "
            "Turn 3 \xE2\x80\x94 "
            "steering peaked after the apex, not at it. Steering that keeps loading after the slow "
            "point is often "
            "associated with a turn-in that came a touch late. This is an observation from this "
            "lap's steering trace "
            "alone, not a measurement against your faster laps.");
  EXPECT_DOUBLE_EQ(*right->metric_value, 30.0);
  const auto left =
      steering_past_apex_insight(past_apex_lap(ramp, -1.0), past_apex_row(CornerDirection::Left));
  ASSERT_TRUE(left);
  // The mirrored lap must give the same text, which checks that both the steering sign and the
  // corner direction are taken into account.
  EXPECT_EQ(left->description, right->description);
}

TEST(SteeringPastApex, SilentWhenAlreadyLoadedOrStraight) {
  // Full load is reached at 60 m and held. The probe before the apex already reads 30 degrees,
  // more than 80% of the 30 after it, so nothing is reported.
  auto plateau = [](double x) { return x < 40 ? 0.0 : (x <= 60 ? 30.0 * (x - 40) / 20 : 30.0); };
  EXPECT_FALSE(steering_past_apex_insight(past_apex_lap(plateau, 1.0),
                                          past_apex_row(CornerDirection::Right)));
  // A constant trace has the same load at both probes, so it cannot show more steering after the
  // apex than before it, whatever centre is estimated.
  auto flat = [](double) { return 4.0; };
  EXPECT_FALSE(
      steering_past_apex_insight(past_apex_lap(flat, 1.0), past_apex_row(CornerDirection::Right)));
  auto ramp = [](double x) { return x < 40 ? 0.0 : (x <= 130 ? 30.0 * (x - 40) / 90 : 0.0); };
  auto row = past_apex_row(CornerDirection::Right);
  // The first sample at or beyond 43 m is the one at 44 m. That leaves 4 m back to the entry,
  // under the 5 m needed on each side, so the ramp that passed above is now silent.
  row.apex_distance = 43.0;  // 3 m from the entry
  EXPECT_FALSE(steering_past_apex_insight(past_apex_lap(ramp, 1.0), row));
}

}  // namespace
}  // namespace telemetry
