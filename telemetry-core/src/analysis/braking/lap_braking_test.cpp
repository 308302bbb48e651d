#include "telemetry/analysis/braking/lap_braking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <random>

namespace telemetry {
namespace {

// A lap of n samples at 20 Hz, 2 m apart (80 mph), flat G and no brake.
LapTelemetryData flat_lap(std::size_t n) {
  LapTelemetryData lap;
  lap.lap_time_ms = static_cast<std::int64_t>(n) * 50;
  for (std::size_t i = 0; i < n; ++i) {
    lap.t.push_back(static_cast<std::int64_t>(i) * 50);
    lap.d.push_back(2.0 * static_cast<double>(i));
    lap.speed.push_back(80.0);
    lap.lon_g.push_back(0.0);
    lap.lat_g.push_back(0.0);
  }
  return lap;
}

void expect_position(const EventPosition& p, std::size_t lower, std::size_t upper,
                     double fraction) {
  EXPECT_EQ(p.lower_index, lower);
  EXPECT_EQ(p.upper_index, upper);
  EXPECT_NEAR(p.fraction, fraction, 1e-12);
}

void fill(std::vector<double>& v, std::size_t from, std::size_t to, double value) {
  for (std::size_t k = from; k <= to; ++k) v[k] = value;
}

// A deceleration run over samples 100..140 (−0.8 g) with the brake applied
// at 100..115, released at 116..118 and reapplied from 119 for `reapply`
// samples. The brake list stops short of the distance list, so pressure
// zones stay out and the run's own split is seen.
LapTelemetryData reapplied_lap(std::size_t reapply) {
  LapTelemetryData lap = flat_lap(300);
  fill(lap.lon_g, 100, 140, -0.8);
  lap.brake.assign(250, 0.0);
  fill(lap.brake, 100, 115, 40.0);
  fill(lap.brake, 119, 119 + reapply - 1, 40.0);
  return lap;
}

TEST(LapZones, AReapplicationSplitsARunOnlyWhenItLastsTwoHundredMs) {
  // 4 samples at 20 Hz last 150 ms: ignored, the run stays one zone.
  const auto one = lap_zones(reapplied_lap(4));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].run.start_index, 100u);
  EXPECT_EQ(one[0].run.end_index, 141u);

  // 6 samples last 250 ms: the run splits at the release.
  const auto two = lap_zones(reapplied_lap(6));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].run.start_index, 100u);
  EXPECT_EQ(two[0].run.end_index, 116u);
  EXPECT_DOUBLE_EQ(two[0].run.end_distance, 232.0);
  // Released where the brake crossed 2 on its way from 40 to 0.
  expect_position(two[0].brake_off, 115, 116, 0.95);
  EXPECT_EQ(two[1].run.start_index, 119u);
  expect_position(two[1].brake_on, 118, 119, 0.125);
  EXPECT_EQ(two[1].run.end_index, 141u);
  EXPECT_DOUBLE_EQ(two[1].run.peak_decel_g, -0.8);
}

TEST(LapZones, WithoutBrakeAboveFiveARunIsOneZoneOnItsGCrossings) {
  LapTelemetryData lap = flat_lap(300);
  fill(lap.lon_g, 100, 140, -0.8);
  lap.brake.assign(300, 4.0);
  const auto zones = lap_zones(lap);
  ASSERT_EQ(zones.size(), 1u);
  expect_position(zones[0].brake_on, 99, 100, 0.375);    // −0.3 between 0 and −0.8
  expect_position(zones[0].brake_off, 140, 141, 0.875);  // −0.1 between −0.8 and 0
}

