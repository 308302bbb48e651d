/*
 * Checks how two laps' corner analyses are paired, subtracted and turned into coaching insights.
 * Small builders make corners, braking zones and laps with round numbers, and the tests change a
 * few fields so that a chosen rule fires or stays silent. Data runs from corners to a delta, and
 * from the pair plus its delta to the insight rules, so a delta has to be rebuilt after a corner
 * is edited. The comparison calls take the reference first, and differences are compared lap minus
 * reference: a positive distance means later on track, a positive time slower. The last tests
 * cover the robust statistics over several comparisons. No state is shared between tests.
 */
#include "telemetry/analysis/coaching/comparison.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telemetry {
namespace {

// Two corners built with the same apex agree in every value set here, so a test sees only the
// differences it adds itself. Entry and exit lie 50 m either side of the apex and move with it.
// Braking, turn-in point, throttle time and trail braking are not filled in; a test that needs one
// sets it on both corners.
CornerCoachingOutput corner_with_apex(std::uint32_t n, double apex) {
  CornerCoachingOutput c;
  c.corner_number = n;
  c.entry_distance = apex - 50.0;
  c.apex_distance = apex;
  c.exit_distance = apex + 50.0;
  c.entry_speed = 80.0;
  c.apex_speed = 50.0;
  c.exit_speed = 70.0;
  c.max_lateral_g = 1.0;
  c.corner_time_sec = 5.0;
  return c;
}

// The start goes into both start_distance and brake_start_point, so the zone gives one braking
// position whichever of the two a comparison reads. Pressure data is not claimed here, which
// leaves insights built on these zones estimated until a test sets the flag.
BrakingZoneOutput numbered_zone(std::uint32_t id, double start, double end) {
  BrakingZoneOutput z;
  z.zone_id = id;
  z.start_distance = start;
  z.end_distance = end;
  z.brake_start_point.distance = start;
  z.entry_speed = 100.0;
  z.min_speed = 60.0;
  z.peak_deceleration_g = -1.0;
  z.duration_sec = 2.0;
  return z;
}

// The raw braking difference is 990 - 10 = 980 m, more than half of the 1000 m lap, so it is read
// the short way round as 980 - 1000 = -20: the compared lap brakes 20 m earlier, just before the
// line.
TEST(CornerDelta, DifferencesWrapAroundTheReferenceLap) {
  auto r = corner_with_apex(1, 500), c = corner_with_apex(1, 500);
  r.braking = numbered_zone(1, 10, 60);
  c.braking = numbered_zone(1, 990, 1040);
  r.turn_in_point = GeoPoint{0, 0, 0, 20};
  c.turn_in_point = GeoPoint{0, 0, 0, 25};
  r.time_to_full_throttle = 1.0;
  c.time_to_full_throttle = 1.5;
  c.throttle_inferred = true;
  r.corner_priority = 2;
  r.corner_priority_effective = 1;
  c.apex_speed = 47.0;

  auto d = corner_comparison_delta(r, c, 1000);
  EXPECT_EQ(d.braking_point_delta, -20.0);
  EXPECT_EQ(d.turn_in_delta, 5.0);
  EXPECT_EQ(d.apex_speed_delta, -3.0);
  EXPECT_FALSE(d.time_to_throttle_delta);  // inferred against measured throttle
  EXPECT_EQ(d.corner_priority, 2);         // the geometric priority, not the override
  // A lap length of 0 turns wrapping off, so the plain difference comes back.
  EXPECT_EQ(corner_comparison_delta(r, c, 0).braking_point_delta, 980.0);

  // With braking gone from one side, the deltas that depend on it become empty rather than zero,
  // while the speed delta, 47 - 50, is unaffected.
  r.braking.reset();
  d = corner_comparison_delta(r, c, 1000);
  EXPECT_FALSE(d.braking_point_delta);
  EXPECT_FALSE(d.peak_braking_g_delta);
  EXPECT_EQ(d.apex_speed_delta, -3.0);
}

// The same 70 m gap is judged against two lap lengths. At 3000 m the 2 % share just equals the 60
// m floor; at 4000 m it grows to 80 m and the corners pair.
TEST(CornerPairing, ToleranceGrowsWithLongLaps) {
  const std::vector<CornerCoachingOutput> ref = {corner_with_apex(1, 1000)};
  const std::vector<CornerCoachingOutput> cmp = {corner_with_apex(1, 1070)};
  EXPECT_EQ(pair_corners(ref, cmp, 3000).size(), 0u);  // 70 m > 60 m
  EXPECT_EQ(pair_corners(ref, cmp, 4000).size(), 1u);  // 70 m < 80 m
}

// The braking zone at 1400 m lies well past both corners, which end at 350 m and 950 m and have no
// braking of their own, so it is compared as a stand-alone zone and not through a corner pair.
LapCoachingOutput analysis(std::uint16_t lap_number, std::int64_t time_ms) {
  LapCoachingOutput a;
  a.lap_number = lap_number;
  a.lap_time_ms = time_ms;
  a.track_length = 2000;
  a.sample_interval_sec = 0.1;
  a.corners = {corner_with_apex(1, 300), corner_with_apex(2, 900)};
  a.braking_zones = {numbered_zone(3, 1400, 1480)};
  return a;
}

// A lap against itself must still yield a delta for both corners and the zone, all of them zero,
// and no insight: equal laps give the driver nothing to change.
TEST(LapComparison, SelfComparisonIsAllZero) {
  const auto a = analysis(4, 90000);
  const auto out = compare_lap_analyses(a, a, {});
  EXPECT_EQ(out.total_time_delta_ms, 0);
  ASSERT_EQ(out.corner_deltas.size(), 2u);
  for (const auto& d : out.corner_deltas) {
    EXPECT_EQ(d.apex_position_delta, 0.0);
    EXPECT_EQ(d.corner_time_delta, 0.0);
  }
  ASSERT_EQ(out.braking_deltas.size(), 1u);
  EXPECT_EQ(out.braking_deltas[0].start_distance_delta, 0.0);
  EXPECT_TRUE(out.insights.empty());
}

TEST(LapComparison, StandAloneBrakingZonesAndPressure) {
  const auto ref = analysis(4, 90000);
  auto cmp = analysis(5, 90500);
  // Only the start moves, from 1400 to 1410 m, which gives the +10 m delta and the brake-later
  // move. The zone keeps id 3, which ends up in the insight id.
  cmp.braking_zones[0] = numbered_zone(3, 1410, 1480);
  auto out = compare_lap_analyses(ref, cmp, {});
  EXPECT_EQ(out.total_time_delta_ms, 500);
  ASSERT_EQ(out.braking_deltas.size(), 1u);
  EXPECT_EQ(out.braking_deltas[0].start_distance_delta, 10.0);
  EXPECT_EQ(out.braking_deltas[0].move_classification->primary, BrakingMove::BrakeLater);
  ASSERT_EQ(out.insights.size(), 1u);
  EXPECT_EQ(out.insights[0].id, "braking_move_brake_later_z3");
  EXPECT_TRUE(out.insights[0].estimated);  // neither zone has pressure
  EXPECT_DOUBLE_EQ(out.insights[0].confidence, 0.4);

  // Once both zones have pressure data, the same move is no longer marked estimated and its
  // confidence rises from 0.4 to 0.5.
  auto ref_p = ref;
  ref_p.braking_zones[0].has_pressure_data = true;
  cmp.braking_zones[0].has_pressure_data = true;
  out = compare_lap_analyses(ref_p, cmp, {});
  ASSERT_EQ(out.insights.size(), 1u);
  EXPECT_FALSE(out.insights[0].estimated);
  EXPECT_DOUBLE_EQ(out.insights[0].confidence, 0.5);
}

// Owns the insights of one rule run. find returns a pointer into that vector, so keep the run in a
// local variable for as long as the pointer is read.
struct InsightRun {
  std::vector<CoachingInsight> insights;
  // Returns the first insight whose id starts with the prefix, or null. Matching is by prefix, so
  // "_t1" would also match turn 12; the runs here hold a single corner, which avoids the clash.
  const CoachingInsight* find(const std::string& prefix) const {
    for (const auto& i : insights) {
      if (i.id.starts_with(prefix)) return &i;
    }
    return nullptr;
  }
};

// Takes the corners by value, so the pair can point at these copies for the length of the call and
// the caller's corners stay untouched. The delta is computed with the context's own lap length,
// keeping the two consistent.
InsightRun run_rules(CornerCoachingOutput r, CornerCoachingOutput c, InsightContext ctx = {}) {
  const std::vector<CornerPair> pairs = {{&r, &c}};
  const std::vector<CornerComparisonDelta> deltas = {
      corner_comparison_delta(r, c, ctx.lap_length_m)};
  return {coaching_insight_texts(pairs, deltas, ctx)};
}

TEST(ComparisonInsights, ThresholdFloors) {
  auto r = corner_with_apex(7, 500), c = corner_with_apex(7, 500);
  r.time_to_full_throttle = 1.0;
  c.time_to_full_throttle = 1.15;
  EXPECT_FALSE(run_rules(r, c).find("throttle_earlier_t"));
  // A gap of 0.15 s raised nothing above; a tenth of a millisecond more does.
  c.time_to_full_throttle = 1.1501;
  const auto run = run_rules(r, c);
  const auto* t = run.find("throttle_earlier_t7");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->description.starts_with(
      "Reference reaches full throttle 0.15s sooner after the minimum-speed point in Turn 7."));
  EXPECT_EQ(t->metric_name, "time_to_throttle");

