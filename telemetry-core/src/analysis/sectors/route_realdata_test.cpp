// Sector times along a centreline and the optimal lap on the two RaceChrono
// exports of one session at Tianma, put together as one recording: laps 9
// and 13 are the valid ones (76.3 s and 75.9 s by the app).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gps/fix_cleaning.h"
#include "telemetry/analysis/sectors/route_sectors.h"
#include "telemetry/analysis/sectors/sector_text.h"
#include "testing/realdata.h"
#include "testing/testdata.h"

namespace telemetry {
namespace {

class TianmaRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string names[] = {"session_20251231_111318_tianma_lap9_v3.csv",
                                 "session_20251231_111959_tianma_lap13_v3.csv"};
    // Each export counts its time from its own start; the second one is
    // moved to begin after the first ends.
    std::int64_t offset = 0;
    for (const auto& name : names) {
      auto c = testing::open_racechrono_export(testing::testdata_dir(), name);
      if (!c) FAIL() << "cannot open " << testing::testdata_dir() << "/racechrono/" << name;
      std::int64_t end = 0;
      for (auto lap : c->laps) {
        lap.start_time_ms += offset;
        lap.end_time_ms += offset;
        end = std::max(end, lap.end_time_ms);
        session_.laps.push_back(lap);
      }
      for (auto p : c->gps_points) {
        p.timestamp_ms += offset;
        end = std::max(end, p.timestamp_ms);
        session_.gps_points.push_back(p);
      }
      offset = end + 60000;
    }
    // The centreline: lap 13's own fixes.
    const auto lap13 = std::find_if(session_.laps.begin(), session_.laps.end(),
                                    [](const Lap& l) { return l.number == 13 && l.valid; });
    ASSERT_NE(lap13, session_.laps.end());
    std::vector<std::pair<double, double>> lonlat;
    for (const auto& p : valid_gps_fixes(session_.gps_points)) {
      if (lap13->start_time_ms <= p.timestamp_ms && p.timestamp_ms <= lap13->end_time_ms)
        lonlat.emplace_back(p.longitude, p.latitude);
    }
    auto line = centerline_from_points(lonlat, 50.0);
    ASSERT_TRUE(line);
    ASSERT_TRUE(line->closed);
    route_ = std::move(*line);
  }
  CaptureTelemetry session_;
  TrackCenterline route_;
};

TEST_F(TianmaRecording, SectorTimesAddUpAndTheOptimalLapIsNoSlowerThanTheBest) {
  SectorBoundaries three;
  three.count = 3;
  const auto r = sectors_with_best_and_optimal(session_, route_, three);
  ASSERT_EQ(r.laps.size(), session_.laps.size());
  std::int64_t best_lap = std::numeric_limits<std::int64_t>::max();
  int valid = 0;
  for (const auto& lap : r.laps) {
    // Every lap, the short pieces before and after the valid ones included.
    std::int64_t sum = 0;
    for (const auto& s : lap.sector_times) sum += s.time_ms;
    EXPECT_EQ(sum, lap.time_ms) << lap.number;
    ASSERT_FALSE(lap.sector_times.empty()) << lap.number;
    EXPECT_EQ(lap.sector_times.front().start_time_ms, lap.start_time_ms);
    EXPECT_EQ(lap.sector_times.back().end_time_ms, lap.end_time_ms);
    if (!lap.valid) continue;
    ++valid;
    best_lap = std::min(best_lap, lap.time_ms);
    ASSERT_EQ(lap.sector_times.size(), 3u) << lap.number;
    for (const auto& s : lap.sector_times) {
      EXPECT_GT(s.time_ms, 15000) << lap.number;  // a third of a 76 s lap, give or take
    }
  }
  ASSERT_EQ(valid, 2);
  ASSERT_TRUE(r.optimal);
  ASSERT_EQ(r.optimal->sectors.size(), 3u);
  EXPECT_LE(r.optimal->total_ms, best_lap);
  EXPECT_GT(r.optimal->total_ms, best_lap - 3000);
  for (const auto& s : r.optimal->sectors) {
    EXPECT_TRUE(s.lap_number == 9 || s.lap_number == 13) << s.lap_number;
  }
  // Each valid lap's deltas add up to its distance from the optimal lap.
  for (const auto& row : r.comparisons) {
    const auto lap = std::find_if(r.laps.begin(), r.laps.end(),
                                  [&](const Lap& l) { return l.number == row.lap_number; });
    if (!lap->valid) continue;
    EXPECT_EQ(row.total_delta_ms, lap->time_ms - r.optimal->total_ms) << row.lap_number;
  }
  const std::string text = optimal_lap_text(*r.optimal);
  EXPECT_EQ(text.rfind("Optimal: 1:1", 0), 0u) << text;
}

}  // namespace
}  // namespace telemetry
