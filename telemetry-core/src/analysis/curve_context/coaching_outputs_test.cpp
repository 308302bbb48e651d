/*
 * Works out corner and braking-zone records, map points, traces and turn-in lead times on small
 * hand-made laps and compares them with values that can be checked by hand. The laps have evenly
 * spaced samples, so a distance divided by 10 is a sample index and that index times 200 ms is its
 * time. Helpers build the lap, the corner and its pending analysis; each test then changes the few
 * fields or channels that its rule depends on. The tests call the forms without a shared
 * LapRecords, so a lap changed between two calls is read afresh. Sample mode and precise mode are
 * compared where an event lies between two samples.
 */
#include "analysis/curve_context/coaching_outputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace telemetry {
namespace {

// 300 samples, every 10 m and every 200 ms, on a straight line of valid fixes.
LapTelemetryData straight_lap() {
  // The brake and throttle channels stay empty, so a test that needs pressure has to fill them
  // itself. Sample i sits at i * 10 m and i * 0.2 s; the last one is at 2990 m and 59.8 s, just
  // short of the 3000 m and 60 s of the full lap.
  LapTelemetryData lap;
  for (int i = 0; i < 300; ++i) {
    lap.t.push_back(i * 200);
    lap.d.push_back(i * 10.0);
    lap.speed.push_back(80.0);
    lap.lat.push_back(45.0 + i * 1e-4);
    lap.lon.push_back(7.0);
    lap.lat_g.push_back(0.5);
    lap.lon_g.push_back(0.0);
    lap.steering.push_back(10.0);
  }
  lap.track_length = 3000.0;
  lap.lap_time_ms = 60000;
  return lap;
}

// The apex index is given apart from the apex distance and is not checked against it, which lets a
// test point it past the last sample. The corner's other index fields keep their defaults.
Corner corner_at(double entry, double apex, double exit, std::size_t apex_index) {
  Corner c;
  c.entry_distance = entry;
  c.apex_distance = apex;
  c.exit_distance = exit;
  c.apex_index = apex_index;
  c.entry_speed = 90;
  c.apex_speed = 50;
  c.exit_speed = 70;
  c.corner_number = 2;
  c.direction = CornerDirection::Right;
  return c;
}

// Only the corner is filled in. Braking, turn-in and exit stay absent, and so do the positions
// between samples, so precise mode has nothing to re-read until a test adds one.
PendingCornerAnalysis pending_for(const Corner& c) {
  PendingCornerAnalysis p;
  p.analysis.corner = c;
  p.analysis.corner_number = c.corner_number;
  p.analysis.direction = c.direction;
  return p;
}

// The lower bound of a class belongs to it: 39.9 is still a hairpin while 40 is slow, and 60 and
// 90 likewise open the next class. A speed that is not a number must still give a record, and ends
// up in the fast class.
TEST(CornerCoachingOutput, ClassifiesTheApexSpeed) {
  const auto lap = straight_lap();
  const struct {
    double speed;
    CornerClassification expected;
  } cases[] = {{39.9, CornerClassification::Hairpin},     {40, CornerClassification::Slow},
               {59.9, CornerClassification::Slow},        {60, CornerClassification::Medium},
               {89.99, CornerClassification::Medium},     {90, CornerClassification::Fast},
               {std::nan(""), CornerClassification::Fast}};
  for (const auto& c : cases) {
    auto corner = corner_at(1000, 1100, 1200, 110);
    corner.apex_speed = c.speed;
    const auto out = corner_coaching_output(lap, pending_for(corner), true);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->classification, c.expected) << c.speed;
  }
}

