#include "telemetry/analysis/event_position/event_position.h"
#include "analysis/event_position/event_position_internal.h"
#include "analysis/event_position/reference_axis_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace telemetry {
namespace {

// Four samples 100 ms and 10 m apart, brake rising 0, 10, 20, 30.
LapTelemetryData small_lap() {
  LapTelemetryData lap;
  lap.t = {0, 100, 200, 300};
  lap.d = {0, 10, 20, 30};
  lap.speed = {50, 50, 50, 50};
  lap.brake = {0, 10, 20, 30};
  return lap;
}

TEST(EventPositionBetweenSamples, AcceptsOnlyValidSpans) {
  auto lap = small_lap();
  EXPECT_TRUE(event_position_between_samples(lap, 0, 1, 0.0));
  EXPECT_TRUE(event_position_between_samples(lap, 0, 1, 1.0));
  EXPECT_FALSE(event_position_between_samples(lap, 0, 1, std::nan("")));
  EXPECT_FALSE(event_position_between_samples(lap, 0, 2, 0.5));
  EXPECT_FALSE(
      event_position_between_samples(lap, std::numeric_limits<std::size_t>::max(), 0, 0.5));
  lap.d[1] = 0;
  EXPECT_FALSE(event_position_between_samples(lap, 0, 1, 0.5));
  lap = small_lap();
  lap.t = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 200,
           300};
  EXPECT_FALSE(event_position_between_samples(lap, 0, 1, 0.5));  // the time step overflows
  lap = small_lap();
  lap.speed[1] = std::nan("");
  EXPECT_FALSE(event_position_between_samples(lap, 0, 1, 0.5));
  // A time list one shorter than the distances has no time for the last
  // sample (read past the list, the sanitizer build notices).
  lap = small_lap();
  lap.t.pop_back();
  lap.t.shrink_to_fit();
  EXPECT_FALSE(event_position_between_samples(lap, 2, 3, 0.5));
  // Natively uncovered speed needs a GPS flag or a known resolution.
  lap = small_lap();
  lap.channel_source_t.speed = std::vector<std::int64_t>{};
  lap.speed_resolution_mph = std::vector<std::optional<double>>{};
  EXPECT_FALSE(event_position_between_samples(lap, 0, 1, 0.5));
  lap.speed_from_gps = std::vector<bool>{true, true, true, true};
  EXPECT_TRUE(event_position_between_samples(lap, 0, 1, 0.5));
}

// A channel or a time read between two samples; nothing when either sample
// lies past the list (the list here is the first three of four values, so a
// read past it would find a number).
TEST(ValueAtPosition, ReadsBetweenSamplesAndNeverPastTheList) {
  const std::vector<double> values{10, 20, 30, 40};
  const std::vector<std::int64_t> times{1000, 1100, 1200, 1300};
  const auto v = std::span(values).first(3);
  const auto t = std::span(times).first(3);
  struct Row {
    EventPosition at;
    std::optional<double> value, time;
  };
  const Row rows[] = {
      {{0, 1, 0.25}, 12.5, 1025.0},
      {{1, 2, 1.0}, 30.0, 1200.0},
      {{2, 3, 0.5}, std::nullopt, std::nullopt},  // the upper sample is past the list
      {{3, 2, 0.5}, std::nullopt, std::nullopt},  // the lower one is
  };
  for (const Row& row : rows) {
    EXPECT_EQ(value_at_position(v, row.at), row.value) << row.at.lower_index << row.at.upper_index;
    EXPECT_EQ(time_at_position(t, row.at), row.time) << row.at.lower_index << row.at.upper_index;
  }
  const std::vector<double> gap{10, std::nan(""), 30};
  EXPECT_FALSE(value_at_position(gap, {0, 1, 0.5}));
}

TEST(EventPositionAtDistance, ExactSampleSkipsTheChecks) {
  auto lap = small_lap();
  lap.speed[2] = std::nan("");
  EXPECT_EQ(event_position_at_distance(lap, 2, 20.0), position_at_sample(2));
  EXPECT_EQ(event_position_at_distance(lap, 3, 30.0), position_at_sample(3));  // the last distance
  const auto last = event_position_at_distance(small_lap(), 3, 27.5);  // in the last step
  ASSERT_TRUE(last);
  EXPECT_EQ(last->upper_index, 3u);
  EXPECT_DOUBLE_EQ(last->fraction, 0.75);
  EXPECT_FALSE(event_position_at_distance(lap, 4, 30.0));  // no sample 4
  EXPECT_FALSE(event_position_at_distance(lap, 0, 5.0));
  const auto p = event_position_at_distance(lap, 1, 2.5);
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->fraction, 0.25);
}

TEST(LocateThresholdCrossing, FallsBackToTheUpperSample) {
  const auto lap = small_lap();
  const std::vector<double> flat{5, 5, 5, 5};
  EXPECT_EQ(locate_threshold_crossing(lap, flat, 0, 1, 5, SourceChannel::Brake),
            position_at_sample(1));
  EXPECT_EQ(locate_threshold_crossing(lap, lap.brake, 0, 1, 40, SourceChannel::Brake),
            position_at_sample(1));
  EXPECT_EQ(locate_threshold_crossing(lap, lap.brake, 0, 2, 5, SourceChannel::Brake),
            position_at_sample(2));
  const auto p = locate_threshold_crossing(lap, lap.brake, 1, 2, 15, SourceChannel::Brake);
  EXPECT_EQ(p.lower_index, 1u);
  EXPECT_DOUBLE_EQ(p.fraction, 0.5);
  // A threshold the lower sample reaches exactly is crossed there, not at
  // the upper sample.
  EXPECT_EQ(locate_threshold_crossing(lap, lap.brake, 1, 2, 10, SourceChannel::Brake),
            (EventPosition{1, 2, 0.0}));
}

