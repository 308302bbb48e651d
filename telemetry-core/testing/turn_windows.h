// Turn windows as a track layout would give them, for tests on real laps: the
// turns detected on one lap, numbered, on the lap-fraction axis.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "telemetry/analysis/layout_corner_metrics/laps_turn_windows.h"
#include "telemetry/analysis/segments/detection.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry::testing {

// A window from `start` to `end` of the lap, labelled T, with an official
// apex when one is given.
inline TrackTurnWindow turn_window(double turn_ref, double start, double end,
                                   std::optional<double> official_apex = std::nullopt) {
  TrackTurnWindow w;
  w.turn_ref = turn_ref;
  w.label = "T";
  w.start_frac = start;
  w.end_frac = end;
  w.official_apex_frac = official_apex;
  return w;
}

inline std::vector<TrackTurnWindow> detected_turn_windows(const LapTelemetryData& lap) {
  std::vector<TrackTurnWindow> windows;
  for (const auto& def : detect_turn_segments(lap)) {
    TrackTurnWindow w;
    w.turn_ref = static_cast<double>(*def.turn_number);
    w.label = def.label;
    w.start_frac = def.start_frac;
    w.end_frac = def.end_frac;
    windows.push_back(w);
  }
  return windows;
}

// The laps with the windows of a layout made from lap `source`, every lap
// placed on it (a test fails where one is not).
inline std::vector<LapTelemetryData> with_layout_of(std::vector<LapTelemetryData> laps,
                                                    std::size_t source) {
  const auto layout = session_layout_from_lap(laps[source]);
  EXPECT_TRUE(layout) << layout.error();
  if (!layout) return laps;
  const auto set = set_layout_turn_windows(laps, *layout);
  EXPECT_TRUE(set) << set.error();
  if (set) {
    EXPECT_EQ(set->laps_with_windows, laps.size());
  }
  return laps;
}

}  // namespace telemetry::testing