TEST(CornerCoachingOutput, FillsPointsTimesAndTraces) {
  const auto lap = straight_lap();
  auto pending = pending_for(corner_at(1000, 1100, 1200, 110));
  pending.analysis.corner.turn_ref = 7.0;
  pending.analysis.corner.turn_label = "T7";
  const auto out = corner_coaching_output(lap, pending, false);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->corner_number, 2u);
  EXPECT_EQ(out->direction, CornerDirection::Right);
  // Entry at 1000 m is sample 100 (20 s) and exit at 1200 m is sample 120 (24 s), which leaves 4
  // s.
  EXPECT_DOUBLE_EQ(out->corner_time_sec, 4.0);
  ASSERT_TRUE(out->apex_point);
  EXPECT_EQ(out->apex_point->timestamp_ms, 22000);
  EXPECT_DOUBLE_EQ(out->apex_point->distance, 1100.0);
  ASSERT_TRUE(out->track_out_point);
  // The track-out point is the corner's exit: sample 120 has latitude 45 + 120 * 0.0001.
  EXPECT_DOUBLE_EQ(out->track_out_point->lat, 45.012);
  ASSERT_TRUE(out->lateral_g_trace);
  EXPECT_EQ(out->lateral_g_trace->size(), 21u);  // 1000, 1010, … 1200
  EXPECT_EQ(out->turn_ref, 7.0);
  EXPECT_EQ(out->turn_label, "T7");
  // The pending analysis held no braking zone, turn-in or exit, so the parts built from them must
  // be absent rather than filled with zeros, and nothing may be marked as inferred.
  EXPECT_FALSE(out->braking);
  EXPECT_FALSE(out->turn_in_point);
  EXPECT_FALSE(out->geometry);  // the lap has no window for turn 7
  EXPECT_FALSE(out->performance);
  EXPECT_FALSE(out->brake_inferred);
  EXPECT_FALSE(out->throttle_inferred);
  EXPECT_FALSE(out->exit_straight_length);
  EXPECT_FALSE(out->corner_priority);
}

TEST(CornerCoachingOutput, ACornerAcrossTheLineIsTimedThroughTheLapTime) {
  LapTelemetryData lap;
  for (int i = 0; i <= 500; ++i) {
    lap.t.push_back(i * 200);
    lap.d.push_back(i * 10.0);
    lap.lat.push_back(45.0 + i * 1e-4);
    lap.lon.push_back(7.0);
    lap.speed.push_back(80);
  }
  lap.track_length = 5000;
  lap.lap_time_ms = 100000;
  const auto out = corner_coaching_output(lap, pending_for(corner_at(4950, 10, 30, 1)), true);
  ASSERT_TRUE(out);
  // Entry at 99 s, exit at 0.6 s on a 100 s lap.
  EXPECT_NEAR(out->corner_time_sec, 1.6, 1e-9);
  // This lap has no lateral g channel. The trace is still present but holds no points.
  EXPECT_TRUE(out->lateral_g_trace->empty());
  // Without a lap time the wrap cannot be timed: no record.
  lap.lap_time_ms = 0;
  EXPECT_FALSE(corner_coaching_output(lap, pending_for(corner_at(4950, 10, 30, 1)), true));
  EXPECT_FALSE(
      corner_coaching_output(LapTelemetryData{}, pending_for(corner_at(0, 1, 2, 0)), true));
}

// With throttle data, the time to full throttle is shown only when the highest throttle reached
// 95; at 94 it is withheld although the analysis holds 2.5 s. Without throttle data the highest
// value is not consulted, so 10 does no harm, and the result is marked as inferred.
TEST(CornerCoachingOutput, FullThrottleTimeNeedsAFullThrottleOrNoThrottleData) {
  const auto lap = straight_lap();
  auto pending = pending_for(corner_at(1000, 1100, 1200, 110));
  CornerExitAnalysis exit;
  exit.full_throttle_lap_distance = 1180;
  exit.time_to_full_throttle = 2.5;
  exit.has_throttle_data = true;
  exit.max_throttle = 94;
  pending.analysis.exit = exit;
  auto out = corner_coaching_output(lap, pending, false);
  // The distance is passed on even where the time is withheld.
  EXPECT_EQ(out->full_throttle_distance, 1180.0);
  EXPECT_FALSE(out->time_to_full_throttle);
  EXPECT_FALSE(out->throttle_inferred);
  pending.analysis.exit->max_throttle = 95;
  EXPECT_EQ(corner_coaching_output(lap, pending, false)->time_to_full_throttle, 2.5);
  pending.analysis.exit->max_throttle = 10;
  pending.analysis.exit->has_throttle_data = false;
  out = corner_coaching_output(lap, pending, false);
  EXPECT_EQ(out->time_to_full_throttle, 2.5);
  EXPECT_TRUE(out->throttle_inferred);
}