// The native brake series dips below and rises above 15 twice between lap
// samples 1 and 2; the lap values agree with it at both samples.
LapTelemetryData lap_with_native_brake() {
  auto lap = small_lap();
  NativeSeries s;
  s.t = {0, 100, 120, 140, 160, 180, 200, 300};
  s.v = {0, 10, 16, 12, 13, 17, 20, 30};
  lap.channel_source_t.brake = s.t;
  lap.channel_source_samples.brake = s;
  return lap;
}

TEST(RefineEventWithNativeSamples, LastNativeCrossingWins) {
  const auto lap = lap_with_native_brake();
  const auto p = locate_threshold_crossing(lap, lap.brake, 1, 2, 15, SourceChannel::Brake);
  // The last crossing lies between 160 ms (13) and 180 ms (17): 170 ms.
  EXPECT_EQ(p.lower_index, 1u);
  EXPECT_NEAR(p.fraction, 0.7, 1e-12);
  // A copy of the series is not the lap's own list: never refined.
  const std::vector<double> copy = lap.brake;
  EXPECT_DOUBLE_EQ(locate_threshold_crossing(lap, copy, 1, 2, 15, SourceChannel::Brake).fraction,
                   0.5);

  // The native samples at 160 and 180 ms decide the last crossing. A value
  // barely above the threshold is above it; one exactly on it is no side.
  struct Row {
    double at_160, at_180, fraction;
  };
  const Row rows[] = {
      {13, 15.2, (160 + 20 * 2 / 2.2 - 100) / 100},  // 13 to 15.2 crosses near 178 ms
      {13, 15, 0.8},                                 // 15 itself is the crossing
      {15.1, 17, (140 + 20 * 3 / 3.1 - 100) / 100},  // from 12 at 140 ms to 15.1
  };
  for (const Row& row : rows) {
    auto native = lap_with_native_brake();
    native.channel_source_samples.brake->v[4] = row.at_160;
    native.channel_source_samples.brake->v[5] = row.at_180;
    const auto r = locate_threshold_crossing(native, native.brake, 1, 2, 15, SourceChannel::Brake);
    EXPECT_EQ(r.lower_index, 1u) << row.at_160 << " " << row.at_180;
    EXPECT_NEAR(r.fraction, row.fraction, 1e-12) << row.at_160 << " " << row.at_180;
  }
}

TEST(RefineEventWithNativeSamples, KeepsTheInterpolationWhenTheNativeSeriesIsNotTrusted) {
  struct Spoiler {
    std::size_t k;
    double v;
    std::optional<std::int64_t> t;  // the stamp of sample k, if moved
  };
  const Spoiler spoilers[] = {
      {3, 100.5, std::nullopt},  // an implausible brake value
      {1, 10.5, std::nullopt},   // the lap's value at sample 1 was not resampled from this series
      {1, 10.0 + 1.2e-8, std::nullopt},  // nor when it misses by a little more than rounding explains
      {5, 17, 160},  // two stamps at 160 ms (13, then 17): no order to read a crossing from
  };
  for (const auto& [k, v, t] : spoilers) {
    auto lap = lap_with_native_brake();
    lap.channel_source_samples.brake->v[k] = v;
    if (t) lap.channel_source_samples.brake->t[k] = *t;
    lap.channel_source_t.brake = lap.channel_source_samples.brake->t;
    const auto p = locate_threshold_crossing(lap, lap.brake, 1, 2, 15, SourceChannel::Brake);
    EXPECT_DOUBLE_EQ(p.fraction, 0.5) << k;
  }
  auto lap = lap_with_native_brake();
  lap.channel_source_samples.brake->t = {0, 100, 200, 300};
  lap.channel_source_samples.brake->v = {0, 10, 20, 30};
  lap.channel_source_t.brake = lap.channel_source_samples.brake->t;
  EXPECT_DOUBLE_EQ(
      locate_threshold_crossing(lap, lap.brake, 1, 2, 15, SourceChannel::Brake).fraction, 0.5);
  // With no native sample between the lap's samples there is nothing to
  // refine: a position handed in stays where it is.
  EXPECT_DOUBLE_EQ(
      refine_event_with_native_samples(lap, {1, 2, 0.3}, SourceChannel::Brake, 15).fraction, 0.3);
  // A lap value exactly at the threshold gives fraction 0 at the lower
  // sample, 1 at the upper one.
  lap = lap_with_native_brake();
  EXPECT_DOUBLE_EQ(
      refine_event_with_native_samples(lap, {1, 2, 0.5}, SourceChannel::Brake, 10).fraction, 0.0);
  EXPECT_DOUBLE_EQ(
      refine_event_with_native_samples(lap, {1, 2, 0.5}, SourceChannel::Brake, 20).fraction, 1.0);
  // An implausible value at the upper sample, in the lap's list and the
  // native series alike, is not trusted either: the crossing stays between
  // the lap's samples, from 10 up to 100.5.
  lap = lap_with_native_brake();
  lap.brake[2] = 100.5;
  lap.channel_source_samples.brake->v[6] = 100.5;
  EXPECT_NEAR(locate_threshold_crossing(lap, lap.brake, 1, 2, 15, SourceChannel::Brake).fraction,
              5 / 90.5, 1e-12);
  lap = lap_with_native_brake();
  // A released pedal between the samples reads 0, a plausible value: the
  // native crossing still wins.
  lap.channel_source_samples.brake->v[2] = 0;
  EXPECT_NEAR(locate_threshold_crossing(lap, lap.brake, 1, 2, 15, SourceChannel::Brake).fraction,
              0.7, 1e-12);
}