  // Inferred throttle on either side: acceleration pickup wording, confidence × 0.8.
  r.throttle_inferred = c.throttle_inferred = true;
  // Both sides are flagged because an inferred time set against a measured one leaves no throttle
  // delta to judge, as the CornerDelta test shows.
  const auto inferred = run_rules(r, c);
  const auto* a = inferred.find("throttle_earlier_t7");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->title, "Acceleration-pickup difference");
  EXPECT_TRUE(a->description.starts_with("Reference shows acceleration pickup 0.15s sooner"));
  EXPECT_EQ(a->metric_name, "time_to_acceleration_pickup");
  EXPECT_TRUE(a->estimated);
  EXPECT_DOUBLE_EQ(a->confidence, t->confidence * 0.8);

  // Minimum speed needs more than 0.15 G less lateral load.
  auto fast = corner_with_apex(7, 500), slow = corner_with_apex(7, 500);
  fast.max_lateral_g = 1.15;
  slow.apex_speed = 47.0;
  slow.max_lateral_g = 1.0;
  EXPECT_FALSE(run_rules(fast, slow).find("apex_speed_t"));
  // The load gap goes from 1.15 - 1.0 = 0.15 G, which is not enough, to 0.20 G, while the 3 mph
  // speed gap stays the same. Load alone decides here.
  slow.max_lateral_g = 0.95;
  const auto speed = run_rules(fast, slow);
  ASSERT_TRUE(speed.find("apex_speed_t7"));
  EXPECT_TRUE(speed.find("apex_speed_t7")
                  ->description.starts_with("Reference has a 3 mph higher minimum speed in Turn 7 "
                                            "with 0.20G higher lateral load."));
}

