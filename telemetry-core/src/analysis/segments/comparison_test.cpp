#include "telemetry/analysis/segments/comparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/analysis/segments/comparison_records_json.h"
#include "telemetry/analysis/segments/traversal.h"
#include "telemetry/json/json.h"
#include "telemetry/json/writer.h"

namespace telemetry {
namespace {

// A 1000 m lap of 1000 samples, 1 m and `step_ms` apart, with right-handers
// (slow, 0.9 g) between 200–300 m and 600–700 m, braking before each.
SegmentLapInput lap_input(const std::string& id, std::uint16_t number, double slow_mph,
                          std::int64_t step_ms = 20) {
  SegmentLapInput in;
  in.lap_id = id;
  in.lap_number = number;
  in.is_valid = in.is_complete = in.alignment_compatible = true;
  auto& lap = in.telemetry;
  lap.track_length = 1000;
  for (std::size_t i = 0; i <= 1000; ++i) {
    const double d = static_cast<double>(i);
    const bool bend = (d >= 200 && d < 300) || (d >= 600 && d < 700);
    const bool braking = (d >= 150 && d < 200) || (d >= 550 && d < 600);
    lap.t.push_back(static_cast<std::int64_t>(i) * step_ms);
    lap.d.push_back(d);
    lap.speed.push_back(bend ? slow_mph : 80.0);
    lap.lat_g.push_back(bend ? 0.9 : 0.0);
    lap.lon_g.push_back(braking ? -0.8 : (bend ? 0.0 : 0.1));
    lap.lat.push_back(45.0 + d * 1e-6);
    lap.lon.push_back(7.0);
  }
  lap.lap_time_ms = static_cast<std::int64_t>(1000) * step_ms;
  lap.channel_roles.lon_g = true;
  lap.channel_roles.lat_g = true;
  lap.g_channel_provenance.lon_g = GChannelOrigin::Imu;
  return in;
}

SegmentDefinition turn(const std::string& id, double s, double a, double e, std::uint32_t number) {
  SegmentDefinition d;
  d.id = id;
  d.label = "Turn " + std::to_string(number);
  d.start_frac = s;
  d.apex_frac = a;
  d.end_frac = e;
  d.turn_number = number;
  return d;
}

SegmentComparisonRequest two_lap_request() {
  SegmentComparisonRequest r;
  r.request_valid = true;
  r.definitions = {turn("t2", 0.6, 0.65, 0.7, 2), turn("t1", 0.2, 0.25, 0.3, 1)};
  r.laps = {lap_input("a", 1, 40), lap_input("b", 2, 42, 19)};
  return r;
}

TEST(CompareSegments, RefusesMalformedRequests) {
  const auto refuse = [](auto mutate) {
    auto r = two_lap_request();
    mutate(r);
    const auto out = compare_segments(r);
    return !out && out.error() == "Invalid segment comparison request";
  };
  EXPECT_TRUE(refuse([](auto& r) { r.request_valid = false; }));
  EXPECT_TRUE(refuse([](auto& r) { r.definitions[1].id = "t2"; }));
  EXPECT_TRUE(refuse([](auto& r) { r.definitions[1].id.clear(); }));
  EXPECT_TRUE(refuse([](auto& r) { r.definitions[1].apex_frac = 1.0; }));
  EXPECT_TRUE(refuse([](auto& r) { r.definitions[1].apex_frac = 0.5; }));  // outside 0.2–0.3
  EXPECT_TRUE(refuse([](auto& r) { r.definitions[1].end_frac = 0.2; }));   // no length
  EXPECT_TRUE(refuse([](auto& r) { r.laps[1].lap_id = "a"; }));
  EXPECT_FALSE(refuse([](auto& r) {
    r.definitions[1] = turn("t1", 0.95, 0.01, 0.05, 1);  // across the line
  }));
  EXPECT_FALSE(refuse([](auto& r) {
    r.definitions[1].marker_only = true;  // a marker needs no window
    r.definitions[1].end_frac = r.definitions[1].start_frac;
  }));
}

TEST(CompareSegments, MeasuresEveryLapOnEveryTurnInLapOrder) {
  auto r = two_lap_request();
  r.laps.push_back(lap_input("c", 3, 41));
  r.laps.back().is_valid = false;
  const auto out = compare_segments(r);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->segments.size(), 2u);
  EXPECT_EQ(out->segments[0].definition.id, "t1");  // sorted by start
  EXPECT_EQ(out->segments[0].definition.short_name, "T1");
  EXPECT_EQ(out->segments[0].definition.long_name, "Turn 1");
  for (const auto& seg : out->segments) {
    ASSERT_EQ(seg.individual.size(), 2u);
    ASSERT_EQ(seg.exclusions.size(), 1u);
    EXPECT_EQ(seg.exclusions[0].reason, SegmentExclusionReason::InvalidLap);
    const auto& t = seg.individual[0];
    EXPECT_EQ(t.trace.size(), 201u);
    EXPECT_NEAR(*t.metrics.time_ms, 100 * 20, 1e-6);
    EXPECT_DOUBLE_EQ(*t.metrics.min_speed_mph, 40);
    EXPECT_EQ(t.longitudinal_g_source, "measured");
    EXPECT_EQ(t.g_origin->lon_g, GOrigin::Measured);
    EXPECT_EQ(t.g_origin->lat_g, std::nullopt);  // measured, provenance not recorded
    EXPECT_DOUBLE_EQ(*t.approach_peak_decel_g, -0.8);
    EXPECT_DOUBLE_EQ(*t.metrics.following_straight_max_mph, 80);
    EXPECT_FALSE(t.contributor_counts.contains("max_speed_mph"));
    // Lap b samples every 19 ms: the faster traversal.
    EXPECT_EQ(seg.optimal_lap_id, "b");
    ASSERT_TRUE(seg.average);
    EXPECT_EQ(seg.average->lap_count, 2u);
    EXPECT_DOUBLE_EQ(*seg.average->metrics.min_speed_mph, 41);
    EXPECT_EQ(seg.average->trace[100].contributor_counts.at("speed_mph"), 2u);
  }
  EXPECT_FALSE(out->straights);
  EXPECT_FALSE(out->segment_sequence);
  EXPECT_FALSE(out->sequence_cyclic);
  // 1001 samples: every second one, and the last.
  EXPECT_EQ(out->track_outline.size(), 501u);
}

TEST(CompareSegments, StraightsAndSequenceOnACyclicLap) {
  auto r = two_lap_request();
  r.include_straights = true;
  const auto out = compare_segments(r);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->straights);
  EXPECT_EQ(out->sequence_cyclic, true);
  ASSERT_EQ(out->straights->size(), 2u);
  const auto& s0 = (*out->straights)[0].definition;
  EXPECT_EQ(s0.id, "straight:2:t1:2:t2");
  EXPECT_EQ(s0.label, "Straight Turn 1 \u2192 Turn 2");
  EXPECT_EQ(s0.short_name, "1\u20132");
  EXPECT_EQ(s0.long_name, "T1 \u2192 T2");
  EXPECT_EQ((*out->straights)[1].definition.start_frac, 0.7);  // back across the line
  EXPECT_EQ((*out->straights)[1].definition.end_frac, 0.2);
  for (const auto& s : *out->straights) {
    ASSERT_EQ(s.individual.size(), 2u);
    EXPECT_DOUBLE_EQ(*s.individual[0].metrics.max_speed_mph, 80);
  }
  const std::vector<SegmentSequenceEntry> want{{SegmentKind::Turn, "t1"},
                                               {SegmentKind::Straight, "straight:2:t1:2:t2"},
                                               {SegmentKind::Turn, "t2"},
                                               {SegmentKind::Straight, "straight:2:t2:2:t1"}};
  EXPECT_EQ(*out->segment_sequence, want);
}

