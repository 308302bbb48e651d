/*
 * Checks the filters, window lookups and ordering rules behind the balance observations on small
 * hand-built inputs, mostly placed right at the edge of a comparison. The lap lookups run through
 * a chain: a lap number maps to a corner record, the record's lap_index picks an entry in a list
 * of signals, and the signals may point to a telemetry lap. Those links are raw pointers, so the
 * tests size or fill the owning containers before taking addresses. Many cases feed a missing or
 * NaN value, which has to drop out of a comparison rather than pass it.
 */
#include "analysis/balance/observation_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>
#include "math/constants.h"

namespace telemetry {
namespace {

// Sets just the fields these cases vary and leaves the rest of the row at its defaults.
// Countersteer comes last with a default, so only cases that depend on it need to name it.
BalancePhaseLap row(std::uint16_t lap, bool flagged, std::optional<double> index,
                    bool countersteer = false) {
  BalancePhaseLap r;
  r.lap_number = lap;
  r.flagged = flagged;
  r.index_pct = index;
  r.countersteer = countersteer;
  return r;
}

// A countersteered or listed row belongs to the first group whatever its flag. Otherwise a flagged
// row joins it only when its index is strictly below the median and low rows are not excluded. The
// second group takes the plain rows, so a flagged row can end up in neither group.
TEST(ObservationElements, ComparisonGroups) {
  const std::vector<std::uint16_t> slides{7, 3};
  const std::vector<std::uint16_t> none;
  const std::optional<double> median = 50.0;
  struct Case {
    BalancePhaseLap r;
    bool exclude_low;
    bool first, second;
  };
  const Case cases[] = {
      {row(1, false, 10.0, true), false, true, false},  // countersteer
      {row(3, false, 10.0), false, true, false},        // listed lap
      {row(4, true, 40.0), false, true, false},         // flagged, below the reference
      {row(4, true, 40.0), true, false, false},         // ... unless low rows are excluded
      {row(4, true, 50.0), false, false, false},        // flagged, not below: neither group
      {row(4, true, std::nullopt), false, false, false}, {row(4, true, kNaN), false, false, false},
      {row(5, false, 40.0), false, false, true},  // plain lap
  };
  for (const Case& c : cases) {
    // The streamed lap number narrows a failure down but does not single out the case, since five
    // of the rows share lap 4.
    EXPECT_EQ(row_in_first_group(c.r, slides, c.exclude_low, median), c.first) << c.r.lap_number;
    EXPECT_EQ(row_in_second_group(c.r, slides), c.second) << c.r.lap_number;
  }
  // No list: the countersteer flag and the reference comparison decide.
  EXPECT_FALSE(row_in_first_group(row(3, false, 10.0), none, false, median));
  EXPECT_TRUE(row_in_second_group(row(3, false, 10.0), none));
  EXPECT_TRUE(row_in_first_group(row(3, true, 10.0), none, false, median));
  // Without a median nothing can be below it, so even a flagged row with a low index stays out.
  EXPECT_FALSE(row_in_first_group(row(3, true, 10.0), none, false, std::nullopt));

  // The comparison is strict here as well: 50.1 is above 50.0, but 50.0 is not. A flagged row
  // exactly at the reference is therefore neither above nor below it.
  EXPECT_TRUE(row_marked_above(row(1, true, 50.1), 50.0));
  EXPECT_FALSE(row_marked_above(row(1, true, 50.0), 50.0));
  EXPECT_FALSE(row_marked_above(row(1, false, 90.0), 50.0));
  EXPECT_FALSE(row_marked_above(row(1, true, kNaN), 50.0));
  EXPECT_FALSE(row_marked_above(row(1, true, std::nullopt), 50.0));
  // Only the flag counts here; a missing index does not matter.
  EXPECT_TRUE(row_unmarked(row(1, false, std::nullopt)));
  EXPECT_FALSE(row_unmarked(row(1, true, 1.0)));
}

TEST(ObservationElements, ExtentLongEnoughForTheSpeed) {
  // The bound is the distance covered in 0.2 s: 0.2 × 100 mph × 0.44704 = 8.9408 m. At 200 mph
  // that would be 17.88 m, so the 10 m cap applies, and a missing speed also gives 10 m. The cap
  // can be compared exactly, while the product gets a small rounding tolerance.
  EXPECT_DOUBLE_EQ(extent_threshold_for_speed(100.0), 8.9408);
  EXPECT_EQ(extent_threshold_for_speed(200.0), 10.0);
  EXPECT_EQ(extent_threshold_for_speed(std::nullopt), 10.0);
  EXPECT_TRUE(extent_long_enough_for_speed(8.95, 100.0));
  EXPECT_FALSE(extent_long_enough_for_speed(8.9, 100.0));
  EXPECT_TRUE(extent_long_enough_for_speed(10.0, std::nullopt));
  EXPECT_FALSE(extent_long_enough_for_speed(9.99, 250.0));
  // The bound at 50 mph is about 4.47 m, but a NaN extent fails against any bound.
  EXPECT_FALSE(extent_long_enough_for_speed(kNaN, 50.0));
}

TEST(ObservationElements, SlideLapsWithinASet) {
  std::vector<SlideEvent> slides(4);
  slides[0].lap_number = 9;
  slides[1].lap_number = 2;
  slides[2].lap_number = 9;
  slides[3].lap_number = 5;
  // The result is an intersection: lap 9 has two slides but appears once, lap 5 is outside the
  // set, and lap 3 has no slide.
  EXPECT_EQ(lap_number_set_of(slides, LapNumberSet{2, 3, 9}), (LapNumberSet{2, 9}));
  EXPECT_TRUE(lap_number_set_of(slides, LapNumberSet{}).empty());
  EXPECT_TRUE(lap_number_set_of({}, LapNumberSet{2}).empty());
}

TEST(ObservationElements, ListedLaps) {
  const std::vector<std::uint16_t> list{4, 9};
  EXPECT_TRUE(row_lap_listed(row(9, false, std::nullopt), list));
  EXPECT_FALSE(row_lap_listed(row(5, false, 1.0), list));
  // The list is the first argument here, unlike in row_lap_listed. An empty list contains no row.
  EXPECT_FALSE(codes_contain({}, row(4, true, 1.0)));

  // Only countersteered rows count, and only on laps of the set.
  const std::vector<BalancePhaseLap> rows{row(3, false, 1.0), row(6, false, 1.0, true),
                                          row(8, false, 1.0, true)};
  // Lap 3 is in the set, but its row has no countersteer.
  EXPECT_FALSE(flagged_row_lap_listed(rows, LapNumberSet{3}));
  // The row of lap 8 has its flagged field false, so it is the countersteer field that decides,
  // not `flagged`.
  EXPECT_TRUE(flagged_row_lap_listed(rows, LapNumberSet{8}));
  EXPECT_FALSE(flagged_row_lap_listed(rows, LapNumberSet{}));
  EXPECT_FALSE(flagged_row_lap_listed({}, LapNumberSet{6}));

  // The entries repeat lap 8 and are out of order to show that the result is a plain set. Lap 6
  // has an entry but is not in the set, and lap 11 is in the set without an entry.
  const std::vector<const BalancePhaseLap*> entries{&rows[2], &rows[0], &rows[2], &rows[1]};
  EXPECT_EQ(lap_number_set_of_entries(entries, LapNumberSet{3, 8, 11}), (LapNumberSet{3, 8}));
  EXPECT_TRUE(lap_number_set_of_entries(entries, LapNumberSet{}).empty());
}

TEST(ObservationElements, ExtentBounds) {
  // Each extent is a lap number with its value, and the bound itself passes.
  EXPECT_TRUE(extent_at_least_20({1, 20.0}));
  EXPECT_FALSE(extent_at_least_20({1, 19.999}));
  EXPECT_TRUE(extent_at_least_50({1, 50.0}));
  EXPECT_FALSE(extent_at_least_50({1, 49.99}));
  EXPECT_TRUE(extent_at_least_bound({1, 0.15}, 0.15));
  EXPECT_FALSE(extent_at_least_bound({1, kNaN}, 0.0));
  // A NaN bound must reject as well. That holds for `value >= bound` but not for the seemingly
  // equal `!(value < bound)`, which would let 1.0 through.
  EXPECT_FALSE(extent_at_least_bound({1, 1.0}, kNaN));
}

// Returns an optional so that a present window can stand beside std::nullopt in one array.
std::optional<PhaseWindow> window(double start, double end) {
  PhaseWindow w;
  w.start = start;
  w.end = end;
  return w;
}

TEST(ObservationElements, IntervalExtent) {
  const std::optional<PhaseWindow> windows[] = {window(40.0, 90.0), std::nullopt,
                                                window(kNaN, kNaN), window(20.0, 60.0)};
  // The second argument is the starting value of the search. Infinity loses to any real start, so
  // the result is the smaller of 40 and 20; the missing window and the NaN window are passed over.
  EXPECT_EQ(earliest_interval_start(windows, kInf), 20.0);
  EXPECT_EQ(latest_interval_end(windows, -kInf), 90.0);
  // The starting value takes part in the comparison: 10 is already below both starts, so it stays.
  EXPECT_EQ(earliest_interval_start(windows, 10.0), 10.0);
  // A NaN start takes the first usable one, then compares as usual.
  EXPECT_EQ(earliest_interval_start(windows, kNaN), 20.0);
  EXPECT_EQ(latest_interval_end(windows, kNaN), 90.0);
  const std::optional<PhaseWindow> unusable[] = {window(kNaN, kNaN), std::nullopt};
  // With no usable window the starting value comes back unchanged, and a NaN one stays NaN.
  EXPECT_EQ(earliest_interval_start(unusable, 5.0), 5.0);
  EXPECT_TRUE(std::isnan(latest_interval_end(unusable, kNaN)));
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

TEST(ObservationElements, DistanceAndApproachWindowsIncludeTheirEnds) {
  LapTelemetryData lap;
  lap.d = {49.9, 50.0, 200.0, 260.0, 260.1};
  // The sample range 0 to 5 excludes its end, while the distance window includes both of its ends:
  // 200.0 and 260.0 are in and 260.1 is out.
  EXPECT_EQ(samples_in_distance_window(lap, 0, 5, 200.0, 260.0), (std::vector<std::size_t>{2, 3}));
  // 150 m before the start is in the approach; 150.1 m before is not.
  EXPECT_EQ(samples_in_approach_window(lap, 0, 5, 200.0, 260.0),
            (std::vector<std::size_t>{1, 2, 3}));
  // Sample 1 at 50.0 m lies within the approach, but the range starts at sample 2, so the range
  // cuts it off.
  EXPECT_EQ(samples_in_approach_window(lap, 2, 5, 200.0, 260.0), (std::vector<std::size_t>{2, 3}));
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

TEST(ObservationElements, LapsWithValueAtLeastKeepTheirOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The pairs are sorted neither by lap nor by value, so any reordering in the result would show.
  const std::vector<ExtentPair> pairs{{9, 50.0}, {3, 19.999}, {4, nan}, {1, 20.0}, {2, 49.999}};
  EXPECT_EQ(laps_with_value_at_least_20(pairs),
            (std::vector<ExtentPair>{{9, 50.0}, {1, 20.0}, {2, 49.999}}));
  EXPECT_EQ(laps_with_value_at_least_50(pairs), (std::vector<ExtentPair>{{9, 50.0}}));
  // Minus infinity admits every number, so NaN accounts for the one pair missing out of five.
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
  s.lon_g_smooth = {nan, -0.3, 0.4, std::numeric_limits<double>::infinity(), -0.1};
  const std::vector<std::size_t> all{0, 1, 2, 3, 4};
  // The sample list is out of order and starts with the NaN sample; the finite values it leads to
  // are -0.1 and -0.3.
  const std::vector<std::size_t> braking{0, 4, 1};
  const std::vector<std::size_t> none{0, 3};
  // The result is an index, not the G value: sample 0 is NaN, so sample 1 is the first finite one.
  EXPECT_EQ(first_finite_longitudinal_g(all, s), std::optional<std::size_t>(1));
  EXPECT_EQ(first_finite_longitudinal_g(none, s), std::nullopt);
  EXPECT_EQ(max_finite_longitudinal_g(all, s, 0.0), 0.4);  // infinity is no value
  // The last argument is a floor for the result. Both finite values are negative, so a floor of
  // 0.0 wins; with -1.0 the larger of them, -0.1, comes back.
  EXPECT_EQ(max_finite_longitudinal_g(braking, s, 0.0), 0.0);
  EXPECT_EQ(max_finite_longitudinal_g(braking, s, -1.0), -0.1);
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

TEST(ObservationElements, ValuesBeforeTimeKeepTheHalfSecondUpToIt) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  LapTelemetryData lap;
  lap.t = {499, 500, 700, 900, 1000, 1001};
  lap.throttle = {10.0, 20.0, nan, 40.0, 50.0};  // one sample short of the times
  BalanceLapSignals s;
  s.lap = &lap;
  s.lon_g_smooth = {0.1, 0.2, 0.3, nan, 0.5, 0.6};
  // 500 ms before t = 1000 is kept, 501 ms before is not; t itself is kept.
  EXPECT_EQ(values_before_time(s, 0, 6, 1000.0, false),
            (std::vector<TimedValue>{{500, 20.0}, {900, 40.0}, {1000, 50.0}}));
  EXPECT_EQ(values_before_time(s, 0, 6, 1000.0, true),
            (std::vector<TimedValue>{{500, 0.2}, {700, 0.3}, {1000, 0.5}}));
  // A sample past the throttle list is left out; the range bounds the walk.
  EXPECT_TRUE(values_before_time(s, 0, 6, 1501.0, false).empty());
  EXPECT_EQ(values_before_time(s, 0, 6, 1501.0, true), (std::vector<TimedValue>{{1001, 0.6}}));
  // The range covers samples 2 and 3 only, and sample 3 is NaN in this channel.
  EXPECT_EQ(values_before_time(s, 2, 4, 1000.0, true), (std::vector<TimedValue>{{700, 0.3}}));
}

TEST(ObservationElements, CornerStartDistancesByLapNumber) {
  CornerLapRecord a, b, c, d;
  // The smallest start counts, not the first phase that has one: phase 1 starts at 40 and phase 2
  // at 30, so this record gives 30.
  a.phases[1] = window(40.0, 90.0);
  a.phases[2] = window(30.0, 35.0);
  b.phases[0] = window(kNaN, 10.0);  // NaN never wins
  b.phases[2] = window(60.0, 70.0);
  // c holds no window at all.
  d.phases[0] = window(5.0, 9.0);
  const LapRecordMap records{{9, &a}, {2, &b}, {4, &c}, {7, &d}};
  // Ascending lap number, whatever the set's members.
  EXPECT_EQ(corner_start_distances(records, LapNumberSet{2, 4, 9, 11}),
            (std::vector<double>{60.0, 30.0}));
  // The set also limits the records: lap 7 was left out above because it was not a member.
  EXPECT_EQ(corner_start_distances(records, LapNumberSet{7}), (std::vector<double>{5.0}));
  EXPECT_TRUE(corner_start_distances(records, LapNumberSet{}).empty());
  // Only NaN starts: the record gives NaN.
  CornerLapRecord e;
  // A record with a window gives an entry even if its start is NaN, whereas the record without any
  // window gives none.
  e.phases[0] = window(kNaN, 1.0);
  const auto only_nan = corner_start_distances(LapRecordMap{{1, &e}}, LapNumberSet{1});
  // Stops the test here on a wrong size, since the next line reads element 0.
  ASSERT_EQ(only_nan.size(), 1u);
  EXPECT_TRUE(std::isnan(only_nan[0]));
}

TEST(ObservationElements, FirstLapInTheMapAndFirstSlide) {
  std::vector<BalanceLapSignals> signals(3);
  std::vector<BalanceLapSignals*> laps{&signals[0], &signals[1], &signals[2]};
  CornerLapRecord on_lap_2, on_lap_0;
  // lap_index is a position in `laps`, not a lap number: lap 5 leads to signals[2] and lap 8 to
  // signals[0].
  on_lap_2.lap_index = 2;
  on_lap_0.lap_index = 0;
  const LapRecordMap records{{5, &on_lap_2}, {8, &on_lap_0}};
  const BalancePhaseLap r3 = row(3, false, 1.0), r8 = row(8, false, 1.0), r5 = row(5, true, 2.0);
  const std::vector<const BalancePhaseLap*> first{&r3}, second{&r8, &r5};
  // The first list has no mapped lap; in the second, lap 8 comes before 5.
  EXPECT_EQ(first_lap_signals_in_map(first, second, records, laps), &signals[0]);
  const std::vector<const BalancePhaseLap*> with_5{&r3, &r5};
  // The first list goes before the second. Lap 3 has no record and is passed over, then lap 5
  // resolves to position 2, so lap 8 is not used.
  EXPECT_EQ(first_lap_signals_in_map(with_5, second, records, laps), &signals[2]);
  EXPECT_EQ(first_lap_signals_in_map(first, {}, records, laps), nullptr);

  // Records each row the callback is asked about, to check the order of the walk as well as its
  // result.
  std::vector<std::uint16_t> asked;
  const auto slide_on_flagged = [&](const BalancePhaseLap& l) -> std::optional<std::uint16_t> {
    asked.push_back(l.lap_number);
    if (l.flagged) return l.lap_number;
    return std::nullopt;
  };
  EXPECT_EQ(first_slide_observation(first, second, slide_on_flagged), 5);
  // Rows are asked in list order, the first list before the second, not by lap number. This check
  // has to come before the next call, which adds to `asked` again.
  EXPECT_EQ(asked, (std::vector<std::uint16_t>{3, 8, 5}));
  EXPECT_EQ(first_slide_observation(first, {}, slide_on_flagged), std::nullopt);
}

TEST(ObservationElements, LapNumberPairsFollowTheRecords) {
  LapTelemetryData a, b;
  a.lap_number = 12;
  b.lap_number = 4;
  std::vector<BalanceLapSignals> signals(2);
  signals[0].lap = &a;
  signals[1].lap = &b;
  std::vector<BalanceLapSignals*> laps{&signals[0], &signals[1]};
  std::vector<CornerLapRecord> records(3);
  records[0].lap_index = 1;
  records[1].lap_index = 0;
  records[2].lap_index = 1;
  // One pair per record, in record order: two records of lap 4 give two pairs, unsorted and
  // unmerged. The pairs compare record addresses, so `records` must not grow once they are built.
  EXPECT_EQ(lap_number_pairs(records, laps),
            (std::vector<LapRecordPair>{{4, &records[0]}, {12, &records[1]}, {4, &records[2]}}));
  EXPECT_TRUE(lap_number_pairs({}, laps).empty());
}

TEST(ObservationElements, LapsBeyondTheDistanceOfTheirEntrySpeed) {
  // Each lap's corner starts at 50 m; the speed there decides the bound.
  struct Lap {
    std::uint16_t number;
    std::vector<double> speed;
  };
  const Lap table[] = {
      {1, {30.0, 40.0}},   // 0.2 s at 40 mph: 3.57632 m
      {2, {30.0, 120.0}},  // 10.7 m, capped at 10 m
      {3, {30.0}},         // no speed at the start: 10 m
      {4, {30.0, kNaN}},   // not finite: 10 m
      {5, {30.0, 0.0}},    // standing: 10 m
  };
  // The vectors get their full size up front because the loop stores pointers to their elements;
  // growing them later would leave those pointers dangling.
  std::vector<LapTelemetryData> data(std::size(table));
  std::vector<BalanceLapSignals> signals(std::size(table));
  std::vector<BalanceLapSignals*> laps;
  std::vector<CornerLapRecord> records(std::size(table));
  LapRecordMap map;
  for (std::size_t i = 0; i < std::size(table); ++i) {
    // Sample 1 sits exactly at the corner's start of 50 m, so speed[1] is the entry speed. Reading
    // sample 0 instead would give a bound of about 2.68 m from its 30 mph.
    data[i].d = {0.0, 50.0};
    data[i].speed = table[i].speed;
    signals[i].lap = &data[i];
    // Two samples are declared even for lap 3, whose speed list holds one, so that its entry speed
    // lies past the list.
    signals[i].sample_count = 2;
    laps.push_back(&signals[i]);
    records[i].lap_index = i;
    records[i].phases[1] = window(50.0, 80.0);
    map[table[i].number] = &records[i];
  }
  EXPECT_EQ(corner_entry_speed(map, laps, 1), 40.0);
  // A speed of 0 counts as no speed. Taken as it is, it would give a bound of 0 m, which every
  // extent of 0 or more would pass.
  EXPECT_EQ(corner_entry_speed(map, laps, 5), std::nullopt);
  EXPECT_EQ(corner_entry_speed(map, laps, 9), std::nullopt);  // no record
  // The bound has to match to the last bit: this value must pass while the next smaller double
  // must fail.
  const double bound_40 = 0.2 * 40.0 * 0.44704;
  const std::vector<ExtentPair> pairs{
      {1, bound_40}, {1, std::nextafter(bound_40, 0.0)},
      {2, 10.0},     {2, 9.99},
      {3, 10.0},     {3, 9.99},
      {4, 9.99},     {5, 10.0},
      {9, 10.0},  // a lap without a record counts as no speed
      {1, kNaN},
  };
  EXPECT_EQ(laps_beyond_speed_distance(pairs, map, laps),
            (std::vector<ExtentPair>{{1, bound_40}, {2, 10.0}, {3, 10.0}, {5, 10.0}, {9, 10.0}}));
}

TEST(ObservationElements, PhaseLapsOfInterestAndFlaggedAbove) {
  const std::vector<std::uint16_t> listed{7};
  struct Case {
    BalancePhaseLap r;
    bool suppress;
    std::optional<double> threshold;
    bool of_interest;
    bool flagged_above_40;
  };
  const Case cases[] = {
      {row(1, false, std::nullopt, true), true, std::nullopt, true, false},  // countersteer
      {row(7, false, 90.0), true, std::nullopt, true, false},                // listed
      {row(2, true, 30.0), false, 50.0, true, false},                        // flagged, below
      {row(2, true, 30.0), true, 50.0, false, false},                        // ... suppressed
      {row(2, true, 30.0), false, std::nullopt, false, false},               // no threshold
      {row(2, true, 50.0), false, 50.0, false, true},                        // not below
      {row(2, true, 40.0), false, 50.0, true, false},  // equal to the bound: dropped above
      {row(2, true, kNaN), false, 50.0, false, false},
      {row(2, false, 30.0), false, 50.0, false, false},
  };
  for (const Case& c : cases) {
    // A list of one row turns the size of the result into a yes or no for that row.
    const BalancePhaseLap* one[] = {&c.r};
    EXPECT_EQ(phase_laps_of_interest(one, listed, c.suppress, c.threshold).size(),
              c.of_interest ? 1u : 0u)
        << c.r.lap_number << " " << c.r.index_pct.value_or(-1.0);
    EXPECT_EQ(flagged_phase_laps_above(one, 40.0).size(), c.flagged_above_40 ? 1u : 0u)
        << c.r.lap_number << " " << c.r.index_pct.value_or(-1.0);
  }
  // Order kept, each lap once even when it meets several conditions.
  const BalancePhaseLap a = row(7, true, 10.0, true), b = row(3, false, 5.0),
                        c = row(1, true, 60.0, true), d = row(4, true, 45.0);
  // Lap 7 is countersteered, listed and flagged below 50, yet appears once. Lap 1 gets in by
  // countersteer alone, as 60 is not below 50. Lap 4 gets in at 45, and lap 3 meets no condition.
  const std::vector<const BalancePhaseLap*> rows{&a, &b, &c, &d};
  EXPECT_EQ(phase_laps_of_interest(rows, listed, false, 50.0),
            (std::vector<const BalancePhaseLap*>{&a, &c, &d}));
  EXPECT_EQ(flagged_phase_laps_above(rows, 40.0), (std::vector<const BalancePhaseLap*>{&c, &d}));
}

TEST(ObservationElements, CandidatesOrderedByPreferenceThenValue) {
  using Codes = std::pair<std::uint8_t, std::uint8_t>;  // (priority, phase)
  struct Item {
    int id;
    ObservationRank rank;
  };
  std::vector<Item> items{
      {0, {std::nullopt, 4}}, {1, {Codes{1, 1}, 2}},  // mid is never preferred
      {2, {Codes{1, 2}, 9}},  {3, {Codes{2, 2}, 1}},  // exit needs priority 1
      {4, {Codes{2, 0}, 7}},  {5, {std::nullopt, std::nullopt}},
      {6, {Codes{3, 0}, 2}},  {7, {Codes{1, 2}, 9}},  // equal to 2: stays after it
  };
  // Sorts the items in place by the rank the callback returns for each.
  order_observation_candidates(items, [](const Item& i) { return i.rank; });
  std::vector<int> ids;
  for (const Item& i : items) ids.push_back(i.id);
  // The preferred items 4, 2 and 7 come first, ordered by value (7, 9, 9). The others follow with
  // the missing value ahead of 1, 2, 2 and 4. Items 1 and 6 tie at 2 and keep their input order,
  // so the sort has to be stable.
  EXPECT_EQ(ids, (std::vector<int>{4, 2, 7, 5, 3, 1, 6, 0}));
}

}  // namespace
}  // namespace telemetry
