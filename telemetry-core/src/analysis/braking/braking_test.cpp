#include "telemetry/analysis/braking/braking.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "telemetry/analysis/corners/lateral_g.h"

namespace telemetry {
namespace {

// A lap of 80 samples at 60 mph, `step_m` apart and `dt_ms` apart, with a
// right-hander over samples 50..60 (apex 55) and the driver braking at −0.8 g
// over samples [brake_from, brake_to). `gain_mph` is added to every speed from
// brake_to on: a GPS speed that ends the zone faster than it began. With
// `previous_corner` a left-hander loads 0.5 g over samples 30..40 while the
// driver already brakes lightly (−0.4 g) from sample 30.
struct BrakingLap {
  std::size_t brake_from = 45;
  std::size_t brake_to = 48;
  double step_m = 2.0;
  std::int64_t dt_ms = 100;
  double gain_mph = 0.0;
  bool previous_corner = false;
  std::vector<std::pair<std::size_t, double>> speeds = {};  // speeds set apart
};

LapTelemetryData braking_lap(const BrakingLap& p) {
  LapTelemetryData lap;
  for (std::size_t i = 0; i < 80; ++i) {
    lap.t.push_back(static_cast<std::int64_t>(i) * p.dt_ms);
    lap.d.push_back(p.step_m * static_cast<double>(i));
    lap.speed.push_back(i >= p.brake_to ? 60.0 + p.gain_mph : 60.0);
    lap.lon_g.push_back(i >= p.brake_from && i < p.brake_to ? -0.8 : 0.0);
    lap.lat_g.push_back(i >= 50 && i <= 60 ? 0.9 : 0.0);
    if (p.previous_corner && i >= 30 && i <= 40) lap.lat_g.back() = -0.5;
    if (p.previous_corner && i >= 30 && i < p.brake_from) lap.lon_g.back() = -0.4;
  }
  for (const auto& [i, v] : p.speeds) lap.speed[i] = v;
  return lap;
}

// Samples 0 to `last` at `mph` at `last`, a tenth of a mph faster each
// sample before it.
std::vector<std::pair<std::size_t, double>> speeds_up_to(std::size_t last, double mph) {
  std::vector<std::pair<std::size_t, double>> out;
  for (std::size_t i = 0; i <= last; ++i)
    out.emplace_back(i, mph + 0.1 * static_cast<double>(last - i));
  return out;
}

Corner corner_of(const LapTelemetryData& lap) {
  Corner c;
  c.apex_index = 55;
  c.entry_distance = lap.d[50];
  c.exit_distance = lap.d[60];
  c.direction = CornerDirection::Right;
  return c;
}

TEST(BrakingZoneBeforeCorner, KeepsOnlyZonesLongEnoughSlowingAndLastingAtLeastATenthOfASecond) {
  struct Case {
    const char* what;
    BrakingLap lap;
    std::optional<std::size_t> start;  // none: no zone
    std::size_t end = 0;
    bool slowing_at_exit = false;  // the corner's lowest speed is its exit speed
    std::optional<std::size_t> release = std::nullopt;  // none: at the end
  };
  const Case cases[] = {
      {"three samples, 6 m, 0.3 s", {}, 45, 48},
      {"4.9 m is too short", {.brake_from = 45, .brake_to = 47, .step_m = 2.45}, std::nullopt},
      {"exactly 5 m is long enough", {.brake_from = 45, .brake_to = 47, .step_m = 2.5}, 45, 47},
      {"ends 3.2 mph faster than it began", {.gain_mph = 3.2}, std::nullopt},
      {"ends exactly 3.1 mph faster", {.gain_mph = 3.1}, 45, 48},
      {"one sample lasting 0.099 s",
       {.brake_from = 45, .brake_to = 46, .step_m = 6.0, .dt_ms = 99},
       std::nullopt},
      {"one sample lasting exactly 0.1 s",
       {.brake_from = 45, .brake_to = 46, .step_m = 6.0, .dt_ms = 100},
       45,
       46},
      // The search walks back to the lap's first sample and finds the braking there.
      {"braking from sample 1", {.brake_from = 1, .brake_to = 48}, 1, 48},
      {"braking since before the lap", {.brake_from = 0, .brake_to = 48}, std::nullopt},
      // Braking begun in the previous corner starts where that corner's mean
      // load over five samples falls below 0.5 g: window 36..40 still holds it.
      {"braking through the previous corner",
       {.brake_from = 41, .brake_to = 48, .previous_corner = true},
       39,
       48},
      // Braking still on at the apex ends there; when the corner is still
      // slowing at its exit as well, the braking serves what follows it.
      // Released where the deceleration eases above -0.05 g, not at the corner's exit.
      {"braking through the apex", {.brake_from = 45, .brake_to = 58}, 45, 55, false, 58},
      {"braking through the apex of a corner slowing at its exit",
       {.brake_from = 45, .brake_to = 58},
       std::nullopt,
       0,
       true},
      {"braking eased before the apex of a corner slowing at its exit", {}, 45, 48, true},
      {"braking eased at the apex of a corner slowing at its exit",
       {.brake_from = 45, .brake_to = 55},
       45,
       55,
       true},
      // Walking back, the search stops where the speed falls 5 mph below the
      // fastest seen since the apex (70 mph at sample 50), a sample whose
      // speed is not a number in between notwithstanding: the braking at 45
      // lies beyond.
      {"a faster sample behind one without speed",
       {.speeds = {{50, 70.0}, {49, std::nan("")}}},
       std::nullopt},
      {"a faster sample alone", {.speeds = {{50, 64.0}}}, 45, 48},
      // At 150 mph and more, down to 60 at the apex, the search reaches back
      // about 250 m, past the 200 m it looks back at least, and further with
      // each faster sample: braking 225 m before the apex is found; at 60 mph
      // throughout the same braking lies beyond reach.
      {"the reach grows with the fastest speed",
       {.brake_from = 10, .brake_to = 13, .step_m = 5.0, .speeds = speeds_up_to(54, 150.0)},
       10,
       13},
      {"the reach at the apex speed", {.brake_from = 10, .brake_to = 13, .step_m = 5.0},
       std::nullopt},
  };
  for (const Case& c : cases) {
    const LapTelemetryData lap = braking_lap(c.lap);
    Corner corner = corner_of(lap);
    corner.apex_speed = lap.speed[55];
    corner.exit_speed = corner.apex_speed + (c.slowing_at_exit ? 0.0 : 5.0);
    const auto zone = find_braking_zone_before_corner(lap, corner, 200.0);
    ASSERT_EQ(zone.has_value(), c.start.has_value()) << c.what;
    if (!zone) continue;
    EXPECT_EQ(zone->start_index, *c.start) << c.what;
    EXPECT_EQ(zone->end_index, c.end) << c.what;
    EXPECT_DOUBLE_EQ(zone->start_distance, lap.d[*c.start]) << c.what;
    EXPECT_EQ(zone->release_index, c.release.value_or(c.end)) << c.what;
    EXPECT_DOUBLE_EQ(zone->peak_decel_g, lap.lon_g[c.end - 1]) << c.what;
    EXPECT_FALSE(zone->has_pressure_data) << c.what;
  }
}

// Ten samples in each of distance, speed, longitudinal and lateral G are
// enough; nine in any of them are not.
TEST(BrakingZoneBeforeCorner, NeedsTenSamplesInEachList) {
  LapTelemetryData ten;
  for (std::size_t i = 0; i < 10; ++i) {
    ten.t.push_back(static_cast<std::int64_t>(i) * 100);
    ten.d.push_back(2.0 * static_cast<double>(i));
    ten.speed.push_back(60.0);
    ten.lon_g.push_back(i >= 3 && i < 6 ? -0.8 : 0.0);
    ten.lat_g.push_back(i >= 7 ? 0.9 : 0.0);
  }
  Corner corner;
  corner.apex_index = 8;
  corner.entry_distance = ten.d[7];
  corner.exit_distance = ten.d[9];
  corner.direction = CornerDirection::Right;
  corner.apex_speed = 60.0;
  corner.exit_speed = 65.0;
  const auto zone = find_braking_zone_before_corner(ten, corner, 200.0);
  ASSERT_TRUE(zone);
  EXPECT_EQ(zone->start_index, 3u);
  using List = std::vector<double> LapTelemetryData::*;
  for (const List list : {&LapTelemetryData::d, &LapTelemetryData::speed, &LapTelemetryData::lon_g,
                          &LapTelemetryData::lat_g}) {
    LapTelemetryData nine = ten;
    (nine.*list).resize(9);
    EXPECT_FALSE(find_braking_zone_before_corner(nine, corner, 200.0));
  }
}

TEST(BrakingZoneBeforeCorner, HasNoZoneForAnApexAtTheStartOrBeyondTheShortestListOrTooFewLateralG) {
  const LapTelemetryData lap = braking_lap({});
  Corner at_start = corner_of(lap);
  at_start.apex_index = 0;
  EXPECT_FALSE(find_braking_zone_before_corner(lap, at_start, 200.0));

  LapTelemetryData short_lon = lap;
  short_lon.lon_g.resize(55);
  EXPECT_FALSE(find_braking_zone_before_corner(short_lon, corner_of(lap), 200.0));

  LapTelemetryData few_lat = lap;
  few_lat.lat_g.resize(9);
  EXPECT_FALSE(find_braking_zone_before_corner(few_lat, corner_of(lap), 200.0));
  few_lat.lat_g.resize(10, 0.0);
  EXPECT_TRUE(find_braking_zone_before_corner(few_lat, corner_of(lap), 200.0));
}

TEST(BrakingZoneBeforeCorner, PressureDecidesTheZoneFromThreeSamplesAboveFive) {
  struct Case {
    std::size_t above_five;
    bool pressure;
  };
  for (const Case c : {Case{2, false}, Case{3, true}}) {
    LapTelemetryData lap = braking_lap({});
    lap.brake.assign(lap.d.size(), 0.0);
    for (std::size_t k = 44; k < 44 + c.above_five; ++k) lap.brake[k] = 40.0;
    EXPECT_EQ(lap_has_brake_pressure(lap), c.pressure) << c.above_five;
    const auto zone = find_braking_zone_before_corner(lap, corner_of(lap), 200.0);
    ASSERT_TRUE(zone) << c.above_five;
    EXPECT_EQ(zone->has_pressure_data, c.pressure);
    // Pressure opens the zone where the pedal rises, G where the car slows.
    EXPECT_EQ(zone->start_index, c.pressure ? 44u : 45u);
    // The pedal goes on where it crosses 5 on its way from 0 to 40, an
    // eighth of the way from sample 43 to 44.
    if (c.pressure) {
      const auto located = located_braking_zone(lap, corner_of(lap), 200.0);
      ASSERT_TRUE(located);
      EXPECT_DOUBLE_EQ(located->start_distance, 86.25);
    }
  }
}

TEST(LocatedBrakingZone, MovesTheZoneOntoTheCrossingsOfBrakeOnAndBrakeEnd) {
  const LapTelemetryData lap = braking_lap({});
  const auto zone = located_braking_zone(lap, corner_of(lap), 200.0);
  ASSERT_TRUE(zone);
  // −0.15 g is crossed 0.1875 of the way from sample 44 to 45, −0.08 g 0.9 of
  // the way from 47 to 48.
  EXPECT_DOUBLE_EQ(zone->start_distance, 88.375);
  EXPECT_DOUBLE_EQ(zone->end_distance, 95.8);
  EXPECT_NEAR(zone->duration_s, 0.37125, 1e-12);
  EXPECT_EQ(zone->start_index, 45u);
}

TEST(DecelerationRuns, ARunLastingExactlyTheMinimumIsKept) {
  struct Case {
    std::int64_t shorten_ms;
    std::size_t runs;
  };
  for (const Case c : {Case{0, 1}, Case{1, 0}}) {
    LapTelemetryData lap = braking_lap({});
    // The run opens at 45 and closes at 48: 300 ms, or 299 ms.
    for (std::size_t k = 48; k < lap.t.size(); ++k) lap.t[k] -= c.shorten_ms;
    const auto runs = default_decel_zones(lap);
    ASSERT_EQ(runs.size(), c.runs) << c.shorten_ms;
    if (c.runs == 0) continue;
    EXPECT_EQ(runs[0].start_index, 45u);
    EXPECT_EQ(runs[0].end_index, 48u);
  }
}

// Points at 10 Hz, 2 m apart, slowing from 80 mph by 3 mph a point (to 56
// mph at point 8) while the brake reads `applied` on `braked` points from
// point 3; longitudinal G stays flat.
std::vector<TelemetrySample> braked_points(double applied, std::size_t braked) {
  std::vector<TelemetrySample> points;
  for (std::size_t i = 0; i < 12; ++i) {
    TelemetrySample p;
    p.timestamp_ms = static_cast<std::int64_t>(i) * 100;
    p.distance = 2.0 * static_cast<double>(i);
    p.speed = 80.0 - 3.0 * static_cast<double>(std::min<std::size_t>(i, 8));
    p.brake = i >= 3 && i < 3 + braked ? applied : 0.0;
    p.lon_g = 0.0;
    points.push_back(p);
  }
  return points;
}

TEST(PointBrakingZones, BrakeValuesAboveTenOnMoreThanTwoPointsDecideTheZones) {
  struct Case {
    double applied;
    std::size_t braked;
    std::size_t zones;
    double second = 0.0;  // the brake on the zone's second point, when set
  };
  // Brake 12 on three points reads as pressure; on two points, or brake 9,
  // the flat longitudinal G decides and finds nothing. The point after the
  // opening one may hold the peak.
  for (const Case c :
       {Case{12.0, 3, 1}, Case{12.0, 2, 0}, Case{9.0, 3, 0}, Case{12.0, 3, 1, 20.0}}) {
    auto points = braked_points(c.applied, c.braked);
    if (c.second > 0.0) points[4].brake = c.second;
    const auto zones = detect_braking_zones_from_points(points);
    ASSERT_EQ(zones.size(), c.zones) << c.applied << " on " << c.braked;
    if (c.zones == 0) continue;
    EXPECT_DOUBLE_EQ(zones[0].peak_value, c.second > 0.0 ? c.second : 12.0);
    // The brake crosses 10 five sixths of the way from point 2 (74 mph) to 3.
    EXPECT_NEAR(zones[0].start_speed, 74.0 - 3.0 * 10.0 / 12.0, 1e-9);
    EXPECT_DOUBLE_EQ(zones[0].min_speed, 62.0);  // the closing point counts
    EXPECT_EQ(zones[0].zone_number, 1u);
  }
}

TEST(PointBrakingZones, WithoutBrakeValuesTheZoneRunsBetweenTheGCrossings) {
  // Longitudinal G 0, −0.2 at point 3, −0.5 at 4 and 5, 0 from 6; no brake.
  std::vector<TelemetrySample> points = braked_points(0.0, 0);
  for (auto& p : points) p.brake.reset();
  points[3].lon_g = -0.2;
  points[4].lon_g = points[5].lon_g = -0.5;
  const auto zones = detect_braking_zones_from_points(points);
  ASSERT_EQ(zones.size(), 1u);
  EXPECT_DOUBLE_EQ(zones[0].peak_value, 50.0);  // |g| × 100
  // −0.15 g is crossed three quarters of the way from point 2 (74 mph, 4 m,
  // 200 ms) to 3, and −0.05 g nine tenths of the way from point 5 (10 m,
  // 500 ms) to 6.
  EXPECT_NEAR(zones[0].start_speed, 71.75, 1e-9);
  EXPECT_NEAR(zones[0].start_distance, 5.5, 1e-9);
  EXPECT_NEAR(zones[0].end_distance, 11.8, 1e-9);
  EXPECT_EQ(zones[0].duration_ms, 315);

  // Without a speed on the point before, the zone starts at point 3 itself.
  points[2].speed.reset();
  const auto at_point = detect_braking_zones_from_points(points);
  ASSERT_EQ(at_point.size(), 1u);
  EXPECT_DOUBLE_EQ(at_point[0].start_distance, 6.0);
}

TEST(PointBrakingZones, FractionsMostlyOffThePedalReadInPercent) {
  struct Case {
    double resting;  // the brake on every point but the three braked ones
    std::size_t zones;
  };
  // 0.5 on three points reads as 50 % while the median stays below 0.02;
  // resting at 0.02 or 0.05 lifts the median and the flat G finds nothing.
  for (const Case c : {Case{0.0, 1}, Case{0.019, 1}, Case{0.02, 0}, Case{0.05, 0}}) {
    std::vector<TelemetrySample> points = braked_points(0.5, 3);
    for (auto& p : points) {
      if (*p.brake == 0.0) p.brake = c.resting;
    }
    const auto zones = detect_braking_zones_from_points(points);
    ASSERT_EQ(zones.size(), c.zones) << c.resting;
    if (c.zones == 1) {
      EXPECT_DOUBLE_EQ(zones[0].peak_value, 50.0);
    }
  }
}

TEST(PointBrakingZones, AZoneMustShedFiveMph) {
  for (const double shed : {5.0, 4.5}) {
    // The zone opens at point 3 (71 mph) and closes at 6; every point after
    // the opening one runs at the same lower speed.
    std::vector<TelemetrySample> points = braked_points(12.0, 3);
    for (std::size_t i = 4; i < points.size(); ++i) points[i].speed = 71.0 - shed;
    EXPECT_EQ(detect_braking_zones_from_points(points).size(), shed >= 5.0 ? 1u : 0u) << shed;
  }
}

// Two brake applications (points 2–5 and 8–11, 10 Hz) `gap_m` apart between
// the first one's closing point 6 and the second one's start at 8; the car
// slows to 67 mph at point 7 and reaches the second application at
// 67 + `regain_mph`, then slows to 60.
std::vector<TelemetrySample> two_applications(double gap_m, double regain_mph) {
  std::vector<TelemetrySample> points;
  for (std::size_t i = 0; i < 16; ++i) {
    TelemetrySample p;
    p.timestamp_ms = static_cast<std::int64_t>(i) * 100;
    p.distance = 2.0 * static_cast<double>(i) + (i >= 7 ? gap_m - 4.0 : 0.0);
    p.brake = (i >= 2 && i <= 5) || (i >= 8 && i <= 11) ? 50.0 : 0.0;
    p.lon_g = 0.0;
    points.push_back(p);
  }
  const double speeds[] = {80, 80, 80, 78, 76, 74, 72, 67, 0, 66, 64, 62, 60, 60, 60, 60};
  for (std::size_t i = 0; i < points.size(); ++i) points[i].speed = speeds[i];
  points[8].speed = 67.0 + regain_mph;
  return points;
}

TEST(PointBrakingZones, CloseZonesWithoutRegainedSpeedJoinUnderTheFirstNumber) {
  struct Case {
    double gap_m;
    double regain_mph;
    std::vector<std::uint32_t> numbers;
  };
  for (const Case& c : {Case{40.0, 2.0, {1}}, Case{50.0, 0.0, {1}}, Case{51.0, 0.0, {1, 2}},
                        Case{40.0, 2.5, {1, 2}}}) {
    const auto zones = detect_braking_zones_from_points(two_applications(c.gap_m, c.regain_mph));
    std::vector<std::uint32_t> numbers;
    for (const auto& z : zones) numbers.push_back(z.zone_number);
    EXPECT_EQ(numbers, c.numbers) << c.gap_m << " m, " << c.regain_mph << " mph";
    if (numbers.size() != 1) continue;
    EXPECT_DOUBLE_EQ(zones[0].min_speed, 60.0);  // the second zone's lowest
    EXPECT_DOUBLE_EQ(zones[0].peak_value, 50.0);
  }
}

TEST(PointBrakingZones, AZoneClosesOnlyPastItsClosingLevel) {
  struct Case {
    bool brake_mode;
    double at_six;  // the brake (brake mode) or longitudinal G at point 6
    double min_speed;
  };
  // At the closing level the zone runs on to point 7 (59 mph); just past it,
  // it closes at point 6 (62 mph). In brake mode point 6 still decelerates,
  // so only the brake can close the zone there.
  for (const Case c : {Case{true, 1.9, 62.0}, Case{true, 2.0, 59.0}, Case{false, -0.04, 62.0},
                       Case{false, -0.05, 59.0}}) {
    std::vector<TelemetrySample> points = braked_points(c.brake_mode ? 12.0 : 0.0, 3);
    if (c.brake_mode) {
      points[6].brake = c.at_six;
      points[6].lon_g = -0.1;
    } else {
      for (auto& p : points) p.brake.reset();
      for (std::size_t i = 3; i <= 5; ++i) points[i].lon_g = -0.5;
      points[6].lon_g = c.at_six;
    }
    const auto zones = detect_braking_zones_from_points(points);
    ASSERT_EQ(zones.size(), 1u) << c.brake_mode << " " << c.at_six;
    EXPECT_DOUBLE_EQ(zones[0].min_speed, c.min_speed) << c.brake_mode << " " << c.at_six;
  }
}


// The previous apex of a corner: the nearest apex of another corner with an
// apex of its own behind it, on a closed lap one lap back for the first
// corner; on an open axis (period 0) the first corner has none. Braking
// begun at or before that apex never serves the corner.
TEST(PreviousApex, NearestOwnApexBehindAndTheBrakingItLeavesToTheCorner) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct BackCase {
    std::vector<double> own;        // apexes of corners with an apex of their own
    std::vector<double> slowing;    // apexes of corners still slowing at their exit
    double period, apex;
    std::optional<double> back;
  };
  const BackCase backs[] = {
      {{100, 300}, {}, 600, 250, 150},
      {{100, 300}, {200}, 600, 250, 150},  // a corner without an apex of its own is passed over
      {{100, 300}, {}, 600, 100, 400},     // its own apex is not its previous: one lap back
      {{100, 300}, {}, 600, 50, 350},
      {{100, 100.25, 300}, {}, 600, 100.25, 0.25},  // however near behind
      {{100, 300}, {}, 0, 250, 150},  // open axis
      {{100, 300}, {}, 0, 50, std::nullopt},
      {{100, 300}, {}, inf, 50, std::nullopt},  // an endless period is an open axis
      {{}, {}, 600, 100, std::nullopt},
      {{nan, 100}, {}, 600, 300, 200},
      {{100, 300}, {}, 600, nan, std::nullopt},
  };
  for (const BackCase& c : backs) {
    SCOPED_TRACE(testing::Message() << "apex " << c.apex << " period " << c.period);
    EXPECT_EQ(PreviousApexes(c.own, c.period).back_from(c.apex), c.back);
    std::vector<Corner> corners;
    for (const auto& [list, own] : {std::pair{&c.own, true}, std::pair{&c.slowing, false}}) {
      for (double a : *list) {
        Corner corner;
        corner.apex_distance = a;
        corner.apex_speed = 50.0;
        corner.exit_speed = own ? 60.0 : 50.0;
        corners.push_back(corner);
      }
    }
    EXPECT_EQ(previous_apex_back(corners, c.apex, c.period), c.back);
  }

  struct ServeCase {
    double apex, start;
    std::optional<double> back;
    double period;
    bool serves;
  };
  const ServeCase serves[] = {
      {300, 300, 100, 600, true},  // begun exactly at its own apex
      {250, 100, 150, 600, false},  // begun exactly at the previous apex
      {250, 101, 150, 600, true},
      {50, 310, 350, 600, true},  // first corner, previous apex at 300 one lap back
      {50, 290, 350, 600, false},
      {250, 90, std::nullopt, 600, true},
      {250, 90, 150, 0, false},  // open axis
      {250, 120, 150, 0, true},
  };
  for (const ServeCase& c : serves) {
    EXPECT_EQ(braking_may_serve(c.apex, c.start, c.back, c.period), c.serves)
        << "apex " << c.apex << " start " << c.start << " period " << c.period;
  }
}

}  // namespace
}  // namespace telemetry