TEST(LapZones, ThreeBrakeSamplesAboveFiveMakePressureZonesTwoDoNot) {
  // A light pressure of exactly 2 still holds the brake applied.
  for (const double light : {3.0, 2.0}) {
    for (const std::size_t high : {2u, 3u}) {
      LapTelemetryData lap = flat_lap(300);
      lap.brake.assign(300, 0.0);
      fill(lap.brake, 50, 59, light);
      fill(lap.brake, 52, 52 + high - 1, 40.0);
      const auto zones = lap_zones(lap);
      if (high == 2) {
        EXPECT_TRUE(zones.empty()) << light;
        continue;
      }
      ASSERT_EQ(zones.size(), 1u) << light;
      EXPECT_EQ(zones[0].run.start_index, 52u) << light;  // the first sample above 5
      EXPECT_EQ(zones[0].run.end_index, 60u) << light;    // the first sample below 2
      expect_position(zones[0].brake_on, 51, 52, (5.0 - light) / (40.0 - light));
    }
  }
}

TEST(LapZones, ABrakeStillAtTwoWhenTheChannelEndsIsNotReleased) {
  // Braking at 40 from sample 50, at exactly 2 on sample 58, then the brake
  // channel stops. The zone runs to sample 58 and its deceleration counts.
  LapTelemetryData lap = flat_lap(300);
  lap.brake.assign(300, 0.0);
  fill(lap.brake, 50, 57, 40.0);
  lap.brake[58] = 2.0;
  lap.brake[59] = std::numeric_limits<double>::quiet_NaN();
  lap.lon_g[58] = -0.9;
  const auto zones = lap_zones(lap);
  ASSERT_EQ(zones.size(), 1u);
  EXPECT_EQ(zones[0].run.end_index, 58u);
  EXPECT_DOUBLE_EQ(zones[0].run.peak_decel_g, -0.9);
}

TEST(LapZones, APressureZoneAbsorbsTheRunItOverlapsAndStartsWhereTheRunStartedUnderPressure) {
  LapTelemetryData lap = flat_lap(300);
  fill(lap.lon_g, 100, 140, -0.8);
  lap.brake.assign(300, 0.0);
  fill(lap.brake, 96, 103, 3.0);    // the pedal rests lightly before the run
  fill(lap.brake, 104, 130, 40.0);  // pressure only after the deceleration began
  const auto zones = lap_zones(lap);
  ASSERT_EQ(zones.size(), 1u);
  // The run's start, later than the brake's rise at 96, with the run's own crossing.
  EXPECT_EQ(zones[0].run.start_index, 100u);
  expect_position(zones[0].brake_on, 99, 100, 0.375);
  EXPECT_EQ(zones[0].run.end_index, 131u);  // the pressure zone keeps its own end
  EXPECT_DOUBLE_EQ(zones[0].run.peak_decel_g, -0.8);
}

// Which pressure zone takes a deceleration run, and from where the zone then
// starts: the run goes to the first zone it overlaps (touching its last
// sample counts), a run between two zones stays on its own, and a run
// starting at the brake's rise or at the zone's own start keeps the
// crossing the zone would have had.
TEST(LapZones, ARunGoesToTheFirstPressureZoneItOverlaps) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, std::size_t>> pressure, light, decel;  // filled samples
    std::optional<std::size_t> spike;  // one sample at -1.5 g
    std::vector<std::size_t> starts;   // of the zones
    std::size_t on_lower;
    double on_fraction;  // the first zone's brake-on position
    double peak;         // and its peak deceleration
  } cases[] = {
      {"a run between two zones stays",
       {{50, 70}, {200, 220}},
       {},
       {{120, 140}},
       {},
       {50, 120, 200},
       49,
       5.0 / 40.0,
       0.0},
      {"a run starting at a zone's last sample is taken",
       {{50, 70}, {200, 220}},
       {},
       {{71, 90}},
       {},
       {50, 200},
       49,
       5.0 / 40.0,
       0.0},
      {"a run ending where the pressure begins, without it, stays",
       {{100, 130}},
       {},
       {{80, 99}},
       {},
       {80, 100},
       79,
       0.375,
       -0.8},
      {"a run starting at the rise keeps its own crossing, the zone its last sample's peak",
       {{100, 130}},
       {{96, 99}},
       {{96, 120}},
       130,
       {96},
       95,
       0.375,
       -1.5},
      {"a run starting with the pressure keeps the pedal's crossing",
       {{100, 130}},
       {},
       {{100, 120}},
       {},
       {100},
       99,
       5.0 / 40.0,
       -0.8},
  };
  for (const Case& c : cases) {
    LapTelemetryData lap = flat_lap(300);
    lap.brake.assign(300, 0.0);
    for (const auto& [a, b] : c.light) fill(lap.brake, a, b, 3.0);
    for (const auto& [a, b] : c.pressure) fill(lap.brake, a, b, 40.0);
    for (const auto& [a, b] : c.decel) fill(lap.lon_g, a, b, -0.8);
    if (c.spike) lap.lon_g[*c.spike] = -1.5;
    const auto zones = lap_zones(lap);
    std::vector<std::size_t> starts;
    for (const LapZone& z : zones) starts.push_back(z.run.start_index);
    EXPECT_EQ(starts, c.starts) << c.what;
    if (zones.empty()) continue;
    expect_position(zones[0].brake_on, c.on_lower, c.on_lower + 1, c.on_fraction);
    EXPECT_DOUBLE_EQ(zones[0].run.peak_decel_g, c.peak) << c.what;
  }
}

