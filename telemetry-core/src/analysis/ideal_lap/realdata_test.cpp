// Sector times and the ideal lap on two real laps of one RaceChrono session
// at Tianma (laps 9 and 13: 76.3 s and 75.9 s by the app).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <numeric>
#include <string>

#include "telemetry/analysis/ideal_lap/ideal_lap.h"
#include "telemetry/analysis/sectors/sectors.h"
#include "telemetry/parsers/capture_file.h"
#include "testing/realdata.h"
#include "testing/testdata.h"

namespace telemetry {
namespace {

std::optional<CaptureTelemetry> open_export(const std::string& name) {
  return testing::open_racechrono_export(testing::testdata_dir(), name);
}

// The valid lap of the export as the analyses read it.
LapTelemetryData full_lap(const CaptureTelemetry& c) {
  auto lap = testing::export_lap_with_motion(c);
  EXPECT_TRUE(lap);
  return lap ? std::move(*lap) : LapTelemetryData{};
}

class TianmaSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto a = open_export("session_20251231_111318_tianma_lap9_v3.csv");
    auto b = open_export("session_20251231_111959_tianma_lap13_v3.csv");
    if (!a || !b)
      FAIL() << "cannot open the Tianma RaceChrono exports in " << testing::testdata_dir()
             << "/racechrono";
    laps_ = {full_lap(*a), full_lap(*b)};
    ASSERT_EQ(laps_[0].lap_number, 9);
    ASSERT_EQ(laps_[1].lap_number, 13);
    ASSERT_NEAR(laps_[0].lap_time_ms, 76300, 100);
    ASSERT_NEAR(laps_[1].lap_time_ms, 75900, 100);
  }
  std::vector<LapTelemetryData> laps_;
};

TEST_F(TianmaSessions, SectorTimesAddUpToEachLapTime) {
  std::vector<std::vector<double>> times(laps_.size());
  std::vector<SectorLap> views;
  for (std::size_t k = 0; k < laps_.size(); ++k) {
    for (const auto t : laps_[k].t) times[k].push_back(static_cast<double>(t));
    views.push_back({laps_[k].d, times[k], laps_[k].lat, laps_[k].lon,
                     static_cast<double>(laps_[k].lap_time_ms), true});
  }
  const auto r = analyze_sectors(views, 3);
  ASSERT_EQ(r.boundaries_m.size(), 3u);
  for (std::size_t k = 0; k < laps_.size(); ++k) {
    ASSERT_TRUE(r.lap_sector_times_ms[k]) << k;
    const auto& s = *r.lap_sector_times_ms[k];
    EXPECT_EQ(std::accumulate(s.begin(), s.end(), std::int64_t{0}), laps_[k].lap_time_ms);
    for (const auto v : s) EXPECT_GT(v, 15000);  // three sectors of a 76 s lap
  }
  // Boundary points come from the faster lap 13 and lie near Tianma.
  for (const auto& p : r.boundary_points) {
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->first, 31.08, 0.02);
    EXPECT_NEAR(p->second, 121.11, 0.02);
  }
}

TEST_F(TianmaSessions, IdealLapIsNoSlowerThanTheBestLap) {
  const double len = std::min(laps_[0].d.back(), laps_[1].d.back());
  const std::vector<double> cuts{len / 4, len / 2, 3 * len / 4};
  const auto r = compute_ideal_lap(laps_, cuts);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->sectors.size(), 4u);
  const std::int64_t best = std::min(laps_[0].lap_time_ms, laps_[1].lap_time_ms);
  EXPECT_LE(r->lap.lap_time_ms, best + 50);  // lap ends differ by a sample
  EXPECT_GT(r->lap.lap_time_ms, best - 3000);
  double sum = 0.0;
  for (const auto& s : r->sectors) sum += s.time_ms;
  EXPECT_NEAR(static_cast<double>(r->lap.lap_time_ms), sum, 0.5);
  for (std::size_t i = 1; i < r->lap.t.size(); ++i) ASSERT_LE(r->lap.t[i - 1], r->lap.t[i]);
}

// Each lap alone is its own ideal lap, to the millisecond, however it is cut.
TEST_F(TianmaSessions, OneLapIsItsOwnIdealLap) {
  for (const auto& lap : laps_) {
    const std::vector<LapTelemetryData> one{lap};
    const double len = lap.d.back();
    for (const auto& cuts : {std::vector<double>{}, std::vector<double>{len / 3, 2 * len / 3}}) {
      const auto r = compute_ideal_lap(one, cuts);
      ASSERT_TRUE(r) << lap.lap_number;
      EXPECT_EQ(r->lap.lap_time_ms, lap.lap_time_ms) << lap.lap_number << " " << cuts.size();
    }
  }
}

}  // namespace
}  // namespace telemetry