TEST(CornerCoachingOutput, BrakingZoneOfACorner) {
  auto lap = straight_lap();
  // Samples 80 to 95 brake at -0.5 g, except sample 90, which gets -0.5 - 3.5 = -4 g to drive the
  // inferred pressure over its cap.
  for (int i = 80; i <= 95; ++i) lap.lon_g[i] = -0.5 - (i == 90 ? 3.5 : 0.0);
  BrakingZone z;
  z.start_distance = 805;  // between samples 80 and 81
  z.end_distance = 950;
  z.release_distance = 950;
  // The start index is the sample at or just after the event, here 810 m for an event at 805 m.
  // The two modes differ because of this gap.
  z.start_index = 81;
  z.end_index = 95;
  z.release_index = 95;
  z.start_speed = 100;
  z.end_speed = 50;
  z.release_speed = 52;
  z.peak_decel_g = -4.0;
  z.duration_s = 3.0;
  auto pending = pending_for(corner_at(1000, 1100, 1200, 110));
  pending.analysis.braking_zone = z;

  for (const bool precise : {false, true}) {
    const auto out = corner_coaching_output(lap, pending, precise);
    ASSERT_TRUE(out && out->braking) << precise;
    const auto& b = *out->braking;
    // A zone that belongs to a corner takes the corner's number as its id.
    EXPECT_EQ(b.zone_id, 2u);
    EXPECT_FALSE(b.brake_release_point) << precise;  // the release coincides with the end
    EXPECT_EQ(b.release_speed, 52.0);
    EXPECT_TRUE(out->brake_inferred);
    // Mean of lon_g over samples 81..95: fourteen at -0.5 and one at -4.
    EXPECT_NEAR(b.avg_deceleration_g, (14 * -0.5 - 4.0) / 15.0, 1e-12);
    EXPECT_DOUBLE_EQ(*b.sample_interval_sec, 0.2);
    // Traces from d[81] to d[95] every 5 m, pressure inferred from deceleration.
    ASSERT_EQ(b.brake_trace->size(), 29u);
    // The inferred pressure is 30 % per g, so 0.5 g gives 15 %. Point 18 lies at 810 + 18 * 5 =
    // 900 m, where 4 g would give 120 % and is capped at 100 %.
    EXPECT_DOUBLE_EQ(b.brake_trace->front().pressure, 15.0);
    EXPECT_DOUBLE_EQ((*b.brake_trace)[18].pressure, 100.0);  // 900 m: -4 g
    EXPECT_DOUBLE_EQ((*b.steering_trace)[0].steering_angle, 10.0);
    // Sample mode takes the start sample; precise mode the point at 805 m.
    EXPECT_DOUBLE_EQ(b.brake_start_point.distance, precise ? 805.0 : 810.0);
    // 805 m is halfway between samples 80 (16.0 s) and 81 (16.2 s), hence 16.1 s in precise mode.
    EXPECT_EQ(b.brake_start_point.timestamp_ms, precise ? 16100 : 16200);
  }
  // A release apart from the end gets its own point.
  pending.analysis.braking_zone->release_index = 97;
  pending.analysis.braking_zone->release_distance = 970;
  EXPECT_EQ(corner_coaching_output(lap, pending, false)->braking->brake_release_point->distance,
            970.0);
  // Without a fix at the start the zone's record is left out.
  lap.lat[81] = 0.0;
  lap.lon[81] = 0.0;
  // Only the braking part goes missing: the corner's own record must still exist, since it is read
  // here without a check.
  EXPECT_FALSE(corner_coaching_output(lap, pending, false)->braking);
}

