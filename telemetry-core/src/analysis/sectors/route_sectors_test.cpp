/*
 * Checks sector timing and the optimal lap on made-up drives whose answers can be worked out by
 * hand. Routes run along a meridian, so a distance in metres turns directly into a latitude, and
 * fixes are written as pairs of distance and time. Table tests first cover the timing of one lap,
 * the boundary lists, the median filter and the choice of best sectors. A three-lap capture then
 * goes through the whole chain, including fixes that must be ignored and fixes out of time order.
 */
#include "telemetry/analysis/sectors/route_sectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "telemetry/analysis/sectors/sector_text.h"
#include "telemetry/analysis/sectors/sectors.h"
#include "testing/logged_laps.h"

namespace telemetry {

// Readable failures: "S2 10000..25000 (15000)".
void PrintTo(const SectorTime& s, std::ostream* os) {
  *os << "S" << int{s.sector} << " " << s.start_time_ms << ".." << s.end_time_ms << " ("
      << s.time_ms << ")";
}

namespace {

// Metres per degree of latitude on the 6,371,000 m sphere: a route along a
// meridian puts a position d metres along it at latitude 45 + d / this.
constexpr double kMetresPerDegree = 111194.92664455873;

double latitude_at(double d) { return 45.0 + d / kMetresPerDegree; }

// A straight centreline due north of (45° N, 10° E), `length` metres long,
// with a point every 100 m. `closed` treats its end as its start, the way a
// circuit's line joins up.
TrackCenterline meridian_route(double length, bool closed) {
  std::vector<std::pair<double, double>> lonlat;
  // The line ends at the last multiple of 100 m, so `length` should be one for the route to be as
  // long as asked.
  for (double d = 0.0; d <= length + 1e-9; d += 100.0) lonlat.emplace_back(10.0, latitude_at(d));
  auto line = build_centerline(lonlat);
  EXPECT_TRUE(line);
  // Only the flag changes. The length stays that of the straight line, so a closed route wraps
  // from `length` straight to 0.
  line->closed = closed;
  return *line;
}

GPSPoint fix_at(double d, std::int64_t t) {
  GPSPoint p;
  p.latitude = latitude_at(d);
  p.longitude = 10.00001;  // a metre beside the line
  p.timestamp_ms = t;
  return p;
}

struct Step {
  double d;
  std::int64_t t;
};

std::vector<GPSPoint> fixes_along(std::initializer_list<Step> steps) {
  std::vector<GPSPoint> out;
  for (const auto& s : steps) out.push_back(fix_at(s.d, s.t));
  return out;
}

Lap lap_between(std::int64_t start, std::int64_t end, std::uint16_t number = 1) {
  return testing::logged_lap(number, start, end);
}

// The duration is derived from the two ends, so an expected value cannot contradict itself.
SectorTime st(std::uint8_t sector, std::int64_t start, std::int64_t end) {
  return {sector, end - start, start, end};
}

// The drives run at about 10 ms per metre, so a boundary at 1000 m is due at 10000 ms. Many fixes
// just after a boundary are 1 ms late: the midpoint then falls on half a millisecond, and a tiny
// error in placing a fix cannot change the truncated result.
TEST(RouteSectors, LapSectorTimesAlongRoute) {
  struct Case {
    const char* what;
    double length;
    bool closed;
    std::vector<double> boundaries;
    std::vector<GPSPoint> fixes;
    // May lie after the last fix, in which case the last sector is expected to reach it all the
    // same.
    std::int64_t lap_end;
    std::vector<SectorTime> expected;
  };
  // Steps meant to count stay within a quarter of the route, 1000 m of 4000 or 750 m of 3000, as
  // longer ones are skipped. The fix far behind goes from 500 m to 3000 m, which on the circle is
  // 1500 m backwards and so over the limit.
  const std::vector<Case> cases{
      {"the fixes never reach the first boundary: one sector over the whole lap",
       4000,
       true,
       {1000, 2500},
       fixes_along({{0, 0}, {500, 5000}, {900, 9000}}),
       40000,
       {st(1, 0, 40000)}},
      // 1000 m is half way from 900 m (9000 ms) to 1100 m (11001 ms): 9000 + trunc(1000.5).
      {"two boundaries give three sectors",
       4000,
       false,
       {1000, 2500},
       fixes_along({{0, 0},
                    {900, 9000},
                    {1100, 11001},
                    {1800, 18000},
                    {2400, 24000},
                    {2600, 26001},
                    {3300, 33000},
                    {3900, 39000}}),
       40000,
       {st(1, 0, 10000), st(2, 10000, 25000), st(3, 25000, 40000)}},
      {"one step crosses two boundaries",
       4000,
       false,
       {1000, 1050},
       fixes_along({{0, 0}, {900, 9000}, {1100, 11001}, {1500, 15000}}),
       20000,
       {st(1, 0, 10000), st(2, 10000, 10500), st(3, 10500, 20000)}},
      // From 3990 m to 20 m is 30 m forward on the circle; 10 m lies 20 of them on.
      {"the finish is passed forward on a closed route",
       4000,
       true,
       {10},
       fixes_along({{3980, 0}, {3990, 1000}, {20, 4001}, {100, 9000}}),
       10000,
       {st(1, 0, 3000), st(2, 3000, 10000)}},
      {"on an open route the same jump back is skipped",
       4000,
       false,
       {10},
       fixes_along({{3980, 0}, {3990, 1000}, {20, 4001}, {100, 9000}}),
       10000,
       {st(1, 0, 10000)}},
      // 2000 m is 1500 m ahead of 500 m: skipped, so 1000 m is passed between
      // 900 m and 1100 m, not between 500 m and 2000 m (5333 ms).
      {"a fix placed far ahead is skipped",
       4000,
       true,
       {1000},
       fixes_along({{0, 0}, {500, 5000}, {2000, 6000}, {900, 9000}, {1100, 11001}}),
       20000,
       {st(1, 0, 10000), st(2, 10000, 20000)}},
      {"a fix placed far behind is skipped",
       4000,
       true,
       {1000},
       fixes_along({{0, 0}, {500, 5000}, {3000, 6000}, {900, 9000}, {1100, 11001}}),
       20000,
       {st(1, 0, 10000), st(2, 10000, 20000)}},
      {"the boundary at the route's end is the finish, never a target",
       3000,
       true,
       sector_boundaries_fractional(3, 3000),
       fixes_along({{0, 0},
                    {600, 6000},
                    {900, 9000},
                    {1100, 11001},
                    {1700, 17000},
                    {1900, 19000},
                    {2100, 21001},
                    {2600, 26000},
                    {2900, 29000},
                    {100, 31000},
                    {200, 32000}}),
       32000,
       {st(1, 0, 10000), st(2, 10000, 20000), st(3, 20000, 32000)}},
      {"a lap ending at its last crossing has no empty last sector",
       4000,
       false,
       {1000},
       fixes_along({{0, 0}, {900, 9000}, {1100, 11001}}),
       10000,
       {st(1, 0, 10000)}},
      {"a step shorter than a millimetre crosses at its start",
       4000,
       false,
       {1000},
       fixes_along({{0, 0}, {999.9997, 9000}, {1000.0003, 11001}}),
       20000,
       {st(1, 0, 9000), st(2, 9000, 20000)}},
      // The first fix is past 1000 m, so 1000 m is next passed a lap later and
      // 2500 m waits for it.
      {"boundaries are taken in order from the first fix on",
       4000,
       true,
       {1000, 2500},
       fixes_along({{1500, 0}, {2400, 9000}, {2600, 11001}, {3000, 15000}}),
       20000,
       {st(1, 0, 20000)}},
      {"a single fix gives no sector times",
       4000,
       true,
       {1000},
       fixes_along({{900, 0}}),
       20000,
       {}},
  };
  for (const auto& c : cases) {
    const TrackCenterline route = meridian_route(c.length, c.closed);
    // The fixes go straight to the timing function without being picked by time, so a case may
    // hold fixes later than its lap's end.
    const Lap lap = lap_between(0, c.lap_end);
    EXPECT_EQ(lap_sector_times_along_route(lap, c.fixes, c.boundaries, route), c.expected)
        << c.what;
  }
}

TEST(RouteSectors, RouteWithoutFiniteLengthGivesNoSectorTimes) {
  const auto fixes = fixes_along({{0, 0}, {900, 9000}, {1100, 11001}});
  const std::vector<double> boundaries{1000};
  // Zero, a negative length and NaN fail the test for being positive; infinity passes that one and
  // has to be caught by the test for being finite.
  for (const double length : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()}) {
    TrackCenterline route = meridian_route(4000, true);
    // The points of the line stay usable and the fixes do pass 1000 m, so an empty result can come
    // only from the length.
    route.total_length_m = length;
    EXPECT_TRUE(
        lap_sector_times_along_route(lap_between(0, 20000), fixes, boundaries, route).empty())
        << length;
  }
}

TEST(RouteSectors, ALapIsCutIntoAtMost255Sectors) {
  // 300 boundaries 10 m apart, all passed: sector numbers must not wrap.
  const TrackCenterline route = meridian_route(4000, false);
  std::vector<double> boundaries;
  // The boundaries are 15, 25, up to 3005 m, each half way between two fixes.
  for (int i = 1; i <= 300; ++i) boundaries.push_back(i * 10.0 + 5.0);
  std::vector<GPSPoint> fixes;
  // The last fix, at 3100 m, is beyond the last boundary, so it is the sector limit that stops the
  // cutting and not a lack of fixes.
  for (int i = 0; i <= 310; ++i) fixes.push_back(fix_at(i * 10.0, i * 1001));
  const auto times = lap_sector_times_along_route(lap_between(0, 400000), fixes, boundaries, route);
  // These are 254 crossings and one last sector that holds everything after 2545 m.
  ASSERT_EQ(times.size(), 255u);
  for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i].sector, i + 1);
  EXPECT_EQ(times.back().end_time_ms, 400000);
  // The step from 2540 m to 2550 m takes 1001 ms, half of which is 500.5 and is truncated to 500.
  EXPECT_EQ(times[253].end_time_ms, 254 * 1001 + 500);  // 2545 m, the 254th boundary
}

