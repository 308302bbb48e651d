#include "telemetry/gps/fix_windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gps/fix_windows_internal.h"
#include "telemetry/math/sample_math.h"

namespace telemetry {
namespace {

constexpr double kMPerDegLat = 6'371'000.0 * 3.14159265358979323846 / 180.0;

GPSPoint fix_at(std::int64_t t, double north_m, double east_m = 0.0) {
  GPSPoint p;
  p.timestamp_ms = t;
  p.latitude = 48.0 + north_m / kMPerDegLat;
  p.longitude = 11.0 + east_m / (kMPerDegLat * std::cos(48.0 * 3.14159265358979323846 / 180.0));
  p.speed = 20.0;
  return p;
}

// 10 Hz northbound at 20 m/s from t0 to t1.
std::vector<GPSPoint> drive(std::int64_t t0, std::int64_t t1) {
  std::vector<GPSPoint> out;
  for (std::int64_t t = t0; t <= t1; t += 100) out.push_back(fix_at(t, (t - t0) * 0.02));
  return out;
}

TEST(FixWindows, PlausibleStepAllowsTwiceTheSpeedLimitOrThirtyMetres) {
  struct Case {
    std::int64_t dt;
    double metres;
    bool plausible;
  };
  for (const Case& c : std::vector<Case>{{1000, 100, true},
                                         {1000, 120, false},
                                         {100, 25, true},
                                         {100, 35, false},
                                         {-1000, 100, true},
                                         {0, 29, true}}) {
    EXPECT_EQ(plausible_fix_step(fix_at(0, 0), fix_at(c.dt, c.metres)), c.plausible)
        << c.dt << " " << c.metres;
  }
}

// The step test answers as the great-circle distance does, on pairs spread
// around the allowance in every direction, near the poles and across the
// date line.
TEST(FixWindows, PlausibleStepAgreesWithTheGreatCircleDistance) {
  std::uint64_t seed = 7;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;
  };
  int decided_both_ways[2] = {0, 0};
  for (int i = 0; i < 200'000; ++i) {
    GPSPoint a;
    a.latitude = -89.9 + 179.8 * next();
    a.longitude = -180.0 + 360.0 * next();
    const auto dt = i % 5 == 0 ? 0 : static_cast<std::int64_t>(2000.0 * next()) - 200;
    const double allowance =
        std::max(30.0, 2.0 * 55.6 * std::fabs(static_cast<double>(dt)) / 1000.0);
    // A step of 0.5 to 1.5 allowances in a random direction.
    const double metres = allowance * (0.5 + next());
    const double heading = 2.0 * 3.14159265358979323846 * next();
    GPSPoint b;
    b.timestamp_ms = dt;
    b.latitude = a.latitude + metres * std::cos(heading) / kMPerDegLat;
    b.longitude =
        a.longitude + metres * std::sin(heading) /
                          (kMPerDegLat * std::cos(a.latitude * 3.14159265358979323846 / 180.0));
    if (i % 97 == 0) b.longitude = b.longitude > 180.0 ? b.longitude - 360.0 : b.longitude;
    const bool want =
        haversine_distance_m(a.latitude, a.longitude, b.latitude, b.longitude) <= allowance;
    ASSERT_EQ(plausible_fix_step(a, b), want) << i;
    ++decided_both_ways[want ? 1 : 0];
  }
  EXPECT_GT(decided_both_ways[0], 10'000);
  EXPECT_GT(decided_both_ways[1], 10'000);
  // A latitude past the pole names a point beyond it: 100° N on one side is
  // 80° N on the other, the same point, whatever their latitudes differ by.
  GPSPoint beyond;
  beyond.latitude = 100.0;
  beyond.longitude = 11.0;
  GPSPoint mirrored = beyond;
  mirrored.latitude = 80.0;
  mirrored.longitude = -169.0;
  for (const auto& [a, b] : {std::pair{beyond, mirrored}, std::pair{mirrored, beyond}}) {
    EXPECT_EQ(plausible_fix_step(a, b),
              haversine_distance_m(a.latitude, a.longitude, b.latitude, b.longitude) <= 30.0);
  }
  EXPECT_TRUE(plausible_fix_step(beyond, mirrored));
}

// A candidate is a spike when more of the (at most four) following fixes
// side with the last accepted fix than with it, by two or more: every
// combination of agreeing, siding and disagreeing fixes.
TEST(FixWindows, SpikeVoteCountsEveryFollowingFix) {
  const GPSPoint last = fix_at(0, 0);
  const GPSPoint candidate = fix_at(100, 0, 200);  // 200 m east of the last fix
  // Near the candidate only, near the last fix only, near neither.
  const GPSPoint with_candidate = fix_at(200, 10, 200);
  const GPSPoint with_last = fix_at(200, 10);
  const GPSPoint neither = fix_at(200, -100, 600);
  const GPSPoint kinds[] = {with_candidate, with_last, neither};
  for (std::size_t n = 0; n <= 5; ++n) {
    std::size_t combos = 1;
    for (std::size_t i = 0; i < n; ++i) combos *= 3;
    for (std::size_t code = 0; code < combos; ++code) {
      std::vector<GPSPoint> following;
      std::size_t votes_candidate = 0, votes_last = 0;
      for (std::size_t i = 0, c = code; i < n; ++i, c /= 3) {
        following.push_back(kinds[c % 3]);
        if (i < 4 && c % 3 == 0) ++votes_candidate;
        if (i < 4 && c % 3 == 1) ++votes_last;
      }
      EXPECT_EQ(is_spike_fix(last, candidate, following), votes_last >= votes_candidate + 2)
          << n << " " << code;
    }
  }
}

TEST(FixWindows, WindowStartsAndEndsAtItsBoundsAndDropsAWildFix) {
  std::vector<GPSPoint> fixes = drive(0, 80'000);
  // Fixes at 50 ms offsets, so the window bounds fall between fixes.
  for (GPSPoint& f : fixes) f.timestamp_ms += 50;
  fixes[300].latitude += 2000.0 / kMPerDegLat;  // 2 km off the track
  const FixSegmentIndex index = build_fix_segments(fixes);
  EXPECT_FALSE(fix_is_consistent(fixes, index, 300));
  const auto lap = lap_window_fixes(fixes, index, 10'000, 70'000, std::nullopt);
  ASSERT_FALSE(lap.empty());
  EXPECT_EQ(lap.front().timestamp_ms, 10'000);
  EXPECT_EQ(lap.back().timestamp_ms, 70'000);
  EXPECT_NEAR(lap.front().latitude, fix_at(0, 9'950 * 0.02).latitude, 1e-9);
  EXPECT_EQ(lap.size(),
            600u + 1u);  // 601 fixes inside, one wild one dropped, two interpolated ends
  for (const GPSPoint& p : lap) EXPECT_LT(std::fabs(p.latitude - 48.0), 0.02);
  for (std::size_t i = 1; i < lap.size(); ++i)
    EXPECT_LT(lap[i - 1].timestamp_ms, lap[i].timestamp_ms);
}

TEST(FixWindows, EmptyWindowsAndGapsGiveOnlyTheBoundaryFixesThatExist) {
  std::vector<GPSPoint> fixes = {fix_at(0, 0), fix_at(1000, 20), fix_at(4000, 80),
                                 fix_at(5000, 100)};
  const FixSegmentIndex index = build_fix_segments(fixes);
  // No fix inside (1000, 4000): interpolated ends only.
  const auto inside = lap_window_fixes(fixes, index, 2000, 3000, std::nullopt);
  ASSERT_EQ(inside.size(), 2u);
  EXPECT_EQ(inside[0].timestamp_ms, 2000);
  EXPECT_EQ(inside[1].timestamp_ms, 3000);
  // A gap limit below the 3 s between the neighbours forbids both.
  EXPECT_TRUE(lap_window_fixes(fixes, index, 2000, 3000, 2000).empty());
  // A window of one instant yields at most one fix.
  EXPECT_EQ(lap_window_fixes(fixes, index, 1000, 1000, std::nullopt).size(), 1u);
  // Before the first fix and after the last there is nothing to interpolate.
  EXPECT_TRUE(lap_window_fixes(fixes, index, -500, -100, std::nullopt).empty());
  EXPECT_TRUE(lap_window_fixes({}, build_fix_segments({}), 0, 1000, std::nullopt).empty());
}

// One positions record reused window after window holds nothing of the
// window before: each gives the fixes a fresh call gives, and its inside
// fixes are the fix list's own.
TEST(FixWindows, ReusedWindowPositionsMatchAFreshWindowEachTime) {
  std::vector<GPSPoint> fixes = drive(0, 20'000);
  for (GPSPoint& f : fixes) f.timestamp_ms += 50;
  fixes[100].latitude += 2000.0 / kMPerDegLat;
  fixes.push_back(fix_at(30'000, 600));  // after a 10 s gap
  const FixSegmentIndex index = build_fix_segments(fixes);
  const std::vector<std::pair<std::int64_t, std::int64_t>> windows = {
      {1'000, 15'000}, {22'000, 28'000}, {5'050, 5'050}, {-900, -100}, {2'000, 2'500}};
  LapWindowFixPositions w;
  for (const std::optional<std::int64_t> gap : {std::optional<std::int64_t>{}, {1000}}) {
    for (const auto& [a, b] : windows) {
      lap_window_fix_positions(fixes, index, a, b, gap, w);
      std::vector<GPSPoint> seen;
      w.for_each(fixes, [&](const GPSPoint& f) { seen.push_back(f); });
      const LapWindowFixPositions fresh = [&] {
        LapWindowFixPositions f;
        lap_window_fix_positions(fixes, index, a, b, gap, f);
        return f;
      }();
      std::vector<GPSPoint> expected;
      fresh.for_each(fixes, [&](const GPSPoint& f) { expected.push_back(f); });
      EXPECT_EQ(seen, expected) << a << " " << b;
      EXPECT_EQ(w.size(), seen.size());
      for (std::size_t i = w.first; i < w.last; ++i) {
        EXPECT_GT(fixes[w.cleaned[i]].timestamp_ms, a);
        EXPECT_LT(fixes[w.cleaned[i]].timestamp_ms, b);
        EXPECT_NE(w.cleaned[i], 100u);
      }
    }
  }
  // The wide window: both ends interpolated, the wild fix left out.
  lap_window_fix_positions(fixes, index, 1'000, 15'000, std::nullopt, w);
  ASSERT_TRUE(w.start && w.end);
  EXPECT_EQ(w.start->timestamp_ms, 1'000);
  EXPECT_EQ(w.end->timestamp_ms, 15'000);
  EXPECT_EQ(w.last - w.first, 140u - 1u);
  // Inside the gap with a 1 s limit: no end can be interpolated.
  lap_window_fix_positions(fixes, index, 22'000, 28'000, 1000, w);
  EXPECT_EQ(w.size(), 0u);
}

TEST(FixWindows, FixAtTimeInterpolatesAndCopiesTheNearerFix) {
  GPSPoint a = fix_at(1000, 0);
  GPSPoint b = fix_at(2000, 20);
  a.satellites = 5;
  b.satellites = 9;
  b.speed.reset();
  const std::vector<GPSPoint> fixes = {a, b};
  const auto mid = gps_fix_at_time(fixes, 1750, std::nullopt);
  ASSERT_TRUE(mid);
  EXPECT_EQ(mid->timestamp_ms, 1750);
  EXPECT_EQ(mid->satellites, 9);
  EXPECT_FALSE(mid->speed);
  EXPECT_NEAR(mid->latitude, fix_at(0, 15).latitude, 1e-12);
  EXPECT_EQ(gps_fix_at_time(fixes, 1000, std::nullopt)->satellites, 5);
  EXPECT_FALSE(gps_fix_at_time(fixes, 999, std::nullopt));
  EXPECT_FALSE(gps_fix_at_time(fixes, 2001, std::nullopt));
  EXPECT_FALSE(gps_fix_at_time(fixes, 1500, 999));
}

TEST(FixWindows, ExtremeTimesDoNotOverflow) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::vector<GPSPoint> fixes = {fix_at(kMin, 0), fix_at(0, 10), fix_at(kMax, 20)};
  const FixSegmentIndex index = build_fix_segments(fixes);
  EXPECT_EQ(index.run_of_fix.size(), 3u);
  const auto w = lap_window_fixes(fixes, index, kMin, kMax, 1000);
  EXPECT_LE(w.size(), 3u);
}

TEST(FixWindows, WindowsOverUnsortedPointsAreCleanedPerWindow) {
  std::vector<GPSPoint> fixes = drive(0, 10'000);
  std::reverse(fixes.begin(), fixes.end());
  GPSPoint zero = fixes[0];
  zero.latitude = 0.0;
  zero.longitude = 0.0;
  fixes.push_back(zero);
  const std::vector<std::pair<std::int64_t, std::int64_t>> windows = {{1000, 2000}, {5000, 5000}};
  const auto out = lap_window_fixes_for_windows(fixes, windows, std::nullopt);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].size(), 11u);
  EXPECT_EQ(out[1].size(), 1u);
}

// A two-fix burst between two runs that agree lends each of them the other's
// length; whether they agree is judged from the last fix of the earlier run.
TEST(FixWindows, RunSupportCountsTheRunsAcrossABurst) {
  struct Case {
    double seventh_east_m;  // where the run after the burst starts
    std::vector<std::uint64_t> support;
  };
  for (const Case& c : {Case{0.0, {8, 2, 8}}, Case{500.0, {5, 2, 3}}}) {
    std::vector<GPSPoint> fixes = {fix_at(0, 0),         fix_at(100, 2),  fix_at(200, 4),
                                   fix_at(300, 6),       fix_at(400, 34), fix_at(500, 34, 2000),
                                   fix_at(600, 36, 2000)};
    // 32 m past the last fix of the first run (within the 300 ms allowance),
    // 60 m past the one before it (outside the 400 ms allowance).
    for (int i = 0; i < 3; ++i)
      fixes.push_back(fix_at(700 + 100 * i, 66 + 2 * i, c.seventh_east_m));
    const FixSegmentIndex index = build_fix_segments(fixes);
    const std::vector<std::pair<std::size_t, std::size_t>> runs = {{0, 5}, {5, 7}, {7, 10}};
    EXPECT_EQ(index.runs, runs) << c.seventh_east_m;
    EXPECT_EQ(index.support, c.support) << c.seventh_east_m;
  }
}

// A fix that its neighbours vote for is still inconsistent when its run
// has less support than the run just before or just after it and does not
// join that run's nearest fix. Stale fixes 5.5 km away before a run on the
// track, as after a cold start, lose to it; after a 2 s burst 5.5 km away
// that outweighs the runs around it, the fixes after the burst lose to it,
// however well they join the run before it. Each row gives every fix's vote
// (1: consistent) and the fixes of one lap window (* off the track).
TEST(FixWindows, AFixLosesToABetterSupportedNeighbourRunItDoesNotJoin) {
  struct Case {
    const char* name;
    std::vector<GPSPoint> fixes;
    std::int64_t window_start, window_end;
    std::string votes;
    std::string window;
  };
  const auto stretch = [](std::vector<GPSPoint>& out, int from, int to, double east_m) {
    for (int i = from; i < to; ++i) out.push_back(fix_at(100 * i, 2.0 * i, east_m));
  };
  std::vector<GPSPoint> cold_start, burst;
  stretch(cold_start, 0, 5, 5500);
  stretch(cold_start, 5, 35, 0);
  stretch(burst, 0, 10, 0);
  stretch(burst, 10, 30, 5500);
  stretch(burst, 30, 38, 0);
  const Case cases[] = {
      {"cold start", cold_start, 0, 3'400, "00000011111111111111111111111111111",
       "500 600 700 800 900 1000 1100 1200 1300 1400 1500 1600 1700 1800 1900 2000 2100 "
       "2200 2300 2400 2500 2600 2700 2800 2900 3000 3100 3200 3300 3400"},
      {"after a burst", burst, 3'000, 3'700, "00000000000111111111111111111000000000", ""},
  };
  for (const Case& c : cases) {
    const FixSegmentIndex index = build_fix_segments(c.fixes);
    std::string votes;
    for (std::size_t k = 0; k < c.fixes.size(); ++k)
      votes += fix_is_consistent(c.fixes, index, k) ? '1' : '0';
    EXPECT_EQ(votes, c.votes) << c.name;
    std::string window;
    for (const GPSPoint& p :
         lap_window_fixes(c.fixes, index, c.window_start, c.window_end, std::nullopt)) {
      if (!window.empty()) window += ' ';
      window += std::to_string(p.timestamp_ms) + (std::fabs(p.longitude - 11.0) > 0.01 ? "*" : "");
    }
    EXPECT_EQ(window, c.window) << c.name;
  }
}

// When every fix of a window fails the vote, the anchor is the first of
// them that connects to the consistent fix before or after the window, and
// only such a fix: the wild ones around it never enter the lap.
TEST(FixWindows, AnchorOfAnInconsistentWindowConnectsToTheFixesOutsideIt) {
  std::vector<GPSPoint> fixes = drive(0, 8'000);
  // Fixes 30..35 (3,000..3,500 ms): all 2 km or more off the track but 32.
  const double east_m[] = {2000, -2000, 0, 4000, -4000, 6000};
  for (int i = 0; i < 6; ++i) fixes[30 + i] = fix_at(3000 + 100 * i, 60 + 2 * i, east_m[i]);
  const FixSegmentIndex index = build_fix_segments(fixes);
  for (std::size_t k = 30; k <= 35; ++k) EXPECT_FALSE(fix_is_consistent(fixes, index, k)) << k;

  const auto lap = lap_window_fixes(fixes, index, 3000, 3550, std::nullopt);
  ASSERT_EQ(lap.size(), 3u);
  const std::int64_t times[] = {3000, 3200, 3550};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lap[i].timestamp_ms, times[i]);
    const GPSPoint on_track = fix_at(times[i], times[i] * 0.02);
    EXPECT_NEAR(lap[i].latitude, on_track.latitude, 1e-8) << i;
    EXPECT_NEAR(lap[i].longitude, on_track.longitude, 1e-8) << i;
  }
}

// A window whose every fix is inconsistent looks for consistent fixes only
// within its reach (as many fixes as it holds, at least 64) beyond each end.
// Around the window, fixes alternate between the antipode and a point 5 km
// off the track; the nearest consistent track fixes lie `gap` + 2 fixes
// before and after that stretch, inside the reach up to a gap of 63.
TEST(FixWindows, AnInconsistentWindowLooksForConsistentFixesOnlyWithinItsReach) {
  struct Case {
    std::size_t gap;
    std::size_t expected;  // fixes of the window 10,000..10,300 ms
  };
  for (const Case& c : {Case{20, 2}, Case{63, 2}, Case{64, 0}, Case{90, 0}}) {
    std::vector<GPSPoint> fixes = drive(0, 20'000);
    for (std::size_t i = 101 - c.gap; i < 103 + c.gap; ++i) {
      fixes[i] = fix_at(fixes[i].timestamp_ms, fixes[i].timestamp_ms * 0.02, 5000.0);
      if (i % 2 == 1) fixes[i].latitude = -fixes[i].latitude, fixes[i].longitude -= 180.0;
    }
    const FixSegmentIndex index = build_fix_segments(fixes);
    for (std::size_t k = 100; k <= 103; ++k) ASSERT_FALSE(fix_is_consistent(fixes, index, k));
    const auto lap = lap_window_fixes(fixes, index, 10'000, 10'300, std::nullopt);
    EXPECT_EQ(lap.size(), c.expected) << c.gap;
  }
}

// Votes kept from window to window give every window the fixes that fresh
// votes give it: over a drive with a wild fix, a stretch of fixes that
// alternate between the track's antipode and a point off it (a few of them
// back on the track), and a gap, in windows that touch, overlap, repeat and
// come out of order.
TEST(FixWindows, VotesKeptAcrossWindowsGiveTheWindowsOfFreshVotes) {
  std::vector<GPSPoint> fixes = drive(0, 40'000);
  fixes[50].latitude += 2000.0 / kMPerDegLat;
  for (std::size_t i = 150; i < 260; ++i) {
    if (i % 37 == 0) continue;
    fixes[i] = fix_at(fixes[i].timestamp_ms, fixes[i].timestamp_ms * 0.02, 5000.0);
    if (i % 2 == 1) fixes[i].latitude = -fixes[i].latitude, fixes[i].longitude -= 180.0;
  }
  fixes.push_back(fix_at(60'000, 900));  // after a 20 s gap
  const FixSegmentIndex index = build_fix_segments(fixes);
  const std::vector<std::pair<std::int64_t, std::int64_t>> windows = {
      {0, 10'000},      {10'000, 20'000}, {20'000, 30'000}, {30'000, 60'000},
      {14'000, 16'000}, {25'000, 26'000}, {16'000, 24'000}, {15'000, 15'000},
      {5'000, 40'000},  {-500, 200},      {59'000, 61'000}, {10'000, 20'000}};
  for (const std::optional<std::int64_t> gap : {std::optional<std::int64_t>{}, {1000}}) {
    FixConsistencyMemo memo;
    LapWindowFixPositions kept;
    for (const auto& [a, b] : windows) {
      lap_window_fix_positions(fixes, index, a, b, gap, kept, memo);
      LapWindowFixPositions fresh;
      lap_window_fix_positions(fixes, index, a, b, gap, fresh);
      std::vector<GPSPoint> seen, expected;
      kept.for_each(fixes, [&](const GPSPoint& f) { seen.push_back(f); });
      fresh.for_each(fixes, [&](const GPSPoint& f) { expected.push_back(f); });
      EXPECT_EQ(seen, expected) << a << " " << b;
    }
    ASSERT_EQ(memo.vote.size(), fixes.size());
  }
}

// Walking back from the anchor, a fix is kept while the fixes before it that
// side with the anchor instead number at most one more than those that side
// with it. The fixes before the anchor: `west` of them 5 m west of the track,
// then one 28 m east (within 30 m of the anchor, 33 m from the western ones).
TEST(FixWindows, BackwardWalkKeepsAFixWithAtMostOneMoreAgainstThanFor) {
  struct Case {
    int west;             // 1: one against, none for; 2: two against, none for
    double start_east_m;  // where the window's start fix lies
  };
  for (const Case& c : {Case{1, 14.0}, Case{2, -1.25}}) {
    std::vector<GPSPoint> fixes = drive(0, 2'000);
    for (int i = 0; i < c.west; ++i) fixes[i] = fix_at(100 * i, 2.0 * i, -5);
    fixes[c.west] = fix_at(100 * c.west, 2.0 * c.west, 28);
    const std::int64_t start = 100 * c.west + 50;  // just before the anchor
    const FixSegmentIndex index = build_fix_segments(fixes);
    const auto lap = lap_window_fixes(fixes, index, start, 1'000, std::nullopt);
    ASSERT_FALSE(lap.empty()) << c.west;
    // Kept: halfway between the eastern fix and the anchor. Dropped: three
    // quarters of the way from the last western fix to the anchor.
    const GPSPoint expected = fix_at(start, start * 0.02, c.start_east_m);
    EXPECT_EQ(lap.front().timestamp_ms, start);
    EXPECT_NEAR(lap.front().latitude, expected.latitude, 1e-8) << c.west;
    EXPECT_NEAR(lap.front().longitude, expected.longitude, 1e-8) << c.west;
  }
}

// After a dropout a fix continues the run only within the allowance of the
// capped step: at 1 Hz the cap is 3 x 1,000 ms, so after 20 s without a fix
// 300 m stays in the run (allowance 333.6 m) and 370 m starts a new one. A
// single fix is one run of its own.
TEST(FixWindows, RunGapIsCappedAtThreeMedianSteps) {
  for (const auto& [jump_m, runs] : {std::pair{300.0, 1u}, std::pair{370.0, 2u}}) {
    std::vector<GPSPoint> fixes;
    for (int i = 0; i < 10; ++i) fixes.push_back(fix_at(1000 * i, 20.0 * i));
    for (int i = 0; i < 10; ++i)
      fixes.push_back(fix_at(29'000 + 1000 * i, 180.0 + jump_m + 20.0 * i));
    EXPECT_EQ(build_fix_segments(fixes).runs.size(), runs) << jump_m;
  }
  // Two fixes: their one step is the median, so 3 s apart they may lie up to
  // 2 x 55.6 m/s x 3 s apart, not only as far as 1.5 s allows.
  const std::vector<GPSPoint> two = {fix_at(0, 0), fix_at(3000, 250)};
  EXPECT_EQ(build_fix_segments(two).runs.size(), 1u);
  const std::vector<GPSPoint> one = {fix_at(0, 0)};
  const FixSegmentIndex single = build_fix_segments(one);
  EXPECT_EQ(single.runs, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}}));
  EXPECT_EQ(single.support, std::vector<std::uint64_t>{1});
}

}  // namespace
}  // namespace telemetry
