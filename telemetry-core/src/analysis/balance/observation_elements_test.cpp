/*
 * Checks the lap-picking predicates, the extent thresholds and the sample and window scans on
 * small hand-made inputs. The inputs sit on the boundaries: a value equal to its bound, NaN,
 * infinity, an absent optional, an empty list. The builders row and window make the records, and
 * no state is shared between tests, so they can run in any order. The expected results pin down
 * which group and threshold comparisons are strict and which are inclusive.
 */
#include "analysis/balance/observation_elements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace telemetry {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The countersteer flag defaults to false, so a case names it just where it matters.
BalancePhaseLap row(std::uint16_t lap, bool flagged, std::optional<double> index,
                    bool countersteer = false) {
  BalancePhaseLap r;
  r.lap_number = lap;
  r.flagged = flagged;
  r.index_pct = index;
  r.countersteer = countersteer;
  return r;
}

TEST(ObservationElements, ComparisonGroups) {
  // Deliberately unsorted, with lap 3 second, so a search that relied on order or stopped at the
  // first entry would fail.
  const std::vector<std::uint16_t> slides{7, 3};
  const std::vector<std::uint16_t> none;
  const std::optional<double> median = 50.0;
  struct Case {
    BalancePhaseLap r;
    bool exclude_low;
    bool first, second;
  };
  // No case expects true in both columns, because a countersteer, a listing or a flag each bars a
  // row from the second group. A flagged row that fails the index test drops out of both, so the
  // two groups need not add up to all rows.
  const Case cases[] = {
      {row(1, false, 10.0, true), false, true, false},  // countersteer
      {row(3, false, 10.0), false, true, false},        // listed lap
      {row(4, true, 40.0), false, true, false},         // flagged, below the reference
      {row(4, true, 40.0), true, false, false},         // ... unless low rows are excluded
      {row(4, true, 50.0), false, false, false},        // flagged, not below: neither group
      {row(4, true, std::nullopt), false, false, false}, {row(4, true, kNaN), false, false, false},
      {row(5, false, 40.0), false, false, true},  // plain lap
  };
  // The lap number printed on failure narrows down the case, though several cases share lap 4.
  for (const Case& c : cases) {
    EXPECT_EQ(row_in_first_group(c.r, slides, c.exclude_low, median), c.first) << c.r.lap_number;
    EXPECT_EQ(row_in_second_group(c.r, slides), c.second) << c.r.lap_number;
  }
  // No list: the countersteer flag and the reference comparison decide.
  EXPECT_FALSE(row_in_first_group(row(3, false, 10.0), none, false, median));
  // The same row was in the first group above through its listing alone; with an empty list it
  // moves to the second.
  EXPECT_TRUE(row_in_second_group(row(3, false, 10.0), none));
  EXPECT_TRUE(row_in_first_group(row(3, true, 10.0), none, false, median));
  // An absent reference admits no row by its index, however low that index is.
  EXPECT_FALSE(row_in_first_group(row(3, true, 10.0), none, false, std::nullopt));

  EXPECT_TRUE(row_marked_above(row(1, true, 50.1), 50.0));
  // The bound itself does not pass: 50.0 fails against 50.0, while 50.1 passes.
  EXPECT_FALSE(row_marked_above(row(1, true, 50.0), 50.0));
  EXPECT_FALSE(row_marked_above(row(1, false, 90.0), 50.0));
  EXPECT_FALSE(row_marked_above(row(1, true, kNaN), 50.0));
  EXPECT_FALSE(row_marked_above(row(1, true, std::nullopt), 50.0));
  EXPECT_TRUE(row_unmarked(row(1, false, std::nullopt)));
  EXPECT_FALSE(row_unmarked(row(1, true, 1.0)));
}