TEST(CompareSegments, DisplayNamesReadTheTurnNumberFromTheLabel) {
  auto r = two_lap_request();
  r.include_straights = true;
  r.definitions[1].label = "Turn 5";
  r.definitions[1].turn_number.reset();
  r.definitions[0].label = "T6b";
  r.definitions[0].turn_number.reset();
  const auto out = compare_segments(r);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->segments[0].definition.short_name, "T5");
  EXPECT_EQ(out->segments[0].definition.long_name, "Turn 5");
  EXPECT_EQ(out->segments[1].definition.short_name, "T6B");
  EXPECT_EQ(out->segments[1].definition.long_name, "Turn 6B");
  const auto& straight = (*out->straights)[0].definition;
  EXPECT_EQ(straight.short_name, "5\u20136B");
  EXPECT_EQ(straight.long_name, "T5 \u2192 T6B");
}

TEST(TurnReferenceText, NumberFirstThenTheLabel) {
  struct Case {
    std::optional<std::uint32_t> number;
    std::string label;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {7, "Turn 5", "7"},  // the number wins over the label
      {0, "Hairpin", "0"}, {{}, "Turn 5", "5"},
      {{}, "t12b", "12B"}, {{}, "T5a", "5A"},  // the first letter of the alphabet too
      {{}, " 007 ", "7"},                      // shortest form of the number
      {{}, "Hairpin", {}}, {{}, "5th", {}},
      {{}, "T0", {}},      {{}, "", {}},
  };
  for (const auto& c : cases) {
    SegmentDefinition d;
    d.label = c.label;
    d.turn_number = c.number;
    EXPECT_EQ(turn_reference_text(d), c.want) << c.label;
  }
}