// A difference of exactly 20 percentage points either way is still accepted. At 25 the sign picks
// the insight: 65 % against 40 % is excess, 15 % against 40 % is missing.
TEST(ComparisonInsights, BrakeOverlapBothWays) {
  struct Case {
    double delta;
    const char* id;  // nullptr: none
  };
  for (const Case& k : {Case{25, "trail_braking_excess_t1"}, Case{-25, "trail_braking_missing_t1"},
                        Case{20, nullptr}, Case{-20, nullptr}}) {
    auto r = corner_with_apex(1, 300), c = corner_with_apex(1, 300);
    r.trail_braking = TrailBrakingOutput{};
    c.trail_braking = TrailBrakingOutput{};
    r.trail_braking->corner_brake_percentage = 40;
    c.trail_braking->corner_brake_percentage = 40 + k.delta;
    const auto run = run_rules(r, c);
    if (k.id) {
      ASSERT_TRUE(run.find(k.id)) << k.delta;
      // The metric is the compared lap's own percentage, not its difference from the reference.
      EXPECT_EQ(run.find(k.id)->metric_value, 40 + k.delta);
    } else {
      // The shorter prefix rules out both the excess and the missing insight at once.
      EXPECT_FALSE(run.find("trail_braking_")) << k.delta;
    }
  }
}

