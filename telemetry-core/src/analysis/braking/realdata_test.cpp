// Braking zones and driver events on two real laps of one RaceChrono session
// at Tianma (laps 9 and 13). The export carries no brake channel, so the
// zones come from longitudinal G and from the zones the corner analysis
// finds before each corner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "telemetry/analysis/braking/lap_braking.h"
#include "telemetry/analysis/corners/corner_analysis.h"
#include "testing/realdata.h"
#include "testing/testdata.h"

namespace telemetry {
namespace {

std::optional<LapTelemetryData> export_lap(const std::string& name) {
  const auto c = testing::open_racechrono_export(testing::testdata_dir(), name);
  if (!c) return std::nullopt;
  return testing::export_lap_with_motion(*c);
}

TEST(TianmaBraking, EveryBrakedCornerHasALapZoneStartingWithItsBraking) {
  for (const char* name : {"session_20251231_111318_tianma_lap9_v3.csv",
                           "session_20251231_111959_tianma_lap13_v3.csv"}) {
    const auto lap = export_lap(name);
    if (!lap)
      FAIL() << "cannot open the Tianma RaceChrono exports in " << testing::testdata_dir()
             << "/racechrono";
    const auto analyses = corner_analyses_for_lap(*lap, std::nullopt);
    const auto corners = corner_summaries(*lap, analyses);
    const auto zones = detect_lap_braking_zones(*lap, corners);
    const auto events = lap_braking_events(*lap);
    ASSERT_FALSE(corners.empty()) << name;

    // Every corner whose braking the corner analysis found has a lap zone
    // that starts with that braking (at most 50 m earlier) and before the apex.
    std::size_t braked = 0;
    for (std::size_t i = 0; i < analyses.size(); ++i) {
      const auto& bz = analyses[i].analysis.braking_zone;
      if (!bz) continue;
      ++braked;
      const double apex = analyses[i].analysis.corner.apex_distance;
      bool served = false;
      for (const auto& z : zones) {
        served =
            served || (z.start_distance <= bz->start_distance + 1.0 &&
                       z.start_distance >= bz->start_distance - 50.0 && z.start_distance < apex);
      }
      EXPECT_TRUE(served) << name << " corner " << corners[i].corner_number;
    }
    EXPECT_GE(braked, 6u) << name;
    EXPECT_GE(zones.size(), braked - 1) << name;  // two close corners may share one zone
    for (const auto& z : zones) {
      std::printf("%s zone of corner %s: %.0f..%.0f m, peak %.2f g\n", name + 24,
                  z.corner_number ? std::to_string(*z.corner_number).c_str() : "-",
                  z.start_distance, z.end_distance, z.peak_decel_g);
    }
    // The braking from about 1,240 m down to the right-hand hairpin (apex
    // about 1,300 m) is the hairpin's on both laps. On lap 9 it begins inside
    // the fast left before it, whose lowest speed is its exit: that left
    // brakes for nothing of its own.
    const auto hairpin = std::find_if(analyses.begin(), analyses.end(), [](const auto& p) {
      const auto& c = p.analysis.corner;
      return c.direction == CornerDirection::Right && c.apex_distance > 1280.0 &&
             c.apex_distance < 1320.0;
    });
    ASSERT_NE(hairpin, analyses.end()) << name;
    ASSERT_NE(hairpin, analyses.begin()) << name;
    const auto number = static_cast<std::int32_t>(hairpin->analysis.corner_number);
    std::size_t credited = 0;
    for (const auto& z : zones) {
      if (z.start_distance > 1300.0 || z.end_distance < 1230.0) continue;
      ++credited;
      EXPECT_EQ(z.corner_number, number) << name;
      EXPECT_GT(z.start_distance, 1215.0) << name;
      EXPECT_LT(z.start_distance, 1250.0) << name;
    }
    EXPECT_EQ(credited, 1u) << name;
    EXPECT_FALSE(analyses[hairpin - analyses.begin() - 1].analysis.braking_zone) << name;

    // Events come in distance order, all finite, one brake on and one brake off per zone.
    for (std::size_t k = 1; k < events.size(); ++k)
      EXPECT_LE(events[k - 1].distance, events[k].distance);
    std::size_t on = 0, off = 0;
    for (const auto& e : events) {
      EXPECT_TRUE(std::isfinite(e.distance));
      on += e.kind == 0;
      off += e.kind == 1;
    }
    EXPECT_EQ(on, zones.size());
    EXPECT_EQ(off, zones.size());
  }
}

}  // namespace
}  // namespace telemetry