// The lap's positions turning through its bends: 180 degrees over each
// 100 m bend, straight elsewhere.
void bend_the_path(SegmentLapInput& in) {
  auto& lap = in.telemetry;
  double heading = 0.0, east = 0.0, north = 0.0;
  for (std::size_t i = 0; i < lap.d.size(); ++i) {
    lap.lat[i] = 45.0 + north / 111'320.0;
    lap.lon[i] = 7.0 + east / (111'320.0 * std::cos(45.0 * std::numbers::pi / 180.0));
    const double d = lap.d[i];
    if ((d >= 200 && d < 300) || (d >= 600 && d < 700)) heading += std::numbers::pi / 100.0;
    east += std::cos(heading);
    north += std::sin(heading);
  }
}

// The marker's window is detected on the reference lap: from its lateral G,
// or from its path where every lateral-G sample is flagged unavailable.
TEST(CompareSegments, MarkerOnlyTurnTakesTheDetectedWindowOnTheReferenceLap) {
  for (const bool lat_g_off : {false, true}) {
    auto r = two_lap_request();
    r.definitions[1].marker_only = true;
    r.definitions[1].start_frac = r.definitions[1].end_frac = 0.25;
    r.definitions[1].apex_frac = 0.25;
    r.reference_lap_id = "a";
    if (lat_g_off) {
      bend_the_path(r.laps[0]);
      r.laps[0].channel_availability.lat_g.assign(r.laps[0].telemetry.lat_g.size(), false);
    }
    const auto out = compare_segments(r);
    ASSERT_TRUE(out) << out.error();
    const auto& t1 = out->segments[0];
    EXPECT_EQ(t1.definition.provenance, SegmentProvenance::InferredAnnotation);
    EXPECT_FALSE(t1.definition.window_unavailable) << lat_g_off;
    EXPECT_LT(t1.definition.start_frac, 0.21) << lat_g_off;
    EXPECT_GT(t1.definition.end_frac, 0.29) << lat_g_off;
    ASSERT_EQ(t1.individual.size(), 1u) << lat_g_off;  // the reference lap
    ASSERT_EQ(t1.exclusions.size(), 1u) << lat_g_off;
    EXPECT_EQ(t1.exclusions[0].reason, SegmentExclusionReason::UnresolvedAnnotation);
  }
}

// A lap that brings its own turn windows is measured on them; windows that
// do not pair one to one with the turns, or a turn window of no length,
// leave the lap out of every turn.
TEST(CompareSegments, ALapsOwnTurnWindows) {
  const auto window = [](int number, double s, double e) {
    TrackTurnWindow w;
    w.label = "Turn " + std::to_string(number);
    w.start_frac = s;
    w.end_frac = e;
    return w;
  };
  struct Case {
    const char* what;
    std::vector<TrackTurnWindow> windows;
    std::optional<double> turn1_time_ms;  // lap b on turn 1; none: left out
  };
  // In the request's order of the turns: turn 2 first.
  const Case cases[] = {
      {"the turns' own windows", {window(2, 0.6, 0.7), window(1, 0.2, 0.3)}, 100 * 19},
      {"a longer turn 1", {window(2, 0.6, 0.7), window(1, 0.2, 0.35)}, 150 * 19},
      {"a window of no length", {window(2, 0.6, 0.7), window(1, 0.25, 0.25)}, std::nullopt},
      {"one window short", {window(2, 0.6, 0.7)}, std::nullopt},
      {"in the order of the lap", {window(1, 0.2, 0.3), window(2, 0.6, 0.7)}, std::nullopt},
      {"another label", {window(2, 0.6, 0.7), window(3, 0.2, 0.3)}, std::nullopt},
      {"ending on the line", {window(2, 0.6, 0.7), window(1, 0.2, 1.0)}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = two_lap_request();
    r.laps[1].telemetry.turn_windows = c.windows;
    const auto out = compare_segments(r);
    ASSERT_TRUE(out) << c.what << ": " << out.error();
    for (const auto& seg : out->segments) {
      if (!c.turn1_time_ms) {
        ASSERT_EQ(seg.individual.size(), 1u) << c.what;
        ASSERT_EQ(seg.exclusions.size(), 1u) << c.what;
        EXPECT_EQ(seg.exclusions[0].lap_id, "b") << c.what;
        EXPECT_EQ(seg.exclusions[0].reason, SegmentExclusionReason::IncompatibleAlignment)
            << c.what;
        continue;
      }
      ASSERT_EQ(seg.individual.size(), 2u) << c.what;
      EXPECT_TRUE(seg.exclusions.empty()) << c.what;
    }
    if (c.turn1_time_ms) {
      const auto& b = out->segments[0].individual[1];
      ASSERT_TRUE(b.metrics.time_ms) << c.what;
      EXPECT_NEAR(*b.metrics.time_ms, *c.turn1_time_ms, 1e-6) << c.what;
    }
  }
}

TEST(MapFractionBetweenLaps, LinearBetweenTheSharedGeometryPoints) {
  // A geometry round the lap on two laps: the same places at other lap
  // fractions, every step forward on both.
  TrackTurnWindow ref, lap;
  const double ref_fracs[] = {0.1, 0.4, 0.7};
  const double lap_fracs[] = {0.15, 0.45, 0.8};
  for (std::size_t k = 0; k < 3; ++k) {
    const double lat = 45.0 + 0.001 * static_cast<double>(k);
    ref.geometry.push_back({lat, 7.0, ref_fracs[k], std::nullopt});
    lap.geometry.push_back({lat, 7.0, lap_fracs[k], std::nullopt});
  }
  struct Case {
    double x, mapped;
  };
  const Case cases[] = {
      {0.25, 0.3}, {0.4, 0.45},  {0.55, 0.625},
      {0.1, 0.15}, {0.9, 0.975},  // across the line, from the last point to the first
  };
  for (const Case& c : cases) {
    const auto m = map_fraction_between_laps(ref, lap, c.x);
    ASSERT_TRUE(m) << c.x;
    EXPECT_NEAR(*m, c.mapped, 1e-12) << c.x;
  }
  auto elsewhere = lap;  // not the same places
  elsewhere.geometry[1].lat += 0.0001;
  EXPECT_FALSE(map_fraction_between_laps(ref, elsewhere, 0.25));
}

TEST(SegmentWindowOnLap, GapsBoundariesAndTheLine) {
  const auto lap = lap_input("a", 1, 40, 100);
  auto samples = segment_lap_samples(lap);
  ASSERT_TRUE(samples);
  // A window on sample distances: each boundary sample appears once.
  auto w = segment_window_on_lap(*samples, 100, 110, 1000, 100000);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->points.size(), 11u);
  ASSERT_TRUE(w->boundary_interval_ms);
  EXPECT_EQ(w->boundary_interval_ms->first, 100);
  EXPECT_FALSE(segment_window_on_lap(*samples, 100, 100, 1000, 100000));
  // Across the line the window runs on past 1000 m.
  w = segment_window_on_lap(*samples, 900, 100, 1000, 100000);
  ASSERT_TRUE(w);
  EXPECT_DOUBLE_EQ(w->points.back().distance_m, 1100);
  EXPECT_GT(w->points.back().elapsed_ms, samples->back().elapsed_ms);
  // A 1600 ms hole inside the window is a gap; the same hole outside is not,
  // nor is a step of exactly 1500 ms.
  auto holed = lap;
  for (std::size_t i = 105; i < holed.telemetry.t.size(); ++i) holed.telemetry.t[i] += 1500;
  holed.telemetry.lap_time_ms += 1500;
  samples = segment_lap_samples(holed);
  ASSERT_TRUE(samples);
  EXPECT_EQ(segment_window_on_lap(*samples, 100, 110, 1000, 101500).error(),
            SegmentExclusionReason::TelemetryGap);
  EXPECT_TRUE(segment_window_on_lap(*samples, 200, 210, 1000, 101500));
  auto stepped = lap;
  for (std::size_t i = 105; i < stepped.telemetry.t.size(); ++i) stepped.telemetry.t[i] += 1400;
  stepped.telemetry.lap_time_ms += 1400;
  samples = segment_lap_samples(stepped);
  ASSERT_TRUE(samples);
  EXPECT_TRUE(segment_window_on_lap(*samples, 100, 110, 1000, 101400));
}

TEST(SegmentLapSamples, RefusesBrokenTimingAndDropsDeadChannels) {
  auto lap = lap_input("a", 1, 40);
  lap.telemetry.throttle.assign(lap.telemetry.d.size(), 0.0);
  auto samples = segment_lap_samples(lap);
  ASSERT_TRUE(samples);
  EXPECT_FALSE((*samples)[10].throttle_pct);
  auto bad = lap;
  bad.telemetry.t[5] = bad.telemetry.t[4];
  EXPECT_EQ(segment_lap_samples(bad).error(), SegmentExclusionReason::MissingTiming);
  bad = lap;
  bad.telemetry.t[0] =
      std::numeric_limits<std::int64_t>::min();  // elapsed times saturate into floats
  samples = segment_lap_samples(bad);
  ASSERT_TRUE(samples);
  EXPECT_TRUE(std::isfinite(samples->back().elapsed_ms));
  EXPECT_GT(samples->back().elapsed_ms, 0.0);
}

// A sample repeating the distance before it (a fix that did not move) is
// passed over, the first at that distance standing for it; distances that go
// back and times that stand still or go back between distances are refused.
TEST(SegmentLapSamples, RepeatedDistancesArePassedOver) {
  struct Case {
    const char* what;
    std::vector<double> d;
    std::vector<std::int64_t> t;
    std::optional<std::vector<double>> elapsed;  // of the samples kept; nothing: refused
  };
  const Case cases[] = {
      {"plain", {0, 10, 20, 30}, {0, 100, 200, 300}, std::vector<double>{0, 100, 200, 300}},
      {"a fix that did not move",
       {0, 10, 10, 20, 30},
       {0, 100, 150, 200, 300},
       std::vector<double>{0, 100, 200, 300}},
      {"the same fix twice",
       {0, 10, 10, 20, 30},
       {0, 100, 100, 200, 300},
       std::vector<double>{0, 100, 200, 300}},
      {"a stop",
       {0, 10, 10, 10, 20, 30},
       {0, 100, 600, 900, 1000, 1100},
       std::vector<double>{0, 100, 1000, 1100}},
      {"repeat at the end",
       {0, 10, 20, 30, 30},
       {0, 100, 200, 300, 400},
       std::vector<double>{0, 100, 200, 300}},
      {"distance goes back", {0, 10, 9, 20, 30}, {0, 100, 150, 200, 300}, std::nullopt},
      {"repeat back in time", {0, 10, 10, 20, 30}, {0, 100, 50, 200, 300}, std::nullopt},
      {"time stands between distances", {0, 10, 20, 30}, {0, 100, 100, 300}, std::nullopt},
      {"only one distance", {0, 0, 0}, {0, 100, 200}, std::nullopt},
      {"two distances", {0, 10, 10}, {0, 100, 200}, std::vector<double>{0, 100}},
  };
  for (const auto& c : cases) {
    SegmentLapInput in;
    in.is_valid = in.is_complete = in.alignment_compatible = true;
    in.telemetry.d = c.d;
    in.telemetry.t = c.t;
    in.telemetry.speed.assign(c.d.size(), 50.0);
    in.telemetry.lat_g.assign(c.d.size(), 0.0);
    in.telemetry.lap_time_ms = c.t.back();
    in.telemetry.track_length = c.d.back();
    const auto samples = segment_lap_samples(in);
    ASSERT_EQ(samples.has_value(), c.elapsed.has_value()) << c.what;
    if (!samples) {
      EXPECT_EQ(samples.error(), SegmentExclusionReason::MissingTiming) << c.what;
      continue;
    }
    std::vector<double> elapsed;
    for (const auto& s : *samples) elapsed.push_back(s.elapsed_ms);
    EXPECT_EQ(elapsed, *c.elapsed) << c.what;
  }
}

TEST(SegmentTechnique, ShapeBrakingAndTrailBraking) {
  // 201 points 10 ms apart: braking to 40 mph by point 80, slow until 120,
  // then accelerating; steering builds from point 60.
  std::vector<SegmentTracePoint> trace;
  for (std::size_t i = 0; i <= 200; ++i) {
    SegmentTracePoint p;
    p.progress = static_cast<double>(i) / 200.0;
    p.elapsed_ms = static_cast<double>(i) * 10.0;
    p.speed_mph = i < 80 ? 80.0 - 0.5 * static_cast<double>(i)
                         : (i < 120 ? 40.0 : 40.0 + 0.5 * static_cast<double>(i - 120));
    p.longitudinal_g = i < 80 ? -0.8 : (i < 120 ? 0.0 : 0.4);
    p.lateral_g = i >= 60 && i < 140 ? 0.9 : 0.0;
    p.steering_deg = i >= 60 && i < 140 ? 40.0 : 0.0;
    trace.push_back(p);
  }
  const auto t = classify_segment_technique(trace, 200.0);
  EXPECT_EQ(t.corner_shape, CornerShape::U);  // 40 % of the time near the minimum
  ASSERT_TRUE(t.braking_end_m);
  EXPECT_NEAR(*t.braking_end_m, 200.0 * 80 / 200, 3.0);
  EXPECT_EQ(t.trail_brake_input, TrailBrakeInput::InferredDeceleration);
  EXPECT_EQ(t.turn_in_input, TurnInInput::Steering);
  ASSERT_TRUE(t.trail_brake_ms);
  EXPECT_GT(*t.trail_brake_ms, 0.0);
  EXPECT_TRUE(t.peak_combined_g);
  // Two points: nothing.
  EXPECT_EQ(classify_segment_technique(std::span(trace).first(2), 1.0), SegmentTechnique{});
}

TEST(SegmentTraversal, DurationsBeyondTheThresholdsCountFromTheCrossings) {
  // Samples 20 ms apart over 50..120 m, longitudinal G 0.1 except:
  // 0 → −0.75 → −0.75 → −0.35 → 0 at 80..84: 2/3 + 1 + 1 + 2/7 steps below
  // −0.25 g; 0.1 → 0.5 → 0.25 → 0.1 at 90..93: 3/4 + 1 + 1/3 steps above
  // 0.2 g. Exactly −0.25 g at 100..101 and exactly 0.2 g at 110..111 count
  // nothing.
  auto lap = lap_input("a", 1, 40);
  auto& g = lap.telemetry.lon_g;
  const std::vector<std::pair<std::size_t, double>> set = {
      {80, 0.0},  {81, -0.75}, {82, -0.75},  {83, -0.35},  {84, 0.0},  {90, 0.1}, {91, 0.5},
      {92, 0.25}, {93, 0.1},   {100, -0.25}, {101, -0.25}, {110, 0.2}, {111, 0.2}};
  for (const auto& [i, v] : set) g[i] = v;
  const auto t = measure_segment_traversal(lap, 0.05, 0.12, std::nullopt, false);
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->metrics.decel_duration_ms && t->metrics.accel_duration_ms);
  EXPECT_NEAR(*t->metrics.decel_duration_ms, 20.0 * (2.0 / 3 + 1 + 1 + 2.0 / 7), 1e-9);
  EXPECT_NEAR(*t->metrics.accel_duration_ms, 20.0 * (0.75 + 1 + 1.0 / 3), 1e-9);
}

