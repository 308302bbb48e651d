// The statistics of an event table: selection, exclusions, the chosen
// input, targets and statuses, drift, markers, verdicts and the loosest
// turns, on small hand-made tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/reference/reference_statistics.h"

namespace telemetry {
namespace {

using K = ReferenceMetricKey;
using In = ReferenceMetricInput;
using S = ReferenceMetricStatus;

constexpr std::array<K, 5> kAllKeys = {K::BrakeOn, K::TurnIn, K::BrakeOff, K::MinSpeed,
                                       K::ThrottleOn};

ReferenceLapMetric with_event(double offset, double resolution, In input) {
  ReferenceLapMetric m;
  m.input = input;
  m.event = ReferenceEvent{offset, std::nullopt, 20.0, 50.0, std::nullopt, resolution};
  return m;
}

In default_input(K k) {
  switch (k) {
    case K::BrakeOn:
    case K::BrakeOff:
      return In::MeasuredBrake;
    case K::TurnIn:
      return In::Steering;
    case K::MinSpeed:
      return In::Speed;
    case K::ThrottleOn:
      return In::MeasuredThrottle;
  }
  return In::Speed;
}

// A lap whose five events all lie at `offset` with resolution `res`.
ReferenceTurnLap lap(std::uint16_t number, double offset, double res = 1.0) {
  ReferenceTurnLap l;
  l.lap_id = std::to_string(number);
  l.lap_number = number;
  for (const K k : kAllKeys) l.events.get(k) = with_event(offset, res, default_input(k));
  l.min_speed_mph = 40.0 + offset;
  l.min_speed_resolution_mph = 0.1;
  l.min_speed_region_m = 5.0;
  return l;
}

ReferenceEventTable table_with(std::vector<ReferenceTurnLap> laps, double length = 1000.0) {
  ReferenceEventTable t;
  t.axis.length_m = length;
  t.axis.reference_trace_spacing_m = 2.0;
  for (const auto& l : laps) t.laps.push_back({l.lap_id, l.lap_number, true, std::nullopt});
  ReferenceEventTurn turn;
  turn.turn_ref = 1.0;
  turn.turn_id = "turn-1";
  turn.label = "T1";
  turn.anchor = ReferenceAnchor::WindowMidpoint;
  turn.start_frac = 0.4;
  turn.end_frac = 0.6;
  turn.laps = std::move(laps);
  t.turns.push_back(std::move(turn));
  t.axis.turns.push_back({1.0, 500.0, false});
  return t;
}

ReferenceConsistencyResult stats(
    const ReferenceEventTable& t,
    const std::optional<std::vector<std::uint16_t>>& numbers = std::nullopt,
    std::span<const TurnMarkerTargets> targets = {}) {
  return reference_statistics(t, numbers, targets);
}

TEST(ReferenceStatistics, OffsetFromTheOriginWrapsAroundTheAxis) {
  struct Case {
    double position, origin, want;
  };
  const Case cases[] = {
      {900, 900, 0},     // at the origin
      {899, 900, 3999},  // one metre before it: almost a lap
      {100, 3900, 200},  // across the axis origin
      {3950, 100, 3850},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(offset_from_origin_wrapped({0, 0, c.position}, c.origin, 4000), c.want)
        << c.position << " from " << c.origin;
}

TEST(ReferenceStatistics, EmptySelectionLeavesNoLap) {
  const auto r = stats(table_with({lap(1, 0), lap(2, 1), lap(3, 2)}), std::vector<std::uint16_t>{});
  for (const auto& l : r.laps) {
    EXPECT_FALSE(l.eligible);
    EXPECT_EQ(l.exclusion, LapExclusion::NotSelected);
  }
  ASSERT_EQ(r.turns.size(), 1u);
  EXPECT_EQ(r.turns[0].lap_count, 0u);
  EXPECT_EQ(r.turns[0].eligible_lap_count, 0u);
  for (const K k : kAllKeys) {
    const auto& m = r.turns[0].metrics.get(k);
    EXPECT_EQ(m.status, S::InsufficientLaps);
    EXPECT_FALSE(m.presence);
  }
  EXPECT_EQ(r.turns[0].verdict.kind, ReferenceVerdictKind::Insufficient);
  EXPECT_TRUE(r.loosest_turn_refs.empty());
}

TEST(ReferenceStatistics, CoarseLapsMakeTheMetricNotResolvable) {
  auto t = table_with({lap(1, 0, 20.0), lap(2, 1, 20.0), lap(3, 2, 3.0)});
  t.turns[0].laps[1].exclusion = std::nullopt;
  const auto r = stats(t);
  const auto& m = r.turns[0].metrics.brake_on;
  EXPECT_EQ(m.status, S::NotResolvable);
  EXPECT_EQ(m.eligible_laps, 1u);
  ASSERT_TRUE(m.resolution_m);
  EXPECT_EQ(*m.resolution_m, 20.0);
  ASSERT_EQ(m.excluded_laps.size(), 2u);
  EXPECT_EQ(m.excluded_laps[0].reason, MetricExclusion::LapNotResolvable);
  // Every excluded lap of the turn is listed, and a lap carrying an
  // exclusion does not count.
  auto all_out = table_with({lap(1, 0), lap(2, 0)});
  for (auto& l : all_out.turns[0].laps) l.exclusion = LapExclusion::TelemetryGap;
  const auto r2 = stats(all_out);
  EXPECT_EQ(r2.turns[0].excluded_laps.size(), 2u);
  EXPECT_EQ(r2.turns[0].lap_count, 0u);
  EXPECT_EQ(r2.turns[0].metrics.turn_in.status, S::InsufficientLaps);
  EXPECT_EQ(r2.turns[0].metrics.turn_in.eligible_laps, 0u);
}

TEST(ReferenceStatistics, CoarseLapWalkStopsAtTheFirstResolvableLap) {
  // Resolutions per lap; the search's resolution stands in when the lap
  // has no event. Fifteen metres exactly, NaN and none all stop the walk.
  struct Case {
    std::vector<std::optional<double>> resolutions;
    std::optional<std::size_t> stop;
    std::vector<double> collected;
  };
  const Case cases[] = {
      {{20.0, 15.0, 30.0}, 1, {20.0}},
      {{15.5, 40.0}, std::nullopt, {15.5, 40.0}},
      {{std::nan(""), 20.0}, 0, {}},
      {{std::numeric_limits<double>::infinity()}, 0, {}},
      {{std::nullopt, 20.0}, 0, {}},
      {{}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    std::vector<ReferenceTurnLap> laps;
    for (std::size_t i = 0; i < c.resolutions.size(); ++i) {
      ReferenceTurnLap l = lap(static_cast<std::uint16_t>(i + 1), 0.0, 1.0);
      ReferenceLapMetric& m = l.events.brake_on;
      m.event.reset();
      m.search_resolution_m = c.resolutions[i];
      laps.push_back(l);
    }
    std::vector<TurnLapMeasurement> in;
    for (std::size_t i = 0; i < laps.size(); ++i)
      in.push_back({i + 10, &laps[i], &laps[i].events.brake_on});
    std::vector<double> values;
    std::vector<PositionedMetricExclusion> rows;
    EXPECT_EQ(collect_values_above_15(in, values, rows), c.stop);
    EXPECT_EQ(values, c.collected);
    ASSERT_EQ(rows.size(), c.collected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].position, i + 10);
      EXPECT_EQ(rows[i].exclusion.lap_number, i + 1);
      EXPECT_EQ(rows[i].exclusion.lap_id, std::to_string(i + 1));
      EXPECT_EQ(rows[i].exclusion.reason, MetricExclusion::LapNotResolvable);
    }
  }
  // An event's resolution wins over the search's.
  ReferenceTurnLap with_event_lap = lap(1, 0.0, 3.0);
  with_event_lap.events.brake_on.search_resolution_m = 40.0;
  const TurnLapMeasurement one[] = {{0, &with_event_lap, &with_event_lap.events.brake_on}};
  std::vector<double> values;
  std::vector<PositionedMetricExclusion> rows;
  EXPECT_EQ(collect_values_above_15(one, values, rows), 0u);
}

TEST(ReferenceStatistics, FirstLapWithoutExclusion) {
  ReferenceTurnLap a = lap(1, 0), b = lap(2, 0), c = lap(3, 0);
  a.exclusion = LapExclusion::TelemetryGap;
  c.exclusion = LapExclusion::WindowUnresolved;
  struct Case {
    std::vector<const ReferenceTurnLap*> laps;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {{&a, &b, &c}, 1},
      {{&b, &a}, 0},
      {{&a, &c}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(first_turn_without_code(k.laps), k.want);
  // In the statistics, the excluded laps before and after a taking part
  // lap are all listed, in order.
  auto t = table_with({lap(1, 0), lap(2, 0), lap(3, 0), lap(4, 0)});
  t.turns[0].laps[0].exclusion = LapExclusion::TelemetryGap;
  t.turns[0].laps[2].exclusion = LapExclusion::WindowUnresolved;
  t.turns[0].laps[3].exclusion = LapExclusion::TelemetryGap;
  const auto r = stats(t);
  ASSERT_EQ(r.turns[0].excluded_laps.size(), 3u);
  EXPECT_EQ(r.turns[0].excluded_laps[0].lap_number, 1);
  EXPECT_EQ(r.turns[0].excluded_laps[1].lap_number, 3);
  EXPECT_EQ(r.turns[0].excluded_laps[1].reason, LapExclusion::WindowUnresolved);
  EXPECT_EQ(r.turns[0].excluded_laps[2].lap_number, 4);
  EXPECT_EQ(r.turns[0].lap_count, 1u);
}

TEST(ReferenceStatistics, EqualCountsChooseTheInputFromAcceleration) {
  std::vector<ReferenceTurnLap> laps = {lap(1, 0), lap(2, 1), lap(3, 2), lap(4, 3)};
  laps[2].events.brake_on.input = In::InferredDecel;
  laps[3].events.brake_on.input = In::InferredDecel;
  laps[2].events.brake_on.g_source = GSource::Measured;
  laps[3].events.brake_on.g_source = GSource::DerivedSpeed;
  const auto r = stats(table_with(laps));
  const auto& m = r.turns[0].metrics.brake_on;
  EXPECT_EQ(m.input, In::InferredDecel);
  EXPECT_EQ(m.eligible_laps, 2u);
  ASSERT_EQ(m.excluded_laps.size(), 2u);
  EXPECT_EQ(m.excluded_laps[0].lap_number, 1);
  EXPECT_EQ(m.excluded_laps[1].reason, MetricExclusion::InputMismatch);
  EXPECT_EQ(m.g_source, GSource::Mixed);
  EXPECT_EQ(m.target_m, 6.0);

  // Otherwise the input of the most laps wins, wherever it first appears.
  struct Case {
    std::vector<In> inputs;  // brake_on of laps 1, 2, ...
    In chosen;
    std::size_t eligible;
  };
  const Case cases[] = {
      {{In::InferredDecel, In::MeasuredBrake, In::MeasuredBrake, In::MeasuredBrake},
       In::MeasuredBrake, 3},
      {{In::MeasuredBrake, In::InferredDecel, In::InferredDecel}, In::InferredDecel, 2},
      {{In::MeasuredBrake, In::InferredDecel}, In::InferredDecel, 1},
  };
  for (const auto& c : cases) {
    std::vector<ReferenceTurnLap> mixed;
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
      mixed.push_back(lap(static_cast<std::uint16_t>(i + 1), 0));
      mixed.back().events.brake_on.input = c.inputs[i];
    }
    const auto result = stats(table_with(mixed));
    const auto& chosen = result.turns[0].metrics.brake_on;
    EXPECT_EQ(chosen.input, c.chosen) << c.inputs.size();
    EXPECT_EQ(chosen.eligible_laps, c.eligible) << c.inputs.size();
  }
}

TEST(ReferenceStatistics, TargetsFollowFloorAndResolution) {
  struct Case {
    double res;
    double target;
  };
  for (const Case c : {Case{2.0, 5.0}, Case{4.0, 8.0}}) {
    const auto r = stats(table_with({lap(1, 0, c.res), lap(2, 1, c.res), lap(3, 2, c.res)}));
    EXPECT_EQ(r.turns[0].metrics.brake_on.target_m, c.target) << c.res;
    EXPECT_EQ(r.turns[0].metrics.throttle_on.target_m, std::max(8.0, 2 * c.res));
  }
  // Only the kept laps that have a resolution count: a lap with neither an
  // event nor a search resolution adds none (the median of 2 and 4).
  std::vector<ReferenceTurnLap> laps = {lap(1, 0, 2.0), lap(2, 1, 4.0), lap(3, 2)};
  laps[2].events.brake_on.event.reset();
  const ReferenceMetric m = stats(table_with(laps)).turns[0].metrics.brake_on;
  EXPECT_EQ(m.eligible_laps, 3u);
  EXPECT_EQ(m.resolution_m, 3.0);
}

TEST(ReferenceStatistics, StatusesFollowPresenceAndCounts) {
  // Three of five laps with an event: presence 0.6 is mixed except for the
  // minimum speed.
  std::vector<ReferenceTurnLap> laps = {lap(1, 0), lap(2, 4), lap(3, 8), lap(4, 0), lap(5, 0)};
  for (const std::size_t i : {3u, 4u}) {
    for (const K k : kAllKeys) {
      laps[i].events.get(k).event.reset();
      laps[i].events.get(k).search_resolution_m = 1.0;
    }
  }
  const auto r = stats(table_with(laps));
  const auto& t = r.turns[0];
  EXPECT_EQ(t.metrics.turn_in.status, S::Mixed);
  EXPECT_DOUBLE_EQ(*t.metrics.turn_in.presence, 0.6);
  EXPECT_EQ(t.metrics.min_speed.status, S::Measured);
  EXPECT_EQ(t.metrics.turn_in.n, 3u);
  EXPECT_EQ(*t.metrics.turn_in.median_offset_m, 4.0);
  EXPECT_EQ(*t.metrics.turn_in.range_m, (std::array<double, 2>{0.0, 8.0}));
  // Mixed candidates need five eligible laps: the first in key order wins.
  EXPECT_EQ(t.verdict.kind, ReferenceVerdictKind::FirmUp);
  EXPECT_EQ(t.verdict.metric, K::BrakeOn);

  // Kept laps without any event: absent, no median, a target all the same.
  std::vector<ReferenceTurnLap> none = {lap(1, 0), lap(2, 0), lap(3, 0)};
  for (auto& l : none) {
    l.events.turn_in.event.reset();
    l.events.turn_in.search_resolution_m = 2.0;
  }
  const auto m = stats(table_with(none)).turns[0].metrics.turn_in;
  EXPECT_EQ(m.status, S::Absent);
  EXPECT_EQ(m.n, 0u);
  EXPECT_EQ(*m.presence, 0.0);
  EXPECT_FALSE(m.median_offset_m);
  EXPECT_EQ(m.target_m, 5.0);
  EXPECT_FALSE(m.spread_m);
  EXPECT_FALSE(m.ratio);
}

TEST(ReferenceStatistics, SteadyDriftOfFiveLapsIsProgression) {
  std::vector<ReferenceTurnLap> five;
  std::vector<ReferenceTurnLap> four;
  for (std::uint16_t n = 1; n <= 5; ++n) {
    five.push_back(lap(n, 5.0 * n + (n % 2 == 0 ? 0.3 : -0.3)));
    if (n <= 4) four.push_back(five.back());
  }
  const auto r = stats(table_with(five));
  const auto& m = r.turns[0].metrics.brake_on;
  EXPECT_TRUE(m.progressing);
  ASSERT_TRUE(m.slope_m_per_lap);
  EXPECT_NEAR(*m.slope_m_per_lap, 5.0, 0.5);
  ASSERT_EQ(r.turns[0].progressions.size(), 5u);
  EXPECT_EQ(r.turns[0].progressions[0].metric, K::BrakeOn);
  // The working spread is the spread round the drift: small against the
  // target, so the drifting laps are still repeatable.
  EXPECT_LT(*m.ratio, 1.0);
  EXPECT_EQ(r.turns[0].verdict.kind, ReferenceVerdictKind::Repeatable);

  const auto m4 = stats(table_with(four)).turns[0].metrics.brake_on;
  EXPECT_FALSE(m4.progressing);
  EXPECT_FALSE(m4.slope_m_per_lap);
  // One lap number for all: no pair to make a slope from.
  std::vector<ReferenceTurnLap> same;
  for (int i = 0; i < 6; ++i) {
    same.push_back(lap(7, 3.0 * i));
    same.back().lap_id = "s" + std::to_string(i);
  }
  EXPECT_FALSE(stats(table_with(same)).turns[0].metrics.brake_on.progressing);

  // The order of the offsets must follow the lap order with a rank
  // correlation of at least 0.7: ranks 3 1 2 4 5 give exactly 0.7, ranks
  // 3 2 1 4 5 only 0.6, with the same drift.
  const std::pair<std::vector<double>, bool> orders[] = {{{3, 1, 2, 40, 50}, true},
                                                         {{3, 2, 1, 40, 50}, false}};
  for (const auto& [offsets, progressing] : orders) {
    std::vector<ReferenceTurnLap> laps;
    for (std::uint16_t n = 1; n <= 5; ++n) laps.push_back(lap(n, offsets[n - 1]));
    EXPECT_EQ(stats(table_with(laps)).turns[0].metrics.brake_on.progressing, progressing)
        << offsets[1];
  }
}

TEST(ReferenceStatistics, OutliersLieBeyondThreeSpreads) {
  // Spread of the offsets is 1.4826 × 1; the lap at 30 is an outlier.
  std::vector<ReferenceTurnLap> laps = {lap(1, 0), lap(2, 1), lap(3, 2), lap(4, 1), lap(5, 30)};
  laps[4].events.brake_on = with_event(30, 1.0, In::MeasuredBrake);
  auto r = stats(table_with(laps));
  const auto& m = r.turns[0].metrics.turn_in;
  EXPECT_EQ(m.outlier_lap_ids, (std::vector<std::string>{"5"}));
  EXPECT_TRUE(m.per_lap[4].outlier);
  EXPECT_FALSE(m.per_lap[0].outlier);
}

TEST(ReferenceStatistics, VerdictAndLoosestTurns) {
  // Built through the statistics: laps whose offsets spread far beyond the
  // target on one metric.
  auto spread_table = [](K key, double scale) {
    std::vector<ReferenceTurnLap> laps;
    for (std::uint16_t n = 1; n <= 6; ++n) {
      laps.push_back(lap(n, 0.0));
      const double wobble[] = {0, 3, -3, 6, -6, 1};
      laps.back().events.get(key) = with_event(wobble[n - 1] * scale, 1.0, default_input(key));
    }
    return table_with(laps);
  };
  auto r = stats(spread_table(K::TurnIn, 3.0));
  EXPECT_EQ(r.turns[0].verdict.kind, ReferenceVerdictKind::FirmUp);
  EXPECT_EQ(r.turns[0].verdict.metric, K::TurnIn);
  EXPECT_EQ(r.loosest_turn_refs, (std::vector<double>{1.0}));
  // A spread within its target is no reason to firm up: with turn_in at a
  // ratio near 0.9 and the other metrics resolution-limited, the turn is
  // repeatable.
  r = stats(spread_table(K::TurnIn, 1.0));
  ASSERT_TRUE(r.turns[0].metrics.turn_in.ratio);
  EXPECT_LT(*r.turns[0].metrics.turn_in.ratio, 1.0);
  EXPECT_EQ(r.turns[0].metrics.turn_in.status, S::Measured);
  EXPECT_EQ(r.turns[0].verdict.kind, ReferenceVerdictKind::Repeatable);
  // turn_in and throttle_on spread alike against the same 10 m target (twice
  // the 5 m resolution): equal ratios between 1.0 and 1.25 give the later key.
  auto even = spread_table(K::TurnIn, 2.5);
  for (std::size_t k = 0; k < even.turns[0].laps.size(); ++k) {
    auto& events = even.turns[0].laps[k].events;
    const double offset = events.turn_in.event->offset_m;
    events.turn_in = with_event(offset, 5.0, In::Steering);
    events.throttle_on = with_event(offset, 5.0, In::MeasuredThrottle);
  }
  r = stats(even);
  const auto& even_metrics = r.turns[0].metrics;
  ASSERT_TRUE(even_metrics.turn_in.ratio && even_metrics.throttle_on.ratio);
  EXPECT_EQ(*even_metrics.turn_in.ratio, *even_metrics.throttle_on.ratio);
  EXPECT_GT(*even_metrics.turn_in.ratio, 1.0);
  EXPECT_LT(*even_metrics.turn_in.ratio, 1.25);
  EXPECT_EQ(r.turns[0].verdict.kind, ReferenceVerdictKind::FirmUp);
  EXPECT_EQ(r.turns[0].verdict.metric, K::ThrottleOn);
  // turn_in at a ratio of about 1.4 comes before throttle_on mixed later in
  // key order: the first candidate that qualifies wins.
  auto first = spread_table(K::TurnIn, 1.6);
  for (const std::size_t k : {1u, 4u}) {
    auto& throttle = first.turns[0].laps[k].events.throttle_on;
    throttle.event.reset();
    throttle.search_resolution_m = 1.0;
  }
  r = stats(first);
  ASSERT_TRUE(r.turns[0].metrics.turn_in.ratio);
  EXPECT_GT(*r.turns[0].metrics.turn_in.ratio, 1.25);
  EXPECT_LT(*r.turns[0].metrics.turn_in.ratio, 1.5);
  EXPECT_EQ(r.turns[0].metrics.throttle_on.status, S::Mixed);
  EXPECT_EQ(r.turns[0].verdict.kind, ReferenceVerdictKind::FirmUp);
  EXPECT_EQ(r.turns[0].verdict.metric, K::TurnIn);
  // brake_off found in deceleration never gets the verdict.
  auto decel = spread_table(K::BrakeOff, 3.0);
  for (auto& l : decel.turns[0].laps) l.events.brake_off.input = In::InferredDecel;
  r = stats(decel);
  EXPECT_GE(*r.turns[0].metrics.brake_off.ratio, 1.25);
  EXPECT_EQ(r.turns[0].verdict.kind, ReferenceVerdictKind::Repeatable);

  // Ordering of firm_up turns: ratio, then priority (absent last), then index.
  std::vector<ReferenceTurn> turns(5);
  const double ratios[] = {1.5, 2.0, 2.0, 1.3, 1.6};
  const std::optional<std::uint8_t> priorities[] = {1, std::nullopt, 2, 1, 3};
  for (std::size_t i = 0; i < turns.size(); ++i) {
    turns[i].turn_ref = static_cast<double>(i + 1);
    turns[i].verdict = {ReferenceVerdictKind::FirmUp, K::TurnIn};
    turns[i].metrics.turn_in.ratio = ratios[i];
    turns[i].corner_priority = priorities[i];
  }
  EXPECT_EQ(pick_loosest_turns(turns), (std::vector<double>{3.0, 2.0, 5.0}));
  turns[1].metrics.turn_in.ratio.reset();  // firm_up through mixed: ratio 0
  EXPECT_EQ(pick_loosest_turns(turns), (std::vector<double>{3.0, 5.0, 1.0}));
}

TEST(ReferenceStatistics, MinimumSpeedSummaryAndBreadth) {
  std::vector<ReferenceTurnLap> laps = {lap(1, 0), lap(2, 1), lap(3, 2)};
  std::vector<const ReferenceTurnLap*> ptrs;
  for (auto& l : laps) {
    l.min_speed_resolution_mph.reset();
    ptrs.push_back(&l);
  }
  EXPECT_EQ(summarize_min_speed(ptrs).target_mph, 1.0);
  EXPECT_EQ(summarize_min_speed(ptrs).status, S::Absent);
  for (const double res : {0.4, 0.8}) {
    for (auto& l : laps) l.min_speed_resolution_mph = res;
    EXPECT_DOUBLE_EQ(summarize_min_speed(ptrs).target_mph, std::max(1.0, 2 * res));
  }
  EXPECT_EQ(summarize_min_speed(ptrs).status, S::Measured);
  for (auto& l : laps) l.min_speed_resolution_mph = 2.0;
  EXPECT_EQ(summarize_min_speed(ptrs).status, S::ResolutionLimited);

  struct Case {
    double res;
    S status;
  };
  for (const Case c : {Case{3.0, S::Broad}, Case{5.0, S::ResolutionLimited}}) {
    std::vector<ReferenceTurnLap> broad = {lap(1, 0, c.res), lap(2, 1, c.res), lap(3, 2, c.res)};
    broad[1].min_speed_region_m = 16.0;
    const auto m = stats(table_with(broad)).turns[0].metrics.min_speed;
    EXPECT_EQ(m.status, c.status) << c.res;
    ASSERT_TRUE(m.min_speed_value);
    EXPECT_EQ(m.min_speed_value->n, 3u);
    EXPECT_EQ(m.min_speed_mph_median, 41.0);
    EXPECT_FALSE(m.min_speed_vs_official_apex_m);
  }
}

// A table on a 1000 m axis whose layout map is the identity f × 1000.
ReferenceEventTable layout_table(std::vector<ReferenceTurnLap> laps) {
  auto t = table_with(std::move(laps));
  t.axis.layout_map = {LayoutMapKind::Matched, {{0.0, 0.0}, {0.5, 500.0}}};
  t.axis.turns[0].layout_covered = true;
  t.turns[0].anchor = ReferenceAnchor::OfficialApex;
  return t;
}

TEST(ReferenceStatistics, MarkersThroughTheLayoutMap) {
  const std::vector<TurnMarkerTargets> targets = {
      {1.0, 0.47, std::nullopt, std::nullopt, 0.49, std::nullopt}};
  const auto r = stats(layout_table({lap(1, 10), lap(2, 10), lap(3, 10)}), std::nullopt, targets);
  const auto& t = r.turns[0];
  EXPECT_EQ(t.offset_frame, OffsetFrame::Layout);
  ASSERT_TRUE(t.metrics.brake_on.marker_offset_m);
  EXPECT_NEAR(*t.metrics.brake_on.marker_offset_m, 40.0, 1e-9);
  EXPECT_EQ(t.metrics.brake_on.marker_offset_approximate, false);
  EXPECT_NEAR(*t.metrics.brake_on.lap_fraction_median, 0.51, 1e-12);
  EXPECT_FALSE(t.metrics.turn_in.marker_offset_m);
  EXPECT_NEAR(*t.metrics.min_speed.marker_offset_m, 20.0, 1e-9);
  EXPECT_EQ(t.metrics.min_speed.min_speed_vs_official_apex_m, 10.0);
  // A turn alone has no throttle marker.
  EXPECT_FALSE(t.metrics.throttle_on.marker_offset_m);
  EXPECT_FALSE(t.metrics.throttle_on.marker_unavailable_reason);

  // The same marker on an unmatched map cannot be placed.
  auto unmatched = layout_table({lap(1, 10), lap(2, 10), lap(3, 10)});
  unmatched.axis.layout_map = {};
  const auto m = stats(unmatched, std::nullopt, targets).turns[0].metrics.brake_on;
  EXPECT_EQ(m.marker_unavailable_reason, MarkerUnavailableReason::LayoutUnmatched);
  EXPECT_FALSE(m.marker_offset_m);
}

// Two explicit turns on a 1200 m axis whose layout map is the identity
// f × 1200: the first from 0.25 to 0.5 anchored at 450 m, the second from
// `second_start` to 0.9375 anchored at 1020 m. Every lap's events lie 10 m
// after the anchor.
ReferenceEventTable two_turn_table(double second_start) {
  std::vector<ReferenceTurnLap> laps = {lap(1, 10), lap(2, 10), lap(3, 10)};
  auto t = table_with(laps, 1200.0);
  t.axis.layout_map = {LayoutMapKind::Matched, {{0.0, 0.0}, {0.5, 600.0}}};
  t.turns[0].start_frac = 0.25;
  t.turns[0].end_frac = 0.5;
  t.axis.turns[0] = {1.0, 450.0, true};
  ReferenceEventTurn second = t.turns[0];
  second.turn_ref = 2.0;
  second.turn_id = "turn-2";
  second.start_frac = second_start;
  second.end_frac = 0.9375;
  t.turns.push_back(second);
  t.axis.turns.push_back({2.0, 1020.0, true});
  return t;
}

// The throttle marker of a turn is the next turn's accelerate point, the
// first turn's for the last one, while the gap between them is at most
// 300 m; a lone turn never takes its own.
TEST(ReferenceStatistics, ThrottleMarkerFromTheNextTurnWithinThreeHundredMetres) {
  // Accelerate points at 350 m (turn 1) and 1140 m (turn 2).
  const std::vector<TurnMarkerTargets> targets = {
      {1.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 120.0 / 1200.0},
      {2.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1140.0 / 1200.0}};
  struct Row {
    const char* name;
    ReferenceEventTable table;
    std::size_t turn;
    std::optional<double> offset;  // marker_offset_m of throttle_on
    bool unavailable;              // marker_unavailable_reason present
  };
  auto with = [](ReferenceEventTable t, auto&& change) {
    change(t);
    return t;
  };
  const Row rows[] = {
      // Turn 2's accelerate point 1140 m lies 690 m after the anchor 450 m,
      // more than half the axis ahead: taken as 510 m behind.
      {"a gap of exactly 300 m", two_turn_table(0.75), 0, 10.0 + 510.0, false},
      {"a gap of 300.6 m", two_turn_table(0.7505), 0, std::nullopt, false},
      // Across the line: 0.9375 to 0.25 is 375 m; turn 1's start moved to
      // 0.1875 makes it 300 m. Its accelerate point 120 m lies 300 m after
      // the anchor 1020 m.
      {"the last turn across the line",
       with(two_turn_table(0.75), [](auto& t) { t.turns[0].start_frac = 0.1875; }), 1,
       10.0 - 300.0, false},
      {"across the line, 375 m", two_turn_table(0.75), 1, std::nullopt, false},
      {"the next turn detected",
       with(two_turn_table(0.75),
            [](auto& t) { t.turns[1].provenance = ReferenceTurnProvenance::Detected; }),
       0, std::nullopt, false},
      {"the next turn off the layout",
       with(two_turn_table(0.75), [](auto& t) { t.axis.turns[1].layout_covered = false; }), 0,
       std::nullopt, true},
      {"this turn off the layout",
       with(two_turn_table(0.75), [](auto& t) { t.axis.turns[0].layout_covered = false; }), 0,
       std::nullopt, true},
      // A lone turn from 0.1 to 0.95 is 180 m from its own start.
      {"a lone turn",
       with(two_turn_table(0.75),
            [](auto& t) {
              t.turns.pop_back();
              t.axis.turns.pop_back();
              t.turns[0].start_frac = 0.1;
              t.turns[0].end_frac = 0.95;
            }),
       0, std::nullopt, false},
  };
  for (const Row& row : rows) {
    const auto r = stats(row.table, std::nullopt, targets);
    ASSERT_GT(r.turns.size(), row.turn) << row.name;
    const auto& m = r.turns[row.turn].metrics.throttle_on;
    if (row.offset) {
      ASSERT_TRUE(m.marker_offset_m) << row.name;
      EXPECT_NEAR(*m.marker_offset_m, *row.offset, 1e-6) << row.name;
    } else {
      EXPECT_FALSE(m.marker_offset_m) << row.name;
    }
    EXPECT_EQ(m.marker_unavailable_reason.has_value(), row.unavailable) << row.name;
  }

  // Without a target for the next turn there is no throttle marker.
  const std::vector<TurnMarkerTargets> first_only = {targets[0]};
  const auto no_next_result = stats(two_turn_table(0.75), std::nullopt, first_only);
  const auto& no_next = no_next_result.turns[0].metrics;
  EXPECT_FALSE(no_next.throttle_on.marker_offset_m);
  EXPECT_FALSE(no_next.throttle_on.marker_unavailable_reason);

  // A detected turn takes no target of its own, even one of its number; the
  // next turn's accelerate point is known but cannot be placed on it.
  auto detected = two_turn_table(0.75);
  detected.turns[0].provenance = ReferenceTurnProvenance::Detected;
  const std::vector<TurnMarkerTargets> own = {
      {1.0, 0.35, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, targets[1]};
  const auto detected_result = stats(detected, std::nullopt, own);
  const auto& dm = detected_result.turns[0].metrics;
  EXPECT_FALSE(dm.brake_on.marker_unavailable_reason);
  EXPECT_FALSE(dm.brake_on.marker_offset_m);
  EXPECT_EQ(dm.throttle_on.marker_unavailable_reason, MarkerUnavailableReason::LayoutUnmatched);
}

TEST(ReferenceStatistics, MedianCoordinateOnTheReferenceTrace) {
  auto t = table_with({lap(1, 10), lap(2, 10), lap(3, 10)});
  // A run from 990 m across the axis start to 20 m and one from 500 m that
  // turns at 520 m.
  t.axis.reference_trace = {{{1.0, 1.0, 990.0}, {2.0, 3.0, 20.0}},
                            {{5.0, 5.0, 500.0}, {6.0, 7.0, 520.0}, {6.0, 9.0, 540.0}},
                            {{8.0, 4.0, 700.0}}};
  const auto c = stats(t).turns[0].metrics.brake_on.median_coordinate;  // anchor 500 + 10
  ASSERT_TRUE(c);
  EXPECT_DOUBLE_EQ(c->lat, 5.5);
  EXPECT_DOUBLE_EQ(c->lon, 6.0);
  t.axis.turns[0].anchor_d = 995.0;  // 1005 wraps to 5: inside the first run
  const auto w = stats(t).turns[0].metrics.brake_on.median_coordinate;
  ASSERT_TRUE(w);
  EXPECT_DOUBLE_EQ(w->lat, 1.5);
  // A median exactly on a point of a run, its first, its turn or its last,
  // is that point; past the turn it lies on the second segment. A run of
  // one point holds only that point.
  for (const auto& [anchor, lat, lon] :
       {std::tuple{490.0, 5.0, 5.0}, std::tuple{510.0, 6.0, 7.0}, std::tuple{520.0, 6.0, 8.0},
        std::tuple{530.0, 6.0, 9.0}, std::tuple{690.0, 8.0, 4.0}}) {
    t.axis.turns[0].anchor_d = anchor;
    const auto on = stats(t).turns[0].metrics.brake_on.median_coordinate;
    ASSERT_TRUE(on) << anchor;
    EXPECT_EQ(on->lat, lat) << anchor;
    EXPECT_EQ(on->lon, lon) << anchor;
  }
  t.axis.turns[0].anchor_d = 300.0;
  EXPECT_FALSE(stats(t).turns[0].metrics.brake_on.median_coordinate);
}

TEST(ReferenceStatistics, AverageRanksShareTies) {
  EXPECT_EQ(average_ranks(std::vector<double>{3, 1, 3, 2}), (std::vector<double>{3.5, 1, 3.5, 2}));
  EXPECT_TRUE(average_ranks({}).empty());
}

}  // namespace
}  // namespace telemetry