TEST(RouteSectors, TimesSaturateInsteadOfOverflowing) {
  const TrackCenterline route = meridian_route(4000, false);
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The step is 900 m, short enough not to be skipped, and spans the whole range of the time type.
  const std::vector<GPSPoint> fixes{fix_at(500, kMin), fix_at(1400, kMax)};
  const std::vector<double> boundaries{1000};
  Lap lap;
  lap.start_time_ms = kMin;
  lap.end_time_ms = kMax;
  // The span of the step is capped at kMax, and 1000 m lies 5/9 of the way along it. The crossing
  // therefore falls a little below zero, which leaves more than kMax milliseconds up to the lap's
  // end.
  const auto times = lap_sector_times_along_route(lap, fixes, boundaries, route);
  ASSERT_EQ(times.size(), 2u);
  EXPECT_GT(times[0].time_ms, 0);
  EXPECT_EQ(times[0].end_time_ms, times[1].start_time_ms);
  EXPECT_EQ(times[1].time_ms, kMax);  // the true span is past 2^63 ms
}

TEST(RouteSectors, BoundariesFromACount) {
  struct Case {
    std::uint8_t n;
    double length;
    std::vector<double> fractional;
    std::vector<double> scaled;
  };
  const std::vector<Case> cases{
      {3, 3000, {1000, 2000, 3000}, {1000, 2000, 3000}},
      {0, 3000, {}, {}},
      {1, 4321.5, {4321.5}, {4321.5}},
      // Dividing first and multiplying first differ in the last bit here.
      {3,
       3333.3,
       {1111.1, 2222.2, 3333.3},
       {1111.1000000000001, 2222.2000000000003, 3333.3000000000006}},
  };
  for (const auto& c : cases) {
    // Compared to the last bit on purpose: a tolerance would hide the difference between the two
    // ways of calculating.
    EXPECT_EQ(sector_boundaries_fractional(c.n, c.length), c.fractional) << int{c.n};
    EXPECT_EQ(sector_boundaries_scaled(c.n, c.length), c.scaled) << int{c.n};
  }
  // 255 is the largest count the parameter can hold, so this also shows that the loop ends there
  // and that the last boundary is still exact.
  EXPECT_EQ(sector_boundaries_fractional(255, 255.0).back(), 255.0);
  EXPECT_EQ(sector_boundaries_fractional(255, 255.0).size(), 255u);
}

