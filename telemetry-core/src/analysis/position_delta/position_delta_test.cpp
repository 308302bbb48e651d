#include "telemetry/analysis/position_delta/position_delta.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>
#include <cmath>

namespace telemetry {
namespace {

constexpr double kMPerDegLat = 111194.92664455873;

// Fixes every 100 ms northwards from (45, 7); `north_m` gives each position.
LapTelemetryData lap_of(const std::vector<double>& north_m) {
  LapTelemetryData lap;
  for (std::size_t i = 0; i < north_m.size(); ++i) {
    lap.t.push_back(static_cast<std::int64_t>(i) * 100);
    lap.d.push_back(north_m[i]);
    lap.lat.push_back(45.0 + north_m[i] / kMPerDegLat);
    lap.lon.push_back(7.0);
  }
  return lap;
}

TEST(PositionDelta, MergesCoincidentFixesAndCollapsesStandingClusters) {
  const LapTelemetryData lap = lap_of({0.0, 0.03, 5.0, 10.0});
  const LocalFrame frame{45.0, 7.0, std::cos(45.0 * 0.017453292519943295)};
  const auto recs = position_delta_projection(lap, frame);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].weight, 2.0);
  EXPECT_DOUBLE_EQ(recs[0].time_ms, 50.0);
  EXPECT_DOUBLE_EQ(recs[0].distance, 0.015);
  EXPECT_NEAR(recs[2].path, 10.0, 1e-6);

  // Standing still for 2 s within 0.4 m, no gap: one record of weighted means.
  std::vector<double> north{0.0};
  for (int i = 0; i < 20; ++i) north.push_back(100.0 + (i % 2) * 0.3);
  north.push_back(200.0);
  LapTelemetryData stand = lap_of(north);
  const auto r2 = position_delta_projection(stand, frame);
  ASSERT_EQ(r2.size(), 3u);
  EXPECT_EQ(r2[1].weight, 20.0);
  EXPECT_NEAR(r2[1].y, 100.15, 1e-6);
  EXPECT_NEAR(r2[1].distance, 100.15, 1e-9);
  // A pause within 0.5 m shorter than 250 ms stays as it was driven.
  EXPECT_EQ(position_delta_projection(lap_of({0.0, 5.0, 5.3, 10.0}), frame).size(), 4u);
}

TEST(PositionDelta, NeedsFiveRecordsAndAValidFrame) {
  EXPECT_FALSE(position_time_map(lap_of({0, 10, 20, 30})));
  EXPECT_TRUE(position_time_map(lap_of({0, 10, 20, 30, 40})));
  LapTelemetryData nulls = lap_of({0, 10, 20, 30, 40, 50});
  nulls.lat[0] = 0.0;
  nulls.lon[0] = 0.0;  // (0, 0) is no fix; the frame starts at the next one
  nulls.lat[1] = 95.0;
  EXPECT_FALSE(is_valid_position_sample(nulls, 0));
  EXPECT_FALSE(is_valid_position_sample(nulls, 1));
  EXPECT_FALSE(is_valid_position_sample(nulls, 99));
  EXPECT_FALSE(position_time_map(nulls));  // four valid fixes remain

  // The poles and the date line are valid positions; beyond them nothing is.
  struct Edge {
    double lat, lon;
    bool valid;
  };
  for (const Edge e : {Edge{90.0, 180.0, true}, Edge{-90.0, -180.0, true},
                       Edge{90.0 + 1e-9, 7.0, false}, Edge{45.0, 180.0 + 1e-9, false}}) {
    LapTelemetryData one = lap_of({0.0});
    one.lat[0] = e.lat;
    one.lon[0] = e.lon;
    EXPECT_EQ(is_valid_position_sample(one, 0), e.valid) << e.lat << ", " << e.lon;
  }
}

// Times between two entries are interpolated, except across a gap; before
// the first entry and after the last there is no time.
TEST(PositionDelta, TimeAtADistanceInterpolatesWithinARun) {
  DistanceTimeMap map;
  map.entries = {{0.0, 0.0}, {10.0, 100.0}, {20.0, 300.0}, {30.0, 1300.0}};
  map.gaps = {false, false, true};
  const std::pair<double, std::optional<double>> rows[] = {
      {-1.0, std::nullopt}, {0.0, 0.0},           {5.0, 50.0},    {10.0, 100.0},
      {15.0, 200.0},        {25.0, std::nullopt}, {30.0, 1300.0}, {31.0, std::nullopt}};
  for (const auto& [d, t] : rows) EXPECT_EQ(map.lookup(d), t) << d;
}

