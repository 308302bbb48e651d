#include "telemetry/analysis/ideal_lap/ideal_lap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>

namespace telemetry {
namespace {

// A lap over `len` metres in 10 m steps with a per-metre pace that may change
// at `split`: pace_a before, pace_b after.
LapTelemetryData paced(std::uint16_t number, double len, double split, double pace_a, double pace_b,
                       double start = 0.0) {
  LapTelemetryData lap;
  lap.lap_number = number;
  double t = 0.0;
  for (double x = start; x <= len + 1e-9; x += 10.0) {
    if (x > start) t += 10.0 * (x <= split ? pace_a : pace_b);
    lap.t.push_back(static_cast<std::int64_t>(t));
    lap.d.push_back(x);
    lap.speed.push_back(number);
    lap.lat.push_back(45.0);
    lap.lon.push_back(7.0 + x * 1e-5);
  }
  lap.lap_time_ms = lap.t.back();
  return lap;
}

// The lap standing still at sample j for `ms` more: one more sample at the
// same distance, every later sample and the lap time that much later.
LapTelemetryData stands_at(LapTelemetryData lap, std::size_t j, std::int64_t ms) {
  const auto at = static_cast<std::ptrdiff_t>(j);
  for (std::size_t i = j + 1; i < lap.t.size(); ++i) lap.t[i] += ms;
  lap.t.insert(lap.t.begin() + at + 1, lap.t[j] + ms);
  lap.d.insert(lap.d.begin() + at + 1, lap.d[j]);
  lap.speed.insert(lap.speed.begin() + at + 1, lap.speed[j]);
  lap.lat.insert(lap.lat.begin() + at + 1, lap.lat[j]);
  lap.lon.insert(lap.lon.begin() + at + 1, lap.lon[j]);
  lap.lap_time_ms += ms;
  return lap;
}

// The lap with its last sample moved to `x` metres.
LapTelemetryData ending_at(LapTelemetryData lap, double x) {
  lap.d.back() = x;
  return lap;
}

TEST(IdealLap, TakesEachSectorFromItsFastestLapAndStitchesTime) {
  // Lap 1 fast in the first half, lap 2 fast in the second.
  const std::vector<LapTelemetryData> laps{paced(1, 1000, 500, 50, 70),
                                           paced(2, 1000, 500, 60, 55)};
  const std::vector<double> cuts{500.0};
  const auto r = compute_ideal_lap(laps, cuts);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->sectors.size(), 2u);
  EXPECT_EQ(r->sectors[0], (IdealSector{0, 500, 25000, 1}));
  EXPECT_EQ(r->sectors[1], (IdealSector{500, 1000, 27500, 2}));
  EXPECT_EQ(r->lap.lap_time_ms, 52500);
  EXPECT_LE(r->lap.lap_time_ms, std::min(laps[0].lap_time_ms, laps[1].lap_time_ms));
  EXPECT_EQ(r->lap.t.front(), 0);
  EXPECT_EQ(r->lap.t.back(), 52500);
  EXPECT_EQ(r->lap.d.back(), 1000.0);
  // The second sector's lap already has a sample 10 m past the cut but none
  // within 4 m, so a join sample lies at 502 m.
  const auto it = std::find(r->lap.d.begin(), r->lap.d.end(), 502.0);
  ASSERT_NE(it, r->lap.d.end());
  const auto k = static_cast<std::size_t>(it - r->lap.d.begin());
  EXPECT_EQ(r->lap.speed[k], 2.0);
  for (std::size_t i = 1; i < r->lap.t.size(); ++i) {
    EXPECT_LE(r->lap.t[i - 1], r->lap.t[i]);
    EXPECT_LE(r->lap.d[i - 1], r->lap.d[i]);
  }
  EXPECT_EQ(r->lap.lat.size(), r->lap.t.size());
  // The join sample where the second lap's next sample is further than 4 m
  // past the cut, after any sample it has on the cut itself.
  struct Join {
    double cut;
    bool stands_at_cut;  // lap 2 stands still on the cut for a sample
    bool joined;
  };
  for (const Join& j : {Join{496.0, false, false}, Join{495.0, false, true},
                        Join{500.0, true, true}}) {
    std::vector<LapTelemetryData> two = laps;
    if (j.stands_at_cut) two[1] = stands_at(two[1], 50, 300);
    const std::vector<double> at{j.cut};
    const auto rj = compute_ideal_lap(two, at);
    ASSERT_TRUE(rj) << j.cut;
    ASSERT_EQ(rj->sectors[1].lap_number, 2) << j.cut;
    EXPECT_EQ(std::count(rj->lap.d.begin(), rj->lap.d.end(), j.cut + 2.0), j.joined ? 1 : 0)
        << j.cut;
    EXPECT_TRUE(std::is_sorted(rj->lap.d.begin(), rj->lap.d.end())) << j.cut;
  }
  // Two laps of equal sector times: the earlier one supplies them.
  const std::vector<LapTelemetryData> twins{paced(3, 1000, 500, 50, 70), paced(4, 1000, 500, 50, 70)};
  const auto tie = compute_ideal_lap(twins, cuts);
  ASSERT_TRUE(tie);
  EXPECT_EQ(tie->sectors[0].lap_number, 3);
  EXPECT_EQ(tie->sectors[1].lap_number, 3);
}

TEST(IdealLap, RefusesBadCutsAndUnusableInput) {
  const std::vector<LapTelemetryData> laps{paced(1, 1000, 500, 50, 70)};
  const std::vector<LapTelemetryData> standing_at_end{stands_at(paced(1, 1000, 500, 50, 70), 100, 400)};
  // First sample 21 ms after the line: a cut at 0 would be a sector of 21 ms.
  LapTelemetryData late = paced(1, 1000, 500, 50, 70);
  for (auto& t : late.t) t += 21;
  late.lap_time_ms += 21;
  const std::vector<LapTelemetryData> late_first{late};
  for (const std::vector<double>& cuts : {std::vector<double>{0.0},
                                          {-5.0},
                                          {1000.0},
                                          {300.0, 300.0},
                                          {400.0, 300.0},
                                          {std::nan("")}}) {
    EXPECT_FALSE(compute_ideal_lap(laps, cuts));
    EXPECT_FALSE(compute_ideal_lap(standing_at_end, cuts));
    EXPECT_FALSE(compute_ideal_lap(late_first, cuts));
  }
  LapTelemetryData backwards = paced(1, 1000, 500, 50, 70);
  std::swap(backwards.t[3], backwards.t[4]);
  EXPECT_FALSE(compute_ideal_lap(std::vector{backwards}, {}));
  LapTelemetryData no_first_distance = paced(1, 1000, 500, 50, 70);
  no_first_distance.d[0] = std::nan("");
  EXPECT_FALSE(compute_ideal_lap(std::vector{no_first_distance}, {}));
  // A lap that never leaves the grid has no length to cut.
  LapTelemetryData never_moved = paced(1, 1000, 500, 50, 70);
  std::fill(never_moved.d.begin(), never_moved.d.end(), 0.0);
  EXPECT_FALSE(compute_ideal_lap(std::vector{never_moved}, {}));
  LapTelemetryData extra_time = paced(1, 1000, 500, 50, 70);
  extra_time.t.push_back(extra_time.t.back() + 100);  // a time without a distance
  EXPECT_FALSE(compute_ideal_lap(std::vector{extra_time}, {}));
  // A lap that stands still for a sample (one distance twice, time going on)
  // is still usable, and the stitched lap stays a number everywhere.
  LapTelemetryData standing = paced(1, 1000, 500, 50, 70);
  standing.d[4] = standing.d[3];
  const auto stood = compute_ideal_lap(std::vector{standing}, {});
  ASSERT_TRUE(stood);
  for (std::size_t i = 0; i < stood->lap.d.size(); ++i) {
    EXPECT_TRUE(std::isfinite(stood->lap.d[i])) << i;
    EXPECT_TRUE(std::isfinite(stood->lap.lat[i])) << i;
    EXPECT_TRUE(std::isfinite(stood->lap.speed[i])) << i;
  }
  // Only the fix at (0, 0) is no position: a lap along the equator keeps its
  // longitudes.
  LapTelemetryData equator = paced(1, 1000, 500, 50, 70);
  std::fill(equator.lat.begin(), equator.lat.end(), 0.0);
  const std::vector<double> between_samples{505.0};
  const auto along = compute_ideal_lap(std::vector{equator}, between_samples);
  ASSERT_TRUE(along);
  std::size_t cut = 0;
  while (cut < along->lap.d.size() && along->lap.d[cut] != 505.0) ++cut;
  ASSERT_LT(cut, along->lap.d.size());
  EXPECT_NEAR(along->lap.lon[cut], 7.00505, 1e-9);
  // A lap starting past 0 cannot supply the first sector.
  EXPECT_FALSE(compute_ideal_lap(std::vector{paced(1, 1000, 500, 50, 70, 10.0)}, {}));
}

TEST(IdealLap, ShortLapWithinOnePercentSuppliesLastSectorByItsLastSample) {
  // Lengths 990, 1000, 1000: L = 1000; the 990 m lap is fastest.
  const std::vector<LapTelemetryData> laps{
      paced(1, 990, 2000, 40, 40), paced(2, 1000, 2000, 50, 50), paced(3, 1000, 2000, 50, 50)};
  const auto r = compute_ideal_lap(laps, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sectors[0].lap_number, 1);
  EXPECT_EQ(r->lap.d.back(), 1000.0);
  EXPECT_EQ(r->lap.lap_time_ms, 39600);
}

// Laps of one track mixed with pit laps that run past it: when the middle
// lap length lies beyond the fastest lap's reach, the laps are no set of one
// track's laps and no ideal lap is given, rather than one slower than the
// best lap. A fastest lap within 1 % of the length still serves.
TEST(IdealLap, NeverSlowerThanTheFastestLap) {
  LapTelemetryData untimed = paced(1, 2500, 9000, 43, 43);
  untimed.lap_time_ms = 0;
  // Lap 1's clock stands over its first half (a logger that stopped its
  // clock, and no lap time): it drives no sector in 0 ms, so the second lap
  // supplies that half.
  LapTelemetryData stopped_clock = paced(1, 1000, 500, 40, 40);
  for (std::size_t i = 0; i <= 50; ++i) stopped_clock.t[i] = 0;
  stopped_clock.lap_time_ms = 0;
  struct Case {
    const char* what;
    std::vector<LapTelemetryData> laps;
    bool built;
    std::vector<double> cuts = {};
    std::int64_t ideal_ms = -1;  // checked when not -1
  };
  const Case cases[] = {
      {"a lap without a time is no fastest lap",
       {untimed, paced(2, 9120, 9999, 33, 33), paced(3, 9120, 9999, 32, 32)},
       true},
      {"a clock standing over a sector",
       {stopped_clock, paced(2, 1000, 2000, 50, 50)},
       true,
       {500.0},
       50000},
      {"pit laps make the middle length",
       {paced(1, 2500, 9000, 43, 43), paced(2, 9120, 9999, 33, 33), paced(3, 9120, 9999, 32, 32)},
       false},
      {"fastest lap 1 % short",
       {paced(1, 990, 2000, 40, 40), paced(2, 1000, 2000, 50, 50), paced(3, 1000, 2000, 50, 50)},
       true},
      {"fastest lap 1.2 % short",
       {ending_at(paced(1, 990, 2000, 40, 40), 988.0), paced(2, 1000, 2000, 50, 50), paced(3, 1000, 2000, 50, 50)},
       false},
      {"fastest lap 2 % short",
       {paced(1, 980, 2000, 40, 40), paced(2, 1000, 2000, 50, 50), paced(3, 1000, 2000, 50, 50)},
       false},
      {"fastest lap longer",
       {paced(1, 1100, 2000, 40, 40), paced(2, 1000, 2000, 50, 50), paced(3, 1000, 2000, 50, 50)},
       true},
  };
  for (const auto& c : cases) {
    const auto r = compute_ideal_lap(c.laps, c.cuts);
    EXPECT_EQ(r.has_value(), c.built) << c.what;
    if (!r) continue;
    std::int64_t best = INT64_MAX;
    for (const auto& lap : c.laps)
      if (lap.lap_time_ms > 0) best = std::min(best, lap.lap_time_ms);
    EXPECT_LE(r->lap.lap_time_ms, best) << c.what;
    if (c.ideal_ms != -1) { EXPECT_EQ(r->lap.lap_time_ms, c.ideal_ms) << c.what; }
  }
  // The same pit laps with the cuts of their middle length (2,280 / 4,560 /
  // 6,840 m of 9,120 m): still no ideal lap.
  const std::vector<LapTelemetryData> mixed{
      paced(1, 2500, 9000, 43, 43), paced(2, 9120, 9999, 33, 33), paced(3, 9120, 9999, 32, 32)};
  EXPECT_FALSE(compute_ideal_lap(mixed, std::vector<double>{2280.0, 4560.0, 6840.0}));
}

// A logger's first sample comes some milliseconds after the line and its
// last may come before the lap's end: the lap's clock still runs from 0 to its
// lap time, and one lap alone makes an ideal lap of exactly that time, however
// it is cut.
TEST(IdealLap, OneLapMakesAnIdealOfItsOwnTime) {
  struct Case {
    const char* what;
    std::int64_t first_ms;  // time of the sample at 0 m
    std::int64_t short_ms;  // how long before the lap's end the last sample is
    std::vector<double> cuts;
    std::vector<std::size_t> stands;  // samples where the lap stands 400 ms, last first
    bool cuts_on_samples;             // then the stitched lap is the lap itself
  };
  const Case cases[] = {
      {"first sample 21 ms after the line", 21, 0, {}, {}, true},
      {"first sample 21 ms after the line, three cuts", 21, 0, {250.0, 505.0, 750.0}, {}, false},
      {"last sample 15 ms before the lap's end", 0, 15, {500.0}, {}, true},
      {"both", 21, 15, {333.0}, {}, false},
      {"standing at its length", 21, 0, {}, {100}, true},
      {"standing at its length, last sample early", 0, 15, {400.0}, {100}, true},
      {"a cut where the lap stands", 21, 0, {300.0, 600.0}, {30}, true},
  };
  for (const auto& c : cases) {
    LapTelemetryData lap = paced(7, 1000, 500, 50, 70);
    for (std::size_t i = 0; i < lap.t.size(); ++i) lap.t[i] += c.first_ms;
    lap.lap_time_ms = lap.t.back() + c.short_ms;
    for (const auto j : c.stands) lap = stands_at(lap, j, 400);
    const auto r = compute_ideal_lap(std::vector{lap}, c.cuts);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->lap.lap_time_ms, lap.lap_time_ms) << c.what;
    EXPECT_EQ(r->lap.t.front(), 0) << c.what;
    EXPECT_EQ(r->lap.t.back(), lap.lap_time_ms) << c.what;
    double sum = 0.0;
    for (const auto& s : r->sectors) sum += s.time_ms;
    EXPECT_EQ(sum, static_cast<double>(lap.lap_time_ms)) << c.what;
    // Inside the lap the samples keep their own times.
    EXPECT_EQ(r->lap.t[1], lap.t[1]) << c.what;
    if (c.cuts_on_samples) {
      std::vector<std::int64_t> t = lap.t;
      t.front() = 0;
      t.back() = lap.lap_time_ms;
      EXPECT_EQ(r->lap.t, t) << c.what;
      EXPECT_EQ(r->lap.d, lap.d) << c.what;
    }
  }
}

