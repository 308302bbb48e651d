// The checks of a supplied event table: one valid table, and one mutation
// per row with the code it must give (or none).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "telemetry/analysis/reference/reference_validation.h"

namespace telemetry {
namespace {

using E = ReferenceTableError;

// Builds a listed lap whose five metrics each hold an event, so none needs an exclusion or search
// resolution to pass.
ReferenceTurnLap turn_lap(std::uint16_t n) {
  ReferenceTurnLap l;
  // The id is the number as text, matching the table's laps, since eligibility is looked up by
  // number and id together.
  l.lap_id = std::to_string(n);
  l.lap_number = n;
  for (const auto k :
       {ReferenceMetricKey::BrakeOn, ReferenceMetricKey::TurnIn, ReferenceMetricKey::BrakeOff,
        ReferenceMetricKey::MinSpeed, ReferenceMetricKey::ThrottleOn}) {
    l.events.get(k).input = ReferenceMetricInput::Speed;
    l.events.get(k).event = ReferenceEvent{1.0, std::nullopt, 20.0, 50.0, std::nullopt, 1.0};
  }
  return l;
}

// Two turns on a 1000 m axis, laps 1 and 2 eligible, lap 3 not.
ReferenceEventTable valid_table() {
  ReferenceEventTable t;
  t.axis.length_m = 1000.0;
  t.axis.reference_trace_spacing_m = 2.0;
  // Lap 3 is in the table but not eligible, so a turn must leave it out; listing it is the
  // LapNotEligible case.
  t.laps = {{"1", 1, true, std::nullopt},
            {"2", 2, true, std::nullopt},
            {"3", 3, false, LapExclusion::InvalidLap}};
  for (const double ref : {1.0, 2.0}) {
    ReferenceEventTurn turn;
    turn.turn_ref = ref;
    turn.turn_id = "turn-" + std::to_string(static_cast<int>(ref));
    turn.label = "T";
    turn.start_frac = 0.1 * ref;
    turn.end_frac = 0.1 * ref + 0.05;
    turn.laps = {turn_lap(1), turn_lap(2)};
    t.turns.push_back(turn);
    // Anchors fall at 100 and 200 m. Neither turn is covered, which fits a table with no layout
    // map set.
    t.axis.turns.push_back({ref, 100.0 * ref, false});
  }
  // The third value is the axis offset. The runs span 50 to 150 and 200 to 300, leaving a gap
  // between them and another across the axis end, since 300 is below 50 + 1000.
  t.axis.reference_trace = {{{1, 1, 50}, {1, 2, 150}}, {{2, 1, 200}, {2, 2, 300}}};
  return t;
}

// The valid table widened to `laps` eligible laps, each listed by `turns`
// turns.
void widen(ReferenceEventTable& t, std::uint16_t laps, std::size_t turns) {
  t.laps.clear();
  std::vector<ReferenceTurnLap> listed;
  for (std::uint16_t n = 1; n <= laps; ++n) {
    t.laps.push_back({std::to_string(n), n, true, std::nullopt});
    listed.push_back(turn_lap(n));
  }
  // The added turns copy the first one, and the axis turns are grown the same way, so each pair
  // still has identical turn_ref bits. Repeated refs are not a fault.
  t.turns.resize(turns, t.turns.front());
  t.axis.turns.resize(turns, t.axis.turns.front());
  // Every turn must list all eligible laps, so the whole new list goes to each one.
  for (ReferenceEventTurn& turn : t.turns) turn.laps = listed;
}

// Each case changes a fresh valid table and names the code expected, so a wrong code fails as well
// as a missed fault. Accepted neighbours sit beside many rejected values to pin the limits.
TEST(ReferenceValidation, EachFaultGivesItsCode) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void(ReferenceEventTable&)> change;
    std::optional<E> want;
  };
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, std::nullopt},
      {"version 3", [](auto& t) { t.version = 3; }, E::UnsupportedVersion},
      {"version 5 and NaN length",
       [&](auto& t) {
         // Two faults at once: the version is tested before any number, so its code wins.
         t.version = 5;
         t.axis.length_m = nan;
       },
       E::UnsupportedVersion},
      {"2001 laps",
       [](auto& t) {
         t.laps.resize(2001, {"x", 9, false, std::nullopt});
       },
       E::TooLarge},
      {"2000 laps",
       [](auto& t) {
         // The 1997 added laps are not eligible, so the turns still list exactly the two eligible
         // ones and the table stays valid at the limit.
         t.laps.resize(2000, {"x", 9, false, std::nullopt});
       },
       std::nullopt},
      {"65 turns", [](auto& t) { t.turns.resize(65); }, E::TooLarge},
      {"32,000 turn laps", [](auto& t) { widen(t, 2000, 16); }, std::nullopt},
      {"32,001 turn laps",
       [](auto& t) {
         // 16 turns of 2000 laps give 32,000; the extra turn with a single lap brings the sum to
         // 32,001 while the lap and turn counts stay within their own limits.
         widen(t, 2000, 16);
         t.turns.push_back(t.turns.front());
         t.turns.back().laps.resize(1);
         t.axis.turns.push_back(t.axis.turns.front());
       },
       E::TooLarge},
      {"NaN length", [&](auto& t) { t.axis.length_m = nan; }, E::NonFiniteNumber},
      {"spacing 1.9", [](auto& t) { t.axis.reference_trace_spacing_m = 1.9; }, E::Malformed},
      {"axis turns short", [](auto& t) { t.axis.turns.pop_back(); }, E::Malformed},
      {"turn_ref 3 and 3.0", [](auto& t) { t.turns[0].turn_ref = t.axis.turns[0].turn_ref = 3; },
       std::nullopt},
      {"turn_ref 0 and -0",
       [](auto& t) {
         // The values are equal under ==, so this case holds only while the refs are compared by
         // bits.
         t.turns[0].turn_ref = 0.0;
         t.axis.turns[0].turn_ref = -0.0;
       },
       E::Malformed},
      {"anchor at L", [](auto& t) { t.axis.turns[1].anchor_d = 1000.0; }, E::Malformed},
      {"anchor -0", [](auto& t) { t.axis.turns[1].anchor_d = -0.0; }, std::nullopt},
      {"anchor NaN", [&](auto& t) { t.axis.turns[1].anchor_d = nan; }, E::Malformed},
      {"matched map of one point",
       [](auto& t) {
         // One point is too few for a usable map and no turn claims coverage, so the rejection has
         // to come from the map validation itself.
         t.axis.layout_map = {LayoutMapKind::Matched, {{0.1, 5}}};
       },
       E::Malformed},
      {"usable map, nothing covered",
       [](auto& t) {
         t.axis.layout_map = {LayoutMapKind::Matched, {{0.1, 5}, {0.5, 400}}};
       },
       E::Malformed},
      {"usable map, one covered",
       [](auto& t) {
         t.axis.layout_map = {LayoutMapKind::Matched, {{0.1, 5}, {0.5, 400}}};
         // Covering one turn is enough; the second may stay uncovered.
         t.axis.turns[0].layout_covered = true;
       },
       std::nullopt},
      {"covered without a map", [](auto& t) { t.axis.turns[0].layout_covered = true; },
       E::Malformed},
      {"3 runs for 2 turns",
       [](auto& t) {
         // The new run is well placed after the others, so only the run count, 3 against 2 turns,
         // is at fault.
         t.axis.reference_trace.push_back({{3, 3, 600}});
       },
       E::TooLarge},
      {"8001 points",
       [](auto& t) {
         t.axis.reference_trace[1].clear();
         // With the 2 points of the first run this makes 8001. The offsets climb from 200 to
         // 999.8, inside the axis, so nothing but the count is wrong.
         for (int i = 0; i < 7999; ++i) t.axis.reference_trace[1].push_back({0, 0, 200 + i * 0.1});
       },
       E::TooLarge},
      {"run across the axis end",
       [](auto& t) {
         // From 995 to 3 is a span of 8, so the run ends at 1003, short of the first run's start
         // at 50 + 1000.
         t.axis.reference_trace[1] = {{2, 1, 995}, {2, 2, 3}};
       },
       std::nullopt},
      {"runs touching",
       [](auto& t) {
         // The first run ends at exactly 150, so this start leaves no gap.
         t.axis.reference_trace[1] = {{2, 1, 150}, {2, 2, 300}};
       },
       E::Malformed},
      {"runs out of order",
       [](auto& t) { std::swap(t.axis.reference_trace[0], t.axis.reference_trace[1]); },
       E::Malformed},
      {"empty run", [](auto& t) { t.axis.reference_trace[1].clear(); }, E::Malformed},
      {"trace point NaN", [&](auto& t) { t.axis.reference_trace[0][0][0] = nan; },
       E::NonFiniteNumber},
      {"trace offset NaN", [&](auto& t) { t.axis.reference_trace[1][1][2] = nan; },
       E::NonFiniteNumber},
      {"trace point repeated", [](auto& t) { t.axis.reference_trace[0][1][2] = 50; }, E::Malformed},
      {"lap not eligible", [](auto& t) { t.turns[1].laps[0] = turn_lap(3); }, E::LapNotEligible},
      {"lap listed twice", [](auto& t) { t.turns[1].laps[1] = turn_lap(1); }, E::Malformed},
      {"lap missing", [](auto& t) { t.turns[1].laps.pop_back(); }, E::Malformed},
      {"input_mismatch",
       [](auto& t) {
         // The event is still in place, which shows that this exclusion is refused whatever else
         // the metric holds.
         t.turns[0].laps[0].events.turn_in.exclusion = MetricExclusion::InputMismatch;
       },
       E::Malformed},
      {"nothing in a metric", [](auto& t) { t.turns[0].laps[0].events.turn_in.event.reset(); },
       E::Malformed},
      {"only a search resolution",
       [](auto& t) {
         t.turns[0].laps[0].events.turn_in.event.reset();
         // The search resolution alone accounts for the missing event.
         t.turns[0].laps[0].events.turn_in.search_resolution_m = 5;
       },
       std::nullopt},
      {"nothing on an excluded lap",
       [](auto& t) {
         // The lap's own exclusion excuses all five empty metrics. The lap stays listed, as the
         // turn must still name each eligible lap.
         t.turns[0].laps[0].exclusion = LapExclusion::TelemetryGap;
         t.turns[0].laps[0].events = {};
       },
       std::nullopt},
      {"dt_gps_ms -1", [](auto& t) { t.turns[0].laps[1].events.brake_off.event->dt_gps_ms = -1; },
       E::NonFiniteNumber},
      {"min speed NaN", [&](auto& t) { t.turns[0].laps[1].min_speed_mph = nan; },
       E::NonFiniteNumber},
      {"start_frac infinite", [](auto& t) { t.turns[1].start_frac = INFINITY; },
       E::NonFiniteNumber},
  };
  for (const Case& c : cases) {
    // Rebuilt for each case so that no change carries over to the next.
    ReferenceEventTable t = valid_table();
    c.change(t);
    EXPECT_EQ(reference_event_table_fault(t), c.want) << c.name;
  }
}

// With no turns and no trace, a zero-length axis is valid and the request reaches the statistics
// instead of giving an error.
TEST(ReferenceValidation, AnEmptyAxisPassesToTheStatistics) {
  ReferenceStatsRequest r;
  // The spacing minimum applies even without a trace, so it has to be set here.
  r.events.axis.reference_trace_spacing_m = 2.0;
  r.events.laps = {{"4", 4, false, LapExclusion::OffSharedAxis}};
  auto out = check_reference_event_table(r);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->turns.empty());
  // The lap is reported in the result although it is not eligible and no turn lists it.
  EXPECT_EQ(out->laps.size(), 1u);
  EXPECT_EQ(reference_table_error_text(E::LapNotEligible),
            "reference event table names a lap it does not hold as eligible");
}

}  // namespace
}  // namespace telemetry