// A native G value beyond 10 g is no G a car pulls: the native series is
// not trusted, and the crossing stays between the lap's own samples. Up to
// 10 g either way it is trusted, and the last native crossing wins.
TEST(RefineEventWithNativeSamples, AGValueBeyondTenGIsNotTrusted) {
  const std::pair<double, double> rows[] = {
      {1.2, 0.7}, {10.0, 0.7}, {-10.0, 0.7}, {10.5, 0.5}, {-10.5, 0.5},
  };
  for (const auto& [at_140, fraction] : rows) {
    auto lap = small_lap();
    lap.lat_g = {0, 1, 2, 3};
    NativeSeries s;
    s.t = {0, 100, 120, 140, 160, 180, 200, 300};
    s.v = {0, 1, 1.6, at_140, 1.3, 1.7, 2, 3};
    lap.channel_source_t.lat_g = s.t;
    lap.channel_source_samples.lat_g = s;
    const auto p = locate_threshold_crossing(lap, lap.lat_g, 1, 2, 1.5, SourceChannel::LatG);
    EXPECT_EQ(p.lower_index, 1u) << at_140;
    EXPECT_NEAR(p.fraction, fraction, 1e-12) << at_140;
  }
}

TEST(TurnWindowTimeGap, GapsNearTheWindowCount) {
  LapTelemetryData lap;
  lap.track_length = 1000;
  for (int i = 0; i <= 100; ++i) {
    lap.t.push_back(i * 100);
    lap.d.push_back(i * 10.0);
  }
  TrackTurnWindow w;
  w.start_frac = 0.95;
  w.end_frac = 0.05;  // across the line
  EXPECT_FALSE(turn_window_time_gap(lap, w, 0));
  for (std::size_t i = 3; i < lap.t.size(); ++i)
    lap.t[i] += 1400;  // a 1500 ms step, exactly the limit: no gap
  EXPECT_FALSE(turn_window_time_gap(lap, w, 0));
  for (std::size_t i = 3; i < lap.t.size(); ++i) lap.t[i] += 1;
  EXPECT_TRUE(turn_window_time_gap(lap, w, 0));
  w.start_frac = 0.4;
  w.end_frac = 0.5;
  EXPECT_FALSE(turn_window_time_gap(lap, w, 50));
  // The margin reaches past the end of the window and over the line: the
  // gap at 20 to 30 m lies beyond 100 m after a window ending at 900 m, but
  // within 130 m.
  w.start_frac = 0.5;
  w.end_frac = 0.9;
  EXPECT_FALSE(turn_window_time_gap(lap, w, 100));
  EXPECT_TRUE(turn_window_time_gap(lap, w, 130));
  // A window starting past the lap's end starts at the end: the gap 20 m
  // after the line lies within the 100 m it spans.
  w.start_frac = 1.5;
  w.end_frac = 1.6;
  EXPECT_TRUE(turn_window_time_gap(lap, w, 0));
  LapTelemetryData single;
  single.t = {0};
  EXPECT_TRUE(turn_window_time_gap(single, w, 0));
  // Two or three samples are enough to have a gap: 2 s between the first
  // two, at a median step of 100 ms.
  LapTelemetryData three;
  three.t = {0, 2000, 2100};
  three.d = {0, 10, 20};
  TrackTurnWindow first_half;
  first_half.start_frac = 0.0;
  first_half.end_frac = 0.5;
  EXPECT_TRUE(turn_window_time_gap(three, first_half, 0, 0.1));
  LapTelemetryData two = three;
  two.t.pop_back();
  two.d.pop_back();
  EXPECT_TRUE(turn_window_time_gap(two, first_half, 0, 0.1));
  // A lap of length 0 cannot be judged, gap or not.
  LapTelemetryData flat = lap;
  flat.track_length = 0;
  flat.d.assign(flat.d.size(), 0.0);
  EXPECT_TRUE(turn_window_time_gap(flat, w, 0));
}

TEST(FractionBetween, TheEndsAreInsideTheSpan) {
  struct Row {
    double a, b, value;
    bool valid;
    double fraction;
  };
  const Row rows[] = {
      {10, 20, 10, true, 0.0}, {10, 20, 20, true, 1.0}, {10, 20, 15, true, 0.5},
      {10, 20, 25, false, 1.5}, {20, 10, 25, false, -0.5},
  };
  for (const Row& row : rows) {
    const FractionBetween f = fraction_between(row.a, row.b, row.value);
    EXPECT_EQ(f.valid, row.valid) << row.value;
    EXPECT_DOUBLE_EQ(f.fraction, row.fraction) << row.value;
  }
  EXPECT_FALSE(fraction_between(10, 10, 10).valid);
}