TEST(SegmentTraversal, NeighbourWindowsRunFromThePreviousSegmentAndToTheNext) {
  // Turn 1 (200–300 m of the 1000 m lap) between its neighbours: the approach
  // holds braking at −0.8 g (150–200 m, and 550–600 m once round the lap),
  // the straight after it runs at 80 mph.
  const SegmentDefinition self = turn("t1", 0.2, 0.25, 0.3, 1);
  SegmentDefinition other = turn("t2", 0.6, 0.65, 0.7, 2);
  SegmentDefinition unavailable = other;
  unavailable.window_unavailable = true;
  const SegmentDefinition inside = turn("t3", 0.25, 0.3, 0.35, 3);  // starts inside turn 1
  struct Case {
    const char* what;
    const SegmentDefinition* previous;
    const SegmentDefinition* next;
    bool approach, following;
  };
  const Case cases[] = {
      {"other turn both ways", &other, &other, true, true},
      {"no neighbours", nullptr, nullptr, false, false},
      {"previous only", &other, nullptr, true, false},
      {"next only", nullptr, &other, false, true},
      {"neighbour without a window", &unavailable, &unavailable, false, false},
      {"itself: once round the lap", &self, &self, true, true},
      {"next starts inside", &other, &inside, true, false},
  };
  const auto lap = lap_input("a", 1, 40);
  for (const Case& c : cases) {
    const auto t = measure_segment_traversal(lap, 0.2, 0.3,
                                             SegmentNeighbours{&self, c.previous, c.next}, false);
    ASSERT_TRUE(t) << c.what;
    ASSERT_EQ(t->approach_peak_decel_g.has_value(), c.approach) << c.what;
    if (c.approach) {
      EXPECT_DOUBLE_EQ(*t->approach_peak_decel_g, -0.8) << c.what;
    }
    ASSERT_EQ(t->metrics.following_straight_max_mph.has_value(), c.following) << c.what;
    if (c.following) {
      EXPECT_DOUBLE_EQ(*t->metrics.following_straight_max_mph, 80.0) << c.what;
    }
  }
}