// An application on at the lap's last samples and its first ones.
LapTelemetryData across_line_lap(std::size_t samples_each_side) {
  LapTelemetryData lap = flat_lap(300);
  lap.track_length = 600.0;
  lap.brake.assign(300, 0.0);
  fill(lap.brake, 0, samples_each_side - 1, 40.0);
  fill(lap.brake, 300 - samples_each_side, 299, 40.0);
  return lap;
}

TEST(LapBrakingZones, BrakingHeldAcrossTheLineIsJoinedWhenBothPartsLastTwoHundredMs) {
  // 4 samples each side: 150 ms + 150 ms together pass the 200 ms test.
  const auto joined = detect_lap_braking_zones(across_line_lap(4), {});
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_DOUBLE_EQ(joined[0].start_distance, 592.0);  // the last application's start
  EXPECT_DOUBLE_EQ(joined[0].end_distance, 8.0);      // released after the line
  expect_position(joined[0].brake_off, 3, 4, 0.95);
  EXPECT_GT(joined[0].start_distance, joined[0].end_distance);

  // 2 samples each side (50 ms + 50 ms): neither part counts.
  EXPECT_TRUE(detect_lap_braking_zones(across_line_lap(2), {}).empty());
}

// Across the line the brake counts as on down to 2: at the lap's last sample
// for the join, and after the line for the release. With light braking after
// the line (brake 4 while decelerating) the release found there stands.
TEST(LapBrakingZones, AcrossTheLineTheBrakeIsOnDownToTwo) {
  struct Case {
    const char* what;
    std::function<void(LapTelemetryData&)> change;
    std::size_t zones;
    std::size_t off_lower = 0;
    double off_fraction = 0.0;
  };
  auto light_after_line = [](double fifth) {
    return [fifth](LapTelemetryData& lap) {
      fill(lap.brake, 0, 3, 4.0);
      lap.brake[4] = fifth;
      fill(lap.lon_g, 0, 4, -0.8);
    };
  };
  const std::vector<Case> cases{
      {"released where 4 falls to 0", light_after_line(0.0), 1, 3, 0.5},
      {"2 is not yet released", light_after_line(2.0), 1, 4, 0.0},
      {"2 on the last sample holds", [](auto& lap) { lap.brake[299] = 2.0; }, 1, 3, 0.95},
      {"1.9 on the last sample lets go", [](auto& lap) { lap.brake[299] = 1.9; }, 0},
  };
  for (const Case& c : cases) {
    LapTelemetryData lap = across_line_lap(4);
    c.change(lap);
    const auto zones = detect_lap_braking_zones(lap, {});
    ASSERT_EQ(zones.size(), c.zones) << c.what;
    if (zones.empty()) continue;
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(zones[0].start_distance, 592.0);
    expect_position(zones[0].brake_off, c.off_lower, c.off_lower + 1, c.off_fraction);
    EXPECT_DOUBLE_EQ(zones[0].end_distance, 2.0 * static_cast<double>(c.off_lower + 1));
  }
}