// A braking point can be no finer than the distance covered in one sample, so the threshold is the
// larger of 5 m and speed times interval. The 8 m gap clears 5 m but not the 8.94 m of a 0.2 s
// interval.
TEST(ComparisonInsights, BrakingPointUsesTheOneSampleDistance) {
  auto r = corner_with_apex(2, 500), c = corner_with_apex(2, 500);
  r.braking = numbered_zone(2, 400, 450);
  c.braking = numbered_zone(2, 392, 450);
  InsightContext ctx;
  ctx.sample_interval_s = 0.1;  // 100 mph × 0.1 s = 4.47 m: the 5 m floor holds
  auto run = run_rules(r, c, ctx);
  const auto* b = run.find("braking_early_t2");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->description.starts_with("Reference starts braking 8m later into Turn 2."));
  EXPECT_EQ(b->metric_value, 392.0);
  ctx.sample_interval_s = 0.2;  // 8.94 m
  EXPECT_FALSE(run_rules(r, c, ctx).find("braking_early_t2"));
  // The braking move of the corner pair is there either way.
  EXPECT_TRUE(run.find("braking_move_brake_earlier_c2"));
}

// Needs a turn-in point that held, more entry speed and less lead time to the apex, all on the
// faster side. Which side is faster comes from the lap times when they differ enough, otherwise
// from the time in this corner.
TEST(TurnInPace, FasterSideAndVariants) {
  auto r = corner_with_apex(3, 500), c = corner_with_apex(3, 500);
  r.turn_in_point = GeoPoint{0, 0, 0, 400};
  c.turn_in_point = GeoPoint{0, 0, 0, 401};
  r.turn_in_lead_time_sec = 1.2;
  c.turn_in_lead_time_sec = 1.0;
  c.entry_speed = 82.0;
  c.corner_time_sec = 4.8;
  const std::vector<CornerPair> pairs = {{&r, &c}};
  // The pairs point at r and c and so follow later edits, even the swap, but deltas are plain
  // values. Calling this each time rebuilds them from the corners as they are now.
  auto deltas = [&] {
    return std::vector<CornerComparisonDelta>{corner_comparison_delta(r, c, 0)};
  };

  // 0.9 % apart: same pace, decided per corner (this lap 0.2 s faster here).
  auto out = turn_in_pace_insights(pairs, deltas(), 100000, 99100);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].title, "Faster entry, same turn-in point");
  EXPECT_EQ(out[0].description,
            "At Turn 3 you now carry about 2 mph more into the corner, but your turn-in point held "
            "within 1 m. "
            "Because you reach it sooner, the time from turn-in to apex dropped from 1.20s to "
            "1.00s \xE2\x80\x94 the "
            "turn-in that worked at the old pace gives you less lead now. Something to watch: the "
            "apex and exit held "
            "up here, so it has not cost you yet.");
  c.corner_time_sec = 4.95;  // only 0.05 s: not enough without a pace difference
  EXPECT_TRUE(turn_in_pace_insights(pairs, deltas(), 100000, 99100).empty());
  // A lap without a time is no pace difference either.
  EXPECT_TRUE(turn_in_pace_insights(pairs, deltas(), 100000, 0).empty());
  // 1.1 % apart: the overall faster lap is the faster side, no corner-time need.
  out = turn_in_pace_insights(pairs, deltas(), 100000, 98900);
  // The corner time is still 4.95 s here, so the insight rests on the lap times alone.
  ASSERT_EQ(out.size(), 1u);
  // This lap slower overall while carrying more entry speed: the faster side gains nothing.
  EXPECT_TRUE(turn_in_pace_insights(pairs, deltas(), 98900, 100000).empty());
  c.turn_in_point->distance = 403.01;  // no longer the same turn-in point
  EXPECT_TRUE(turn_in_pace_insights(pairs, deltas(), 100000, 98900).empty());

  // The reference faster, with more entry speed and less lead: variant R,
  // whatever the apex and exit did.
  std::swap(r, c);
  // After the swap the reference holds the 403.01 m turn-in. Setting 401 brings it back within 1 m
  // of the compared lap's 400, so the turn-in point counts as held again.
  r.turn_in_point->distance = 401;
  r.apex_distance = 490;
  c.exit_speed = 60;
  out = turn_in_pace_insights(pairs, deltas(), 98900, 100000);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].title, "Reference carried more entry speed to the same turn-in");
  EXPECT_EQ(out[0].description,
            "At Turn 3 the reference lap carried about 2 mph more into the corner than this lap, "
            "with its turn-in "
            "point within 1 m of yours, so its time from turn-in to apex was 1.00s against your "
            "1.20s. Arriving "
            "faster at the same point leaves less time to turn \xE2\x80\x94 something to keep in "
            "mind as you add "
            "entry speed here.");
  EXPECT_DOUBLE_EQ(out[0].confidence, 0.5);
  // Without a reference time the corner alone decides: 0.05 s is too little.
  EXPECT_TRUE(turn_in_pace_insights(pairs, deltas(), 0, 100000).empty());
}