TEST(SegmentTechnique, ShapeIsVBelowTwentyTwoPercentOfTheTimeNearTheMinimum) {
  struct Case {
    std::size_t slow_points;  // of 101 points 10 ms apart, from the first
    CornerShape shape;
  };
  for (const Case c : {Case{10, CornerShape::V}, Case{21, CornerShape::V}, Case{22, CornerShape::U},
                       Case{30, CornerShape::U}}) {
    std::vector<SegmentTracePoint> trace;
    for (std::size_t i = 0; i <= 100; ++i) {
      SegmentTracePoint p;
      p.progress = static_cast<double>(i) / 100.0;
      p.elapsed_ms = static_cast<double>(i) * 10.0;
      p.speed_mph = i < c.slow_points ? 40.0 : 60.0;
      trace.push_back(p);
    }
    const auto t = classify_segment_technique(trace, 100.0);
    ASSERT_TRUE(t.near_min_speed_fraction);
    EXPECT_DOUBLE_EQ(*t.near_min_speed_fraction, static_cast<double>(c.slow_points) / 100.0);
    EXPECT_EQ(t.corner_shape, c.shape) << c.slow_points;
    // The average takes its shape from the mean fraction by the same rule.
    SegmentTraversal one;
    one.technique = t;
    EXPECT_EQ(average_segment_technique(std::span(&one, 1)).corner_shape, c.shape) << c.slow_points;
  }
}

