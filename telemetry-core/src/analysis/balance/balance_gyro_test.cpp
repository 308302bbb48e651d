#include "telemetry/analysis/balance/balance_gyro.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/balance/balance_gyro_internal.h"
#include "testing/yaw_track_fixture.h"

namespace telemetry {
namespace {

// One lap at 30 m/s, a sample every `interval_ms`: `turning` samples whose
// course rate swings between 7 and 23 deg/s and whose gyro reads `gyro_sign`
// × the course plus `noise` × a fixed pseudo-random sequence in [−1, 1], then
// `straight` samples with course rate `straight_course` and the gyro 0.5 deg/s
// above it.
struct GyroLap {
  std::size_t turning = 100;
  std::size_t straight = 55;
  double straight_course = 0.0;
  double gyro_sign = 1.0;
  double noise = 0.0;
  double interval_ms = 100.0;
  double speed_mps = 30.0;
  int lead = 0;                            // samples by which the gyro runs ahead of the course
  std::optional<std::size_t> dropped{};    // a sample whose course is unusable (a GPS glitch)
  std::optional<double> first_course{};    // the first sample's course rate, when set
};

BalanceLapSignals gyro_lap(const GyroLap& g) {
  BalanceLapSignals s;
  const std::size_t n = g.turning + g.straight;
  s.sample_count = n;
  s.sample_interval_ms = g.interval_ms;
  s.speed_mps.assign(n, g.speed_mps);
  std::vector<double> course, yaw;
  for (std::size_t j = 0; j < n; ++j) {
    s.times_ms.push_back(g.interval_ms * static_cast<double>(j));
    course.push_back(j < g.turning ? 15.0 + 8.0 * std::sin(0.37 * static_cast<double>(j))
                                   : g.straight_course);
  }
  if (g.first_course) course[0] = *g.first_course;
  std::uint32_t state = 12345;
  for (std::size_t j = 0; j < n; ++j) {
    state = state * 1664525u + 1013904223u;
    const double r = static_cast<double>(state >> 8) / static_cast<double>(1u << 23) - 1.0;
    const auto k = std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(j) + g.lead, 0,
                                              static_cast<std::ptrdiff_t>(n) - 1);
    const double c = course[static_cast<std::size_t>(k)];
    yaw.push_back(static_cast<std::size_t>(k) < g.turning ? g.gyro_sign * c + g.noise * r
                                                          : c + 0.5);
  }
  s.yaw_track = balance_fixture::usable_yaw_track(std::move(yaw), std::move(course));
  if (g.dropped) {
    s.yaw_track->course_usable.at(*g.dropped) = false;
    s.yaw_track->pair_usable.at(*g.dropped) = false;
  }
  return s;
}

TEST(YawCalibration, NeedsFiftyTurningPairsAnAxisThatFollowsTheCourseAndFiftyDriftValues) {
  struct Case {
    const char* what;
    GyroLap lap;
    std::optional<std::string> rejected;  // none: a fit
    double sign = 1.0;
    double lag_ms = 0.0;
    double session_interval_ms = 0.0;  // 0: the lap's own
  };
  const Case cases[] = {
      {"a gyro that follows the course", {}, std::nullopt},
      {"a gyro mounted the other way round", {.gyro_sign = -1.0}, std::nullopt, -1.0},
      {"exactly 50 turning pairs", {.turning = 50}, std::nullopt},
      {"49 turning pairs", {.turning = 49}, "yaw_turning"},
      // A pair turns at 5 deg/s or more.
      {"50 turning pairs, one at exactly 5 deg/s", {.turning = 50, .first_course = 5.0},
       std::nullopt},
      {"50 turning pairs, one at 4.99 deg/s", {.turning = 50, .first_course = 4.99},
       "yaw_turning"},
      // Noise of σ 6.9 on a course of σ 5.7: a correlation near 0.6 at
      // every lag, so the gyro is not the yaw axis.
      {"a gyro that follows the course loosely", {.noise = 12.0}, "yaw_axis"},
      // Straight runs record a drift value from 500 ms after their start:
      // 55 samples give 50 values, 54 give 49.
      {"49 drift values", {.straight = 54}, "yaw_calibration"},
      // A straight sample turns at less than 1 deg/s.
      {"straights turning at 0.999 deg/s", {.straight_course = 0.999}, std::nullopt},
      {"straights turning at 1 deg/s", {.straight_course = 1.0}, "yaw_calibration"},
      // At 50 Hz one straight of 3 s holds 125 drift values, 2.5 s of them.
      {"a 50 Hz lap with 2.5 s of drift values",
       {.straight = 150, .interval_ms = 20.0},
       std::nullopt},
      // The bias needs 3 s of straights.
      {"a 50 Hz lap with 2.98 s of straights",
       {.straight = 149, .interval_ms = 20.0},
       "yaw_calibration"},
      {"straights at 15 m/s", {.speed_mps = 15.0}, std::nullopt},
      {"straights at 14.9 m/s", {.speed_mps = 14.9}, "yaw_calibration"},
      // Lags from −300 to 500 ms are searched.
      {"a gyro 200 ms ahead of the course", {.lead = 2}, std::nullopt, 1.0, 200.0},
      {"a gyro 500 ms ahead of the course", {.lead = 5}, std::nullopt, 1.0, 500.0},
      {"a gyro 300 ms behind the course", {.straight = 58, .lead = -3}, std::nullopt, 1.0, -300.0},
      // At 700 ms the search holds the single lag 0.
      {"a lap at 700 ms", {.interval_ms = 700.0}, std::nullopt},
      // A session sampled faster than every millisecond searches whole
      // milliseconds: the first lag that shifts a 20 ms lap by one sample is
      // 10 ms (10 / 20 rounds up to 1), and equal correlations keep it.
      {"a 50 Hz lap in a session at 0.5 ms, the gyro one sample ahead",
       {.straight = 150, .interval_ms = 20.0, .lead = 1},
       std::nullopt,
       1.0,
       10.0,
       0.5},
      // A glitch inside a straight starts a new run, whose drift values wait
      // 500 ms again: straights of 30 and 29 samples give 25 + 24 values.
      {"a 60-sample straight broken by a glitch after 30",
       {.straight = 60, .dropped = 130},
       "yaw_calibration"},
      {"a 61-sample straight broken by a glitch after 30",
       {.straight = 61, .dropped = 130},
       std::nullopt},
  };
  for (const Case& c : cases) {
    const BalanceLapSignals lap = gyro_lap(c.lap);
    const BalanceLapSignals* laps[] = {&lap};
    const auto result = calibrate_yaw_rate(
        laps, c.session_interval_ms > 0.0 ? c.session_interval_ms : c.lap.interval_ms);
    if (c.rejected) {
      ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.what;
      EXPECT_EQ(std::get<std::string>(result), *c.rejected) << c.what;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<YawCalibration>(result))
        << c.what << ": " << std::get<std::string>(result);
    const YawFit& fit = std::get<YawCalibration>(result).fit;
    EXPECT_EQ(fit.yaw_sign, c.sign) << c.what;
    EXPECT_EQ(fit.yaw_lag_ms, c.lag_ms) << c.what;
    // Every straight run starts its heading error at 0, and this gyro has
    // none: no drift spread.
    EXPECT_EQ(std::get<YawCalibration>(result).drift_spread_deg, 0.0) << c.what;
    EXPECT_EQ(fit.turning_samples, c.lap.turning) << c.what;
    EXPECT_NEAR(fit.yaw_bias_dps, c.sign * (c.lap.straight_course + 0.5) - c.lap.straight_course,
                1e-12)
        << c.what;
  }
}

// A lap whose course never turns, so that the calibrated gyro reading is the
// slip rate itself: sample j reads `slip_rate[j]` deg/s, 100 ms and 10 m after
// sample j − 1. Throttle and longitudinal G hold their first value unless a
// test changes them.
struct SlideLap {
  LapTelemetryData lap;
  BalanceLapSignals s;
  std::vector<std::size_t> samples;

