// The corner road on two real laps of one RaceChrono session at Tianma
// (laps 9 and 13, each file holding a few seconds of the laps around them).
// The export carries no brake channel, and its OBD throttle columns hold a
// slowly drifting value rather than the pedal, so the laps carry speed,
// G, position and distance only: braking is found from longitudinal G and
// the exit from firm acceleration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "analysis/curve_context/coaching_outputs.h"
#include "telemetry/analysis/corners/alignment.h"
#include "telemetry/analysis/corners/corner_analysis.h"
#include "telemetry/analysis/corners/corners.h"
#include "telemetry/analysis/segments/comparison.h"
#include "telemetry/analysis/segments/detection.h"
#include "telemetry/parsers/capture_file.h"
#include "testing/realdata.h"
#include "testing/testdata.h"
#include "testing/turn_windows.h"

namespace telemetry {
namespace {

constexpr double kKmhPerMph = 1.609344;

std::optional<CaptureTelemetry> open_export(const std::string& name) {
  return testing::open_racechrono_export(testing::testdata_dir(), name);
}

// The full lap of the export (the valid one), on its own time and distance axes.
LapTelemetryData full_lap(const CaptureTelemetry& c) {
  auto lap = testing::export_lap_with_motion(c);
  EXPECT_TRUE(lap);
  return lap ? std::move(*lap) : LapTelemetryData{};
}

class TianmaLaps : public ::testing::Test {
 protected:
  void SetUp() override {
    auto a = open_export("session_20251231_111318_tianma_lap9_v3.csv");
    auto b = open_export("session_20251231_111959_tianma_lap13_v3.csv");
    if (!a || !b)
      FAIL() << "cannot open the Tianma RaceChrono exports in " << testing::testdata_dir()
             << "/racechrono";
    laps_ = {full_lap(*a), full_lap(*b)};
  }
  std::vector<LapTelemetryData> laps_;
};

std::vector<CornerAnalysis> sample_level(const std::vector<PendingCornerAnalysis>& pending) {
  std::vector<CornerAnalysis> out;
  for (const auto& p : pending) out.push_back(p.analysis);
  return out;
}

TEST_F(TianmaLaps, DetectedCornersAlignBetweenLapsWithoutALayout) {
  const auto c9 = find_lap_corners(laps_[0]);
  const auto c13 = find_lap_corners(laps_[1]);
  ASSERT_GE(c9.size(), 10u);
  // Turn detection runs on each lap's own trace: a long corner taken with a
  // lift can come out as two on one lap, so the counts may differ by one.
  EXPECT_LE(std::max(c9.size(), c13.size()) - std::min(c9.size(), c13.size()), 1u);
  const auto pairs =
      compare_lap_corners(sample_level(corner_analyses_for_lap(laps_[0], std::nullopt)),
                          sample_level(corner_analyses_for_lap(laps_[1], std::nullopt)));
  EXPECT_GE(pairs.size(), std::min(c9.size(), c13.size()) - 1);
}

// Lap 13 moves across the track under braking into the third corner (0.7 g
// left, 0.6 g right, at 520-560 m, where lap 9 holds 0.2 g): that approach,
// still slowing when its lateral G fades 7 m before the corner, is not a
// corner. Both laps find the same eleven, in the same directions, and lap
// 13's third corner begins where lap 9's does, not at the approach.
TEST_F(TianmaLaps, BothLapsFindTheSameElevenCornersWithoutALayout) {
  for (const auto& lap : laps_) {
    const auto corners = find_lap_corners(lap);
    std::string directions;
    for (const auto& c : corners) directions += c.direction == CornerDirection::Right ? 'r' : 'l';
    EXPECT_EQ(directions, "lrllrlrrlll") << "lap " << lap.lap_number;
    EXPECT_EQ(detect_turn_segments(lap).size(), 11u) << "lap " << lap.lap_number;
    ASSERT_GE(corners.size(), 3u);
    EXPECT_GT(corners[2].entry_distance, 560.0) << "lap " << lap.lap_number;
    EXPECT_LT(corners[2].entry_distance, 580.0) << "lap " << lap.lap_number;
  }
}

// A lap without a lateral-G reading (zeros left under an unavailable role,
// or no values at all) keeps its corners: the turns and their directions
// come from the GPS path.
TEST_F(TianmaLaps, ALapWithoutLateralGFindsItsCornersOnTheGpsPath) {
  const auto reference = find_lap_corners(laps_[0]);
  ASSERT_GE(reference.size(), 10u);
  struct Case {
    const char* what;
    std::function<void(LapTelemetryData&)> strip;
  };
  const Case cases[] = {
      {"zeros under an unavailable role",
       [](LapTelemetryData& l) {
         std::fill(l.lat_g.begin(), l.lat_g.end(), 0.0);
         l.channel_roles.lat_g = false;
       }},
      {"no lateral G values", [](LapTelemetryData& l) { l.lat_g.clear(); }},
  };
  for (const Case& c : cases) {
    LapTelemetryData lap = laps_[0];
    c.strip(lap);
    EXPECT_GE(detect_turn_segments(lap).size(), 10u) << c.what;
    const auto corners = find_lap_corners(lap);
    ASSERT_GE(corners.size() + 1, reference.size()) << c.what;
    EXPECT_LE(corners.size(), reference.size() + 1) << c.what;
    // Matched by the nearest apex; in the S at 1,250–1,310 m the path's
    // smoothing moves the split, so one pair there may face opposite ways.
    std::size_t matched = 0, opposite = 0;
    for (const auto& r : reference) {
      const auto near =
          std::min_element(corners.begin(), corners.end(), [&](const auto& a, const auto& b) {
            return std::fabs(a.apex_distance - r.apex_distance) <
                   std::fabs(b.apex_distance - r.apex_distance);
          });
      if (std::fabs(near->apex_distance - r.apex_distance) > 60.0) continue;
      ++matched;
      opposite += near->direction != r.direction;
      EXPECT_GT(near->max_lateral_g, 0.28) << c.what;
    }
    EXPECT_GE(matched + 1, reference.size()) << c.what;
    EXPECT_LE(opposite, 1u) << c.what;
  }
}

TEST_F(TianmaLaps, EveryCornerOfTheLayoutIsFoundOnBothLapsAndAligned) {
  const auto windows = testing::detected_turn_windows(laps_[0]);
  ASSERT_GE(windows.size(), 10u);
  for (auto& lap : laps_) lap.turn_windows = windows;
  const auto c9 = find_lap_corners(laps_[0]);
  const auto c13 = find_lap_corners(laps_[1]);
  EXPECT_EQ(c9.size(), windows.size());
  EXPECT_EQ(c13.size(), windows.size());
  const auto a9 = sample_level(corner_analyses_for_lap(laps_[0], std::nullopt));
  const auto a13 = sample_level(corner_analyses_for_lap(laps_[1], std::nullopt));
  const auto pairs = compare_lap_corners(a9, a13);
  ASSERT_EQ(pairs.size(), windows.size());
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    EXPECT_EQ(pairs[k].corner_number, k + 1);
    EXPECT_EQ(a9[k].direction, a13[k].direction) << "corner " << k + 1;
    EXPECT_LT(std::fabs(a9[k].corner.apex_distance - a13[k].corner.apex_distance), 60.0)
        << "corner " << k + 1;
    // The same driver on two laps of one session brakes within a few car
    // lengths of the same place.
    if (pairs[k].braking_start_delta_m) {
      EXPECT_LT(std::fabs(*pairs[k].braking_start_delta_m), 40.0);
    }
  }
}

TEST_F(TianmaLaps, BrakingTurnInAndExitReadLikeADriversLap) {
  for (const auto& lap : laps_) {
    double lo = 1e9, hi = 0.0;
    for (double v : lap.speed) {
      lo = std::min(lo, v * kKmhPerMph);
      hi = std::max(hi, v * kKmhPerMph);
    }
    LapTelemetryData with_layout = lap;
    with_layout.turn_windows = testing::detected_turn_windows(laps_[0]);
    const auto analyses = corner_analyses_for_lap(with_layout, std::nullopt);
    std::size_t braked = 0, turned = 0, exited = 0;
    for (const auto& p : analyses) {
      const auto& a = p.analysis;
      const double apex_kmh = a.corner.apex_speed * kKmhPerMph;
      EXPECT_GE(apex_kmh, lo);
      EXPECT_LE(apex_kmh, hi);
      std::printf("lap %u corner %u %s apex %.0f m %.0f km/h", lap.lap_number, a.corner_number,
                  a.direction == CornerDirection::Right ? "R" : "L", a.corner.apex_distance,
                  apex_kmh);
      if (a.braking_zone) {
        ++braked;
        const auto& z = *a.braking_zone;
        EXPECT_LT(z.start_distance, a.corner.apex_distance);  // braking before the apex
        EXPECT_GT(z.start_speed, a.corner.apex_speed);
        EXPECT_LT(z.peak_decel_g, -0.3);
        std::printf(" | brake %.0f m at %.0f km/h, %.2f g, %.1f s", z.start_distance,
                    z.start_speed * kKmhPerMph, z.peak_decel_g, z.duration_s);
      }
      if (a.turn_in) {
        ++turned;
        const double kmh = a.turn_in->turn_in_speed * kKmhPerMph;
        EXPECT_GE(kmh, lo);
        EXPECT_LE(kmh, hi);
        EXPECT_LE(a.turn_in->turn_in_distance, a.corner.exit_distance);
        std::printf(" | turn-in %.0f m %.0f km/h", a.turn_in->turn_in_distance, kmh);
      }
      if (a.exit) {
        ++exited;
        const double kmh = a.exit->full_throttle_speed * kKmhPerMph;
        EXPECT_GE(kmh, lo);
        EXPECT_LE(kmh, hi);
        EXPECT_GE(a.exit->full_throttle_lap_distance, a.corner.apex_distance);
        std::printf(" | exit %.0f m %.0f km/h after %.1f s", a.exit->full_throttle_lap_distance,
                    kmh, a.exit->time_to_full_throttle);
      }
      std::printf("\n");
    }
    EXPECT_GE(braked * 2, analyses.size());  // most corners of this track are braked for
    EXPECT_EQ(turned, analyses.size());
    EXPECT_EQ(exited, analyses.size());
  }
}

// The coaching record of every corner, read back at the events' own
// positions: the braking point lies before the apex on the map and in time,
// and each corner carries its phase times from the layout's windows.
TEST_F(TianmaLaps, EveryCornerGetsACoachingRecord) {
  const auto windows = testing::detected_turn_windows(laps_[0]);
  for (auto lap : laps_) {
    lap.turn_windows = windows;
    const auto analyses = corner_analyses_for_lap(lap, std::nullopt);
    std::size_t with_performance = 0;
    for (const auto& p : analyses) {
      const auto row = corner_coaching_output(lap, p, true);
      ASSERT_TRUE(row) << "corner " << p.analysis.corner_number;
      EXPECT_GT(row->corner_time_sec, 0.5);
      EXPECT_LT(row->corner_time_sec, 30.0);
      ASSERT_TRUE(row->apex_point);
      if (row->braking) {
        EXPECT_LT(row->braking->brake_start_point.distance, row->apex_point->distance);
        EXPECT_LT(row->braking->brake_start_point.timestamp_ms, row->apex_point->timestamp_ms);
        EXPECT_FALSE(row->braking->brake_trace->empty());
        EXPECT_TRUE(row->brake_inferred);  // the export has no brake channel
      }
      if (row->performance) ++with_performance;
      if (row->turn_in_lead_time_sec) {
        EXPECT_GE(*row->turn_in_lead_time_sec, 0.0);
      }
    }
    EXPECT_GE(with_performance * 2, analyses.size());
  }
}

// Both laps compared turn by turn on the turns detected on lap 9: each lap
// is measured on every turn, the slowest point of each turn is a speed the
// lap actually reached, and the straights close the lap.
TEST_F(TianmaLaps, SegmentComparisonMeasuresBothLapsOnEveryTurn) {
  SegmentComparisonRequest req;
  req.request_valid = true;
  req.include_straights = true;
  for (auto def : detect_turn_segments(laps_[0])) {
    def.provenance = SegmentProvenance::Explicit;
    req.definitions.push_back(def);
  }
  ASSERT_GE(req.definitions.size(), 10u);
  for (const auto& lap : laps_) {
    SegmentLapInput in;
    in.telemetry = lap;
    in.lap_id = "lap" + std::to_string(lap.lap_number);
    in.lap_number = lap.lap_number;
    in.is_valid = in.is_complete = in.alignment_compatible = true;
    req.laps.push_back(std::move(in));
  }
  const auto out = compare_segments(req);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->segments.size(), req.definitions.size());
  for (const auto& seg : out->segments) {
    EXPECT_EQ(seg.individual.size(), 2u) << seg.definition.id;
    for (const auto& t : seg.individual) {
      ASSERT_TRUE(t.metrics.min_speed_mph);
      EXPECT_GT(*t.metrics.min_speed_mph * kKmhPerMph, 30.0);
      EXPECT_LT(*t.metrics.min_speed_mph * kKmhPerMph, 170.0);
      EXPECT_GT(*t.metrics.time_ms, 0.0);
    }
  }
  ASSERT_TRUE(out->straights);
  EXPECT_FALSE(out->straights->empty());
  EXPECT_FALSE(out->track_outline.empty());
}

}  // namespace
}  // namespace telemetry