// An insight needs both a changed turn-in, by place or by steering rate, and a consequence such as
// lost exit speed or a shifted slow point.
TEST(TurnInRate, EarlyAndLate) {
  auto r = corner_with_apex(4, 500), c = corner_with_apex(4, 500);
  r.turn_in_point = GeoPoint{0, 0, 0, 400};
  c.turn_in_point = GeoPoint{0, 0, 0, 397.5};
  c.exit_speed = 67.0;
  auto ins = turn_in_rate_insight(r, c, corner_comparison_delta(r, c, 0));
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins->description,
            "Against the reference, this lap turns in 2m earlier in Turn 4, reaching the slow "
            "point ahead of the "
            "reference and runs 3 mph lower exit speed.");
  EXPECT_DOUBLE_EQ(ins->confidence, 0.4);
  EXPECT_TRUE(ins->estimated);

  // A fresh corner drops the earlier exit-speed loss. Turning in 1 m earlier now counts as
  // similar, so the case rests on the steering rate, 70 - 50 = 20, with 0.12 G more lateral load
  // as the consequence. Steering data on both laps lifts the confidence from 0.4 to 0.55.
  c = corner_with_apex(4, 500);
  c.turn_in_point = GeoPoint{0, 0, 0, 399};
  r.turn_in_has_steering_data = c.turn_in_has_steering_data = true;
  r.turn_in_steering_rate = 50;
  c.turn_in_steering_rate = 70;
  c.max_lateral_g = 1.12;
  ins = turn_in_rate_insight(r, c, corner_comparison_delta(r, c, 0));
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins->title, "Turn-in too early or too quick");
  EXPECT_EQ(ins->description,
            "Against the reference, this lap turns in at a similar point and winds on the steering "
            "20\xC2\xB0/s "
            "faster in Turn 4, reaching the slow point ahead of the reference and holds more "
            "lateral load past the "
            "apex.");
  EXPECT_DOUBLE_EQ(ins->confidence, 0.55);

  // Late without a cost: nothing.
  c = corner_with_apex(4, 501);
  // The turn-in is clearly later, by 5 m, but the apex moves only 1 m and full throttle comes 0.1
  // s later, too little to count as a cost.
  c.turn_in_point = GeoPoint{0, 0, 0, 405};
  c.time_to_full_throttle = 1.1;
  r.time_to_full_throttle = 1.0;
  EXPECT_FALSE(turn_in_rate_insight(r, c, corner_comparison_delta(r, c, 0)));

  // Exactly 2 m later into the corner with the slow point exactly 2 m later:
  // both count.
  r = corner_with_apex(4, 500);
  r.turn_in_point = GeoPoint{0, 0, 0, 400};
  c = corner_with_apex(4, 502);
  c.turn_in_point = GeoPoint{0, 0, 0, 402};
  ins = turn_in_rate_insight(r, c, corner_comparison_delta(r, c, 0));
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins->description,
            "Against the reference, this lap turns in 2m later in Turn 4, overshooting the slow "
            "point and the minimum-speed point lands 2m later.");
}