// A fix followed by a dropout has no neighbour in its run to make a segment
// with: a reference fix nearest to it is left unmatched.
TEST(PositionDelta, ALoneFixBeforeADropoutIsNotMatched) {
  std::vector<double> north;
  for (int i = 0; i < 30; ++i) north.push_back(i * 10.0);
  LapTelemetryData compared = lap_of(north);
  for (std::size_t i = 1; i < compared.t.size(); ++i) compared.t[i] += 1000;
  const auto trace = position_delta_trace(lap_of(north), compared);
  ASSERT_TRUE(trace);
  EXPECT_FALSE(trace->front().matched);
  EXPECT_TRUE((*trace)[2].matched);
}

TEST(PositionDelta, FarApartLapsGiveNoTrace) {
  std::vector<double> a, b;
  for (int i = 0; i < 50; ++i) {
    a.push_back(i * 10.0);
    b.push_back(5000.0 + i * 10.0);
  }
  EXPECT_FALSE(position_delta_trace(lap_of(a), lap_of(b)));
  const auto same = position_delta_trace(lap_of(a), lap_of(a));
  ASSERT_TRUE(same);
  for (const auto& p : *same) EXPECT_NEAR(p.delta_ms, 0.0, 1e-6);
}

TEST(PositionDelta, AReferenceFixPastTheComparedLapsEndMatchesWithinHalfItsLastStep) {
  // The compared lap ends at 490 m (fixes 10 m apart); the reference has one
  // more fix past it. Up to half a step beyond the end the time is carried
  // on along the last step; further out the fix is unmatched and takes the
  // last matched delta.
  struct Case {
    double last_north;
    bool matched;
    double delta_ms;
  };
  for (const Case c : {Case{493.0, true, 4800.0 + 130.0 - 5000.0}, Case{497.0, false, 0.0}}) {
    std::vector<double> compared, reference;
    for (int i = 0; i < 50; ++i) compared.push_back(i * 10.0);
    reference = compared;
    reference.push_back(c.last_north);
    const auto trace = position_delta_trace(lap_of(reference), lap_of(compared));
    ASSERT_TRUE(trace) << c.last_north;
    ASSERT_EQ(trace->size(), 51u);
    EXPECT_EQ(trace->back().matched, c.matched) << c.last_north;
    EXPECT_NEAR(trace->back().delta_ms, c.delta_ms, 1e-6) << c.last_north;
  }
  // The same before the compared lap's first fix: the reference starts 3 m
  // earlier and 100 ms ahead, so the fix at 0 m sets the offset to −100 ms.
  std::vector<double> compared, reference{-3.0};
  for (int i = 0; i < 50; ++i) compared.push_back(i * 10.0);
  reference.insert(reference.end(), compared.begin(), compared.end());
  const auto early = position_delta_trace(lap_of(reference), lap_of(compared));
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->front().matched);
  EXPECT_NEAR(early->front().delta_ms, -30.0 - 0.0 + 100.0, 1e-6);
}

// A reference fix between two compared fixes takes its time on the piece
// between those two, not along the chord from the fix before the nearest
// one to the fix after it: at 14 m between fixes at 0, 10 and 20 m timed
// 0, 100 and 300 ms the time is 100 ms + 0.4 of 200 ms, not 0.7 of 300 ms.
TEST(PositionDelta, TimeBetweenFixesIsReadBetweenTheTwoFixesAroundThePoint) {
  const LapTelemetryData reference = lap_of({0.0, 14.0, 30.0, 40.0, 50.0, 60.0, 70.0, 80.0});
  LapTelemetryData compared = lap_of({0.0, 10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 70.0, 80.0});
  for (std::size_t i = 2; i < compared.t.size(); ++i) compared.t[i] += 100;
  const auto trace = position_delta_trace(reference, compared);
  ASSERT_TRUE(trace);
  ASSERT_TRUE((*trace)[1].matched);
  EXPECT_NEAR((*trace)[1].delta_ms, 100.0 + 0.4 * 200.0 - 100.0, 1e-6);
}

}  // namespace
}  // namespace telemetry