TEST(ObservationElements, ExtentLongEnoughForTheSpeed) {
  // 0.2 s at 100 mph is 0.2 * 100 * 0.44704 = 8.9408 m. The product may carry rounding, hence the
  // tolerant comparison; the capped results below are the plain 10.0 and can be compared exactly.
  EXPECT_DOUBLE_EQ(extent_threshold_for_speed(100.0), 8.9408);
  // Uncapped this would be about 17.88 m, so the 10 m limit decides.
  EXPECT_EQ(extent_threshold_for_speed(200.0), 10.0);
  EXPECT_EQ(extent_threshold_for_speed(std::nullopt), 10.0);
  EXPECT_TRUE(extent_long_enough_for_speed(8.95, 100.0));
  EXPECT_FALSE(extent_long_enough_for_speed(8.9, 100.0));
  EXPECT_TRUE(extent_long_enough_for_speed(10.0, std::nullopt));
  EXPECT_FALSE(extent_long_enough_for_speed(9.99, 250.0));
  EXPECT_FALSE(extent_long_enough_for_speed(kNaN, 50.0));
}

TEST(ObservationElements, SlideLapsWithinASet) {
  std::vector<SlideEvent> slides(4);
  slides[0].lap_number = 9;
  slides[1].lap_number = 2;
  slides[2].lap_number = 9;
  slides[3].lap_number = 5;
  // Lap 9 slides twice but appears once, lap 5 slides but is outside the filter, and lap 3 is in
  // the filter without a slide.
  EXPECT_EQ(lap_number_set_of(slides, LapNumberSet{2, 3, 9}), (LapNumberSet{2, 9}));
  EXPECT_TRUE(lap_number_set_of(slides, LapNumberSet{}).empty());
  EXPECT_TRUE(lap_number_set_of({}, LapNumberSet{2}).empty());
}

TEST(ObservationElements, ListedLaps) {
  const std::vector<std::uint16_t> list{4, 9};
  EXPECT_TRUE(row_lap_listed(row(9, false, std::nullopt), list));
  EXPECT_FALSE(row_lap_listed(row(5, false, 1.0), list));
  EXPECT_FALSE(codes_contain({}, row(4, true, 1.0)));

  // Only countersteered rows count, and only on laps of the set.
  const std::vector<BalancePhaseLap> rows{row(3, false, 1.0), row(6, false, 1.0, true),
                                          row(8, false, 1.0, true)};
  EXPECT_FALSE(flagged_row_lap_listed(rows, LapNumberSet{3}));
  EXPECT_TRUE(flagged_row_lap_listed(rows, LapNumberSet{8}));
  EXPECT_FALSE(flagged_row_lap_listed(rows, LapNumberSet{}));
  EXPECT_FALSE(flagged_row_lap_listed({}, LapNumberSet{6}));

  // These point into rows, which must stay alive and unmoved while they are used. Lap 8 is entered
  // twice to check that it collapses to one.
  const std::vector<const BalancePhaseLap*> entries{&rows[2], &rows[0], &rows[2], &rows[1]};
  // Lap 3 counts although its row has no countersteer, since here membership of the set is the
  // sole condition. Lap 11 has no entry and so does not appear.
  EXPECT_EQ(lap_number_set_of_entries(entries, LapNumberSet{3, 8, 11}), (LapNumberSet{3, 8}));
  EXPECT_TRUE(lap_number_set_of_entries(entries, LapNumberSet{}).empty());
}

TEST(ObservationElements, ExtentBounds) {
  EXPECT_TRUE(extent_at_least_20({1, 20.0}));
  EXPECT_FALSE(extent_at_least_20({1, 19.999}));
  EXPECT_TRUE(extent_at_least_50({1, 50.0}));
  EXPECT_FALSE(extent_at_least_50({1, 49.99}));
  EXPECT_TRUE(extent_at_least_bound({1, 0.15}, 0.15));
  EXPECT_FALSE(extent_at_least_bound({1, kNaN}, 0.0));
  // A NaN on either side makes the comparison false, so a NaN bound lets nothing through.
  EXPECT_FALSE(extent_at_least_bound({1, 1.0}, kNaN));
}

// Returns an optional so that the result can stand beside std::nullopt in a window array.
std::optional<PhaseWindow> window(double start, double end) {
  PhaseWindow w;
  w.start = start;
  w.end = end;
  return w;
}