  explicit SlideLap(const std::vector<double>& slip_rate, double speed_mps = 30.0) {
    const std::size_t n = slip_rate.size();
    lap.lap_number = 7;
    s.lap = &lap;
    s.sample_count = n;
    s.sample_interval_ms = 100.0;
    s.speed_mps.assign(n, speed_mps);
    s.lon_g_smooth.assign(n, 0.0);
    lap.throttle.assign(n, 50.0);
    for (std::size_t j = 0; j < n; ++j) {
      s.times_ms.push_back(100.0 * static_cast<double>(j));
      lap.d.push_back(10.0 * static_cast<double>(j));
      samples.push_back(j);
    }
    s.yaw_track = balance_fixture::usable_yaw_track(slip_rate, std::vector<double>(n, 0.0));
  }
  SlideLap(const SlideLap&) = delete;
  SlideLap& operator=(const SlideLap&) = delete;

  SlideScan scan(double drift_spread_deg) const {
    YawCalibration calibration;
    calibration.drift_spread_deg = drift_spread_deg;
    return classify_slide_catch(s, samples, 1.0, calibration, BalancePhase::Mid, std::nullopt);
  }
};

// Ten samples at 10 deg/s lift the slip angle to 1.0, 1.94 and 2.81° at
// samples 3, 4 and 5; −15 deg/s at sample 6 catches it (1.13°).
const std::vector<double> kSlide = {0, 0, 0, 10, 10, 10, -15, 0, 0, 0};

TEST(YawCalibration, NamesTheLateralGSourceOfItsLapsAndSumsTheirGlitches) {
  struct Case {
    LatGProvenance first, second;
    const char* text;
  };
  for (const Case& c : {Case{LatGProvenance::Imu, LatGProvenance::Imu, "imu"},
                        Case{LatGProvenance::Imu, LatGProvenance::Absent, "mixed"}}) {
    BalanceLapSignals one = gyro_lap({}), two = gyro_lap({});
    one.yaw_track->lat_g_provenance = c.first;
    two.yaw_track->lat_g_provenance = c.second;
    one.yaw_track->course_jump = 2;
    two.yaw_track->course_jump = 3;
    two.yaw_track->lat_g_unchecked = 1;
    const BalanceLapSignals* laps[] = {&one, &two};
    const auto result = calibrate_yaw_rate(laps, 100.0);
    ASSERT_TRUE(std::holds_alternative<YawCalibration>(result)) << c.text;
    const YawFit& fit = std::get<YawCalibration>(result).fit;
    EXPECT_EQ(fit.lat_g_provenance, c.text);
    ASSERT_TRUE(fit.glitch_drops);
    EXPECT_EQ(fit.glitch_drops->course_jump, 5u);
    EXPECT_EQ(fit.glitch_drops->lat_g_unchecked_laps, 1u);
  }
}

TEST(YawTrack, ALapWithoutAGyroReadingHasNone) {
  LapTelemetryData lap;
  lap.yaw_rate.assign(4, std::nullopt);
  BalanceLapSignals s;
  s.lap = &lap;
  s.sample_count = 4;
  EXPECT_FALSE(build_yaw_track(s));
}

// A straight run due east at (10°, 8°), a fix every 100 ms `step_m` further
// on, the gyro reading 0 and the speed `speed_mps` throughout.
struct StraightRun {
  LapTelemetryData lap;
  BalanceLapSignals s;

