/*
 * Checks the lap timing functions from the bottom up: cleaning the fix times, finding the interval
 * around a boundary, combining two boundaries into a resolution, and building whole laps from
 * crossing pairs. Inputs are small hand-made time lists, so each expected number can be worked out
 * by hand. The tests share no state beyond the timed_fix helper.
 */
#include "telemetry/gps/lap_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace telemetry {
namespace {

// The default position is a usable one, so a test spoils only the field it is about; the fix field
// keeps its own default, which the filter accepts.
GPSPoint timed_fix(std::int64_t t, double lat = 52.0, double lon = -1.0) {
  GPSPoint p;
  p.latitude = lat;
  p.longitude = lon;
  p.timestamp_ms = t;
  return p;
}

// Position (0, 0) is dropped while (0, 10) stays, so a zero latitude alone does not disqualify a
// fix. Latitude 91, longitude 181, a NaN latitude and fix 0 are dropped too, leaving 100, 250, 300
// and 700 after the repeated 100 is merged.
TEST(SortedUniqueTimes, SortsDropsDuplicatesAndUnusableFixes) {
  std::vector<GPSPoint> fixes = {timed_fix(300),
                                 timed_fix(100),
                                 timed_fix(100),
                                 timed_fix(200, 0.0, 0.0),
                                 timed_fix(250, 0.0, 10.0),
                                 timed_fix(400, 91.0),
                                 timed_fix(500, 10.0, 181.0),
                                 timed_fix(600, std::nan(""))};
  GPSPoint low = timed_fix(50);
  low.fix = 0;
  fixes.push_back(low);
  GPSPoint good = timed_fix(700);
  good.fix = 3;
  fixes.push_back(good);
  EXPECT_EQ(sorted_unique_times(fixes), (std::vector<double>{100, 250, 300, 700}));
}

// The first and last samples count as outside, because they have a neighbour on one side only. In
// the uneven list, t = 100 is itself a sample with gaps of 100 before and 200 after, and the
// larger one is expected.
TEST(BoundarySampleInterval, InteriorTimesOnly) {
  const std::vector<double> even = {0, 100, 200, 300};
  const std::vector<double> uneven = {0, 100, 300};
  struct Case {
    const std::vector<double>* times;
    double t;
    std::optional<double> expected;
  } cases[] = {
      {&even, 150, 100},
      {&even, 100, 100},
      {&even, 0, std::nullopt},
      {&even, 300, std::nullopt},
      {&even, -5, std::nullopt},
      {&even, 400, std::nullopt},
      {&even, std::nan(""), std::nullopt},
      {&uneven, 100, 200},
      {&uneven, 250, 200},
  };
  for (const Case& c : cases) EXPECT_EQ(boundary_sample_interval(*c.times, c.t), c.expected) << c.t;
  // With one sample, every t is at or before the first or at or after the last, so no time can be
  // interior.
  const std::vector<double> empty, single = {5};
  for (double t : {0.0, 5.0, 10.0}) {
    EXPECT_FALSE(boundary_sample_interval(empty, t));
    EXPECT_FALSE(boundary_sample_interval(single, t));
  }
}

// Looks at the struct beneath boundary_sample_interval, where a separate flag, not an empty
// optional, says whether the interval means anything.
TEST(IsInteriorBoundaryTime, ReportsRawIntervalAndDefinedFlag) {
  const std::vector<double> times = {0, 100, 300};
  EXPECT_FALSE(is_interior_boundary_time(times, 0).defined);
  EXPECT_FALSE(is_interior_boundary_time(times, std::numeric_limits<double>::infinity()).defined);
  const InteriorBoundary b = is_interior_boundary_time(times, 100);
  EXPECT_TRUE(b.defined);
  EXPECT_EQ(b.interval_ms, 200);
}

TEST(LapBoundaryAt, WithinHalfOrUnresolved) {
  const std::vector<double> times = {0, 100, 200};
  const LapBoundary inside = lap_boundary_at(times, 50);
  EXPECT_EQ(inside.placement, BoundaryPlacement::WithinHalf);
  EXPECT_EQ(inside.interval_ms, 100);
  EXPECT_EQ(lap_boundary_at(times, 0).placement, BoundaryPlacement::Unresolved);
}

// Expected values follow from the placement ranges: UpToOneAfter with 100 and 300 gives max(100 -
// 0, 300 - 0) = 300, and WithinOne with 100 twice gives 100 + 100 = 200. An unresolved side, a
// zero interval or an infinite one leaves no resolution. The 0.25 case shows that fractions of a
// millisecond are not rounded away.
TEST(SetLapTiming, LargestPossibleError) {
  struct Case {
    BoundaryPlacement start;
    double s;
    BoundaryPlacement end;
    double e;
    std::optional<double> expected;
  } cases[] = {
      {BoundaryPlacement::WithinHalf, 100, BoundaryPlacement::WithinHalf, 200, 150},
      {BoundaryPlacement::WithinOne, 100, BoundaryPlacement::WithinOne, 100, 200},
      {BoundaryPlacement::UpToOneAfter, 100, BoundaryPlacement::UpToOneAfter, 300, 300},
      {BoundaryPlacement::WithinHalf, 100, BoundaryPlacement::WithinOne, 100, 150},
      {BoundaryPlacement::Unresolved, 100, BoundaryPlacement::WithinHalf, 100, std::nullopt},
      {BoundaryPlacement::WithinHalf, 0, BoundaryPlacement::WithinHalf, 100, std::nullopt},
      {BoundaryPlacement::WithinHalf, 0.25, BoundaryPlacement::WithinHalf, 0.25, 0.25},
      {BoundaryPlacement::WithinHalf, std::numeric_limits<double>::infinity(),
       BoundaryPlacement::WithinHalf, 100, std::nullopt},
  };
  for (const Case& c : cases) {
    Lap lap;
    lap.timing_resolution_ms = 1.0;  // overwritten either way
    set_lap_timing(lap, LapTimingSource::SampleBoundary, c.start, c.s, c.end, c.e);
    // The source is set even in the cases that end without a resolution.
    EXPECT_EQ(lap.timing_source, LapTimingSource::SampleBoundary);
    EXPECT_EQ(lap.timing_resolution_ms, c.expected);
  }
}

TEST(LapsFromCrossingPairs, RoundsBoundsAndTimesThemAgainstTheirSpans) {
  std::vector<double> times;
  // Samples every 100 ms, so each interior boundary contributes half a step, 50 ms, to the
  // resolution.
  for (int t = 0; t <= 2000; t += 100) times.push_back(t);
  const std::vector<SampleSpan> spans = {{0, 2000, times}};
  const std::vector<CrossingPair> pairs = {{149.6, 949.4, 1, true, {}},
                                            {949.4, 2500.0, 2, false, "why"}};
  const std::vector<Lap> laps = laps_from_crossing_pairs(pairs, spans);
  ASSERT_EQ(laps.size(), 2u);
  EXPECT_EQ(laps[0].number, 1);
  EXPECT_TRUE(laps[0].valid);
  EXPECT_EQ(laps[0].start_time_ms, 150);
  EXPECT_EQ(laps[0].end_time_ms, 949);
  // The difference of the rounded bounds, 949 - 150; the raw times are 799.8 ms apart, which would
  // round to 800.
  EXPECT_EQ(laps[0].time_ms, 799);
  EXPECT_EQ(laps[0].cumulative_ms, 949);
  EXPECT_TRUE(laps[0].sector_times.empty());
  EXPECT_EQ(laps[0].timing_source, LapTimingSource::GpsCrossing);
  EXPECT_EQ(laps[0].timing_resolution_ms, 100.0);
  // The end lies outside every span: no resolution, every other field set.
  EXPECT_EQ(laps[1].end_time_ms, 2500);
  EXPECT_EQ(laps[1].timing_source, LapTimingSource::GpsCrossing);
  EXPECT_FALSE(laps[1].timing_resolution_ms);
  // The crossing rule's reason goes with the lap it judged.
  EXPECT_FALSE(laps[0].invalid_reason);
  EXPECT_EQ(laps[1].invalid_reason, "why");
}

// The time 250 lies in both spans, so the order of the list decides which interval it gets. The
// infinite start of the first span checks that an open-ended span still matches.
TEST(LapsFromCrossingPairs, NanBoundsBecomeZeroAndTakeTheFirstContainingSpan) {
  const std::vector<SampleSpan> spans = {
      {-std::numeric_limits<double>::infinity(), 500, {0, 100, 200, 300}},
      {0, 1000, {0, 500, 1000}},
  };
  const std::vector<CrossingPair> pairs = {{std::nan(""), 250, 0, false, {}},
                                            {250, 750, 1, true, {}}};
  const std::vector<Lap> laps = laps_from_crossing_pairs(pairs, spans);
  // The NaN start is stored as 0, a time the first span contains, yet the resolution stays empty
  // because the lookup uses the raw NaN.
  EXPECT_EQ(laps[0].start_time_ms, 0);
  EXPECT_FALSE(laps[0].timing_resolution_ms);
  // Start 250 lies in the first span (step 100), end 750 only in the second (step 500).
  EXPECT_EQ(laps[1].timing_resolution_ms, 300.0);
}

}  // namespace
}  // namespace telemetry
