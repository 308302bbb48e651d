#include "telemetry/analysis/sectors/sectors.h"

#include <gtest/gtest.h>

#include <numeric>

namespace telemetry {
namespace {

struct Owned {
  std::vector<double> d, t, a, b;
  double lap_time = 0.0;
  bool valid = true;
  SectorLap view() const { return {d, t, a, b, lap_time, valid}; }
};

// A lap at constant speed: d from 0 to len in 1 m steps, time = d * ms_per_m.
Owned steady(double len, double ms_per_m, bool valid = true) {
  Owned o;
  for (double x = 0.0; x <= len; x += 1.0) {
    o.d.push_back(x);
    o.t.push_back(x * ms_per_m);
    o.a.push_back(x / 1000.0);
    o.b.push_back(-x / 1000.0);
  }
  o.lap_time = len * ms_per_m;
  o.valid = valid;
  return o;
}

TEST(Sectors, BoundariesUseUpperMiddleLengthAndTimesSumToRoundedLapTime) {
  Owned a = steady(1000, 60.0);
  Owned b = steady(1010, 61.0);
  b.lap_time = 61610.5;  // rounds half away from zero
  const std::vector<SectorLap> laps{a.view(), b.view()};
  const auto r = analyze_sectors(laps, 4);
  EXPECT_EQ(r.boundaries_m, (std::vector<double>{252.5, 505, 757.5, 1010}));
  ASSERT_TRUE(r.lap_sector_times_ms[1]);
  const auto& s = *r.lap_sector_times_ms[1];
  EXPECT_EQ(std::accumulate(s.begin(), s.end(), std::int64_t{0}), 61611);
  EXPECT_EQ(s[0], 15403);  // 252.5 m at 61 ms/m = 15402.5 -> 15403
  // Lap a ends 10 m short of the last boundary: only the inner boundaries
  // must be reached, the last sector ends at the lap time.
  ASSERT_TRUE(r.lap_sector_times_ms[0]);
  // Fastest valid lap is a (60000 ms); the last boundary is 10 m beyond its
  // end and within 1 %, so the point is read at its end.
  ASSERT_TRUE(r.boundary_points[3]);
  EXPECT_DOUBLE_EQ(r.boundary_points[3]->first, 1.0);
}

TEST(Sectors, AbsentTimesAndPoints) {
  struct Case {
    const char* what;
    Owned lap;
    std::uint8_t n;
    bool times;
  };
  Owned flat = steady(1000, 60.0);
  for (double& t : flat.t) t = std::min(t, 100.0);  // time stands still past 100 ms
  Owned mismatch = steady(1000, 60.0);
  mismatch.t.pop_back();
  Owned zero_time = steady(1000, 60.0);
  zero_time.lap_time = 0.0;
  Owned short_coords = steady(1000, 60.0);
  short_coords.a.resize(100);
  const std::vector<Case> cases{
      {"boundary time equals previous", flat, 4, false},
      {"lists of unequal length", mismatch, 2, false},
      {"no lap time", zero_time, 2, false},
      {"one sector is the whole lap", steady(1000, 60.0), 1, true},
  };
  for (const auto& c : cases) {
    const std::vector<SectorLap> laps{c.lap.view()};
    const auto r = analyze_sectors(laps, c.n);
    EXPECT_EQ(r.lap_sector_times_ms[0].has_value(), c.times) << c.what;
  }
  const std::vector<SectorLap> laps{short_coords.view()};
  const auto r = analyze_sectors(laps, 20);
  EXPECT_TRUE(r.boundary_points[0]);
  EXPECT_FALSE(r.boundary_points[1]);  // coord_a ends before 100 m
  EXPECT_TRUE(analyze_sectors(laps, 0).boundaries_m.empty());
}

TEST(Sectors, OnlyValidLapsAreTimedUnlessNoneIs) {
  Owned good = steady(1000, 60.0);
  Owned bad = steady(1000, 50.0, false);
  {
    const std::vector<SectorLap> laps{bad.view(), good.view()};
    const auto r = analyze_sectors(laps, 3);
    EXPECT_FALSE(r.lap_sector_times_ms[0]);
    EXPECT_TRUE(r.lap_sector_times_ms[1]);
    EXPECT_TRUE(r.boundary_points[0]);
  }
  {
    Owned bad2 = steady(1000, 55.0, false);
    const std::vector<SectorLap> laps{bad.view(), bad2.view()};
    const auto r = analyze_sectors(laps, 3);
    EXPECT_TRUE(r.lap_sector_times_ms[0]);
    EXPECT_TRUE(r.lap_sector_times_ms[1]);
    EXPECT_FALSE(r.boundary_points[0]);  // no fastest valid lap
  }
}

// A point's position is interpolated between the samples around it, however
// close they lie; at or before the first sample it is that sample's.
TEST(Sectors, PositionAtADistanceBetweenItsSamples) {
  const std::vector<double> d{0.0, 0.4, 10.0};
  const std::vector<double> t{0.0, 100.0, 200.0};
  const std::vector<double> a{45.0, 45.4, 46.0};
  const std::vector<double> b{7.0, 7.4, 8.0};
  const SectorLap lap{d, t, a, b, 200.0, true};
  const std::pair<double, std::pair<double, double>> rows[] = {
      {0.0, {45.0, 7.0}}, {0.2, {45.2, 7.2}}, {5.2, {45.7, 7.7}}, {10.0, {46.0, 8.0}}};
  for (const auto& [x, want] : rows) {
    const auto got = value_at_distance(lap, x);
    ASSERT_TRUE(got) << x;
    EXPECT_NEAR(got->first, want.first, 1e-9) << x;
    EXPECT_NEAR(got->second, want.second, 1e-9) << x;
  }
  EXPECT_FALSE(value_at_distance(lap, 10.5));
}

}  // namespace
}  // namespace telemetry