TEST(IdealLap, LongitudeInterpolatesTheShortWayAcrossTheDateLine) {
  // Two samples `len` metres and 1,000 ms apart, read at x.
  struct Case {
    double lat0, from, lat1, to, len, x, lat, lon;
  };
  const Case cases[] = {
      {10, 179.0, 10, -179.0, 10, 5.0, 10, -180.0},  // eastward over the line
      {10, -179.0, 10, 179.0, 10, 5.0, 10, -180.0},  // westward: kept in [-180, 180)
      {10, -179.0, 10, 179.0, 10, 2.5, 10, -179.5},
      {10, -179.5, 10, 179.5, 10, 7.5, 10, 179.75},  // westward past the line
      {10, 7.0, 12, 7.1, 10, 5.0, 11, 7.05},
      {10, 7.0, 12, 7.1, 0.4, 0.1, 10.5, 7.025},     // samples 0.4 m apart
      {0, 0.0, 12, 7.1, 10, 5.0, 0, 0.0},            // no position at either end:
      {10, 7.0, 0, 0.0, 10, 5.0, 0, 0.0},            //   none between
      {0, 7.0, 0, 7.1, 10, 5.0, 0, 7.05},            // along the equator
  };
  for (const auto& c : cases) {
    LapTelemetryData lap;
    lap.t = {0, 1000};
    lap.d = {0.0, c.len};
    lap.lat = {c.lat0, c.lat1};
    lap.lon = {c.from, c.to};
    const auto s = interpolate_sample(lap, c.x);
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->lat, c.lat, 1e-9) << c.from << " to " << c.to << " at " << c.x;
    EXPECT_NEAR(s->lon, c.lon, 1e-9) << c.from << " to " << c.to << " at " << c.x;
    EXPECT_NEAR(s->t, c.x / c.len * 1000.0, 1e-9);
    EXPECT_FALSE(interpolate_sample(lap, c.len + 0.5));
    EXPECT_FALSE(interpolate_sample(lap, std::nan("")));
  }
}

}  // namespace
}  // namespace telemetry