// An end whose speed came from GPS is not tracked natively; with the other
// end covered, the position is covered at that end's spacing.
TEST(EventPositionChannelState, OneCoveredEndCoversThePosition) {
  auto lap = small_lap();
  lap.channel_source_t.speed = std::vector<std::int64_t>{0, 100, 200, 300};
  lap.speed_from_gps = std::vector<bool>{true, false, false, false};
  const SourceInterval mixed = event_position_channel_state({0, 1, 0.5}, lap, SourceChannel::Speed);
  EXPECT_EQ(mixed.state, SourceState::Covered);
  EXPECT_EQ(mixed.state, event_position_channel_state({1, 2, 0.5}, lap, SourceChannel::Speed).state);
  lap.speed_from_gps = std::vector<bool>{true, true, false, false};
  EXPECT_NE(event_position_channel_state({0, 1, 0.5}, lap, SourceChannel::Speed).state,
            SourceState::Covered);
}

// Distances read on another lap's axis agree as a lap on the same axis does:
// within 1 m everywhere, or missing by at most 15 m in between places where
// they agree, agreeing at both ends and over a quarter of the samples. Laps
// of 20 samples 10 m apart; `miss` is added to the samples from..to.
TEST(LapDistancesAgree, ABoundedMissThatEndsBeforeTheLapDoes) {
  struct Row {
    const char* name;
    std::size_t from, to;
    double miss;
    bool agree;
  };
  const Row rows[] = {
      {"within a metre everywhere", 0, 19, 1.0, true},
      {"moved 3 m along the track to the end", 1, 19, 3.0, false},
      {"a miss of 15 m in the middle", 5, 14, 15.0, true},
      {"a miss of more than 15 m", 5, 14, 15.5, false},
      {"missing at the first sample", 0, 3, 2.0, false},
      {"missing at the last sample", 16, 19, 2.0, false},
      {"missing at the last sample alone", 19, 19, 2.0, false},
      {"agreeing over five samples of twenty", 1, 15, 3.0, true},
      {"agreeing over four samples of twenty", 1, 16, 3.0, false},
  };
  for (const Row& row : rows) {
    LapTelemetryData lap;
    std::vector<double> read;
    for (std::size_t i = 0; i < 20; ++i) {
      lap.d.push_back(static_cast<double>(i) * 10.0);
      read.push_back(lap.d.back() + (i >= row.from && i <= row.to ? row.miss : 0.0));
    }
    EXPECT_EQ(lap_distances_agree(read, lap), row.agree) << row.name;
  }
  LapTelemetryData lap;
  lap.d = {0, 10, 20};
  EXPECT_FALSE(lap_distances_agree(std::vector<double>{0, std::nan(""), 20}, lap));
  EXPECT_FALSE(lap_distances_agree(std::vector<double>{0, 10}, lap));
  lap.d.clear();
  EXPECT_FALSE(lap_distances_agree(std::vector<double>{}, lap));
}

