/*
 * Checks how lap times, reference turns and segment traversals become per-lap focus distributions
 * with a median, resolution, target and quality. Small builders make inputs that are good by
 * default, and each test then spoils one field at a time and reads the distribution again. Several
 * tests keep editing the same turn or segment result, so their blocks depend on the edits made
 * above them. The first test goes through JSON text, the middle ones call the distribution
 * functions directly, and the last runs a whole request to see how reference turns and segments
 * merge into one list.
 */
#include "telemetry/analysis/focus/session_metrics_json.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

namespace telemetry {
namespace {

using M = FocusMetric;
using Q = FocusQuality;

// The defaults describe a lap that counts: valid, and timed by a GPS crossing. Passing timed as
// false leaves the timing source empty while the time itself stays.
FocusLapTime lap_time(std::uint16_t n, double ms, std::optional<double> resolution,
                      bool timed = true, bool valid = true) {
  // Filled by position, and the struct takes validity before the timing source, the reverse of the
  // parameter order here.
  return FocusLapTime{
      n, ms, valid, timed ? std::optional(LapTimingSource::GpsCrossing) : std::nullopt, resolution};
}

TEST(FocusSessionMetrics, EmptyRequest) {
  // An empty array is accepted as an empty request and must give the same output as an empty
  // object.
  for (const char* text : {"{}", "[]"}) {
    auto r = focus_session_metrics_json(text);
    ASSERT_TRUE(r) << r.error();
    // The comparison is on the whole string, so key order, explicit nulls and the default input
    // are all fixed here; adding or moving a field changes this text.
    EXPECT_EQ(
        *r,
        R"({"version":1,"turns":[],"lap":{"metric":"lap_time","unit":"ms","per_lap":[],"n":0,"median":null,)"
        R"("spread":null,"resolution":null,"target":null,"effective_spread":null,"input":"segment_measured",)"
        R"("g_source":null,"quality":"unavailable","unavailable_reason":null,"status":null,"progressing":false,)"
        R"("slope_per_lap":null,"offset_frame":null,"final5":null,"abs_dev":null}})");
  }
  auto bad = focus_session_metrics_json(R"({"lap_times":[{"lap_number":1}]})");
  ASSERT_FALSE(bad);
  // Column 30 is the brace that closes the lap object, the point at which the field is known to be
  // absent.
  EXPECT_EQ(bad.error(), "missing field `lap_time_ms` at line 1 column 30");
}

TEST(FocusSessionMetrics, LapTimeDistribution) {
  {
    // Lap 2 has a time of zero, which is no measurement, and lap 1 has a time but no timing
    // source. Lap 2 keeps its row with a reason but leaves n at 1, while lap 1 still supplies the
    // median even though the distribution as a whole is unavailable.
    const FocusLapTime laps[] = {lap_time(2, 0.0, 10.0), lap_time(1, 90000, 10.0, false)};
    const auto d = lap_time_distribution(laps);
    EXPECT_EQ(d.quality, Q::Unavailable);
    EXPECT_EQ(d.unavailable_reason, FocusUnavailableReason::TimingNotRecorded);
    ASSERT_EQ(d.per_lap.size(), 2u);
    EXPECT_EQ(d.per_lap[1],
              (FocusLapValue{2, std::nullopt, std::nullopt, FocusLapReason::NotMeasurable}));
    EXPECT_EQ(d.n, 1u);
    EXPECT_EQ(d.median, 90000.0);
  }
  {
    const FocusLapTime laps[] = {lap_time(3, 92000, 10.0), lap_time(1, 90000, 10.0),
                                 lap_time(2, 91000, 20.0), lap_time(4, 60000, 10.0, true, false)};
    const auto d = lap_time_distribution(laps);
    EXPECT_EQ(d.quality, Q::Measured);
    EXPECT_EQ(d.median, 91000.0);
    // The coarsest lap decides: 20 from lap 2, not the 10 of the others. Twice that is only 40, so
    // the target stays at 100; with a 60 ms lap, as below, it becomes 2 x 60 = 120.
    EXPECT_EQ(d.resolution, 20.0);
    EXPECT_EQ(d.target, 100.0);
    // The deviations from 91000 are 1000, 0 and 1000, their median is 1000, and scaling by 1.4826
    // gives 1482.6.
    EXPECT_EQ(d.spread, 1482.6);
    ASSERT_EQ(d.per_lap.size(), 3u);  // the invalid lap plays no part
    EXPECT_EQ(d.per_lap[0].lap_number, 1);
    ASSERT_TRUE(d.abs_dev);
    EXPECT_DOUBLE_EQ(d.abs_dev->mean, 2000.0 / 3.0);
    // Sample variance of the deviations 1000, 0 and 1000 about their mean of 2000/3: the squares
    // are 1/9, 4/9 and 1/9 of a million, divided by n - 1 = 2.
    EXPECT_DOUBLE_EQ(d.abs_dev->variance, (1.0 / 9 + 4.0 / 9 + 1.0 / 9) * 1e6 / 2);
  }
  {
    const FocusLapTime laps[] = {lap_time(1, 90000, 60.0), lap_time(2, 91000, 10.0),
                                 lap_time(3, 92000, 10.0)};
    EXPECT_EQ(lap_time_distribution(laps).target, 120.0);
    // One lap without a resolution is enough to withhold the resolution of the whole distribution.
    // The median is still given, halfway between the two times.
    const FocusLapTime unresolved[] = {lap_time(1, 90000, 60.0), lap_time(2, 91000, std::nullopt)};
    const auto d = lap_time_distribution(unresolved);
    EXPECT_EQ(d.unavailable_reason, FocusUnavailableReason::TimingUnresolved);
    EXPECT_FALSE(d.resolution);
    EXPECT_EQ(d.median, 90500.0);
  }
}

// Makes every lap eligible, with the id "lapN", and keeps the order given, so callers can pass
// laps unsorted to test the ordering of the output.
ReferenceConsistencyResult reference_result(std::initializer_list<std::uint16_t> laps) {
  ReferenceConsistencyResult r;
  for (std::uint16_t n : laps)
    r.laps.push_back(ReferenceLapEligibility{"lap" + std::to_string(n), n, true, {}});
  return r;
}

TEST(FocusSessionMetrics, MinimumSpeedDistribution) {
  // Laps 5 and 4 drop out by different routes, one ineligible in the result and the other excluded
  // by the turn, which leaves 1, 2 and 3 to be put in order.
  auto rc = reference_result({3, 1, 2, 5, 4});
  rc.laps[3].eligible = false;  // lap 5
  ReferenceTurn turn;
  turn.excluded_laps.push_back(ReferenceTurnExclusion{"lap4", 4, {}});
  // No minimum-speed value is set yet, so the result is the plain unavailable distribution without
  // even rows for the counted laps.
  EXPECT_EQ(min_speed_distribution(rc, turn), unavailable_distribution(M::MinSpeed));

  // The second "lap1" entry must lose to the first. The n of 7 deliberately disagrees with the
  // three laps, which shows that n is carried over from the value and not counted again.
  MinSpeedValue v;
  v.per_lap_mph = {
      {"lap1", 60.0, 0.5}, {"lap2", 62.0, 0.5}, {"lap3", 65.0, 1.0}, {"lap1", 99.0, 9.0}};
  v.n = 7;
  v.median_mph = 62.0;
  v.spread_mph = 2.0;
  v.resolution_mph = 1.0;
  v.target_mph = 1.5;
  v.status = ReferenceMetricStatus::Measured;
  turn.metrics.min_speed.min_speed_value = v;
  auto d = min_speed_distribution(rc, turn);
  EXPECT_EQ(d.quality, Q::Measured);
  EXPECT_EQ(d.n, 7u);
  EXPECT_EQ(d.input, FocusInput::Speed);
  ASSERT_EQ(d.per_lap.size(), 3u);
  EXPECT_EQ(d.per_lap[0], (FocusLapValue{1, 60.0, 0.5, std::nullopt}));
  EXPECT_EQ(d.per_lap[2].lap_number, 3);
  ASSERT_TRUE(d.abs_dev);
  EXPECT_DOUBLE_EQ(d.abs_dev->mean, 5.0 / 3.0);
  // Speeds 60, 62 and 65 lie 2, 0 and 3 from the median 62. Their mean is 5/3, and the squared
  // differences sum to 42/9, which over 2 gives 7/3.
  EXPECT_DOUBLE_EQ(d.abs_dev->variance, 7.0 / 3.0);

  // Speeds are matched to laps by id, so the altered id leaves lap 2 without an entry and its row
  // without a value.
  turn.metrics.min_speed.min_speed_value->per_lap_mph[1].lap_id = "LAP2";  // case matters
  turn.metrics.min_speed.min_speed_value->resolution_mph = 1.5;
  d = min_speed_distribution(rc, turn);
  EXPECT_EQ(d.quality, Q::Approximate);
  EXPECT_EQ(d.per_lap[1],
            (FocusLapValue{2, std::nullopt, std::nullopt, FocusLapReason::NotMeasurable}));
  // Without a resolution nothing can be judged, so target, effective spread and deviations go too,
  // while the median and the status are still passed on.
  turn.metrics.min_speed.min_speed_value->resolution_mph.reset();
  d = min_speed_distribution(rc, turn);
  EXPECT_EQ(d.quality, Q::Unavailable);
  EXPECT_FALSE(d.target || d.effective_spread || d.abs_dev || d.resolution);
  EXPECT_EQ(d.median, 62.0);
  EXPECT_EQ(d.status, ReferenceMetricStatus::Measured);
}

TEST(FocusSessionMetrics, ReferencePointDistribution) {
  const auto rc = reference_result({1, 2, 3, 4, 5, 6, 7});
  ReferenceTurn turn;
  turn.offset_frame = OffsetFrame::Layout;
  // A reference into the turn, so each later edit through it changes what the next distribution
  // call sees.
  ReferenceMetric& brake = turn.metrics.brake_on;
  brake.input = ReferenceMetricInput::MeasuredBrake;
  brake.n = 6;
  brake.median_offset_m = 10.0;
  brake.spread_m = 3.0;
  brake.residual_spread_m = 1.0;
  brake.target_m = 4.0;
  brake.resolution_m = 5.0;
  brake.status = ReferenceMetricStatus::Measured;
  for (std::uint16_t n = 1; n <= 7; ++n) {
    if (n == 4) continue;
    // Lap n has the value 8 + n, giving 9, 10, 11, 13, 14 and 15. Their own median would be 12, so
    // the 10.0 set above can be told apart from a recomputed one.
    brake.per_lap.push_back(ReferenceLapValue{"", n, 8.0 + n, false, 2.0});
  }
  brake.excluded_laps.push_back(ReferenceMetricExclusion{"", 4, MetricExclusion::SearchEdge});

  auto d = reference_point_distribution(M::BrakeOn, rc, turn);
  EXPECT_EQ(d.quality, Q::Measured);
  EXPECT_EQ(d.effective_spread, 3.0);
  EXPECT_EQ(d.offset_frame, OffsetFrame::Layout);
  EXPECT_EQ(d.per_lap[3],
            (FocusLapValue{4, std::nullopt, std::nullopt, FocusLapReason::NotMeasurable}));
  EXPECT_FALSE(d.final5);
  // Only the resolution changes, from 5.0 to 5.5, and that alone lowers the quality from measured
  // to approximate.
  brake.resolution_m = 5.5;
  EXPECT_EQ(reference_point_distribution(M::BrakeOn, rc, turn).quality, Q::Approximate);
  brake.input = ReferenceMetricInput::LateralG;
  brake.g_source = GSource::DerivedGps;
  d = reference_point_distribution(M::BrakeOn, rc, turn);
  EXPECT_EQ(d.quality, Q::Inferred);
  EXPECT_EQ(d.g_source, GSource::DerivedGps);
  EXPECT_EQ(d.input, FocusInput::LateralG);

  // A copy, so later edits through brake leave it alone. It still holds a resolution and a target,
  // and the inferred-deceleration input must make the distribution drop both while keeping the
  // median.
  turn.metrics.brake_off = brake;
  turn.metrics.brake_off.input = ReferenceMetricInput::InferredDecel;
  d = reference_point_distribution(M::BrakeOff, rc, turn);
  EXPECT_EQ(d.quality, Q::Unavailable);
  EXPECT_EQ(d.median, 10.0);
  EXPECT_FALSE(d.resolution || d.target || d.abs_dev);

  // A drifting point: the residual spread judges it and the last five laps stand for it.
  brake.input = ReferenceMetricInput::MeasuredBrake;
  brake.resolution_m = 2.0;
  brake.progressing = true;
  d = reference_point_distribution(M::BrakeOn, rc, turn);
  EXPECT_EQ(d.effective_spread, 1.0);
  ASSERT_TRUE(d.final5);
  EXPECT_EQ(d.final5->n, 5u);
  EXPECT_EQ(d.final5->median, 13.0);  // laps 3, 5, 6, 7 and 2 → values 11, 13, 14, 15, 10
  EXPECT_EQ(d.final5->resolution, 2.0);
  // A missing resolution on one of the last five laps, here lap 7, removes the resolution of the
  // group. This differs from a NaN one, which is skipped.
  brake.per_lap.back().resolution_m.reset();
  EXPECT_FALSE(reference_point_distribution(M::BrakeOn, rc, turn).final5->resolution);
  // The largest resolution of the last five laps (2, 3, 5, 6, 7), a NaN one
  // passed over wherever it stands; lap 1 is not among them.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::array<double, 6> laps;  // resolutions of laps 1, 2, 3, 5, 6, 7
    double want;
  } resolutions[] = {
      {{100.0, nan, 2.0, 3.0, 2.0, 2.0}, 3.0},
      {{100.0, 2.0, 2.0, nan, 4.0, 2.0}, 4.0},
      {{1.0, 2.0, 2.5, 2.0, 2.0, nan}, 2.5},
  };
  for (const auto& c : resolutions) {
    // Also gives lap 7 back the resolution that was reset above. Index 0 is lap 1, whose 100.0
    // would win if it were wrongly taken into the last five.
    for (std::size_t i = 0; i < c.laps.size(); ++i) brake.per_lap[i].resolution_m = c.laps[i];
    const auto f = reference_point_distribution(M::BrakeOn, rc, turn).final5;
    EXPECT_EQ(f->resolution, c.want) << c.laps[1] << " " << c.laps[3];
  }
  // The slowest point is read from the minimum-speed reference metric.
  EXPECT_EQ(reference_point_distribution(M::SlowestPoint, rc, turn).quality, Q::Unavailable);
}

// Hundreds of laps, listed in another order than the result's, some twice
// (the first entry counts), some left out of the turn or of the metric:
// each lap's value is the one a scan of the lists finds.
TEST(FocusSessionMetrics, ManyLapsFindTheirFirstEntries) {
  constexpr std::uint16_t kLaps = 600;
  ReferenceConsistencyResult rc;
  // Listed from 600 down to 1, with multiples of 11 ineligible, so the output order cannot come
  // from the input order.
  for (std::uint16_t n = kLaps; n >= 1; --n)
    rc.laps.push_back(ReferenceLapEligibility{"lap" + std::to_string(n), n, n % 11 != 0, {}});
  ReferenceTurn turn;
  for (std::uint16_t n = 3; n <= kLaps; n += 7) turn.excluded_laps.push_back({"", n, {}});
  ReferenceMetric& brake = turn.metrics.brake_on;
  brake.input = ReferenceMetricInput::MeasuredBrake;
  brake.resolution_m = 1.0;
  MinSpeedValue v;
  v.resolution_mph = 1.0;
  for (std::uint16_t n = 1; n <= kLaps; ++n) {
    // Multiples of 5 are excluded from the brake metric but simply have no entry in the speed
    // list. Both cases must end as a row marked not measurable.
    if (n % 5 == 0) {
      brake.excluded_laps.push_back({"", n, MetricExclusion::SearchEdge});
      continue;
    }
    brake.per_lap.push_back(ReferenceLapValue{"", n, 1000.0 + n, false, 0.5});
    v.per_lap_mph.push_back({"lap" + std::to_string(n), 50.0 + n, 0.5});
    // Lap 4, for example, must read 1004 and 54 from its first entries, not -1 from the second
    // ones.
    if (n % 4 == 0) {  // a second entry, which is never read
      brake.per_lap.push_back(ReferenceLapValue{"", n, -1.0, false, 0.5});
      v.per_lap_mph.push_back({"lap" + std::to_string(n), -1.0, 0.5});
    }
  }
  turn.metrics.min_speed.min_speed_value = v;
  const auto point = reference_point_distribution(M::BrakeOn, rc, turn);
  const auto speed = min_speed_distribution(rc, turn);
  std::vector<std::uint16_t> counted;
  // Restates the counting rule independently of the code under test: not a multiple of 11, and not
  // one of 3, 10, 17 and so on. That leaves 467 laps, including multiples of 5, which count but
  // have no value.
  for (std::uint16_t n = 1; n <= kLaps; ++n)
    if (n % 11 != 0 && (n < 3 || (n - 3) % 7 != 0)) counted.push_back(n);
  ASSERT_EQ(point.per_lap.size(), counted.size());
  ASSERT_EQ(speed.per_lap.size(), counted.size());
  for (std::size_t i = 0; i < counted.size(); ++i) {
    const std::uint16_t n = counted[i];
    const FocusLapValue want_point =
        n % 5 == 0 ? FocusLapValue{n, std::nullopt, std::nullopt, FocusLapReason::NotMeasurable}
                   : FocusLapValue{n, 1000.0 + n, 0.5, std::nullopt};
    const FocusLapValue want_speed =
        n % 5 == 0 ? FocusLapValue{n, std::nullopt, std::nullopt, FocusLapReason::NotMeasurable}
                   : FocusLapValue{n, 50.0 + n, 0.5, std::nullopt};
    EXPECT_EQ(point.per_lap[i], want_point) << n;
    EXPECT_EQ(speed.per_lap[i], want_speed) << n;
  }
}

// Exit speed and time vary with the lap number so that laps can be told apart; the other values
// are the same for each lap. The origin of the g data is left unset, and tests that need one add
// it.
SegmentTraversal traversal(std::uint16_t lap, double sample_ms) {
  SegmentTraversal t;
  t.lap_number = lap;
  t.sample_interval_ms = sample_ms;
  t.max_sample_interval_ms = sample_ms;
  t.metrics.exit_speed_mph = 60.0 + lap;
  t.metrics.time_ms = 4000.0 + lap;
  t.technique.release_rate_g_per_s = 1.0;
  t.technique.braking_while_turning_ms = 300.0;
  t.boundary_interval_ms = SegmentBoundaryInterval{20.0, 40.0};
  return t;
}

TEST(FocusSessionMetrics, SegmentMetricDistributions) {
  // Intervals of 50 and 100 ms share the fine resolution, so 100 still belongs to it and 101 is
  // the first to fall to the coarse one. At 200 the resolution has grown past the 2.0 that 101 and
  // 150 give.
  for (const auto& [interval, resolution] :
       {std::pair{50.0, 0.3}, std::pair{100.0, 0.3}, std::pair{101.0, 2.0},
        std::pair{200.0, 2.1936851288475304}, std::pair{150.0, 2.0}}) {
    SegmentResult s;
    s.individual = {traversal(2, interval), traversal(1, interval)};
    const auto d = segment_metric_distribution(M::ExitSpeed, s);
    EXPECT_DOUBLE_EQ(*d.resolution, resolution) << interval;
    EXPECT_EQ(d.per_lap[0].lap_number, 1);
    EXPECT_EQ(d.input, FocusInput::SegmentMeasured);
  }
  {
    SegmentResult s;
    s.individual = {traversal(1, 50), traversal(2, 50), traversal(3, 50)};
    // The typical interval stays at 50 ms; the longest gap alone makes lap 2 unmeasurable for the
    // release rate.
    s.individual[1].max_sample_interval_ms = 151.0;
    auto d = segment_metric_distribution(M::ReleaseRate, s);
    EXPECT_EQ(d.per_lap[1].reason, FocusLapReason::NotMeasurable);
    EXPECT_EQ(d.quality, Q::Inferred);
    EXPECT_EQ(d.n, 2u);
    EXPECT_FALSE(d.target);  // fewer than three values
    for (auto& t : s.individual)
      t.g_origin = SegmentGOrigin{GOrigin::DerivedSpeed, GOrigin::Measured};
    // Each lap now has speed-derived g as its first origin, which leaves no usable release rate.
    // The source is reported as derived from speed, not mixed, although the second origin is
    // measured.
    d = segment_metric_distribution(M::ReleaseRate, s);
    EXPECT_EQ(d.n, 0u);
    EXPECT_EQ(d.quality, Q::Unavailable);
    EXPECT_EQ(d.g_source, GSource::DerivedSpeed);
    EXPECT_EQ(d.input, FocusInput::SegmentDerivedG);
    for (auto& t : s.individual)
      t.g_origin = SegmentGOrigin{GOrigin::Measured, GOrigin::DerivedGps};
    // Returns lap 2 to the same 50 ms sampling as the others before the resolution is checked.
    s.individual[1].max_sample_interval_ms = 50.0;
    d = segment_metric_distribution(M::BrakingWhileTurning, s);
    // Braking while turning draws on both origins, so one measured and one GPS-derived make the
    // source mixed.
    EXPECT_EQ(d.g_source, GSource::Mixed);
    EXPECT_EQ(d.input, FocusInput::SegmentFromG);
    EXPECT_EQ(d.resolution, 50.0);
    EXPECT_EQ(d.target, 200.0);
  }
  {
    // Three measured release rates: the target is the 1 g/s floor, above
    // twice the resolution.
    SegmentResult s;
    s.individual = {traversal(1, 50), traversal(2, 50), traversal(3, 50)};
    const auto d = segment_metric_distribution(M::ReleaseRate, s);
    EXPECT_EQ(d.n, 3u);
    EXPECT_LT(2.0 * *d.resolution, 1.0);
    EXPECT_EQ(d.target, 1.0);
  }
  {
    SegmentResult s;
    s.individual = {traversal(1, 50), traversal(2, 50), traversal(3, 50)};
    // Laps 3 and 1 fail in different ways: a zero boundary interval makes lap 3 not measurable,
    // while a NaN time gives lap 1 an empty value with no reason. Lap 2 alone is left, and its
    // resolution of 30 lies midway between its boundary intervals of 20 and 40.
    s.individual[2].boundary_interval_ms->end = 0.0;
    s.individual[0].metrics.time_ms = std::nan("");
    const auto d = segment_metric_distribution(M::SegmentTime, s);
    EXPECT_EQ(d.per_lap[0], (FocusLapValue{1, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(d.per_lap[2].reason, FocusLapReason::NotMeasurable);
    EXPECT_EQ(d.resolution, 30.0);
    EXPECT_EQ(d.quality, Q::Measured);
  }
}

// Holds a single traversal of lap 1, so a segment metric taken from it has n = 1.
SegmentResult segment(std::string id, std::optional<std::uint32_t> number, std::string label) {
  SegmentResult s;
  s.definition.id = std::move(id);
  s.definition.turn_number = number;
  s.definition.label = std::move(label);
  s.individual = {traversal(1, 50)};
  return s;
}

TEST(FocusSessionMetrics, TurnsFromReferenceAndSegments) {
  FocusSessionRequest r;
  r.reference_consistency = reference_result({1});
  ReferenceTurn t;
  t.turn_ref = 1.0;
  t.turn_id = "turn-1";
  t.label = "Hairpin";
  r.reference_consistency->turns.push_back(t);
  r.segments = SegmentComparisonResult{};
  r.segments->segments = {segment("turn-1", 1, "Seg 1"), segment("turn-3", std::nullopt, "Three"),
                          segment("s5", 5, "Five"), segment("s6", std::nullopt, "Six"),
                          segment("turn-x", 7, "Seven")};
  const auto m = focus_session_metrics(r);
  // One reference turn and five segments make four turns. "turn-1" joins the reference turn,
  // "turn-3" gets its number from its id, "s5" and "turn-x" from their turn numbers, and "s6" has
  // neither and is dropped.
  ASSERT_EQ(m.turns.size(), 4u);
  EXPECT_EQ(m.turns[0].label, "Hairpin");
  EXPECT_EQ(turn_metric(m.turns[0], M::ExitSpeed)->n, 1u);  // the segment joins its reference turn
  EXPECT_EQ(m.turns[1].turn_ref, 3.0);
  EXPECT_EQ(m.turns[1].label, "Three");
  EXPECT_EQ(m.turns[2].turn_ref, 5.0);
  // The segment's own label "Five" gives way to one built from the number, whereas "turn-3" above
  // keeps its label.
  EXPECT_EQ(m.turns[2].label, "T5");
  EXPECT_EQ(m.turns[3].turn_ref, 7.0);
  EXPECT_EQ(m.turns[3].turn_id, "turn-x");
  for (const auto& turn : m.turns) EXPECT_EQ(turn.metrics.size(), 10u);
  // The turn at index 1 comes from a segment alone, so the metrics that need reference data must
  // be present but unavailable, each still with its proper unit.
  const std::pair<M, FocusUnit> units[] = {
      {M::BrakeOn, FocusUnit::M},    {M::TurnIn, FocusUnit::M},
      {M::BrakeOff, FocusUnit::M},   {M::SlowestPoint, FocusUnit::M},
      {M::MinSpeed, FocusUnit::Mph}, {M::ThrottleOn, FocusUnit::M}};
  for (const auto& [metric, unit] : units) {
    const MetricDistribution* d = turn_metric(m.turns[1], metric);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, unavailable_distribution(metric));
    EXPECT_EQ(d->unit, unit);
  }

  // Seventy identical reference turns are enough to reach the limit, and the output is cut to it
  // without an error.
  r.reference_consistency->turns.assign(70, t);
  EXPECT_EQ(focus_session_metrics(r).turns.size(), kMaxFocusTurns);
}

}  // namespace
}  // namespace telemetry