TEST(SegmentTechnique, ReleaseIsReadOverTheLastStretchOfTheBrakingRun) {
  // 201 points 10 ms apart over 200 m; the slowest stretch is 160..180 (its
  // middle 170). Longitudinal G is 0 but for the braking runs below, then
  // exactly 0.2 g from 150 (not yet accelerating) and 0.5 g from 185. The
  // five-point smoothing widens each run by one point at either end.
  struct Run {
    std::size_t from, to;  // [from, to)
    double g;
  };
  struct Case {
    const char* what;
    std::vector<Run> runs;
    std::size_t braking_end;
    std::optional<double> release;
  };
  const std::vector<Case> cases = {
      // Deepest long before the end: the release starts 400 ms before the
      // run's end (smoothed −0.8 there, −0.3 at the end).
      {"deep early", {{20, 100, -1.0}, {100, 140, -0.5}}, 139, 0.5 / 0.4},
      // Deepest (−1.0 from 102) inside the last 400 ms: the release starts there.
      {"deep late", {{20, 100, -0.5}, {100, 140, -1.0}}, 140, 0.6 / 0.38},
      // A run of exactly 300 ms still has a release; 290 ms has none.
      {"300 ms run", {{100, 129, -1.0}}, 129, 0.6 / 0.27},
      {"290 ms run", {{100, 128, -1.0}}, 128, std::nullopt},
      // A segment entered already braking: the run counts from the first
      // point, 300 ms to point 30.
      {"run from the first point", {{0, 30, -1.0}}, 30, 0.6 / 0.3},
      // Deepest 100 ms before the run's end (smoothed −1.0 from 130, −0.4 at
      // 140): a release of exactly 100 ms is measured; 90 ms is too short.
      {"100 ms release", {{100, 128, -0.5}, {128, 140, -1.0}}, 140, 0.6 / 0.1},
      {"90 ms release", {{100, 129, -0.5}, {129, 140, -1.0}}, 140, std::nullopt},
      // Smoothed exactly −0.25 g over 92..97 is not braking: the run is
      // 98..126, 280 ms, too short for a release.
      {"exactly -0.25 g lead-in", {{90, 100, -0.25}, {100, 126, -1.0}}, 126, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<SegmentTracePoint> trace;
    for (std::size_t i = 0; i <= 200; ++i) {
      SegmentTracePoint p;
      p.progress = static_cast<double>(i) / 200.0;
      p.elapsed_ms = static_cast<double>(i) * 10.0;
      p.speed_mph = i >= 160 && i <= 180 ? 40.0 : 100.0;
      double g = i >= 185 ? 0.5 : (i >= 150 ? 0.2 : 0.0);
      for (const auto& r : c.runs) {
        if (i >= r.from && i < r.to) g = r.g;
      }
      p.longitudinal_g = g;
      trace.push_back(p);
    }
    const auto t = classify_segment_technique(trace, 200.0);
    ASSERT_TRUE(t.braking_end_m) << c.what;
    EXPECT_NEAR(*t.braking_end_m, static_cast<double>(c.braking_end), 1e-9) << c.what;
    ASSERT_EQ(t.release_rate_g_per_s.has_value(), c.release.has_value()) << c.what;
    if (c.release) {
      EXPECT_NEAR(*t.release_rate_g_per_s, *c.release, 1e-9) << c.what;
    }
    // Acceleration begins where the smoothed G first exceeds 0.2 g (point 183).
    ASSERT_TRUE(t.min_to_accel_ms) << c.what;
    EXPECT_DOUBLE_EQ(*t.min_to_accel_ms, 130.0) << c.what;
  }
}

TEST(SegmentTechnique, BrakingMasksAreStrictAndIgnoreNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> brake{5.0, 5.0001, nan, 100.0, -3.0};
  EXPECT_EQ(brake_above_five(brake), (std::vector<bool>{false, true, false, true, false}));
  const std::vector<double> g{-0.25, -0.2501, nan, 0.3, -1.0};
  EXPECT_EQ(decel_below_quarter_g(g), (std::vector<bool>{false, true, false, false, true}));
  EXPECT_TRUE(brake_above_five({}).empty());
  EXPECT_TRUE(decel_below_quarter_g({}).empty());
}

TEST(SegmentRecordsJson, ReadBackWhatTheComparisonHolds) {
  const auto res = json::from_json_text<SegmentComparisonResult>(
      R"({"version":1,"track_outline":[],"segments":[]})");
  ASSERT_TRUE(res) << res.error().to_string();
  EXPECT_FALSE(res->straights);
  const auto short_res = json::from_json_text<SegmentComparisonResult>(R"([1,[]])");
  ASSERT_FALSE(short_res);
  EXPECT_NE(short_res.error().to_string().find(
                "invalid length 2, expected struct SegmentComparisonResult with 7 elements"),
            std::string::npos)
      << short_res.error().to_string();
  const auto trav = json::from_json_text<SegmentTraversal>(R"(["a",1,1])");
  ASSERT_FALSE(trav);
  EXPECT_NE(trav.error().to_string().find("invalid length 4"), std::string::npos)
      << trav.error().to_string();
  const auto reason =
      json::from_json_text<SegmentExclusion>(R"({"lap_id":"a","reason":"Invalid_lap"})");
  ASSERT_FALSE(reason);
  EXPECT_NE(reason.error().to_string().find("unknown variant"), std::string::npos);
  const auto lq = json::from_json_text<LineQuality>(
      R"({"effective_fix_rate_hz":10,"gap_p95_ms":100,"thinned":false,"gps_class":"high","relative_available":true,"absolute_available":false})");
  ASSERT_TRUE(lq) << lq.error().to_string();
  EXPECT_TRUE(lq->reasons.empty());
}

// Six laps round a 2 km loop with four turns, each lap driven a little
// differently (speeds, braking points, a line moved outwards, its own sample
// rate), with straights: every part of the comparison runs, the racing lines
// too. The whole result is pinned, so that work on its speed shows it
// changed nothing.
SegmentLapInput loop_lap(std::uint16_t number) {
  SegmentLapInput in;
  in.lap_id = "lap" + std::to_string(number);
  in.lap_number = number;
  in.is_valid = in.is_complete = in.alignment_compatible = true;
  auto& lap = in.telemetry;
  constexpr double kLength = 2000.0;
  const double k = number;
  const std::size_t samples = 1200 + 37 * number;
  const double step_ms = 90000.0 / static_cast<double>(samples);
  lap.track_length = kLength;
  const double radius = kLength / (2 * M_PI) + 0.7 * std::sin(k);
  for (std::size_t i = 0; i < samples; ++i) {
    const double x = static_cast<double>(i) / static_cast<double>(samples);
    const double phase = std::fmod(x * 4, 1.0);
    const double sign = static_cast<int>(x * 4) % 2 == 0 ? 1.0 : -1.0;
    const bool braking = phase > 0.45 + 0.01 * std::sin(k) && phase < 0.6;
    const bool turning = phase >= 0.6 && phase < 0.8;
    const double wobble = 0.3 * std::sin(37.0 * x + k);
    lap.t.push_back(static_cast<std::int64_t>(std::llround(static_cast<double>(i) * step_ms)));
    lap.d.push_back(x * kLength);
    lap.speed.push_back((turning ? 45.0 + 0.5 * k : braking ? 70.0 : 100.0) + wobble);
    lap.brake.push_back(braking ? 60.0 + k : 0.0);
    lap.throttle.push_back(turning || braking ? 5.0 : 100.0);
    lap.lat_g.push_back(sign * (turning ? 1.0 + 0.02 * k : 0.02) + 0.01 * wobble);
    lap.lon_g.push_back(braking ? -0.9 : (turning ? 0.0 : 0.25));
    lap.steering.push_back(sign * (turning ? 60.0 : 0.5));
    const double a = 2 * M_PI * x;
    lap.lat.push_back(45.0 + radius * std::sin(a) / 111195.0);
    lap.lon.push_back(7.0 + radius * (1 - std::cos(a)) / 78626.0);
  }
  lap.lap_time_ms = lap.t.back() + 40;
  lap.channel_roles = {true, true, true, true, true};
  lap.g_channel_provenance.lon_g = GChannelOrigin::Imu;
  return in;
}

TEST(CompareSegments, WholeResultOfASixLapSessionIsPinned) {
  SegmentComparisonRequest r;
  r.request_valid = true;
  r.include_straights = true;
  for (std::uint32_t t = 0; t < 4; ++t)
    r.definitions.push_back(
        turn("t" + std::to_string(t + 1), (t + 0.55) / 4, (t + 0.7) / 4, (t + 0.85) / 4, t + 1));
  for (std::uint16_t n = 1; n <= 6; ++n) r.laps.push_back(loop_lap(n));
  const auto out = compare_segments(r);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->line_quality);
  ASSERT_TRUE(out->straights);
  const std::string text = json::to_json_text(*out);
  EXPECT_EQ(text.size(), 3403352u);
  EXPECT_EQ(json::sha256_hex(text),
            "d958f6652c7030e7ee763cdd277b0af3ed46eb5121ae11ea5c76f2950caefa72");

  // The figures alone: every traversal and exclusion as before, each without
  // its trace, and nothing made from the traces.
  r.figures_only = true;
  const auto figures = compare_segments(r);
  ASSERT_TRUE(figures) << figures.error();
  EXPECT_TRUE(figures->track_outline.empty());
  EXPECT_FALSE(figures->line_quality);
  const auto without_traces = [](auto results) {
    for (auto& s : results) {
      for (SegmentTraversal& t : s.individual) t.trace.clear();
      s.average.reset();
    }
    return results;
  };
  const auto plain = [](auto results) {
    for (auto& s : results) {
      for (const SegmentTraversal& t : s.individual) EXPECT_TRUE(t.trace.empty());
      EXPECT_FALSE(s.average);
    }
    return results;
  };
  std::vector<SegmentResult> turns = without_traces(out->segments);
  for (SegmentResult& s : turns) {
    s.line_geometry.reset();
    s.line_threshold_m = s.line_pair_threshold_m = s.line_along_threshold_m = std::nullopt;
    s.line_spread_m = s.point_spread_m = std::nullopt;
    s.line_unavailable.reset();
    for (SegmentTraversal& t : s.individual) {
      t.line.reset();
      t.lateral_offset_basis.reset();
    }
  }
  EXPECT_EQ(plain(figures->segments), turns);
  ASSERT_TRUE(figures->straights);
  EXPECT_EQ(plain(*figures->straights), without_traces(*out->straights));
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

// Ten thousand short laps: every lap is measured once per turn, its samples
// built once, and the comparison stays linear in the laps.
TEST(CompareSegments, TenThousandLaps) {
  SegmentComparisonRequest r;
  r.request_valid = true;
  r.definitions = {turn("t1", 0.2, 0.25, 0.3, 1)};
  // Every tenth sample of the usual lap: 101 samples, 10 m apart.
  auto base = lap_input("x", 1, 40, 20);
  auto thin = [](auto& v) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < v.size(); i += 10) v[k++] = v[i];
    v.resize(k);
  };
  auto& tel = base.telemetry;
  thin(tel.t), thin(tel.d), thin(tel.speed), thin(tel.lat_g), thin(tel.lon_g), thin(tel.lat),
      thin(tel.lon);
  for (int k = 0; k < 10000; ++k) {
    auto lap = base;
    lap.lap_id = "l" + std::to_string(k);
    lap.lap_number = static_cast<std::uint16_t>(k);
    r.laps.push_back(std::move(lap));
  }
  const auto out = compare_segments(r);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->segments[0].individual.size(), 10000u);
  EXPECT_EQ(out->segments[0].optimal_lap_id, "l0");
}

