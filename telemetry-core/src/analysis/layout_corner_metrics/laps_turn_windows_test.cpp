// Turn windows for a host's laps from a layout: one made from a real lap, or
// one the host gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "telemetry/analysis/layout_corner_metrics/laps_turn_windows.h"
#include "telemetry/json/json.h"
#include "testing/realdata.h"
#include "testing/turn_windows.h"

namespace telemetry {
namespace {

LapTelemetryData tianma_lap() {
  auto capture = testing::open_racechrono_export(TESTDATA_DIR,
                                                 "session_20251231_111959_tianma_lap13_v3.csv");
  EXPECT_TRUE(capture) << "cannot open the Tianma lap 13 export in " TESTDATA_DIR;
  if (!capture) return {};
  auto lap = testing::export_lap_with_motion(*capture);
  EXPECT_TRUE(lap);
  return lap ? std::move(*lap) : LapTelemetryData{};
}

TEST(LapsTurnWindows, ALapOffTheLayoutIsLeftWithoutWindowsAndSaysWhy) {
  const LapTelemetryData lap = tianma_lap();
  const auto layout = session_layout_from_lap(lap);
  ASSERT_TRUE(layout) << layout.error();
  std::vector<LapTelemetryData> laps = {lap, lap};
  laps[1].lap_number = 14;
  for (double& lat : laps[1].lat) lat += 0.01;  // about 1.1 km north
  laps[1].turn_windows = {testing::turn_window(1, 0.1, 0.2)};
  const auto set = set_layout_turn_windows(laps, *layout);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->laps_with_windows, 1u);
  EXPECT_EQ(set->warnings,
            std::vector<std::string>{
                "lap 14: no turn windows, its positions do not cover the layout's turns"});
  // The lap the layout was made from holds every turn found on it, in lap
  // order; the lap off the layout loses the windows it had.
  EXPECT_EQ(laps[0].turn_windows.size(), testing::detected_turn_windows(lap).size());
  for (std::size_t k = 1; k < laps[0].turn_windows.size(); ++k)
    EXPECT_GT(laps[0].turn_windows[k].start_frac, laps[0].turn_windows[k - 1].start_frac);
  EXPECT_TRUE(laps[1].turn_windows.empty());
}

TEST(LapsTurnWindows, RefusesWhatGivesNoLayoutAndLeavesTheLaps) {
  const auto text = [](const char* t) { return *json::parse(t); };
  struct Case {
    const char* name;
    json::Value layout;
    LayoutForm form;
    std::string error;
  };
  const std::string no_line = "Turn windows need a layout with a centreline";
  const Case cases[] = {
      {"no reference layout", text(R"({"turns":[]})"), LayoutForm::Resolved, no_line},
      {"one centreline point",
       text(R"({"referenceLayout":{"lengthMeters":100,"centerline":[{"lat":1,"lon":1,"d":0}]},
                "turns":[{"distance":50}]})"),
       LayoutForm::Resolved, no_line},
      {"no turns",
       text(R"({"referenceLayout":{"lengthMeters":100,"centerline":[{"lat":1,"lon":1,"d":0},
                {"lat":1.0005,"lon":1,"d":55}]},"turns":[]})"),
       LayoutForm::Resolved, "Turn windows need a layout with turns"},
      {"a stored layout without a centreline", text(R"({"name":"x"})"), LayoutForm::Stored,
       no_line},
  };
  for (const Case& c : cases) {
    std::vector<LapTelemetryData> laps(1);
    laps[0].turn_windows = {testing::turn_window(1, 0.1, 0.2)};
    const auto set = set_layout_turn_windows(laps, c.layout, c.form);
    ASSERT_FALSE(set) << c.name;
    EXPECT_EQ(set.error(), c.error) << c.name;
    EXPECT_EQ(laps[0].turn_windows.size(), 1u) << c.name;
  }
}

TEST(LapsTurnWindows, ALayoutFromALapNeedsPositionsAndTurns) {
  LapTelemetryData few;
  for (int i = 0; i < 9; ++i) {
    few.t.push_back(i * 100);
    few.d.push_back(i * 10.0);
    few.lat.push_back(47.0 + i * 0.0001);
    few.lon.push_back(8.0);
  }
  const auto refused = session_layout_from_lap(few);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A layout from a lap needs at least 10 distinct positions");
}

}  // namespace
}  // namespace telemetry