TEST(TurnInShift, ShiftWithAConsequence) {
  // The text rounds what the rule measures: 5.2 m becomes 5m, 4.4 m becomes 4m and 70 - 67.4 = 2.6
  // mph becomes 3 mph. The metric keeps the unrounded turn-in distance.
  auto r = corner_with_apex(3, 500), c = corner_with_apex(3, 504.4);
  r.turn_in_point = GeoPoint{0, 0, 0, 400};
  c.turn_in_point = GeoPoint{0, 0, 0, 405.2};
  c.exit_speed = 67.4;
  auto ins = turn_in_shift_insight(r, c, corner_comparison_delta(r, c, 0));
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins->title, "Later turn-in point");
  EXPECT_EQ(ins->description,
            "Turning in 5m later than the reference in Turn 3, reaching minimum speed 4m later and "
            "carrying 3 mph "
            "less exit speed.");
  EXPECT_EQ(ins->metric_value, 405.2);

  // The apex is only 1 m earlier, so the sentence leaves it out and names the exit speed alone.
  c = corner_with_apex(3, 499);
  c.turn_in_point = GeoPoint{0, 0, 0, 395};
  c.exit_speed = 66.8;
  ins = turn_in_shift_insight(r, c, corner_comparison_delta(r, c, 0));
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins->description,
            "Turning in 5m earlier than the reference in Turn 3, carrying 3 mph less exit speed.");

  // At 150 mph a 5 m shift is worth 0.075 s: no insight; 1.9 m never.
  r.turn_in = TurnInAnalysis{};
  r.turn_in->turn_in_speed = 150;
  EXPECT_FALSE(turn_in_shift_insight(r, c, corner_comparison_delta(r, c, 0)));
  // At 100 mph, about 44.7 m/s, the same 5 m takes roughly 0.11 s, enough for the insight to
  // return.
  r.turn_in->turn_in_speed = 100;
  EXPECT_TRUE(turn_in_shift_insight(r, c, corner_comparison_delta(r, c, 0)));
  c.turn_in_point->distance = 398.1;
  EXPECT_FALSE(turn_in_shift_insight(r, c, corner_comparison_delta(r, c, 0)));
}

// Values are grouped by corner number across the comparisons, and the scatter is the median
// absolute deviation times 1.4826, which matches a standard deviation for normally distributed
// data. One wild comparison therefore hardly moves it.
TEST(CornerNoise, RobustScatterPerCorner) {
  auto delta = [](std::uint32_t n, double apex_pos, std::optional<double> brake) {
    CornerComparisonDelta d;
    d.corner_number = n;
    d.apex_position_delta = apex_pos;
    d.braking_point_delta = brake;
    return d;
  };
  const std::vector<std::vector<CornerComparisonDelta>> lists = {
      {delta(1, 1.0, 2.0), delta(2, 5.0, std::nullopt)},
      {delta(1, 3.0, std::nullopt)},
      {delta(1, 7.0, 4.0)},
  };
  const auto table = corner_noise_levels(lists);
  // Corner 2 appears in one comparison only. It still gets an entry, with a scatter of 0 for want
  // of values.
  ASSERT_EQ(table.size(), 2u);
  // Median 3, deviations 2, 0, 4: median 2 → 2.9652.
  EXPECT_DOUBLE_EQ(table.at(1).apex_position_m, 1.4826 * 2.0);
  EXPECT_EQ(table.at(1).braking_point_m, 0.0);  // two values only
  EXPECT_EQ(table.at(2).apex_position_m, 0.0);
}

// Both lists are pooled, then filtered by turn key and by whether the field is set. That leaves 1,
// 10 and 2 for turn 1, whose median is 2, so the outlying 10 does not pull the centre up.
TEST(RobustTurnCentre, NeedsThreeValues) {
  auto rec = [](std::int32_t key, std::optional<double> v) {
    KeyedCornerMetrics m;
    m.turn_key = key;
    m.apex_speed_mph = v;
    return m;
  };
  const std::vector<KeyedCornerMetrics> a = {rec(1, 1.0), rec(1, 10.0), rec(2, 99.0)};
  const std::vector<KeyedCornerMetrics> b = {rec(1, 2.0), rec(1, std::nullopt)};
  EXPECT_EQ(robust_turn_centre(a, b, 1, CornerMetricField::ApexSpeed), 2.0);
  // Without the second list only 1 and 10 remain, and fewer than three values give 0.
  EXPECT_EQ(robust_turn_centre(a, {}, 1, CornerMetricField::ApexSpeed), 0.0);
  // No record sets a braking point, so this field has no values at all and also gives 0.
  EXPECT_EQ(robust_turn_centre(a, b, 1, CornerMetricField::BrakingPoint), 0.0);
}

}  // namespace
}  // namespace telemetry