TEST(LapBrakingZones, AZoneTakesTheNumberOfACornerStartingWithinOneHundredMetresOfItsEnd) {
  LapTelemetryData lap = flat_lap(300);
  lap.track_length = 600.0;
  fill(lap.lon_g, 100, 120, -0.8);  // zone 200 m .. 242 m
  struct Case {
    double corner_start;
    std::optional<std::int32_t> number;
  };
  for (const Case c : {Case{242.0 + 120.0, std::nullopt}, Case{242.0 + 90.0, 7}}) {
    CornerSummary corner;
    corner.corner_number = 7;
    corner.start_distance = c.corner_start;
    const auto zones = detect_lap_braking_zones(lap, std::vector<CornerSummary>{corner});
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_DOUBLE_EQ(zones[0].end_distance, 242.0);
    EXPECT_EQ(zones[0].corner_number, c.number) << c.corner_start;
  }
}

TEST(LapBrakingZones, OfTwoCornersEquallyNearTheZoneTheFirstListedTakesIt) {
  LapTelemetryData lap = flat_lap(300);
  lap.track_length = 600.0;
  fill(lap.lon_g, 100, 120, -0.8);  // zone 200 m .. 242 m
  // Corners starting 10 m before and 10 m after the zone's end.
  CornerSummary before;
  before.corner_number = 7;
  before.start_distance = 232.0;
  CornerSummary after;
  after.corner_number = 8;
  after.start_distance = 252.0;
  for (const auto& corners :
       {std::vector<CornerSummary>{before, after}, std::vector<CornerSummary>{after, before}}) {
    const auto zones = detect_lap_braking_zones(lap, corners);
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0].corner_number, corners.front().corner_number);
  }
}

// Braking seen only in the G trace (no brake channel), from 202 m to 232 m:
// inside corner 2 (from 174 m) and ending 68 m before corner 3 starts
// (300 m, apex 380 m). Braking begun at or before the previous corner's apex
// is never the next corner's: it is corner 2's when it begins before corner
// 2's apex, and corner 3's only when corner 2's apex lies behind it or corner
// 2 is still slowing at its exit (no apex of its own).
TEST(LapBrakingZones, BrakingBegunBeforeTheApexOfTheCornerItLiesInIsThatCornersOwn) {
  LapTelemetryData lap = flat_lap(300);
  lap.track_length = 600.0;
  fill(lap.lon_g, 101, 115, -0.8);
  struct Case {
    double apex_two;
    bool own_apex;
    std::optional<std::int32_t> number;
  } cases[] = {
      {264.0, true, 2},
      {264.0, false, 3},
      {200.0, true, 3},             // corner 2's apex lies behind the braking
      {202.0, true, std::nullopt},  // begun exactly at corner 2's apex: neither's
  };
  for (const Case& c : cases) {
    CornerSummary two;
    two.corner_number = 2;
    two.start_distance = 174.0;
    two.apex_distance = c.apex_two;
    two.own_apex = c.own_apex;
    CornerSummary three;
    three.corner_number = 3;
    three.start_distance = 300.0;
    three.apex_distance = 380.0;
    const auto zones = detect_lap_braking_zones(lap, std::vector<CornerSummary>{two, three});
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_DOUBLE_EQ(zones[0].start_distance, 202.0);
    EXPECT_EQ(zones[0].corner_number, c.number) << c.apex_two << (c.own_apex ? "" : " slowing");
  }
}