TEST(CornerCoachingOutput, PreciseModeReReadsTheTurnInBetweenSamples) {
  const auto lap = straight_lap();
  auto pending = pending_for(corner_at(1000, 1100, 1200, 110));
  TurnInAnalysis turn_in;
  turn_in.turn_in_distance = 1050;
  turn_in.turn_in_index = 105;
  turn_in.steering_rate = 12.5;
  turn_in.has_steering_data = true;
  pending.analysis.turn_in = turn_in;
  // A quarter of the way from sample 104 (1040 m, 20.8 s) to 105 (1050 m, 21.0 s) is 1042.5 m and
  // 20.85 s. The stored distance of 1050 m stays as it is, so the test can tell which of the two
  // was used.
  pending.turn_in_position = EventPosition{104, 105, 0.25};

  const auto precise = corner_coaching_output(lap, pending, true);
  ASSERT_TRUE(precise && precise->turn_in_point && precise->turn_in);
  EXPECT_DOUBLE_EQ(precise->turn_in->turn_in_distance, 1042.5);
  EXPECT_DOUBLE_EQ(precise->turn_in_point->distance, 1042.5);
  EXPECT_EQ(precise->turn_in_point->timestamp_ms, 20850);
  EXPECT_NEAR(*precise->turn_in_lead_time_sec, 1.15, 1e-12);  // 20.85 s -> 22.0 s
  EXPECT_EQ(precise->turn_in_steering_rate, 12.5);
  EXPECT_TRUE(precise->turn_in_has_steering_data);

  const auto sample = corner_coaching_output(lap, pending, false);
  EXPECT_DOUBLE_EQ(sample->turn_in_point->distance, 1050.0);
  EXPECT_NEAR(*sample->turn_in_lead_time_sec, 1.0, 1e-12);
}

TEST(TurnInLeadTime, WrapsThroughTheLapTimeForACornerAcrossTheLine) {
  const auto lap = straight_lap();  // 0..2990 m, 60 s lap
  // Turn-in at sample 295 (59 s), apex at sample 3 (0.6 s).
  const auto wrap = corner_at(2940, 30, 100, 3);
  // The turn-in is 1 s before the end of the 60 s lap and the apex 0.6 s into it, so the lead time
  // is 1.6 s.
  EXPECT_NEAR(*turn_in_lead_time_s(lap, 2950, 295, wrap), 1.6, 1e-12);
  // Apex before the turn-in on a corner that does not wrap: nothing.
  EXPECT_FALSE(turn_in_lead_time_s(lap, 2950, 295, corner_at(100, 30, 200, 3)));
  // Apex index 400 lies beyond the lap's 300 samples, so there is no time to read and the result
  // is absent.
  EXPECT_FALSE(turn_in_lead_time_s(lap, 500, 50, corner_at(400, 600, 700, 400)));
}

TEST(GeoPoints, NeverUseAFixAtZeroZero) {
  auto lap = straight_lap();
  lap.lat[50] = 0.0;
  lap.lon[50] = 0.0;
  EXPECT_FALSE(geo_point_at_distance(lap, 500));
  // 495 m lies between samples 49 and 50, and one missing fix is enough to refuse the point. 485 m
  // lies between 48 and 49, which both have a fix.
  EXPECT_FALSE(geo_point_at_distance(lap, 495));
  EXPECT_TRUE(geo_point_at_distance(lap, 485));
  EXPECT_FALSE(geo_point_at_event(lap, EventPosition{49, 50, 0.5}));
  EXPECT_FALSE(geo_point_at_event(lap, EventPosition{50, 50, 1.0}));
  // At fraction 1.0 the event sits wholly on sample 51, so the missing fix at sample 50 does not
  // matter.
  EXPECT_TRUE(geo_point_at_event(lap, EventPosition{50, 51, 1.0}));
  // Near a sample: falls back to the sample's own fix when the event fails.
  EXPECT_DOUBLE_EQ(geo_point_near_sample(lap, 515, 52)->distance, 515.0);
  // 505 m would need the missing fix of sample 50, so the point moves to sample 51 at 510 m.
  EXPECT_DOUBLE_EQ(geo_point_near_sample(lap, 505, 51)->distance, 510.0);
  EXPECT_DOUBLE_EQ(geo_point_near_sample(lap, 495, 51)->distance, 510.0);
  EXPECT_FALSE(geo_point_at_distance(LapTelemetryData{}, 0));
}