// Each traversal keeps its trace while the laps times the segments stay
// within kMaxTracedTraversals, and gives its figures alone past it; the laps,
// their fixes and the segments measured are bounded, each refusal naming
// its count. Laps that are not valid are measured at no segment, so one
// lap of fixes among many stands for a large session.
TEST(CompareSegments, ManyTraversalsGiveTheirFiguresAlone) {
  const auto request = [](std::size_t laps, std::size_t turns, bool straights) {
    SegmentComparisonRequest r;
    r.request_valid = true;
    r.include_straights = straights;
    for (std::uint32_t t = 0; t < turns; ++t) {
      const double at = static_cast<double>(t) / static_cast<double>(turns);
      const double width = 0.5 / static_cast<double>(turns);
      r.definitions.push_back(turn("t" + std::to_string(t + 1), at + 0.1 * width, at + 0.5 * width,
                                   at + 0.9 * width, t + 1));
    }
    r.laps.push_back(loop_lap(1));
    for (std::size_t i = 1; i < laps; ++i) {
      SegmentLapInput lap;
      lap.lap_id = "lap" + std::to_string(i + 1);
      r.laps.push_back(std::move(lap));
    }
    return r;
  };
  const auto traced = compare_segments(request(kMaxTracedTraversals / 2, 1, true));
  ASSERT_TRUE(traced) << traced.error();
  ASSERT_EQ(traced->segments.at(0).individual.size(), 1u);
  EXPECT_FALSE(traced->segments[0].individual[0].trace.empty());
  EXPECT_TRUE(traced->segments[0].average);
  EXPECT_FALSE(traced->track_outline.empty());
  const auto figures = compare_segments(request(kMaxTracedTraversals / 2 + 1, 1, true));
  ASSERT_TRUE(figures) << figures.error();
  ASSERT_EQ(figures->segments.at(0).individual.size(), 1u);
  EXPECT_TRUE(figures->segments[0].individual[0].trace.empty());
  EXPECT_FALSE(figures->segments[0].average);
  EXPECT_TRUE(figures->track_outline.empty());
  EXPECT_EQ(figures->segments[0].individual[0].metrics, traced->segments[0].individual[0].metrics);

  const struct {
    std::size_t laps, turns;
    bool straights;
    const char* error;  // empty: answered
  } rows[] = {
      {16'384, 2, false, ""},
      {16'385, 1, false,
       "A segment comparison takes at most 16384 laps, as it keeps every lap's figures; these "
       "are 16385"},
      {8'192, 2, true, ""},
      {8'193, 2, true,
       "A segment comparison measures at most 32768 turn windows in all; every lap is measured "
       "at every segment: these are 8193 laps x 4 segments"},
      {10'923, 3, false,
       "A segment comparison measures at most 32768 turn windows in all; every lap is measured "
       "at every segment: these are 10923 laps x 3 segments"},
  };
  for (const auto& row : rows) {
    const auto out = compare_segments(request(row.laps, row.turns, row.straights));
    if (*row.error == '\0') {
      EXPECT_TRUE(out) << row.laps << " laps: " << out.error();
    } else {
      ASSERT_FALSE(out) << row.laps << " laps";
      EXPECT_EQ(out.error(), row.error);
    }
  }
  SegmentComparisonRequest many_fixes = request(2, 1, false);
  many_fixes.laps[1].telemetry.d.assign(kMaxSessionFixes + 1 - many_fixes.laps[0].telemetry.t.size(),
                                        0.0);
  const auto out = compare_segments(many_fixes);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(),
            "A segment comparison takes laps of at most 4194304 fixes in all, as it reads every "
            "fix; these 2 laps hold 4194305");
  many_fixes.laps[1].telemetry.d.pop_back();
  EXPECT_TRUE(compare_segments(many_fixes));
  // The points of the laps' turn windows' lines in all: at the bound, and
  // one more.
  SegmentComparisonRequest lined = request(2, 1, false);
  for (auto& lap : lined.laps) lap.telemetry.turn_windows.resize(1);
  lined.laps[0].telemetry.turn_windows[0].geometry.resize(kMaxSessionGeometryPoints - 1);
  lined.laps[1].telemetry.turn_windows[0].geometry.resize(1);
  EXPECT_TRUE(compare_segments(lined));
  lined.laps[1].telemetry.turn_windows[0].geometry.resize(2);
  const auto refused = compare_segments(lined);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "A segment comparison takes turn windows of at most 4194304 geometry points in all, "
            "as it keeps every window's line; these 2 laps' windows hold 4194305");
}

}  // namespace
}  // namespace telemetry