// Corner 3 at 250 m, braking without pressure over samples 98..118
// (196..236 m, −0.7 g).
CornerSummary corner_three() {
  BrakingZone bz;
  bz.start_index = 98;
  bz.end_index = 118;
  bz.release_index = 118;
  bz.start_distance = 196.0;
  bz.end_distance = 236.0;
  bz.release_distance = 236.0;
  bz.peak_decel_g = -0.7;
  CornerSummary corner;
  corner.corner_number = 3;
  corner.start_distance = 250.0;
  corner.braking_zone = bz;
  return corner;
}

TEST(LapBrakingZones, ACornerZoneWidensOverTheLapZoneItOverlaps) {
  LapTelemetryData lap = flat_lap(300);
  fill(lap.lon_g, 100, 120, -0.8);
  const auto zones = detect_lap_braking_zones(lap, std::vector<CornerSummary>{corner_three()});
  ASSERT_EQ(zones.size(), 1u);
  EXPECT_EQ(zones[0].corner_number, 3);
  EXPECT_DOUBLE_EQ(zones[0].start_distance, 196.0);  // the corner's earlier start
  EXPECT_DOUBLE_EQ(zones[0].end_distance, 242.0);    // the lap zone's later end
  EXPECT_DOUBLE_EQ(zones[0].peak_decel_g, -0.8);     // the lower peak
}

// A corner's zone that begins off the brake (below 2) moves its start to
// where the brake goes on (above 5), searching up to the start of the lap
// zone it meets; a brake still at 2 there is not off, and the start stays.
TEST(LapBrakingZones, ACornerZoneBegunOffTheBrakeStartsWhereTheBrakeGoesOn) {
  struct Case {
    double at_start, next, run_start;     // brake at samples 98 (the corner's start), 99, 100
    double start;                         // the zone's start, m
    std::optional<std::size_t> on_after;  // moved: brake goes on between this sample and the next
    double on_fraction = 0.0;
  };
  const Case cases[] = {
      {0.0, 40.0, 40.0, 196.25, 98, 0.125},
      {0.0, 0.0, 40.0, 198.25, 99, 0.125},  // the lap zone's first sample is searched too
      {0.0, 5.0, 40.0, 198.0, 99, 0.0},     // 5 is not above 5
      {1.5, 40.0, 40.0, 196.0 + 2.0 * 3.5 / 38.5, 98, 3.5 / 38.5},
      {2.0, 40.0, 40.0, 196.0, std::nullopt},  // 2 is not off the brake
      // The lap zone starts under light pressure (3) and the brake goes above
      // 5 only after it: nothing is searched past the lap zone's start.
      {0.0, 0.0, 3.0, 196.0, std::nullopt},
  };
  for (const Case& c : cases) {
    // The run of −0.8 g starts at sample 100; the brake list stops short of
    // the distances, so the run is the lap zone as it is.
    LapTelemetryData lap = flat_lap(300);
    fill(lap.lon_g, 100, 120, -0.8);
    lap.brake.assign(250, 0.0);
    lap.brake[98] = c.at_start;
    lap.brake[99] = c.next;
    lap.brake[100] = c.run_start;
    fill(lap.brake, 101, 118, 40.0);
    const auto zones = detect_lap_braking_zones(lap, std::vector<CornerSummary>{corner_three()});
    SCOPED_TRACE(testing::Message() << c.at_start << ", " << c.next << ", " << c.run_start);
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0].corner_number, 3);
    EXPECT_NEAR(zones[0].start_distance, c.start, 1e-9);
    if (c.on_after) expect_position(zones[0].brake_on, *c.on_after, *c.on_after + 1, c.on_fraction);
  }
}

