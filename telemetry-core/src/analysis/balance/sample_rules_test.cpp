/*
 * Pins down, with small hand-made inputs, the rules that turn raw lap channels into the samples,
 * masks and lap sets of the balance analysis. The tests share no state and can run in any order.
 * They begin with single-sample lookups and gates, go on to masks, gap filling and distance
 * ranges, and end with the sets and lists drawn from finished results. session_balance calls
 * several of these functions: the position mask screens laps, the steering scaling precedes all
 * else, and the pooled lateral G and representative laps set its reference level and pace laps.
 */
#include "analysis/balance/sample_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <tuple>
#include <vector>
#include "math/constants.h"

namespace telemetry {
namespace {

// An unusable sample has to come back as NaN because NaN fails a comparison such as the 12 m/s
// gate below, whereas 0 would read as a real standstill or a centred wheel.
TEST(BalanceElements, ChannelSamplesPastTheListOrNotFiniteAreNaN) {
  const std::vector<double> speed{100.0, kInf};
  // The speed channel is in miles per hour: 100 × 0.44704 = 44.704 m/s.
  EXPECT_DOUBLE_EQ(balance_speed_mps(speed, 0), 44.704);
  EXPECT_TRUE(std::isnan(balance_speed_mps(speed, 1)));
  EXPECT_TRUE(std::isnan(balance_speed_mps(speed, 2)));  // a short list: NaN, not 0

  const std::vector<double> g{0.5, kNaN};
  EXPECT_EQ(balance_finite_sample(g, 0), 0.5);
  EXPECT_TRUE(std::isnan(balance_finite_sample(g, 1)));
  EXPECT_TRUE(std::isnan(balance_finite_sample(g, 5)));

  // An infinite steering value passes as raw but is no centred steering.
  const std::vector<double> steering{12.0, kInf};
  const SteeringCentre reference{2.0, -1.0};
  EXPECT_EQ(balance_raw_sample(steering, 1), kInf);
  EXPECT_TRUE(std::isnan(balance_raw_sample(steering, 2)));
  // The centre is subtracted first, then the sign applied: (12 − 2) × −1 = −10.
  EXPECT_EQ(balance_centred_steering(steering, reference, 0), -10.0);
  EXPECT_TRUE(std::isnan(balance_centred_steering(steering, reference, 1)));
  EXPECT_TRUE(std::isnan(balance_centred_steering(steering, reference, 2)));

  const std::vector<std::optional<double>> yaw{12.5, std::nullopt, kNaN};
  EXPECT_EQ(yaw_rate_sample(yaw, 0), 12.5);
  // The three ways to have no yaw rate: an empty optional at 1, a stored NaN at 2, and an index
  // past the end at 3.
  for (std::size_t i : {1, 2, 3}) EXPECT_TRUE(std::isnan(yaw_rate_sample(yaw, i))) << i;

  // The gate is inclusive at exactly 12 m/s, and an unknown speed does not pass.
  EXPECT_TRUE(yaw_speed_gate(12.0));
  EXPECT_FALSE(yaw_speed_gate(11.999));
  EXPECT_FALSE(yaw_speed_gate(kNaN));
}

TEST(BalanceElements, SamplesNearASignChange) {
  // Small values and NaN are skipped; the first qualifying value only sets
  // the sign.
  const std::vector<double> values{0.5, 0.05, kNaN, -0.3, -0.2, 0.4};
  const std::vector<double> times{0, 100, 200, 300, 400, 1500};
  // 0.5 sets the sign to plus; −0.3 flips it at 300, −0.2 keeps it, and 0.4 flips it back at 1500.
  // The time reported is that of the first sample with the new sign, not a point interpolated
  // between samples.
  EXPECT_EQ(sign_change_times(values, times), (std::vector<double>{300, 1500}));

  // Exactly 500 ms away is not near; 499.9 ms is. Change times in any order.
  const std::vector<double> t{0.0, 500.1, 1000.0, 1499.9, 2000.0, 2600.0};
  const std::vector<double> changes{2100.0, 1000.0};
  // 500.1 and 1499.9 both lie 499.9 ms from the change at 1000, and 2000 lies 100 ms from the one
  // at 2100. 2600 is exactly 500 ms from 2100, so it stays out.
  EXPECT_EQ(near_sign_change(t, changes),
            (std::vector<bool>{false, true, true, true, true, false}));
  // With no changes the mask still has one entry per sample, so it can be indexed alongside the
  // times.
  EXPECT_EQ(near_sign_change(t, {}), std::vector<bool>(t.size(), false));
  const std::vector<double> at_500{500.0};
  EXPECT_EQ(near_sign_change(at_500, std::vector<double>{0.0}), std::vector<bool>{false});
  // The same bound with the change after the sample.
  const std::vector<double> before{0.0, 0.1};
  EXPECT_EQ(near_sign_change(before, std::vector<double>{500.0}), (std::vector<bool>{false, true}));
}

TEST(BalanceElements, PositionsAndTrackLength) {
  const std::vector<double> lat{0.0, 45.0, 90.0001, 45.0, -90.0, kNaN};
  const std::vector<double> lon{0.0, 7.0, 7.0, 180.5, 0.0, 7.0};
  // In order: 0,0 counts as no position, 45,7 is valid, a latitude above 90 and a longitude above
  // 180 are out of range, the pole at longitude 0 is valid, then NaN, then an index past both
  // lists. A single zero coordinate is therefore no ground for rejection.
  EXPECT_EQ(valid_position_mask(lat, lon, 0, 7),
            (std::vector<bool>{false, true, false, false, true, false, false}));
  // The range is half-open and the mask starts at its first index, so entry 0 here stands for
  // sample 1.
  EXPECT_EQ(valid_position_mask(lat, lon, 1, 2), std::vector<bool>{true});

  LapTelemetryData by_distance, none;
  // A track length of 0 is not usable by itself; the distance samples reaching 5000 m are what
  // give this lap a length.
  by_distance.track_length = 0.0;
  by_distance.d = {0.0, 5000.0};
  none.track_length = kNaN;
  const LapTelemetryData* only_none[] = {&none};
  const LapTelemetryData* both[] = {&none, &by_distance};
  EXPECT_FALSE(lap_has_track_length(only_none));
  // One lap with a length is enough, wherever it stands in the list.
  EXPECT_TRUE(lap_has_track_length(both));
  EXPECT_FALSE(lap_has_track_length({}));
}

SnapshotPoint point(std::optional<double> t, std::optional<double> d = std::nullopt) {
  SnapshotPoint p;
  p.t = t;
  p.d = d;
  return p;
}

TEST(BalanceElements, SnapshotTimesAndDistancesFillTheirGaps) {
  const std::vector<SnapshotPoint> points{point(1000.4), point(std::nullopt, 12.0),
                                          point(1002.5, kInf), point(kNaN, 30.0)};
  EXPECT_EQ(first_snapshot_time(points), 1000.0);
  // Times are rounded to whole milliseconds, with 1002.5 going up to 1003, and a missing or NaN
  // time repeats the last usable one.
  EXPECT_EQ(snapshot_times_filled(points), (std::vector<double>{1000, 1000, 1003, 1003}));
  // The first point has no distance and takes the first usable one, 12; the infinite distance
  // counts as a gap and repeats 12.
  EXPECT_EQ(snapshot_distances_filled(points), (std::vector<double>{12, 12, 12, 30}));

  const std::vector<SnapshotPoint> bare{point(std::nullopt), point(kNaN)};
  // With nothing usable to copy from, the fill value is 0 and the lists keep their length.
  EXPECT_EQ(first_snapshot_time(bare), 0.0);
  EXPECT_EQ(snapshot_times_filled(bare), (std::vector<double>{0, 0}));
  EXPECT_EQ(snapshot_distances_filled(bare), (std::vector<double>{0, 0}));
  // A time before the first usable one takes that one.
  const std::vector<SnapshotPoint> late{point(std::nullopt), point(7.5)};
  EXPECT_EQ(snapshot_times_filled(late), (std::vector<double>{8, 8}));
}

TEST(BalanceElements, SteeringInRadiansBecomesDegrees) {
  LapTelemetryData lap;
  lap.steering = {0.1, -0.2};
  lap.speed = {50.0};
  const LapTelemetryData* laps[] = {&lap};
  // The factor is 180/π, so 0.1 rad becomes about 5.73 degrees. session_balance pairs the results
  // with its laps by index, so there must be one per input, in the same order.
  const auto scaled = scale_lap_steering(laps, 57.29577951308232);
  ASSERT_EQ(scaled.size(), 1u);
  EXPECT_DOUBLE_EQ(scaled[0].steering[0], 5.729577951308232);
  EXPECT_DOUBLE_EQ(scaled[0].steering[1], -11.459155902616464);
  EXPECT_EQ(scaled[0].speed, lap.speed);
}

TEST(BalanceElements, CornerRangesHoldTheirEndsAndMayRunAcrossTheStartLine) {
  CornerCoachingOutput corner;
  struct Case {
    double entry, exit, d;
    bool inside;
  };
  const Case cases[] = {
      {100.0, 200.0, 150.0, true},
      {100.0, 200.0, 100.0, true},
      {100.0, 200.0, 200.0, true},
      {100.0, 200.0, 99.9, false},
      {100.0, 200.0, 200.1, false},
      {100.0, 100.0, 100.0, true},
      // A corner of no length holds its one point, not the whole lap.
      {100.0, 100.0, 150.0, false},
      // Entry past exit: the corner runs across the start line.
      {3900.0, 50.0, 3950.0, true},
      {3900.0, 50.0, 3900.0, true},
      {3900.0, 50.0, 0.0, true},
      {3900.0, 50.0, 50.0, true},
      {3900.0, 50.0, 50.1, false},
      {3900.0, 50.0, 3899.9, false},
      {3900.0, 50.0, 2000.0, false},
  };
  // An ordinary corner needs d at or past entry and at or before exit. Across the start line
  // either condition is enough: with 3900 and 50, 3950 passes the first and 0 the second, while
  // 2000 fails both.
  for (const Case& c : cases) {
    corner.entry_distance = c.entry;
    corner.exit_distance = c.exit;
    EXPECT_EQ(in_corner_range(corner, c.d), c.inside) << c.entry << ".." << c.exit << " at " << c.d;
  }
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

// One lap of signals whose samples are (speed m/s, lateral G, steering).
struct SignalLap {
  LapTelemetryData lap;
  BalanceLapSignals signals;
};

// Leaves signals.lap for the caller to set once the SignalLap is in its final place, since a
// pointer to the local lap could dangle after the return.
SignalLap signal_lap(std::uint16_t number, std::int64_t time_ms,
                     const std::vector<std::tuple<double, double, std::optional<double>>>& rows) {
  SignalLap out;
  out.lap.lap_number = number;
  out.lap.lap_time_ms = time_ms;
  for (const auto& [v, g, steer] : rows) {
    out.signals.speed_mps.push_back(v);
    out.signals.lat_g_smooth.push_back(g);
    out.signals.steering.push_back(steer);
    // The lateral G also goes into the raw channel, because the representative-lap rule treats a
    // lap with an empty channel differently.
    out.lap.lat_g.push_back(g);
  }
  out.signals.sample_count = rows.size();
  return out;
}

TEST(BalanceElements, CorneringSamplesAreTakenAtTwelveMetresPerSecond) {
  SignalLap a = signal_lap(1, 100000,
                           {{11.99, 0.8, 10.0},   // too slow
                            {12.0, -0.25, -5.0},  // kept, the floor exactly
                            {kNaN, 0.9, 9.0},     // speed unknown
                            {20.0, kNaN, 9.0},    // lateral G unknown
                            {20.0, 0.2499, 3.0},  // below the steering floor
                            {20.0, 0.6, std::nullopt}});
  SignalLap b = signal_lap(2, 100000, {{30.0, -1.1, -20.0}});
  a.signals.lap = &a.lap;
  b.signals.lap = &b.lap;
  // Magnitudes are returned, so −0.25 gives 0.25. The missing steering in the last row does not
  // matter here, and neither does the 0.25 floor, which belongs to the steering selection.
  EXPECT_EQ(cornering_abs_lat_g(a.signals, 0, 6), (std::vector<double>{0.25, 0.2499, 0.6}));
  // The end index is exclusive: rows 2 to 4 are looked at, and only row 4 has both speed and
  // lateral G.
  EXPECT_EQ(cornering_abs_lat_g(a.signals, 2, 5), (std::vector<double>{0.2499}));
  BalanceLapSignals* laps[] = {&a.signals, &b.signals};
  EXPECT_EQ(session_cornering_abs_lat_g(laps), (std::vector<double>{0.25, 0.2499, 0.6, 1.1}));
  // A sample without steering gives no steering, whatever its lateral G.
  EXPECT_EQ(cornering_abs_steering(laps, 0.25), (std::vector<double>{5.0, 20.0}));
}

TEST(BalanceElements, RepresentativeLapsByPaceAndCorneringLevel) {
  const std::vector<std::tuple<double, double, std::optional<double>>> hard{{20.0, 1.0, 1.0}};
  const std::vector<std::tuple<double, double, std::optional<double>>> soft{{20.0, 0.5, 1.0}};
  // Against the median of 100000 ms used below, 107000 is exactly 7% slower and still on pace,
  // while 107100 is just beyond.
  SignalLap on_pace = signal_lap(1, 107000, hard);
  SignalLap slow = signal_lap(2, 107100, hard);
  SignalLap gentle = signal_lap(3, 100000, soft);
  SignalLap no_lat_g = signal_lap(4, 100000, soft);
  no_lat_g.lap.lat_g.clear();  // no channel: the cornering level does not apply
  std::vector<BalanceLapSignals*> laps;
  for (SignalLap* l : {&on_pace, &slow, &gentle, &no_lat_g}) {
    l->signals.lap = &l->lap;
    laps.push_back(&l->signals);
  }
  // Lap 2 falls to its time. Lap 3 is fast enough, but its 0.5 G is short of 0.9 × 1.0.
  EXPECT_EQ(representative_lap_numbers(laps, 100000.0, 1.0), (LapNumberSet{1, 4}));
  // Without a median lap time no lap is dropped for its time; a level of
  // 0.9 × 0.55 is within reach of the gentle lap.
  EXPECT_EQ(representative_lap_numbers(laps, std::nullopt, 0.55), (LapNumberSet{1, 2, 3, 4}));
  // A lap whose cornering never reaches 12 m/s has no level at all.
  SignalLap crawling = signal_lap(5, 100000, {{5.0, 1.0, 1.0}});
  crawling.signals.lap = &crawling.lap;
  // Even a reference of 0 is not reached, so having no cornering samples is not the same as a
  // level of 0.
  EXPECT_FALSE(lap_reaches_cornering_level(crawling.signals, 0.0));
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

TEST(BalanceElements, SamplesInDistanceBoundsHonourEachEnd) {
  LapTelemetryData lap;
  lap.d = {99.0, 100.0, kNaN, 150.0, 200.0, 201.0};
  const struct {
    DistanceBound lower, upper;
    std::size_t from, to;
    std::vector<std::size_t> expected;
  } cases[] = {
      {{100.0, true}, {200.0, true}, 0, 6, {1, 3, 4}},
      {{100.0, false}, {200.0, true}, 0, 6, {3, 4}},  // exclusive lower skips 100 m itself
      {{100.0, true}, {200.0, false}, 0, 6, {1, 3}},
      {{-kInf, true}, {kInf, true}, 0, 6, {0, 1, 3, 4, 5}},  // NaN never passes
      {{100.0, true}, {200.0, true}, 2, 4, {3}},             // only the range given
      {{150.0, false}, {150.0, false}, 0, 6, {}},
  };
  for (const auto& c : cases) {
    // The indices returned count from the start of the lap, not from `from`: the range 2 to 4
    // yields 3, not 1.
    EXPECT_EQ(samples_in_distance_bounds(lap, c.from, c.to, c.lower, c.upper), c.expected)
        << c.lower.value << (c.lower.inclusive ? "[" : "(") << c.upper.value
        << (c.upper.inclusive ? "]" : ")");
  }
  PhaseWindow w;
  w.start = 100.0;
  w.start_included = false;
  w.end = 200.0;
  w.end_included = true;
  // The window's own end flags carry over to the bounds: 100 is left out, 150 and 200 are kept.
  EXPECT_EQ(samples_in_phase_window(lap, 0, 6, w), (std::vector<std::size_t>{3, 4}));
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

TEST(BalanceElements, LapAndCornerSetsAndOffsets) {
  // A minimal row type: the set helpers need just a lap number and, through a member pointer, an
  // optional corner key.
  struct Row {
    std::uint16_t lap_number;
    std::optional<CornerKey> corner;
  };
  const CornerKey cluster{CornerKey::Kind::Cluster, -3};
  const CornerKey at_12{CornerKey::Kind::TurnRef, 12};
  const CornerKey at_minus_5{CornerKey::Kind::TurnRef, -5};
  const std::vector<Row> rows{
      {7, cluster}, {2, std::nullopt}, {7, at_12}, {65535, at_minus_5}, {2, at_12}};
  // Repeated lap numbers collapse into one entry, and the largest 16-bit number is an ordinary
  // lap.
  EXPECT_EQ(lap_number_set(std::span<const Row>(rows)), (LapNumberSet{2, 7, 65535}));
  // Absent keys are left out; positions come before clusters.
  EXPECT_EQ(corner_key_set(std::span<const Row>(rows), &Row::corner),
            (std::set<CornerKey>{at_minus_5, at_12, cluster}));

  std::vector<BalancePhaseLap> laps(4);
  laps[0].lap_number = 1;
  laps[0].index_pct = 30.0;
  laps[1].lap_number = 2;  // no value
  laps[2].lap_number = 3;  // not in the set
  laps[2].index_pct = 99.0;
  laps[3].lap_number = 4;
  laps[3].index_pct = 5.0;
  // Each offset is signed, value minus reference, in lap order: 30 − 10 = 20 and 5 − 10 = −5. A
  // lap without a value adds no entry.
  EXPECT_EQ(lap_value_offsets(laps, LapNumberSet{1, 2, 4}, 10.0),
            (std::vector<double>{20.0, -5.0}));
}

TEST(BalanceElements, PhaseValuesPickOnePhaseOfEachCorner) {
  std::vector<CornerBalance> corners(3);
  corners[0].entry.median_pct = 1.0;
  corners[0].mid.median_pct = 2.0;
  corners[0].exit.median_pct = 3.0;
  corners[1].mid.median_pct = -4.0;  // entry and exit absent
  corners[2].entry.median_pct = 5.0;
  corners[2].exit.median_pct = 6.0;
  const std::vector<const CornerBalance*> triples{&corners[0], &corners[1], &corners[2]};
  // Phase 0 is entry, 1 mid and 2 exit. Absent medians are dropped rather than padded, so a
  // position in the result does not identify the corner: the 5.0 here comes from the third one.
  EXPECT_EQ(phase_values(triples, 0), (std::vector<double>{1.0, 5.0}));
  EXPECT_EQ(phase_values(triples, 1), (std::vector<double>{2.0, -4.0}));
  EXPECT_EQ(phase_values(triples, 2), (std::vector<double>{3.0, 6.0}));
  EXPECT_TRUE(phase_values({}, 1).empty());
}

}  // namespace
}  // namespace telemetry