TEST(BrakeTrace, InfersPressureFromDecelerationWithoutPressureData) {
  auto lap = straight_lap();
  lap.lon_g[10] = -0.5;
  lap.lon_g[11] = -4.0;
  lap.lon_g[12] = 0.2;
  lap.lon_g[13] = std::numeric_limits<double>::quiet_NaN();
  // A constant 42 in the brake channel shows which source was read: it must not appear while the
  // caller says there is no pressure data.
  lap.brake.assign(300, 42.0);
  const auto inferred = sample_brake_trace(lap, 100, 130, false);
  // 100 to 130 m in steps of 5 m gives 7 points, and the even ones fall on samples 10 to 13.
  // Acceleration (0.2) and a value that is not a number both give zero pressure.
  ASSERT_EQ(inferred.size(), 7u);
  EXPECT_DOUBLE_EQ(inferred[0].pressure, 15.0);
  EXPECT_DOUBLE_EQ(inferred[2].pressure, 100.0);
  EXPECT_DOUBLE_EQ(inferred[4].pressure, 0.0);
  EXPECT_DOUBLE_EQ(inferred[6].pressure, 0.0);
  EXPECT_DOUBLE_EQ(sample_brake_trace(lap, 100, 130, true)[3].pressure, 42.0);
  EXPECT_TRUE(sample_brake_trace(lap, 130, 100, true).empty());
  // A distance that never ends is cut off rather than walked forever.
  EXPECT_LE(sample_brake_trace(lap, -std::numeric_limits<double>::infinity(), 0, true).size(),
            100'000u);
}

TEST(BrakingZoneOutput, PressureDataComesFromTheWholeLap) {
  auto lap = straight_lap();
  for (int i = 100; i <= 115; ++i) lap.lon_g[i] = -0.8;
  lap.brake.assign(300, 0.0);
  // A brake reading of 4 does not count as pressure data, while the 6 set further down does, even
  // though it lies outside the run.
  for (int i = 100; i <= 115; ++i) lap.brake[i] = 4.0;
  const auto runs = find_decel_runs(lap, -0.3, -0.1, 0.3);
  ASSERT_EQ(runs.size(), 1u);
  auto out = braking_zone_output(lap, runs[0], 4);
  ASSERT_TRUE(out);
  // The id is the run's position plus one: position 4 becomes zone 5.
  EXPECT_EQ(out->zone_id, 5u);
  EXPECT_FALSE(out->has_pressure_data);
  EXPECT_FALSE(out->peak_brake_pressure);
  EXPECT_FALSE(out->brake_release_point);
  EXPECT_FALSE(out->release_speed);
  EXPECT_DOUBLE_EQ(out->peak_deceleration_g, -0.8);

  lap.brake[5] = 6.0;  // far from the run, yet the lap now has pressure data
  lap.brake[105] = 60.0;
  out = braking_zone_output(lap, runs[0], 0);
  EXPECT_TRUE(out->has_pressure_data);
  EXPECT_EQ(out->peak_brake_pressure, 60.0);
  // The largest position keeps the largest id instead of wrapping round to zero.
  EXPECT_EQ(braking_zone_output(lap, runs[0], UINT32_MAX)->zone_id, UINT32_MAX);
}

}  // namespace
}  // namespace telemetry