TEST(LapBrakingZones, ASecondBrakingForAHeldCornerIsKeptApart) {
  // Lap zones 200..242 m and 260..282 m. Corner 3 brakes over 196..236 m;
  // corner 4's braking starts at 230 m, inside corner 3's zone. When it
  // reaches past the second lap zone's start, that lap zone is corner 4's
  // second braking; otherwise corner 3's zone widens to corner 4's end.
  LapTelemetryData lap = flat_lap(300);
  fill(lap.lon_g, 100, 120, -0.8);
  fill(lap.lon_g, 130, 140, -0.8);
  const auto corner = [](std::int32_t number, double start, std::size_t from, std::size_t to) {
    BrakingZone bz;
    bz.start_index = from;
    bz.end_index = to;
    bz.release_index = to;
    bz.start_distance = 2.0 * static_cast<double>(from);
    bz.end_distance = 2.0 * static_cast<double>(to);
    bz.release_distance = bz.end_distance;
    bz.peak_decel_g = -0.7;
    CornerSummary c;
    c.corner_number = number;
    c.start_distance = start;
    c.braking_zone = bz;
    return c;
  };
  struct Case {
    std::size_t second_end;  // sample where corner 4's braking ends
    double first_end;        // where the zone of corner 3 ends
    bool corner_five;        // a corner 5 whose braking finds the same second braking
  };
  for (const Case c : {Case{145, 242.0, false}, Case{145, 242.0, true}, Case{130, 260.0, false},
                       Case{127, 254.0, false}}) {
    std::vector<CornerSummary> corners{corner(3, 250.0, 98, 118),
                                       corner(4, 300.0, 115, c.second_end)};
    // Corner 5's second braking starts where corner 4's does: it joins it.
    if (c.corner_five) corners.push_back(corner(5, 310.0, 116, 146));
    const auto zones = detect_lap_braking_zones(lap, corners);
    SCOPED_TRACE(testing::Message() << c.second_end << (c.corner_five ? " with corner 5" : ""));
    ASSERT_EQ(zones.size(), 2u);
    EXPECT_EQ(zones[0].corner_number, 3);
    EXPECT_DOUBLE_EQ(zones[0].start_distance, 196.0);
    EXPECT_DOUBLE_EQ(zones[0].end_distance, c.first_end);
    EXPECT_EQ(zones[1].corner_number, 4);
    EXPECT_DOUBLE_EQ(zones[1].start_distance, 260.0);
    EXPECT_DOUBLE_EQ(zones[1].end_distance, 282.0);
    EXPECT_DOUBLE_EQ(zones[1].peak_decel_g, -0.8);  // the lap zone's own
  }
}

// A 1000 m lap at 10 Hz: straight at 100 mph, braking at −0.8 g with pressure
// from sample 40, a right-hander from 60 to 80, full throttle from 85.
LapTelemetryData cornering_lap() {
  LapTelemetryData lap;
  lap.lap_time_ms = 20000;
  double d = 0.0;
  for (std::size_t i = 0; i < 200; ++i) {
    double v = 100, lon = 0, lat = 0, brake = 0, thr = 100, steer = 0;
    if (i >= 40 && i < 60) {
      v = 100 - 3.0 * static_cast<double>(i - 40);
      lon = -0.8;
      brake = 60;
      thr = 0;
    } else if (i >= 60 && i < 85) {
      v = 40 + (i >= 80 ? 2.0 * static_cast<double>(i - 80) : 0.0);
      lat = i < 80 ? 0.9 : 0.2;
      steer = i < 80 ? 30 : 5;
      thr = i < 80 ? 10 : 50;
      lon = i < 80 ? 0.0 : 0.1;
    } else if (i >= 85 && i < 110) {
      v = 50 + 2.0 * static_cast<double>(i - 85);
      lon = 0.3;
    }
    lap.t.push_back(static_cast<std::int64_t>(i) * 100);
    lap.d.push_back(d);
    d += v * 0.44704 * 0.1;
    lap.speed.push_back(v);
    lap.lon_g.push_back(lon);
    lap.lat_g.push_back(lat);
    lap.brake.push_back(brake);
    lap.throttle.push_back(thr);
    lap.steering.push_back(steer);
  }
  return lap;
}