TEST(RouteSectors, FixesNearMedian) {
  auto at = [](double lat, double lon) {
    GPSPoint p;
    p.latitude = lat;
    p.longitude = lon;
    return p;
  };
  struct Case {
    const char* what;
    std::vector<GPSPoint> fixes;
    std::vector<std::size_t> kept;  // indices into fixes
  };
  // The ninth fix is nine degrees away and would be dropped if the filter ran; nine fixes are
  // still too few for it.
  std::vector<GPSPoint> nine(8, at(31.0, 121.0));
  nine.push_back(at(40.0, 121.0));
  std::vector<GPSPoint> ten = nine;
  // Added at the front so that the far fix stays last. The median latitude remains 31.0, and this
  // fix, 0.1 off on both axes, is kept.
  ten.insert(ten.begin(), at(31.1, 121.1));
  // Five at 31.0 and five at 31.3: the median is the upper middle, 31.3.
  std::vector<GPSPoint> split(5, at(31.0, 121.0));
  // The values at 31.0 are 0.3 below that median and are dropped. With the lower middle value as
  // the median, the other five would go instead.
  for (int i = 0; i < 5; ++i) split.push_back(at(31.3, 121.0));
  std::vector<GPSPoint> edges(8, at(31.0, 121.0));
  // This one is 0.2499 off on both axes at once, which is allowed because the axes are judged
  // separately. The next is 0.2501 off on one axis and goes.
  edges.push_back(at(31.2499, 120.7501));
  edges.push_back(at(31.0, 121.2501));
  // 31.25, 120.75 and the medians are exact in binary, so these two fixes are exactly 0.25 off and
  // test the strict comparison itself.
  std::vector<GPSPoint> quarter(8, at(31.0, 121.0));
  quarter.push_back(at(31.25, 121.0));
  quarter.push_back(at(31.0, 120.75));
  const std::vector<Case> cases{
      {"nine fixes are kept whatever their spread", nine, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"with ten the far one goes", ten, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"the upper middle value is the median", split, {5, 6, 7, 8, 9}},
      {"within a quarter degree on each axis", edges, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"a quarter degree off on either axis is too far", quarter, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    std::vector<GPSPoint> expected;
    // Built in the order of the input, so the comparison also requires the filter to keep that
    // order.
    for (const auto i : c.kept) expected.push_back(c.fixes[i]);
    EXPECT_EQ(fixes_near_median(c.fixes), expected) << c.what;
  }
}

// Builds a lap from sector durations alone: sectors are numbered from 1 and laid end to end from
// time 0, and the lap time is their sum.
Lap timed_lap(std::uint16_t number, bool valid, std::vector<std::int64_t> sectors) {
  Lap lap;
  lap.number = number;
  lap.valid = valid;
  std::int64_t t = 0;
  std::uint8_t k = 1;
  for (const auto s : sectors) {
    lap.sector_times.push_back({k++, s, t, t + s});
    t += s;
  }
  lap.time_ms = t;
  lap.end_time_ms = t;
  return lap;
}

TEST(RouteSectors, OptimalLapAndBestSectors) {
  struct Case {
    const char* what;
    std::vector<Lap> laps;
    std::optional<OptimalLap> optimal;
    std::vector<OptimalSector> best;
  };
  Lap gap_a = timed_lap(1, true, {30000, 40000, 20000});
  // Removes sector 2 and leaves 1 and 3, so the highest number is still 3. The same is done to the
  // second lap, so that neither can fill the gap.
  gap_a.sector_times.erase(gap_a.sector_times.begin() + 1);
  Lap gap_b = timed_lap(2, true, {31000, 40000, 19000});
  gap_b.sector_times.erase(gap_b.sector_times.begin() + 1);
  Lap sector_zero = timed_lap(4, true, {});
  // The lap qualifies because it has a sector time, but number 0 is not counted. The highest
  // sector is then 0, and the result is an empty optimal lap with total 0 rather than none at all.
  sector_zero.sector_times.push_back({0, 5000, 0, 5000});
  const std::vector<Case> cases{
      {"the best of each sector with its lap",
       {timed_lap(2, true, {30000, 54000}), timed_lap(5, true, {31000, 53456})},
       OptimalLap{{{1, 30000, 2}, {2, 53456, 5}}, 83456},
       {{1, 30000, 2}, {2, 53456, 5}}},
      {"on equal times the earlier lap keeps the sector",
       {timed_lap(7, true, {30000, 50000}), timed_lap(3, true, {30000, 49000})},
       OptimalLap{{{1, 30000, 7}, {2, 49000, 3}}, 79000},
       {{1, 30000, 7}, {2, 49000, 3}}},
      {"invalid laps do not count while a valid one exists",
       {timed_lap(1, false, {10000, 10000}), timed_lap(2, true, {30000, 50000})},
       OptimalLap{{{1, 30000, 2}, {2, 50000, 2}}, 80000},
       {{1, 30000, 2}, {2, 50000, 2}}},
      {"without a valid lap every numbered lap counts",
       {timed_lap(1, false, {10000, 60000}), timed_lap(2, false, {30000, 50000})},
       OptimalLap{{{1, 10000, 1}, {2, 50000, 2}}, 60000},
       {{1, 10000, 1}, {2, 50000, 2}}},
      {"laps without a number or without sector times do not count",
       {timed_lap(0, true, {10000, 10000}), timed_lap(3, true, {}),
        timed_lap(4, false, {20000, 20000})},
       OptimalLap{{{1, 20000, 4}, {2, 20000, 4}}, 40000},
       {{1, 20000, 4}, {2, 20000, 4}}},
      {"a sector nobody has: no optimal lap, the others are still best sectors",
       {gap_a, gap_b},
       std::nullopt,
       {{1, 30000, 1}, {3, 19000, 2}}},
      {"a lap shorter in sectors leaves the longer lap's sectors to it",
       {timed_lap(1, true, {30000}), timed_lap(2, true, {31000, 20000})},
       OptimalLap{{{1, 30000, 1}, {2, 20000, 2}}, 50000},
       {{1, 30000, 1}, {2, 20000, 2}}},
      {"no lap qualifies", {timed_lap(0, true, {1000}), timed_lap(1, true, {})}, std::nullopt, {}},
      {"only unnumbered sectors: an empty optimal lap", {sector_zero}, OptimalLap{{}, 0}, {}},
  };
  for (const auto& c : cases) {
    // Both functions see the same laps. Their sectors agree except where a number is missing:
    // there the optimal lap is refused while the best sectors are still listed.
    EXPECT_EQ(optimal_lap_from_sectors(c.laps), c.optimal) << c.what;
    EXPECT_EQ(best_sectors(c.laps), c.best) << c.what;
  }
}

TEST(RouteSectors, OptimalLapOfTwoLapsWritten) {
  // Lap 2 sets sector 1, lap 5 sector 2.
  const std::vector<Lap> laps{timed_lap(2, true, {30000, 54000}),
                              timed_lap(5, true, {30500, 53456})};
  const auto optimal = optimal_lap_from_sectors(laps);
  ASSERT_TRUE(optimal);
  EXPECT_EQ(optimal_lap_text(*optimal), "Optimal: 1:23.456 [S1: 30.000 (L2) | S2: 53.456 (L5)]");
  // The sectors of the optimal lap serve directly as the list of best times.
  const auto rows = compare_laps_with_best_sectors(laps, optimal->sectors);
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::string> texts;
  for (const auto& row : rows)
    for (const auto& s : row.sectors) texts.push_back(time_or_delta_text(s));
  // Row by row: lap 2 holds sector 1 and loses 54000 - 53456 = 544 ms in sector 2; lap 5 loses 500
  // ms in sector 1 and holds sector 2. A best sector is written as its time, the others as their
  // delta.
  EXPECT_EQ(texts, (std::vector<std::string>{"30.000", "+0.544", "+0.500", "53.456"}));
}

TEST(RouteSectors, CompareLapsWithBestSectors) {
  // Lap 2 has a third sector for which the list below has no best time. Lap 0 and the lap without
  // sector times must give no row, while the invalid lap 5 must give one.
  const std::vector<Lap> laps{timed_lap(2, true, {30000, 54000, 9000}),
                              timed_lap(0, true, {1000, 1000}), timed_lap(5, false, {31000, 53456}),
                              timed_lap(6, true, {})};
  const std::vector<OptimalSector> best{{1, 30000, 2}, {2, 53456, 5}};
  const auto rows = compare_laps_with_best_sectors(laps, best);
  // Lap 2's total of 544 comes from sector 2 alone, as sector 3 adds 0 and is marked as best.
  const std::vector<LapSectorComparison> expected{
      {{{30000, 0, 1, true}, {54000, 544, 2, false}, {9000, 0, 3, true}}, 93000, 544, 2},
      {{{31000, 1000, 1, false}, {53456, 0, 2, true}}, 84456, 1000, 5},
  };
  EXPECT_EQ(rows, expected);
}

// Three laps of a 4000 m closed route driven at steady speeds, a fix every
// 50 m; the recording also holds fixes that must not be used: one without a
// valid fix, one at (0, 0) and one far from the circuit.
CaptureTelemetry three_lap_capture() {
  CaptureTelemetry c;
  // Over 4000 m these speeds make laps of 80000, 72000 and 76000 ms.
  const std::int64_t ms_per_m[] = {20, 18, 19};
  std::int64_t t = 0;
  for (std::uint16_t k = 0; k < 3; ++k) {
    Lap lap = lap_between(t, t + 4000 * ms_per_m[k], static_cast<std::uint16_t>(k + 1));
    lap.valid = k != 2;
    // Each lap has fixes from 0 to 3950 m. The first fix of the next lap falls on the instant this
    // one ends, so it belongs to both and completes the circle; the last lap has no such fix and
    // relies on its end time.
    for (int d = 0; d < 4000; d += 50) c.gps_points.push_back(fix_at(d, t + d * ms_per_m[k]));
    t = lap.end_time_ms;
    c.laps.push_back(lap);
  }
  // Between 950 m (19000 ms) and 1000 m of lap 1: any of them, if used, puts
  // the car past 1000 m before 20000 ms.
  GPSPoint no_fix = fix_at(1900, 19010);
  // At 1900 m this fix is 950 m ahead of the one before it, within the quarter of the route that a
  // step may cover. It has to be filtered out, because the timing would accept it.
  no_fix.fix = 0;
  GPSPoint null_island = fix_at(0, 19020);
  null_island.latitude = 0.0;
  null_island.longitude = 0.0;
  GPSPoint far = fix_at(1900, 19030);
  // A whole degree east of the circuit, beyond the quarter degree allowed around the median.
  far.longitude = 11.0;
  // Index 20 is the fix at 1000 m and 20000 ms. Inserted before it, the three keep the list in
  // time order, so the binary search is what gets tested.
  c.gps_points.insert(c.gps_points.begin() + 20, {no_fix, null_island, far});
  return c;
}

// Fixes lie on whole milliseconds of a steady drive, so a boundary passed at
// a fix may come out a millisecond either side.
void expect_sector_times_near(const std::vector<SectorTime>& actual,
                              const std::vector<SectorTime>& expected, int lap) {
  // A different count ends the helper here, before the loop could index past the shorter list.
  ASSERT_EQ(actual.size(), expected.size()) << lap;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].sector, expected[i].sector) << lap;
    EXPECT_NEAR(actual[i].start_time_ms, expected[i].start_time_ms, 1) << lap << " " << i;
    EXPECT_NEAR(actual[i].end_time_ms, expected[i].end_time_ms, 1) << lap << " " << i;
    // Exact even where the ends may be 1 ms off, as the duration must follow from the ends
    // reported.
    EXPECT_EQ(actual[i].time_ms, actual[i].end_time_ms - actual[i].start_time_ms) << lap;
  }
}