// Which steps a window reaches, and how long a step must be to count as a
// gap: laps of 101 samples 10 m apart (1000 m), one step made longer.
TEST(TurnWindowTimeGap, TheStepsTheWindowReachesAndTheGapLimit) {
  struct Row {
    const char* name;
    std::int64_t step_ms;
    std::size_t long_step;  // from sample long_step to the next
    std::int64_t long_step_ms;
    double start_frac, end_frac, margin_m;
    bool gap;
  };
  const Row rows[] = {
      {"a gap in the lap's first step", 100, 0, 1600, 0.0, 0.05, 0, true},
      {"a gap in the lap's last step", 100, 99, 1600, 0.95, 1.0, 0, true},
      {"a gap on the step into the window", 100, 2, 1600, 0.0298, 0.035, 0, true},
      {"a gap on the step ending where the window starts", 100, 1, 1600, 0.02, 0.05, 0, true},
      {"a gap on the step from the window's end", 100, 2, 1600, 0.0, 0.02, 0, true},
      {"a gap past a window ending on the line", 100, 2, 1600, 0.9, 0.0, 0, false},
      {"a window of no extent is not the lap", 100, 2, 1600, 0.5, 0.5, 0, false},
      {"nor is one from the line round to the line", 100, 50, 1600, 0.0, 1.0, 0, false},
      {"a window starting before the line starts on it", 100, 2, 1600, -0.5, -0.45, 0, true},
      {"at 1 Hz a step of over three seconds", 1000, 2, 3100, 0.0, 0.05, 0, true},
      {"at 1 Hz a step of exactly three seconds", 1000, 2, 3000, 0.0, 0.05, 0, false},
  };
  for (const Row& row : rows) {
    LapTelemetryData lap;
    lap.track_length = 1000;
    std::int64_t t = 0;
    for (std::size_t i = 0; i <= 100; ++i) {
      lap.t.push_back(t);
      lap.d.push_back(static_cast<double>(i) * 10.0);
      t += i == row.long_step ? row.long_step_ms : row.step_ms;
    }
    TrackTurnWindow w;
    w.start_frac = row.start_frac;
    w.end_frac = row.end_frac;
    EXPECT_EQ(turn_window_time_gap(lap, w, row.margin_m), row.gap) << row.name;
  }
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

// A lap driven round a 1800 m circle at 20 m/s, one sample a second (or
// every `step_m` metres); its distances shifted by `shift` metres.
LapTelemetryData circle_lap(std::int64_t lap_time_ms, double shift = 0.0,
                            double circumference = 1800.0, double step_m = 20.0) {
  const double r = circumference / (2 * 3.141592653589793);
  const double mlat = metres_per_degree_latitude(48.0);
  const double mlon = metres_per_degree_longitude(48.0);
  LapTelemetryData lap;
  const int n = static_cast<int>(circumference / step_m);
  for (int i = 0; i <= n; ++i) {
    const double a = 2 * 3.141592653589793 * i / n;
    lap.t.push_back(std::llround(i * step_m * 50.0));
    lap.d.push_back(i * circumference / n + shift);
    lap.lat.push_back(48.0 + r * std::sin(a) / mlat);
    lap.lon.push_back(11.0 + r * (1 - std::cos(a)) / mlon);
  }
  lap.lap_time_ms = lap_time_ms;
  return lap;
}

TEST(ReferenceTrace, ALapIsOnTheAxisWhenItsDistancesAgreeWithinAMetre) {
  const LapTelemetryData reference_lap = circle_lap(90000);
  const auto reference = lap_fixes(reference_lap);
  EXPECT_TRUE(lap_on_reference_axis(reference_lap, circle_lap(90000, 0.5)));
  EXPECT_FALSE(lap_on_reference_axis(reference_lap, circle_lap(90000, 5.0)));
  auto short_lat = circle_lap(90000);
  short_lat.lat.pop_back();
  EXPECT_FALSE(align_lap_to_reference_trace(reference, short_lat));
  auto short_t = circle_lap(90000);
  short_t.t.pop_back();
  EXPECT_FALSE(align_lap_to_reference_trace(reference, short_t));
  // The mirror image of the circle, through the same line: its own distances
  // agree with a placement by proportion, but it drives another track.
  auto mirrored = circle_lap(90000);
  for (double& lon : mirrored.lon) lon = 22.0 - lon;
  EXPECT_FALSE(align_lap_to_reference_trace(reference, mirrored));
  EXPECT_FALSE(lap_on_reference_axis(reference_lap, mirrored));

  const auto lap = circle_lap(90000);
  EXPECT_TRUE(lap_distances_match(lap.d, lap));
  EXPECT_FALSE(lap_distances_match(std::span(lap.d).first(10), lap));
  EXPECT_TRUE(lap_distances_match({}, LapTelemetryData{}));
  std::vector<double> off = lap.d;
  off[3] = std::nan("");
  EXPECT_FALSE(lap_distances_match(off, lap));
  // A difference of exactly one metre still agrees; a hair more does not.
  const std::pair<double, bool> shifts[] = {{1.0, true}, {-1.0, true}, {1.0 + 0x1p-20, false}};
  for (const auto& [shift, same] : shifts) {
    std::vector<double> moved = lap.d;
    moved[5] += shift;
    EXPECT_EQ(lap_distances_match(moved, lap), same) << shift;
  }
}

// One fix without a usable position, in the lap or in the reference, is
// passed over: the lap stays on the reference axis, and that sample takes
// the distance between its neighbours'.
TEST(ReferenceTrace, AFixWithoutAUsablePositionIsPassedOver) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    double latitude, longitude;
  } cases[] = {
      {"no position (0, 0)", 0.0, 0.0},        // not a position at all
      {"latitude not a number", nan, 11.0},    // not usable
      {"longitude not a number", 48.0, nan},   // not usable
      {"latitude out of range", 90.5, 11.0},   // not usable
      {"a lone fix at the pole", 90.0, 11.0},  // usable, but far off its neighbours
  };
  for (const Case& c : cases) {
    for (const bool in_reference : {false, true}) {
      LapTelemetryData lap = circle_lap(90000);
      LapTelemetryData reference_lap = circle_lap(90000);
      LapTelemetryData& odd = in_reference ? reference_lap : lap;
      odd.lat[40] = c.latitude;
      odd.lon[40] = c.longitude;
      SCOPED_TRACE(std::string(c.name) + (in_reference ? " in the reference" : " in the lap"));
      const auto aligned = align_lap_to_reference_trace(lap_fixes(reference_lap), lap);
      EXPECT_TRUE(aligned);
      if (!aligned) continue;
      EXPECT_TRUE(lap_distances_match(*aligned, lap));
      EXPECT_NEAR((*aligned)[40], 800.0, 1.0);
    }
  }
}

