// Reference consistency on two real laps of one RaceChrono session at
// Tianma (laps 9 and 13). The export has no brake, throttle or steering
// channel, so braking is measured in longitudinal G (inferred_decel), the
// turn-in in lateral G and the throttle in drive (inferred_drive). Lap 13's
// distances are first put on lap 9's axis, as a host does before asking.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "telemetry/analysis/reference/reference_enums_json.h"
#include "analysis/reference/reference_events.h"
#include "analysis/reference/reference_statistics.h"
#include "telemetry/analysis/analysis_laps_from_capture/analysis_laps_from_capture.h"
#include "telemetry/analysis/event_position/event_position.h"
#include "telemetry/analysis/reference/reference_consistency.h"
#include "telemetry/analysis/segments/detection.h"
#include "testing/realdata.h"
#include "testing/testdata.h"
#include "testing/turn_windows.h"

namespace telemetry {
namespace {

LapTelemetryData full_lap(const CaptureTelemetry& c) {
  auto lap = testing::export_lap_with_motion(c);
  EXPECT_TRUE(lap);
  LapTelemetryData out = lap ? std::move(*lap) : LapTelemetryData{};
  out.channel_roles = {false, false, false, true, true};
  return out;
}

class TianmaReference : public ::testing::Test {
 protected:
  void SetUp() override {
    auto a = testing::open_racechrono_export(testing::testdata_dir(),
                                             "session_20251231_111318_tianma_lap9_v3.csv");
    auto b = testing::open_racechrono_export(testing::testdata_dir(),
                                             "session_20251231_111959_tianma_lap13_v3.csv");
    if (!a || !b)
      FAIL() << "cannot open the Tianma RaceChrono exports in " << testing::testdata_dir()
             << "/racechrono";
    LapTelemetryData lap9 = full_lap(*a);
    LapTelemetryData lap13 = full_lap(*b);
    // Turn windows as a layout would give them: the turns found on lap 9.
    lap9.turn_windows = testing::detected_turn_windows(lap9);
    const auto aligned = align_lap_to_reference_trace(lap_fixes(lap9), lap13);
    ASSERT_TRUE(aligned);
    lap13.d = *aligned;
    laps_ = {lap9, lap13};
  }
  std::vector<LapTelemetryData> laps_;
};

TEST_F(TianmaReference, EveryLapHasTheFiveEventsWhereItBrakes) {
  const ReferenceEventTable table = build_reference_event_table(laps_, 0, std::nullopt, {});
  ASSERT_EQ(table.laps.size(), 2u);
  EXPECT_TRUE(table.laps[0].eligible);
  EXPECT_TRUE(table.laps[1].eligible)
      << (table.laps[1].exclusion ? static_cast<int>(*table.laps[1].exclusion) : -1);
  ASSERT_GE(table.turns.size(), 8u);
  std::size_t braking_turns = 0;
  for (const ReferenceEventTurn& turn : table.turns) {
    for (const ReferenceTurnLap& lap : turn.laps) {
      std::printf("T%-3g lap %-3s", turn.turn_ref, lap.lap_id.c_str());
      for (const auto k :
           {ReferenceMetricKey::BrakeOn, ReferenceMetricKey::TurnIn, ReferenceMetricKey::BrakeOff,
            ReferenceMetricKey::MinSpeed, ReferenceMetricKey::ThrottleOn}) {
        const auto& m = lap.events.get(k);
        if (m.event) {
          std::printf(" %8.1f", m.event->offset_m);
        } else {
          std::printf(" %8s", m.exclusion
                                  ? std::string(json::enum_text(*m.exclusion)).substr(0, 8).c_str()
                                  : "-");
        }
      }
      std::printf("\n");
    }
  }
  for (const ReferenceEventTurn& turn : table.turns) {
    bool brakes = true;
    for (const ReferenceTurnLap& lap : turn.laps)
      brakes = brakes && lap.events.brake_on.event.has_value();
    if (!brakes) continue;
    ++braking_turns;
    for (const ReferenceTurnLap& lap : turn.laps) {
      EXPECT_FALSE(lap.exclusion);
      for (const auto k :
           {ReferenceMetricKey::BrakeOn, ReferenceMetricKey::TurnIn, ReferenceMetricKey::BrakeOff,
            ReferenceMetricKey::MinSpeed, ReferenceMetricKey::ThrottleOn}) {
        EXPECT_TRUE(lap.events.get(k).event)
            << "turn " << turn.turn_ref << " lap " << lap.lap_id << " " << json::enum_text(k);
      }
    }
  }
  EXPECT_GE(braking_turns, 5u);
  // The braking into the hairpin (turn 7) begins on lap 9 inside turn 6, a
  // fast left still slowing at its exit: it is turn 7's braking on both laps,
  // a few metres apart, and turn 6 brakes on neither.
  for (const ReferenceEventTurn& turn : table.turns) {
    if (turn.turn_ref != 6.0 && turn.turn_ref != 7.0) continue;
    ASSERT_EQ(turn.laps.size(), 2u);
    const auto& on9 = turn.laps[0].events.brake_on.event;
    const auto& on13 = turn.laps[1].events.brake_on.event;
    if (turn.turn_ref == 6.0) {
      EXPECT_FALSE(on9);
      EXPECT_FALSE(on13);
      continue;
    }
    ASSERT_TRUE(on9);
    ASSERT_TRUE(on13);
    EXPECT_LT(std::fabs(on9->offset_m - on13->offset_m), 10.0);
    EXPECT_LT(on9->offset_m, -70.0);
  }

  const ReferenceConsistencyResult r = reference_statistics(table, std::nullopt, {});
  ASSERT_EQ(r.turns.size(), table.turns.size());
  for (const ReferenceTurn& t : r.turns) {
    EXPECT_EQ(t.lap_count, 2u);
    // Two laps are too few for a spread: no metric is measured and no turn
    // gets a verdict other than insufficient.
    for (const auto k :
         {ReferenceMetricKey::BrakeOn, ReferenceMetricKey::TurnIn, ReferenceMetricKey::BrakeOff,
          ReferenceMetricKey::MinSpeed, ReferenceMetricKey::ThrottleOn}) {
      const ReferenceMetric& m = t.metrics.get(k);
      EXPECT_LE(m.n, 2u);
      EXPECT_FALSE(m.spread_m);
      EXPECT_NE(m.status, ReferenceMetricStatus::Measured);
    }
    EXPECT_EQ(t.verdict.kind, ReferenceVerdictKind::Insufficient);
    EXPECT_EQ(t.metrics.turn_in.input, ReferenceMetricInput::LateralG);
    EXPECT_EQ(t.metrics.turn_in.n, 2u);
  }
}

// The project's three-lap session as the capture route gives it: lap 1's
// path is 15 m longer than the others' (a coarser, uneven rate) and it
// starts 5 m from where they do. Whichever lap is the reference, all three
// count.
TEST(TianmaSessionReference, EveryLapCountsWithEveryLapAsTheReference) {
  auto capture =
      testing::open_racechrono_export(testing::testdata_dir(), "tianma_session_of_three_laps.csv");
  ASSERT_TRUE(capture) << "cannot open the three-lap Tianma session in " << testing::testdata_dir();
  auto route = analysis_laps_from_capture(*capture);
  ASSERT_TRUE(route);
  std::vector<LapTelemetryData> laps;
  for (std::size_t i = 0; i < route->laps.size(); ++i)
    if (route->lap_valid[i]) laps.push_back(std::move(route->laps[i]));
  ASSERT_EQ(laps.size(), 3u);
  for (std::size_t ref = 0; ref < laps.size(); ++ref) {
    const ReferenceEventTable table = build_reference_event_table(laps, ref, std::nullopt, {});
    ASSERT_EQ(table.laps.size(), laps.size());
    for (std::size_t i = 0; i < laps.size(); ++i)
      EXPECT_TRUE(table.laps[i].eligible) << "reference lap " << ref + 1 << ", lap " << i + 1;
  }
}

}  // namespace
}  // namespace telemetry