TEST(RouteSectors, SectorsWithBestAndOptimalOverACapture) {
  const CaptureTelemetry c = three_lap_capture();
  const TrackCenterline route = meridian_route(4000, true);
  SectorBoundaries given;
  given.distances_m = std::vector<double>{1000, 2500};
  const auto r = sectors_with_best_and_optimal(c, route, given);
  ASSERT_EQ(r.laps.size(), 3u);
  // 1000 m and 2500 m at 20, 18 and 19 ms/m.
  expect_sector_times_near(r.laps[0].sector_times,
                           {st(1, 0, 20000), st(2, 20000, 50000), st(3, 50000, 80000)}, 1);
  // Lap 2 starts at 80000, so its boundaries are due 1000 * 18 and 2500 * 18 ms later, at 98000
  // and 125000.
  expect_sector_times_near(r.laps[1].sector_times,
                           {st(1, 80000, 98000), st(2, 98000, 125000), st(3, 125000, 152000)}, 2);
  expect_sector_times_near(r.laps[2].sector_times,
                           {st(1, 152000, 171000), st(2, 171000, 199500), st(3, 199500, 228000)},
                           3);
  for (std::size_t k = 0; k < r.laps.size(); ++k) {
    Lap without = r.laps[k];
    without.sector_times.clear();
    EXPECT_EQ(without, c.laps[k]);  // everything else copied unchanged
    std::int64_t sum = 0;
    for (const auto& s : r.laps[k].sector_times) sum += s.time_ms;
    EXPECT_EQ(sum, r.laps[k].time_ms) << k;
  }
  // Lap 3 is faster than lap 1 but invalid; lap 2 is best everywhere.
  ASSERT_TRUE(r.optimal);
  ASSERT_EQ(r.optimal->sectors.size(), 3u);
  for (const auto& s : r.optimal->sectors) EXPECT_EQ(s.lap_number, 2);
  // Exact despite the tolerance above: all three sectors come from lap 2, and a shifted boundary
  // takes from one sector what it gives to the next.
  EXPECT_EQ(r.optimal->total_ms, 72000);
  EXPECT_EQ(r.best, r.optimal->sectors);
  ASSERT_EQ(r.comparisons.size(), 3u);
  EXPECT_EQ(r.comparisons[1].total_delta_ms, 0);
  EXPECT_EQ(r.comparisons[2].lap_number, 3);
  // Lap 3 is compared although it is invalid: 76000 - 72000 ms.
  EXPECT_EQ(r.comparisons[2].total_delta_ms, 4000);
  EXPECT_EQ(sectors_with_optimal_lap(c, route, given).optimal, r.optimal);

  // Without a list, a count of equal sectors of the route's length; the last
  // one ends at the finish.
  SectorBoundaries counted;
  // distances_m stays unset, so the count decides. The boundaries are 1000, 2000, 3000 and 4000 m;
  // the last is the finish and opens no fifth sector.
  counted.count = 4;
  const auto laps = sector_times_of_laps(c, route, counted);
  expect_sector_times_near(
      laps[1].sector_times,
      {st(1, 80000, 98000), st(2, 98000, 116000), st(3, 116000, 134000), st(4, 134000, 152000)}, 2);
  // One lap alone, its fixes picked from the whole list by time.
  const std::vector<double> one{2000};
  // The uncleaned list is passed here, and lap_with_sector_times does not filter it. That does no
  // harm to this lap, because the unusable fixes are timed within lap 1. The boundary is due 2000
  // * 18 ms after 80000.
  expect_sector_times_near(lap_with_sector_times(c.laps[1], one, route, c.gps_points).sector_times,
                           {st(1, 80000, 116000), st(2, 116000, 152000)}, 2);
}

