// The session summary of a session's laps taken through the library's own
// route from a capture: three laps of a RaceChrono session at Tianma.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "telemetry/analysis/layout_corner_metrics/laps_turn_windows.h"
#include "telemetry/analysis/summary/laps_summary.h"
#include "testing/realdata.h"

namespace telemetry {
namespace {

// The valid laps of the three-lap session, and the index of the fastest.
std::vector<LapTelemetryData> session_laps(std::size_t& fastest) {
  std::vector<LapTelemetryData> laps;
  auto capture = testing::open_racechrono_export(TESTDATA_DIR, "tianma_session_of_three_laps.csv");
  EXPECT_TRUE(capture) << "cannot open the three-lap Tianma session in " TESTDATA_DIR;
  if (!capture) return laps;
  auto route = analysis_laps_from_capture(*capture);
  EXPECT_TRUE(route);
  if (!route) return laps;
  for (std::size_t i = 0; i < route->laps.size(); ++i) {
    if (route->lap_valid[i]) laps.push_back(std::move(route->laps[i]));
  }
  fastest = 0;
  for (std::size_t i = 1; i < laps.size(); ++i) {
    if (laps[i].lap_time_ms < laps[fastest].lap_time_ms) fastest = i;
  }
  return laps;
}

TEST(LapsSummary, TurnWindowsFromTheSessionsOwnLapGiveOpportunities) {
  std::size_t ref = 0;
  std::vector<LapTelemetryData> laps = session_laps(ref);
  ASSERT_EQ(laps.size(), 3u);

  // Without turn windows: the lap figures, no opportunity, and the reason.
  const auto bare = session_summary_request_of_laps(laps, ref);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->warnings, std::vector<std::string>{std::string(kOpportunitiesNeedTurnWindows)});
  const SessionSummary without = build_session_summary(bare->request);
  EXPECT_EQ(without.laps.valid, 3u);
  EXPECT_TRUE(without.opportunities.empty());
  EXPECT_FALSE(without.next_focus);

  const auto layout = session_layout_from_lap(laps[ref]);
  ASSERT_TRUE(layout) << layout.error();
  const auto set = set_layout_turn_windows(laps, *layout);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->laps_with_windows, 3u);
  EXPECT_TRUE(set->warnings.empty());
  // Every lap holds the same turns, in the same order, each at nearly the
  // same place of the lap.
  for (const LapTelemetryData& lap : laps) {
    ASSERT_EQ(lap.turn_windows.size(), laps[ref].turn_windows.size()) << lap.lap_number;
    for (std::size_t k = 0; k < lap.turn_windows.size(); ++k) {
      EXPECT_EQ(lap.turn_windows[k].turn_ref, static_cast<double>(k + 1));
      EXPECT_NEAR(lap.turn_windows[k].start_frac, laps[ref].turn_windows[k].start_frac, 0.01);
    }
  }
  EXPECT_GE(laps[ref].turn_windows.size(), 8u);

  const auto q = session_summary_request_of_laps(laps, ref);
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->warnings.empty());
  const SessionSummary with = build_session_summary(q->request);
  ASSERT_FALSE(with.opportunities.empty());
  // Lap 1 (the slower lap) against lap 2, with lap 3 (the same lap as 2)
  // showing no loss.
  for (const Opportunity& o : with.opportunities) {
    EXPECT_GT(o.gain_per_lap_ms, 20.0);
    EXPECT_EQ(o.supported_laps, 1u);
    EXPECT_EQ(o.usable_laps, 2u);
  }
  ASSERT_TRUE(with.next_focus);
  EXPECT_EQ(with.next_focus->turn_ref, with.opportunities.front().turn_ref);
  ASSERT_TRUE(with.optimal_ms);
  EXPECT_LE(*with.optimal_ms, laps[ref].lap_time_ms);
}

TEST(LapsSummary, RefusesAReferenceIndexBeyondTheLaps) {
  const std::vector<LapTelemetryData> laps(2);
  const auto q = session_summary_request_of_laps(laps, 2);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error(), "The reference index 2 names no lap of 2");
}

}  // namespace
}  // namespace telemetry