// A lap's first and last samples are placed where they lie along the
// reference's path, not at its ends: the reference lap itself, sampled every
// 2 m, with one to three fixes missing at either end (its distances
// unchanged) stays on its axis, and moved 3 m along the track it stays off
// it. A lap whose distances a route stretched from 0 at its first fix to
// the reference's length at its last (`stretched`) lies on the axis with its
// ends at the reference's ends instead.
TEST(ReferenceTrace, ALapsEndsLieWhereItsFixesFallAlongTheReference) {
  struct Row {
    std::size_t from_start, from_end;
    double shift;
    bool on;
    bool stretched = false;
  };
  const Row rows[] = {
      {0, 1, 0.0, true}, {0, 2, 0.0, true}, {0, 3, 0.0, true}, {1, 0, 0.0, true},
      {2, 0, 0.0, true}, {3, 0, 0.0, true}, {3, 3, 0.0, true}, {1, 1, 3.0, false},
      {2, 2, 0.0, true, true},
  };
  const LapTelemetryData reference = circle_lap(90000, 0.0, 1800.0, 2.0);
  for (const Row& row : rows) {
    LapTelemetryData lap = circle_lap(90000, row.shift, 1800.0, 2.0);
    for (auto* list : {&lap.lat, &lap.lon, &lap.d}) {
      list->erase(list->end() - static_cast<std::ptrdiff_t>(row.from_end), list->end());
      list->erase(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(row.from_start));
    }
    lap.t.erase(lap.t.end() - static_cast<std::ptrdiff_t>(row.from_end), lap.t.end());
    lap.t.erase(lap.t.begin(), lap.t.begin() + static_cast<std::ptrdiff_t>(row.from_start));
    if (row.stretched) {
      const double first = lap.d.front(), scale = reference.d.back() / (lap.d.back() - first);
      for (double& d : lap.d) d = (d - first) * scale;
    }
    EXPECT_EQ(lap_on_reference_axis(reference, lap), row.on)
        << row.from_start << " from the start, " << row.from_end << " from the end, moved "
        << row.shift << (row.stretched ? ", stretched" : "");
  }
}

// A lap that leaves the reference's path over about a fiftieth of its length
// (19 of its 901 samples more than 20 m outside the 1800 m circle, in a bump
// of 30 m) drives another track there, wherever along the lap the bump lies:
// the lap is looked at on about 64 samples spread over it, so a stray
// stretch of a 64th of the lap or more is always seen.
TEST(ReferenceTrace, ALapLeavingThePathOverAFiftiethOfItsLengthIsNotAligned) {
  const LapTelemetryData reference = circle_lap(90000, 0.0, 1800.0, 2.0);
  const double r = 1800.0 / (2 * 3.141592653589793);
  const double centre_lon = 11.0 + r / metres_per_degree_longitude(48.0);
  ASSERT_TRUE(align_lap_to_reference_trace(lap_fixes(reference), reference));
  for (std::size_t from = 300; from < 328; ++from) {
    LapTelemetryData lap = reference;
    for (std::size_t j = 0; j <= 26; ++j) {
      // Out over 6 samples, 15 samples 30 m out, back over 6.
      const double ramp = std::min({static_cast<double>(j + 1), 27.0 - j, 7.0}) / 7.0;
      const double scale = (r + 30.0 * ramp) / r;
      double& lat = lap.lat[from + j];
      double& lon = lap.lon[from + j];
      lat = 48.0 + (lat - 48.0) * scale;
      lon = centre_lon + (lon - centre_lon) * scale;
    }
    EXPECT_FALSE(align_lap_to_reference_trace(lap_fixes(reference), lap)) << from;
  }
}

// A lap on a circle of `circumference` metres round the line, a sample every
// `step` metres (a quarter of a second) from `from` to `to` metres past the
// line, each carrying its distance from the line.
LapTelemetryData circle_between(double circumference, double from, double to, double step) {
  const double r = circumference / (2 * 3.141592653589793);
  const double mlat = metres_per_degree_latitude(48.0);
  const double mlon = metres_per_degree_longitude(48.0);
  LapTelemetryData lap;
  for (double s = from; s <= to + 1e-9; s += step) {
    const double a = 2 * 3.141592653589793 * s / circumference;
    lap.t.push_back(static_cast<std::int64_t>(lap.t.size()) * 250);
    lap.d.push_back(s);
    lap.lat.push_back(48.0 + r * std::sin(a) / mlat);
    lap.lon.push_back(11.0 + r * (1 - std::cos(a)) / mlon);
  }
  return lap;
}