TEST(LapBrakingEvents, BrakeTurnInApexAndThrottleComeInDrivingOrder) {
  const auto events = lap_braking_events(cornering_lap());
  std::vector<std::uint8_t> kinds;
  for (const auto& e : events) kinds.push_back(e.kind);
  // The steering builds while the pressure is still falling: turn-in comes
  // just before brake off.
  const std::vector<std::uint8_t> expected = {0, 2, 1, 3, 4};
  ASSERT_EQ(kinds, expected);
  for (std::size_t i = 1; i < events.size(); ++i)
    EXPECT_LE(events[i - 1].distance, events[i].distance);
  // Brake on where the pressure crossed 5 just before sample 40, one number for the corner.
  const auto lap = cornering_lap();
  EXPECT_GT(events[0].distance, lap.d[39]);
  EXPECT_LE(events[0].distance, lap.d[40]);
  EXPECT_DOUBLE_EQ(events[0].value, -0.8);
  for (const auto& e : events) EXPECT_EQ(e.corner_number, events[2].corner_number);
  EXPECT_GT(events[3].value, 0.0);  // a right-hander's lateral G is positive
}

TEST(LapBrakingEvents, NoEventHasADistanceThatIsNotANumber) {
  LapTelemetryData lap = cornering_lap();
  for (std::size_t k = 35; k < 45; ++k) lap.d[k] = std::numeric_limits<double>::quiet_NaN();
  for (const auto& e : lap_braking_events(lap)) EXPECT_TRUE(std::isfinite(e.distance));
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

// Where the release of [start, end] lies, walked sample by sample: the first
// sample at or below the release level (or not a number) after the first one
// above the application level; kNone when no sample of the window is above
// it, kToTheEnd when the brake never falls.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kToTheEnd = kNone - 1;
std::size_t walked_release(const LapTelemetryData& lap, std::size_t start, std::size_t end) {
  if (end >= lap.brake.size()) return kNone;
  std::size_t first = kNone;
  for (std::size_t k = start; k <= end; ++k) {
    if (lap.brake[k] > 5.0) {
      first = k;
      break;
    }
  }
  if (first == kNone) return kNone;
  const std::size_t m = std::min(lap.brake.size(), lap.d.size());
  for (std::size_t k = first; k < m; ++k) {
    if (!std::isfinite(lap.brake[k]) || lap.brake[k] < 2.0) return k;
  }
  return kToTheEnd;
}

// The release found once per lap for every window is the one walked for
// each window: brake held between the two levels, not-a-number samples,
// windows beyond the samples and a distance axis shorter than the brake.
TEST(BrakeReleaseSearch, SameReleaseAsTheWalk) {
  std::mt19937 rng(35);
  const double levels[] = {0.0, 1.0, 2.0, 3.0, 5.0, 6.0, 40.0, std::nan("")};
  const EventPosition fallback{7, 8, 0.25};
  for (int round = 0; round < 40; ++round) {
    LapTelemetryData lap = flat_lap(120);
    for (std::size_t i = 0; i < 120; ++i) lap.brake.push_back(levels[rng() % std::size(levels)]);
    if (round % 4 == 0) lap.d.resize(90);
    const BrakeReleaseSearch search(lap);
    for (int q = 0; q < 200; ++q) {
      const std::size_t start = rng() % 130, end = rng() % 130;
      const std::size_t k = walked_release(lap, start, end);
      const EventPosition got = search.event(start, end, fallback);
      const std::size_t m = std::min(lap.brake.size(), lap.d.size());
      if (k == kNone) {
        EXPECT_EQ(got, fallback) << start << ".." << end;
      } else if (k == kToTheEnd) {
        EXPECT_EQ(got, position_at_sample(m - 1)) << start << ".." << end;
      } else if (!std::isfinite(lap.brake[k])) {
        EXPECT_EQ(got, position_at_sample(k)) << start << ".." << end;
      } else {
        EXPECT_EQ(got.upper_index, k) << start << ".." << end;
      }
      EXPECT_EQ(got, brake_release_event(lap, start, end, fallback));
    }
  }
}

}  // namespace
}  // namespace telemetry