TEST(ObservationElements, IntervalExtent) {
  // The smallest start (20) and the largest end (90) belong to different windows, so the extent
  // must be gathered across the whole array.
  const std::optional<PhaseWindow> windows[] = {window(40.0, 90.0), std::nullopt,
                                                window(kNaN, kNaN), window(20.0, 60.0)};
  // Infinity as the starting value loses to any finite start; the end search uses negative
  // infinity for the same reason.
  EXPECT_EQ(earliest_interval_start(windows, kInf), 20.0);
  EXPECT_EQ(latest_interval_end(windows, -kInf), 90.0);
  EXPECT_EQ(earliest_interval_start(windows, 10.0), 10.0);
  // A NaN start takes the first usable one, then compares as usual.
  EXPECT_EQ(earliest_interval_start(windows, kNaN), 20.0);
  EXPECT_EQ(latest_interval_end(windows, kNaN), 90.0);
  const std::optional<PhaseWindow> unusable[] = {window(kNaN, kNaN), std::nullopt};
  // With no usable window the starting value comes back unchanged, including a NaN one.
  EXPECT_EQ(earliest_interval_start(unusable, 5.0), 5.0);
  EXPECT_TRUE(std::isnan(latest_interval_end(unusable, kNaN)));
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

TEST(ObservationElements, DistanceAndApproachWindowsIncludeTheirEnds) {
  LapTelemetryData lap;
  // The first and last distances lie 0.1 m outside the windows used below, and their neighbours
  // lie exactly on the ends.
  lap.d = {49.9, 50.0, 200.0, 260.0, 260.1};
  EXPECT_EQ(samples_in_distance_window(lap, 0, 5, 200.0, 260.0), (std::vector<std::size_t>{2, 3}));
  // 150 m before the start is in the approach; 150.1 m before is not.
  EXPECT_EQ(samples_in_approach_window(lap, 0, 5, 200.0, 260.0),
            (std::vector<std::size_t>{1, 2, 3}));
  // The index range limits the result as well: sample 1 is at 50 m, inside the approach, but comes
  // before first.
  EXPECT_EQ(samples_in_approach_window(lap, 2, 5, 200.0, 260.0), (std::vector<std::size_t>{2, 3}));
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

TEST(ObservationElements, LapsWithValueAtLeastKeepTheirOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The laps are out of numeric order, so a result sorted by lap number would not match.
  const std::vector<ExtentPair> pairs{{9, 50.0}, {3, 19.999}, {4, nan}, {1, 20.0}, {2, 49.999}};
  EXPECT_EQ(laps_with_value_at_least_20(pairs),
            (std::vector<ExtentPair>{{9, 50.0}, {1, 20.0}, {2, 49.999}}));
  EXPECT_EQ(laps_with_value_at_least_50(pairs), (std::vector<ExtentPair>{{9, 50.0}}));
  EXPECT_EQ(laps_with_value_at_least(pairs, -std::numeric_limits<double>::infinity()).size(),
            4u);  // NaN never passes
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

TEST(ObservationElements, FirstAndLargestFiniteLongitudinalG) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  BalanceLapSignals s;
  // Holds both kinds of non-finite value, NaN and infinity, since the scans must skip the two
  // alike.
  s.lon_g_smooth = {nan, -0.3, 0.4, std::numeric_limits<double>::infinity(), -0.1};
  const std::vector<std::size_t> all{0, 1, 2, 3, 4};
  const std::vector<std::size_t> braking{0, 4, 1};
  const std::vector<std::size_t> none{0, 3};
  EXPECT_EQ(first_finite_longitudinal_g(all, s), std::optional<std::size_t>(1));
  EXPECT_EQ(first_finite_longitudinal_g(none, s), std::nullopt);
  EXPECT_EQ(max_finite_longitudinal_g(all, s, 0.0), 0.4);  // infinity is no value
  // The finite values here are -0.1 and -0.3, so a start of 0.0 stays the largest; starting from
  // -1.0 lets -0.1 win.
  EXPECT_EQ(max_finite_longitudinal_g(braking, s, 0.0), 0.0);
  EXPECT_EQ(max_finite_longitudinal_g(braking, s, -1.0), -0.1);
}

}  // namespace
}  // namespace telemetry