// Where a lap's first and last fixes fall along a 300 m circle sampled every
// 5 m from the line (fixes at 0, 5, ..., 295 m, the closing step from 295 m
// back to the line): past its first fix, on the closing step, before the
// line (read back through the closing step), past the line at the end, and
// on a reference that stops 40 m short of the line and so does not close.
// The laps are sampled every 5 m from `from` to `to` metres from the line,
// their samples before it lying on the circle's end.
TEST(ReferenceTrace, ALapsEndsArePlacedAlongTheReferenceEitherSideOfTheLine) {
  const double mlat = metres_per_degree_latitude(48.0);
  const auto lap_between = [](double from, double to) {
    return circle_between(300.0, from, to, 5.0);
  };
  struct Row {
    const char* name;
    double reference_to;  // the reference's last fix
    double from, to;
  };
  const Row rows[] = {
      {"on the reference's own fixes", 295, 0, 295},
      {"3 m past its first fix, on the closing step at the end", 295, 3, 298},
      {"on the closing step at the start, 2 m before its last fix", 295, -2, 293},
      {"8 m before the line, 2 m past it at the end", 295, -8, 302},
      {"a reference that does not close", 255, 3, 253},
      {"24 m past the line at the start, within the 25 m reach", 295, 24, 294},
      {"24 m past the line at the end", 295, 24, 319},
  };
  for (const Row& row : rows) {
    const auto aligned = align_lap_to_reference_trace(lap_fixes(lap_between(0, row.reference_to)),
                                                      lap_between(row.from, row.to));
    ASSERT_TRUE(aligned) << row.name;
    // The reference's path runs along chords, 0.05 % shorter than the arc.
    EXPECT_NEAR(aligned->front(), row.from, 0.02) << row.name;
    EXPECT_NEAR(aligned->back(), row.to * (1 - 4.6e-4), 0.02) << row.name;
  }
  // A reference of three fixes on a straight, 0, 5 and 100 m north of the
  // line: a lap starting 10 m along lies on its long last step.
  const auto north = [&](double m, std::int64_t t) {
    return TimedPosition{std::nullopt, 48.0 + m / mlat, 11.0, static_cast<double>(t)};
  };
  const std::vector<TimedPosition> straight = {north(0, 0), north(5, 250), north(100, 5000)};
  LapTelemetryData lap;
  for (int k = 0; k <= 18; ++k) {
    lap.t.push_back(500 + k * 250);
    lap.d.push_back(10.0 + 5.0 * k);
    lap.lat.push_back(48.0 + lap.d.back() / mlat);
    lap.lon.push_back(11.0);
  }
  const auto along_straight = align_lap_to_reference_trace(straight, lap);
  ASSERT_TRUE(along_straight);
  EXPECT_NEAR(along_straight->front(), 10.0, 0.01);
  EXPECT_NEAR(along_straight->back(), 100.0, 0.01);
}

// The reach at a lap's ends follows the laps' own sample step, and never
// passes a quarter of the reference's path. Where the first and last fixes
// are placed along the reference (from its first fix):
// - a sparse logger (a fix every 20 m on a 300 m circle, the reference
//   from 18 m past the line, so its closing step spans 40 m of the circle):
//   a lap from 3 m past the line lies 15 m back on that closing step, its
//   last fix 5 m on along it;
// - the same with the lap's first fix 22 m back on a closing step of 45 m;
// - a loop of 20 m (a fix every metre), shorter than the reach: a lap from
//   3 m before the line starts 3 m back;
// - at 1 Hz, a lap whose last fix lies a round on, 21 m past the
//   reference's first fix (the reference from 2 m past the line), read
//   there rather than at the far end of the closing step;
// - a lap whose own last step is long.
// The reference's path runs along chords (a 20 m step of the circle measures
// 19.85 m), and a fix on the closing step is read where it falls across
// that chord.
TEST(ReferenceTrace, TheReachAtALapsEndsFollowsTheSampleStepWithinAQuarterOfThePath) {
  struct Row {
    const char* name;
    double circumference, step;
    double reference_from, reference_to, from, to;
    double front, back;  // where the lap's first and last fixes are placed
  };
  const Row rows[] = {
      {"1 Hz at 72 km/h, a closing step of 40 m", 300, 20, 18, 278, 3, 283, -14.43, 262.77},
      {"1 Hz at 72 km/h, a closing step of 45 m", 300, 20, 23, 283, 1, 281, -21.42, 256.14},
      {"a loop shorter than the reach", 20, 1, 0, 19, -3, 16, -2.99, 15.93},
      {"1 Hz, the lap's last fix a round on, 21 m past the reference's first", 300, 20, 2, 282, 23,
       323, 20.83, 318.65},
  };
  for (const Row& row : rows) {
    const LapTelemetryData reference = circle_between(row.circumference, row.reference_from,
                                                      row.reference_to, row.step);
    const auto aligned = align_lap_to_reference_trace(
        lap_fixes(reference), circle_between(row.circumference, row.from, row.to, row.step));
    ASSERT_TRUE(aligned) << row.name;
    EXPECT_NEAR(aligned->front(), row.front, 0.05) << row.name;
    EXPECT_NEAR(aligned->back(), row.back, 0.05) << row.name;
  }
  // So do the reference's: on a 600 m circle, a reference whose receiver
  // lost its fixes over its first 40 m (its first fix 30 m past the line,
  // its next 40 m on, its closing step 70 m) and a lap from 3 m past the
  // line, 27 m back on that closing step.
  LapTelemetryData gapped = circle_between(600, 30, 560, 5);
  for (auto* list : {&gapped.lat, &gapped.lon, &gapped.d})
    list->erase(list->begin() + 1, list->begin() + 8);
  gapped.t.erase(gapped.t.begin() + 1, gapped.t.begin() + 8);
  const auto back_on_the_closing_step =
      align_lap_to_reference_trace(lap_fixes(gapped), circle_between(600, 3, 563, 5));
  ASSERT_TRUE(back_on_the_closing_step);
  EXPECT_NEAR(back_on_the_closing_step->front(), -26.23, 0.05);
  EXPECT_NEAR(back_on_the_closing_step->back(), 532.47, 0.05);
  // The lap's own steps count too: on a 600 m circle, a lap whose receiver
  // lost its fixes over its last 40 m (its last fix 45 m before the line,
  // 40 m before the reference's last) ends where that fix lies.
  LapTelemetryData lap = circle_between(600, 0, 555, 5);
  for (auto* list : {&lap.lat, &lap.lon, &lap.d}) list->erase(list->end() - 8, list->end() - 1);
  lap.t.erase(lap.t.end() - 8, lap.t.end() - 1);
  lap.t.back() = lap.t[lap.t.size() - 2] + 2000;  // at the lap's 20 m/s
  const auto aligned =
      align_lap_to_reference_trace(lap_fixes(circle_between(600, 0, 595, 5)), lap);
  ASSERT_TRUE(aligned);
  EXPECT_NEAR(aligned->back(), 555 * (1 - 1.2e-4), 0.02);
}