TEST(RouteSectors, FixesAtTheLapsStartAndEndBelongToIt) {
  // The lap runs from one fix to the next; without either it has no times.
  const TrackCenterline route = meridian_route(4000, false);
  const std::vector<GPSPoint> in_order{fix_at(100, 0), fix_at(900, 9000), fix_at(1100, 11001),
                                       fix_at(1900, 30000)};
  // Swapping the first and last fix breaks the time order and forces the linear scan, while the
  // two fixes of the lap keep their order.
  const std::vector<GPSPoint> out_of_order{in_order[3], in_order[1], in_order[2], in_order[0]};
  const std::vector<double> boundaries{1000};
  // Starts and ends exactly on the fixes at 900 m and 1100 m. Leaving out either would leave a
  // single fix, and so no sector times.
  const Lap lap = lap_between(9000, 11001);
  const std::vector<SectorTime> expected{st(1, 9000, 10000), st(2, 10000, 11001)};
  EXPECT_EQ(lap_with_sector_times(lap, boundaries, route, in_order).sector_times, expected);
  EXPECT_EQ(lap_with_sector_times(lap, boundaries, route, out_of_order).sector_times, expected);
}

TEST(RouteSectors, FixesOutOfTimeOrderAreStillFoundForTheirLap) {
  // An early fix of lap 1 moved to the end of the recording: each lap still
  // gets its own fixes (lap 1's now comes last, after its last boundary).
  CaptureTelemetry c = three_lap_capture();
  // This is the fix at 250 m and 5000 ms. Without it the step from 200 m to 300 m is still short,
  // so no crossing changes.
  const GPSPoint moved = c.gps_points[5];
  c.gps_points.erase(c.gps_points.begin() + 5);
  c.gps_points.push_back(moved);
  const TrackCenterline route = meridian_route(4000, true);
  SectorBoundaries given;
  given.distances_m = std::vector<double>{1000, 2500};
  // Compares whole laps with those of the untouched recording, so the linear scan and the binary
  // search must agree to the millisecond.
  EXPECT_EQ(sector_times_of_laps(c, route, given),
            sector_times_of_laps(three_lap_capture(), route, given));
}

}  // namespace
}  // namespace telemetry