  StraightRun(double step_m, double speed_mps) {
    const std::size_t n = 30;
    const double metres_per_degree_lon =
        6371008.8 * std::numbers::pi / 180.0 * std::cos(10.0 * std::numbers::pi / 180.0);
    for (std::size_t i = 0; i < n; ++i) {
      lap.lat.push_back(10.0);
      lap.lon.push_back(8.0 + step_m * static_cast<double>(i) / metres_per_degree_lon);
      lap.yaw_rate.push_back(0.0);
      s.times_ms.push_back(100.0 * static_cast<double>(i));
    }
    s.lap = &lap;
    s.sample_count = n;
    s.sample_interval_ms = 100.0;
    s.speed_mps.assign(n, speed_mps);
    s.lat_g_smooth.assign(n, 0.0);
  }
  StraightRun(const StraightRun&) = delete;
  StraightRun& operator=(const StraightRun&) = delete;
};

TEST(YawTrack, CourseNeedsFixesFiveCentimetresApartAndTwelveMetresASecond) {
  // The course at a sample runs between the fixes either side of it, 100 ms
  // away at this interval: 2 × step apart.
  struct Case {
    double step_m, speed_mps;
    bool course;
  };
  for (const Case& c : {Case{0.0249, 30.0, false}, Case{0.0251, 30.0, true},
                        Case{1.0, 11.99, false}, Case{1.0, 12.0, true}}) {
    StraightRun run(c.step_m, c.speed_mps);
    const auto y = build_yaw_track(run.s);
    ASSERT_TRUE(y) << c.step_m << " m, " << c.speed_mps << " m/s";
    // The ends have no fix on one side and no course on the other.
    for (std::size_t i = 2; i + 2 < run.s.sample_count; ++i) {
      EXPECT_EQ(std::isfinite(y->course_rate_dps[i]), c.course)
          << c.step_m << " m, " << c.speed_mps << " m/s, sample " << i;
      if (c.course) {
        EXPECT_NEAR(y->course_rate_dps[i], 0.0, 1e-6) << i;
      }
    }
    EXPECT_EQ(y->lat_g_provenance, LatGProvenance::Absent);
  }
}

// A fix off the path its neighbours draw is a GPS glitch: the course rates
// within two half-windows of it are not kept, though the course itself
// stays level there. A fix with too few neighbours to fit a path (the first
// and the last) clears its own reach the same way.
TEST(YawTrack, AGlitchFixClearsTheCourseRatesWithinItsReach) {
  struct Case {
    double off_path_m;  // how far fix 15 lies north of the straight
    std::vector<std::size_t> cleared, kept;
  };
  const Case cases[] = {
      {0.0, {0, 1, 2, 27, 28, 29}, {3, 5, 14, 15, 16, 24, 26}},
      {3.0, {2, 13, 14, 15, 16, 17, 27}, {3, 5, 10, 20, 24, 26}},
  };
  for (const Case& c : cases) {
    StraightRun run(1.0, 30.0);
    run.lap.lat[15] += c.off_path_m / (6371008.8 * std::numbers::pi / 180.0);
    const auto y = build_yaw_track(run.s);
    ASSERT_TRUE(y) << c.off_path_m;
    for (std::size_t i : c.cleared) EXPECT_FALSE(y->keep[i]) << c.off_path_m << " m, sample " << i;
    for (std::size_t i : c.kept) EXPECT_TRUE(y->keep[i]) << c.off_path_m << " m, sample " << i;
    EXPECT_EQ(y->path_residual > 0, true) << c.off_path_m;
  }
}

// The direction of a window is the sign of its kept samples' median course
// rate, however small; none when it is exactly level.
TEST(YawTrack, CourseDirectionInAWindowIsTheSignOfItsMedianRate) {
  struct Case {
    double rate_dps;
    std::optional<double> direction;
  };
  for (const Case& c : {Case{0.3, 1.0}, Case{-0.3, -1.0}, Case{20.0, 1.0}, Case{0.0, std::nullopt}}) {
    LapTelemetryData lap;
    BalanceLapSignals s;
    for (std::size_t i = 0; i < 5; ++i) lap.d.push_back(10.0 * static_cast<double>(i));
    s.lap = &lap;
    s.sample_count = 5;
    s.yaw_track = balance_fixture::usable_yaw_track(std::vector<double>(5, 0.0),
                                                    {c.rate_dps, c.rate_dps, c.rate_dps, 90.0, 90.0});
    EXPECT_EQ(course_direction_in_window(s, 0.0, 20.0), c.direction) << c.rate_dps;
  }
}

TEST(SlideCatch, OnsetIsThreeDriftSpreadsButAtLeastTwoAndAHalfDegrees) {
  struct Case {
    const char* what;
    double rate;  // deg/s over samples 3 to 5
    double drift_spread_deg;
    bool slide;
  };
  const Case cases[] = {
      // Peaks of 2.25°, 2.81° and 3.37°.
      {"2.25° against the 2.5° floor", 8.0, 0.5, false},
      {"2.81° against the 2.5° floor", 10.0, 0.5, true},
      {"2.81° against a 1° drift spread (onset 3°)", 10.0, 1.0, false},
      {"3.37° against a 1° drift spread", 12.0, 1.0, true},
  };
  for (const Case& c : cases) {
    std::vector<double> rates = kSlide;
    for (std::size_t j = 3; j <= 5; ++j) rates[j] = c.rate;
    const SlideLap lap(rates);
    const SlideScan scan = lap.scan(c.drift_spread_deg);
    EXPECT_EQ(scan.events.size(), c.slide ? 1u : 0u) << c.what;
    EXPECT_EQ(scan.valid_samples, rates.size()) << c.what;
  }
}

TEST(SlideCatch, EventRunsFromTheLastSampleAtHalfTheOnsetToTheCatch) {
  const SlideLap lap(kSlide);
  const SlideScan scan = lap.scan(0.5);
  ASSERT_TRUE(scan.peak_deg);
  EXPECT_NEAR(*scan.peak_deg, 2.8107, 1e-4);
  ASSERT_EQ(scan.events.size(), 1u);
  const SlideEvent& e = scan.events[0];
  EXPECT_EQ(e.lap_number, 7);
  EXPECT_EQ(e.phase, BalancePhase::Mid);
  EXPECT_EQ(e.distance_m, 50.0);
  // Release is 1.25°: sample 3 (1.0°) starts the slide, not sample 2.
  EXPECT_EQ(e.start_distance_m, 30.0);
  EXPECT_NEAR(e.peak_sideslip_deg, 2.8107, 1e-4);
  EXPECT_DOUBLE_EQ(e.duration_s, 0.3);
  EXPECT_EQ(e.caught_by, "unknown");
}

TEST(SlideCatch, PeaksOfEqualAngleReportTheLaterOne) {
  // Sample 6 carries sample 5's time stamp: no time passes, so the slip angle
  // stays exactly where it was while its negative rate catches the slide.
  SlideLap lap({0, 0, 0, 10, 10, 10, -15, -15, 0, 0});
  for (std::size_t j = 6; j < lap.s.times_ms.size(); ++j) lap.s.times_ms[j] -= 100.0;
  const SlideScan scan = lap.scan(0.5);
  ASSERT_EQ(scan.events.size(), 1u);
  EXPECT_EQ(scan.events[0].distance_m, 60.0);
}

TEST(SlideCatch, DipBelowHalfTheOnsetSeparatesTwoSlides) {
  struct Case {
    const char* what;
    std::vector<double> rates;
    std::vector<double> peaks_at_m;
  };
  const Case cases[] = {
      // 2.81°, a dip to 0.86°, 3.51°.
      {"dip below release", {0, 0, 0, 10, 10, 10, -15, -2, 10, 10, 10, -20, 0}, {50.0, 100.0}},
      // 2.81°, a dip to 1.63°, 3.71°: one slide peaking on its second hump.
      {"dip that stays above release",
       {0, 0, 0, 10, 10, 10, -10, 5, 10, 10, -20, 0, 0, 0, 0},
       {90.0}},
  };
  for (const Case& c : cases) {
    const SlideLap lap(c.rates);
    const SlideScan scan = lap.scan(0.5);
    std::vector<double> peaks;
    for (const SlideEvent& e : scan.events) peaks.push_back(e.distance_m);
    EXPECT_EQ(peaks, c.peaks_at_m) << c.what;
  }
}

TEST(SlideCatch, UncaughtWithinOneSecondOfOnsetIsNoEvent) {
  // Onset at sample 5 (500 ms); the slip creeps on at `creep` deg/s until a
  // negative rate at `catch_at`. A slip that only decays is not caught.
  struct Case {
    std::size_t catch_at;
    double creep;
    bool slide;
  };
  for (const auto& [catch_at, creep, slide] :
       {Case{15, 2.0, true}, Case{16, 2.0, false}, Case{16, 0.0, false}}) {
    std::vector<double> rates = {0, 0, 0, 10, 10, 10};
    rates.resize(catch_at, creep);
    rates.insert(rates.end(), {-20.0, 0.0, 0.0});
    const SlideLap lap(rates);
    const SlideScan scan = lap.scan(0.5);
    EXPECT_EQ(scan.events.size(), slide ? 1u : 0u)
        << "caught at sample " << catch_at << " after " << creep << " deg/s";
  }
}

TEST(SlideCatch, LiftIsAThrottleDropOfTwentyOrALongitudinalGDropOfATenthAcrossTheOnset) {
  struct Case {
    const char* what;
    // Sample 0 is 500 ms before the onset, samples 1 to 10 up to 500 ms after
    // it; later samples, beyond both windows, drop to 0.
    double throttle_before, throttle_after;
    bool lon_g_usable;
    double lon_g_before, lon_g_after;
    const char* caught_by;
    double first_before_ms = 500.0;  // how long before the onset sample 0 lies
    // One sample of 1 to 10 whose throttle is not `after`: which, and its value.
    std::optional<std::pair<std::size_t, double>> dip = std::nullopt;
  };
  const Case cases[] = {
      {"throttle 60 to 40", 60, 40, false, 0, 0, "lift"},
      {"throttle 60 to 40, the 60 read 600 ms before", 60, 40, false, 0, 0, "unknown", 600.0},
      {"throttle 60 to 41", 60, 41, false, 0, 0, "unknown"},
      // Both ends of the window after the onset belong to it.
      {"throttle 60 to 45, 40 at the onset", 60, 45, false, 0, 0, "lift", 500.0, {{5, 40.0}}},
      {"throttle 60 to 45, 40 at 500 ms after", 60, 45, false, 0, 0, "lift", 500.0, {{10, 40.0}}},
      {"throttle held, longitudinal G 0.6 to 0.45", 40, 40, true, 0.6, 0.45, "lift"},
      {"throttle held, longitudinal G 0.6 to 0.55", 40, 40, true, 0.6, 0.55, "unknown"},
      {"longitudinal G dropping but unusable", 40, 40, false, 0.6, 0.45, "unknown"},
      {"closed throttle, longitudinal G 0.6 to 0.45", 0, 0, true, 0.6, 0.45, "lift"},
  };
  std::vector<double> rates = kSlide;
  rates.resize(14, 0.0);
  for (const Case& c : cases) {
    SlideLap lap(rates);
    lap.lap.throttle.assign(rates.size(), c.throttle_after);
    lap.lap.throttle[0] = c.throttle_before;
    if (c.dip) lap.lap.throttle[c.dip->first] = c.dip->second;
    lap.s.lon_g_usable = c.lon_g_usable;
    lap.s.lon_g_smooth.assign(rates.size(), c.lon_g_after);
    lap.s.lon_g_smooth[0] = c.lon_g_before;
    lap.s.times_ms[0] -= c.first_before_ms - 500.0;
    for (std::size_t j = 11; j < rates.size(); ++j) {
      lap.lap.throttle[j] = 0.0;
      lap.s.lon_g_smooth[j] = -1.0;
    }
    const SlideScan scan = lap.scan(0.5);
    ASSERT_EQ(scan.events.size(), 1u) << c.what;
    EXPECT_EQ(scan.events[0].caught_by, c.caught_by) << c.what;
  }
}

TEST(SlideCatch, PhaseNeedsThreeValidSamplesOverAQuarterSecondAndSeventyPercentOfTheMovingOnes) {
  struct Case {
    const char* what;
    std::size_t samples;
    double interval_ms;
    std::size_t invalid;  // samples without a gyro reading, from the end
    bool available;
  };
  const Case cases[] = {
      {"3 samples at 100 ms", 3, 100.0, 0, true},
      {"3 samples at 50 ms", 3, 50.0, 0, false},
      {"5 samples at 50 ms", 5, 50.0, 0, true},
      {"2 samples at 200 ms", 2, 200.0, 0, false},
      {"7 of 10 moving samples valid", 10, 100.0, 3, true},
      {"6 of 10 moving samples valid", 10, 100.0, 4, false},
  };
  for (const Case& c : cases) {
    // 12 m/s is moving.
    SlideLap lap(std::vector<double>(c.samples, 1.0), 12.0);
    lap.s.sample_interval_ms = c.interval_ms;
    for (std::size_t j = 0; j < c.invalid; ++j)
      lap.s.yaw_track->yaw_usable[c.samples - 1 - j] = false;
    const SlideScan scan = lap.scan(0.5);
    EXPECT_EQ(scan.peak_deg.has_value(), c.available) << c.what;
    EXPECT_EQ(scan.valid_samples, c.samples - c.invalid) << c.what;
  }
}

}  // namespace
}  // namespace telemetry