// The degenerate shapes of a reference or a lap on a 300 m circle sampled
// every 5 m: ends at the line, ends on one point, a fix touching a
// reference's fix, one fix, no length (`still`: the one fix held for ten
// samples); and one step, a reference and a lap of two fixes each. Where a lap is placed, its first and last fixes lie where they
// fall along the reference (its path along chords, 0.05 % shorter than the
// arc); the others are not placed, and so not on the reference's axis.
TEST(ReferenceTrace, DegenerateReferencesAndLaps) {
  struct Trace {
    double from, to;
    bool still = false;
  };
  struct Row {
    const char* name;
    Trace reference, lap;
    std::optional<std::pair<double, double>> placed;  // the first and last fixes
  };
  const double chords = 1 - 4.6e-4;
  const Row rows[] = {
      {"the lap from the line back to it, its ends one point", {0, 295}, {0, 300},
       std::pair{0.0, 300 * chords}},
      {"the reference from the line back to it, its closing step of no length", {0, 300}, {3, 303},
       std::pair{3.0, 303 * chords}},
      {"the same reference, the lap's last fix 23 m past the line", {0, 300}, {3, 323},
       std::pair{3.0, 323 * chords}},
      {"the same reference, the lap's first fix 23 m before the line", {0, 300}, {-23, 277},
       std::pair{-23 * chords, 277 * chords}},
      {"the lap's ends touching the reference's fixes", {0, 295}, {5, 290},
       std::pair{5 * chords, 290 * chords}},
      {"a reference of one fix", {0, 0}, {0, 295}, std::nullopt},
      {"a reference of no length", {0, 0, true}, {0, 295}, std::nullopt},
      {"a lap of one sample", {0, 295}, {3, 3}, std::nullopt},
      {"a lap of no length", {0, 295}, {3, 3, true}, std::nullopt},
  };
  const auto trace = [](const Trace& t) {
    LapTelemetryData lap = circle_between(300, t.from, t.to, 5);
    if (t.still) {
      for (int k = 1; k < 10; ++k) {
        lap.t.push_back(k * 250);
        lap.d.push_back(lap.d.front());
        lap.lat.push_back(lap.lat.front());
        lap.lon.push_back(lap.lon.front());
      }
    }
    return lap;
  };
  for (const Row& row : rows) {
    const LapTelemetryData reference = trace(row.reference), lap = trace(row.lap);
    const auto aligned = align_lap_to_reference_trace(lap_fixes(reference), lap);
    EXPECT_EQ(aligned.has_value(), row.placed.has_value()) << row.name;
    if (aligned && row.placed) {
      EXPECT_NEAR(aligned->front(), row.placed->first, 0.02) << row.name;
      EXPECT_NEAR(aligned->back(), row.placed->second, 0.02) << row.name;
    }
    if (!row.placed) {
      EXPECT_FALSE(lap_on_reference_axis(reference, lap)) << row.name;
    }
  }
  // One step: a reference of two fixes 100 m apart on a straight north of
  // the line, and a lap of two samples 2 m and 98 m along it.
  const double mlat = metres_per_degree_latitude(48.0);
  LapTelemetryData straight, lap;
  for (const double m : {0.0, 100.0}) {
    straight.t.push_back(static_cast<std::int64_t>(m * 50));
    straight.d.push_back(m);
    straight.lat.push_back(48.0 + m / mlat);
    straight.lon.push_back(11.0);
  }
  for (const double m : {2.0, 98.0}) {
    lap.t.push_back(static_cast<std::int64_t>(m * 50));
    lap.d.push_back(m);
    lap.lat.push_back(48.0 + m / mlat);
    lap.lon.push_back(11.0);
  }
  const auto one_step = align_lap_to_reference_trace(lap_fixes(straight), lap);
  ASSERT_TRUE(one_step);
  EXPECT_NEAR(one_step->front(), 2.0, 0.01);
  EXPECT_NEAR(one_step->back(), 98.0, 0.01);
}

TEST(ReferenceTrace, TheRepresentativeLapIsTheFastestNearTheMedianLength) {
  std::vector<LapTelemetryData> laps{circle_lap(91000), circle_lap(89000), circle_lap(0),
                                     circle_lap(85000, 0, 2400)};
  laps[1].lat[0] += 1e-6;  // to tell the chosen lap by its first fix
  const auto fixes = representative_lap_of_set(laps);
  ASSERT_TRUE(fixes);
  EXPECT_EQ(fixes->front().latitude, laps[1].lat[0]);
  EXPECT_FALSE(representative_lap_of_set(std::span(laps).subspan(2, 1)));
}

}  // namespace
}  // namespace telemetry
