#include "telemetry/analysis/balance/balance_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

#include "analysis/balance/balance_corners.h"
#include "math/constants.h"
#include "telemetry/analysis/balance/balance_gyro.h"
#include "telemetry/analysis/balance/session_balance.h"

namespace telemetry {
namespace {

TEST(BalanceSmoothing, MedianRemovesSpikesAndGapsStayGaps) {
  const std::vector<double> spike = {1, 1, 9, 1, 1};
  EXPECT_EQ(median_mean_smooth(spike, 1), (std::vector<double>{1, 1, 1, 1, 1}));
  const auto gap = median_mean_smooth(std::vector<double>{1, 3, kNaN, 5, 7}, 1);
  EXPECT_TRUE(std::isnan(gap[2]));
  EXPECT_DOUBLE_EQ(gap[1], 2.0);  // medians 2, 2, -, 6, 6, then means over the finite ones
  EXPECT_DOUBLE_EQ(gap[3], 6.0);
  const auto lone = median_mean_smooth(std::vector<double>{kNaN, 4, kNaN}, 1);
  EXPECT_DOUBLE_EQ(lone[1], 4.0);
}

TEST(BalanceSmoothing, CentralRateNeedsBothEndsAndForwardTime) {
  const std::vector<double> v = {0, 1, 2, 3, kNaN, 5};
  const std::vector<double> t = {0, 100, 200, 100, 400, 500};
  const auto r = central_rate(v, t, 1);
  EXPECT_FALSE(r[0]);
  EXPECT_DOUBLE_EQ(*r[1], 10.0);
  EXPECT_FALSE(r[2]);  // span 0 ms
  EXPECT_FALSE(r[3]);  // NaN at the far end
  EXPECT_FALSE(r[5]);
}

LapTelemetryData lap_at_interval(double interval_ms, std::size_t n = 40) {
  LapTelemetryData lap;
  for (std::size_t i = 0; i < n; ++i) {
    lap.t.push_back(static_cast<std::int64_t>(std::llround(static_cast<double>(i) * interval_ms)));
    lap.d.push_back(static_cast<double>(i));
    lap.speed.push_back(40.0);
  }
  return lap;
}

TEST(BalanceSignals, HalfWidthsAndLagFollowTheSampleInterval) {
  struct Case {
    double interval;
    std::size_t smooth, rate;
  };
  for (const Case& c : {Case{20, 4, 8}, Case{100, 1, 2}, Case{0.5, 75, 150}}) {
    // 0.5 ms intervals: time stamps alternate 0 and 1 ms steps.
    LapTelemetryData lap = lap_at_interval(c.interval == 0.5 ? 1.0 : c.interval);
    if (c.interval == 0.5) {
      for (std::size_t i = 0; i < lap.t.size(); ++i) lap.t[i] = static_cast<std::int64_t>(i / 2);
    }
    const BalanceLapSignals s = build_balance_lap_signals(lap);
    EXPECT_EQ(s.smoothing_half_width, c.smooth) << c.interval;
    EXPECT_EQ(s.rate_half_width, c.rate) << c.interval;
  }
  EXPECT_EQ(lag_samples(45, 20), 2u);
  EXPECT_EQ(lag_samples(50, 20), 3u);
  EXPECT_EQ(lag_samples(-10, 20), 0u);
  EXPECT_EQ(lag_samples(50, std::numeric_limits<double>::infinity()), 0u);

  // The interval is the median of every positive step, the last one too:
  // steps 100, 100, 200 and 200 ms.
  LapTelemetryData uneven;
  uneven.t = {0, 100, 200, 400, 600};
  uneven.d = {0, 1, 2, 3, 4};
  EXPECT_EQ(build_balance_lap_signals(uneven).sample_interval_ms, 150.0);

  LapTelemetryData none;
  none.t = {0, 0, 0};
  none.d = {0, 1, 2};
  const BalanceLapSignals s = build_balance_lap_signals(none);
  EXPECT_TRUE(std::isinf(s.sample_interval_ms));
  EXPECT_EQ(s.smoothing_half_width, 1u);
  EXPECT_FALSE(s.steering_active);
  EXPECT_FALSE(s.steering_quantum_deg);
}

TEST(BalanceSignals, SteeringIsActiveOnceItMovesMoreThanFiveDegrees) {
  // No lateral G: the centre stays at 0 and no sample can correlate, so one
  // clear movement decides, wherever in the lap it lies.
  struct Case {
    std::size_t at;
    double degrees;
    bool active;
  };
  for (const Case& c :
       {Case{0, 5.1, true}, Case{39, -5.1, true}, Case{20, 5.0, false}, Case{20, -5.0, false}}) {
    LapTelemetryData lap = lap_at_interval(100);
    lap.steering.assign(lap.t.size(), 0.0);
    lap.steering[c.at] = c.degrees;
    EXPECT_EQ(build_balance_lap_signals(lap).steering_active, c.active)
        << c.degrees << " degrees at sample " << c.at;
  }
  // Below 5 degrees, cornering samples from the lap's first one on that
  // follow lateral G make it active from 20 of them.
  for (const std::size_t cornering : {20u, 19u}) {
    LapTelemetryData lap = lap_at_interval(100);
    lap.steering.assign(lap.t.size(), 0.0);
    lap.lat_g.assign(lap.t.size(), 0.0);
    for (std::size_t i = 0; i < cornering; ++i) {
      lap.lat_g[i] = 0.3 + 0.02 * static_cast<double>(i);
      lap.steering[i] = 1.0 + 0.1 * static_cast<double>(i);
    }
    EXPECT_EQ(build_balance_lap_signals(lap).steering_active, cornering >= 20) << cornering;
  }
}

TEST(BalanceSignals, FrozenSteeringSpansAndStaleNativeSamples) {
  // Steering held at 12.5 degrees through a 0.6 g corner between 100 and
  // 400 ms; 100 ms samples.
  LapTelemetryData lap = lap_at_interval(100, 8);
  lap.steering = {1, 2, 12.5, 12.5, 12.5, 12.5, 3, 4};
  lap.lat_g = {0, 0, 0.6, 0.6, 0.6, 0.6, 0, 0};
  BalanceLapSignals s = build_balance_lap_signals(lap);
  ASSERT_EQ(s.frozen_steering_spans.size(), 1u);
  EXPECT_EQ(s.frozen_steering_spans[0], (std::pair<std::size_t, std::size_t>{2, 5}));
  EXPECT_FALSE(s.steering_invalid[3]);  // no native times: kept

  lap.channel_source_t.steering =
      std::vector<std::int64_t>{0, 100};  // latest native sample before the span
  s = build_balance_lap_signals(lap);
  EXPECT_TRUE(s.steering_invalid[2] && s.steering_invalid[5]);
  lap.channel_source_t.steering =
      std::vector<std::int64_t>{0, 100, 300};  // one inside: not only held
  s = build_balance_lap_signals(lap);
  EXPECT_FALSE(s.steering_invalid[3]);
  lap.channel_source_t.steering = std::vector<std::int64_t>{};
  s = build_balance_lap_signals(lap);
  EXPECT_TRUE(s.steering_invalid[3]);

  // 200 ms is a span, 199 ms is not.
  LapTelemetryData shortl;
  shortl.t = {0, 100, 200, 300};
  shortl.d = {0, 1, 2, 3};
  shortl.steering = {5, 5, 5, 1};
  shortl.lat_g = {0.5, 0.5, 0.5, 0};
  EXPECT_EQ(build_balance_lap_signals(shortl).frozen_steering_spans.size(), 1u);
  shortl.t = {0, 100, 199, 300};
  EXPECT_TRUE(build_balance_lap_signals(shortl).frozen_steering_spans.empty());

  // Exactly zero steering while cornering is invalid; at 0.249 g it is not.
  LapTelemetryData zero = lap_at_interval(100, 3);
  zero.steering = {0.0, -0.0, 0.0};
  zero.lat_g = {0.25, 0.25, 0.249};
  s = build_balance_lap_signals(zero);
  EXPECT_TRUE(s.steering_invalid[0]);
  EXPECT_TRUE(s.steering_invalid[1]);
  EXPECT_FALSE(s.steering_invalid[2]);
}

BalanceBaseline verified_linear(double a, double b) {
  BalanceBaseline base;
  base.model = "linear";
  base.a_deg_m = a;
  base.b_deg_per_g = b;
  base.units_verified = true;
  base.steering_scale = 20;
  return base;
}

// A one-sample record: lateral G g, speed v m/s, lagged steering m.
BalanceLapSignals one_sample(double g, double v, std::optional<double> m) {
  BalanceLapSignals s;
  s.sample_count = 1;
  s.lat_g_smooth = {g};
  s.speed_mps = {v};
  s.steering_lagged = {m};
  return s;
}

TEST(BalanceResidual, ExpectedSteeringAndResidualRules) {
  const BalanceBaseline lin = verified_linear(2000, 4);
  EXPECT_DOUBLE_EQ(*expected_steering_deg(lin, 0.5, 20), 0.5 * 4 + 2000 * 0.5 * 9.80665 / 400);
  BalanceBaseline near = lin;
  near.model = "Linear";  // not exactly "linear": binned, and no bins
  EXPECT_FALSE(expected_steering_deg(near, 0.5, 20));
  BalanceBaseline binned;
  binned.model = "binned";
  binned.bins = {BalanceBin{0.9, 28.0, 30.0, 20}};
  EXPECT_EQ(expected_steering_deg(binned, 0.95, 31), 30.0);
  EXPECT_FALSE(expected_steering_deg(binned, 0.95, 32.5));

  // Expected 4 degrees (b only), measured 7: +3 degrees over the floor 10.
  const BalanceBaseline b_only = verified_linear(0, 4);
  auto r = steering_residual_at(one_sample(1.0, 20, 7.0), 0, b_only, 0.2);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(*r->residual_deg, 3.0);
  EXPECT_DOUBLE_EQ(r->residual_pct, 30.0);
  // Left turn: the sign of lateral G turns the residual round.
  r = steering_residual_at(one_sample(-1.0, 20, -7.0), 0, b_only, 0.2);
  EXPECT_DOUBLE_EQ(*r->residual_deg, 3.0);
  // Countersteer at +0.8 g: -6 degrees is one, -4.9 is not.
  r = steering_residual_at(one_sample(0.8, 20, -6.0), 0, binned, 0.2);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->countersteer);
  EXPECT_EQ(r->residual_pct, -100.0);
  EXPECT_FALSE(r->residual_deg);
  binned.units_verified = true;
  r = steering_residual_at(one_sample(0.8, 20, -6.0), 0, binned, 0.2);
  EXPECT_TRUE(r && r->countersteer);
  EXPECT_FALSE(steering_residual_at(one_sample(0.8, 20, -4.9), 0, binned, 0.2));
  r = steering_residual_at(one_sample(0.8, 20, -5.0), 0, binned, 0.2);  // at the threshold
  EXPECT_TRUE(r && r->countersteer);
  // Gates.
  EXPECT_FALSE(steering_residual_at(one_sample(1.0, 11.99, 7.0), 0, b_only, 0.2));
  EXPECT_FALSE(steering_residual_at(one_sample(0.1, 20, 7.0), 0, b_only, 0.2));
  EXPECT_FALSE(steering_residual_at(one_sample(1.0, 20, std::nullopt), 0, b_only, 0.2));
}

TEST(BalanceCornerSetHash, CanonicalTextAndHash) {
  EXPECT_EQ(corner_set_hash({}), "af63ad4c86019caf");
  const CornerSetEntry one[] = {{0.5, 3}};
  EXPECT_EQ(corner_set_hash(one), "3fd2ee36f5209f15");  // "1;3,500"
  const CornerSetEntry two[] = {{-0.0004, 7}, {std::nullopt, 7}};
  const CornerSetEntry two_swapped[] = {{std::nullopt, 7}, {-0.0004, 7}};
  EXPECT_EQ(corner_set_hash(two), "24736a0eff8f0e92");  // "2;7,-;7,0"
  EXPECT_EQ(corner_set_hash(two_swapped), corner_set_hash(two));
}

TEST(BalanceCornerKeys, LayoutlessCornersClusterAcrossTheLine) {
  std::vector<CornerCoachingOutput> a(2), b(2);
  a[0].apex_distance = 3990;  // on a 4000 m lap: the same corner as 10 m
  a[1].apex_distance = 2000;
  b[0].apex_distance = 10;
  b[1].apex_distance = 2005;
  std::vector<CornerCoachingOutput> c(1);
  c[0].turn_ref = 3.0004;
  const std::vector<CornerCoachingOutput>* rows[] = {&a, &b, &c};
  const std::uint16_t numbers[] = {1, 2, 3};
  const auto keys = assign_corner_keys(rows, numbers, 4000.0);
  EXPECT_EQ(keys[0][0], keys[1][1 - 1 + 0]);
  EXPECT_EQ(keys[0][1], keys[1][1]);
  EXPECT_EQ(keys[0][0].kind, CornerKey::Kind::Cluster);
  EXPECT_EQ(keys[0][0].value, 1);  // centre 0 m: numbered first
  EXPECT_EQ(keys[0][1].value, 2);
  EXPECT_EQ(keys[2][0], (CornerKey{CornerKey::Kind::TurnRef, 3000}));
  EXPECT_LT(keys[2][0], keys[0][0]);  // turn references before clusters
}

TEST(BalanceCornerKeys, AClusterLeftWithOneMemberCentresOnIt) {
  // On a 1000 m lap (60 m tolerance) a corner by the line is seen at 50, 995,
  // 85 and 55 m. The first pass puts 50 and 995 together (centre 22.5 m) and
  // 85 and 55 in a cluster of their own (centre 70 m). Against those centres
  // the second pass moves 50 m to the 70 m cluster, which leaves lap 2's
  // 995 m alone in the first: its cluster's centre is that corner, just
  // before the line, and is numbered last.
  std::vector<CornerCoachingOutput> a(2), b(2), c(1), d(1);
  a[0].apex_distance = 50;
  a[1].apex_distance = 500;
  b[0].apex_distance = 500;
  b[1].apex_distance = 995;
  c[0].apex_distance = 85;
  d[0].apex_distance = 55;
  const std::vector<CornerCoachingOutput>* rows[] = {&a, &b, &c, &d};
  const std::uint16_t numbers[] = {1, 2, 3, 4};
  const auto keys = assign_corner_keys(rows, numbers, 1000.0);
  const auto number = [&](std::size_t lap, std::size_t row) {
    EXPECT_EQ(keys[lap][row].kind, CornerKey::Kind::Cluster);
    return keys[lap][row].value;
  };
  EXPECT_EQ(number(0, 0), 1);
  EXPECT_EQ(number(2, 0), 1);
  EXPECT_EQ(number(3, 0), 1);
  EXPECT_EQ(number(0, 1), 2);
  EXPECT_EQ(number(1, 0), 2);
  EXPECT_EQ(number(1, 1), 3);
}

TEST(BalancePhaseSpread, FlagsTheLapFarFromTheMedian) {
  std::vector<BalancePhaseLap> laps(5);
  const double idx[] = {10, 12, 11, 40, 90};
  for (int i = 0; i < 5; ++i) {
    laps[i].lap_number = static_cast<std::uint16_t>(i + 1);
    laps[i].index_pct = idx[i];
  }
  BalancePhaseSummary sm;
  summarise_phase_spread(laps, {1, 2, 3, 4}, sm);  // lap 5 is no pace lap
  EXPECT_DOUBLE_EQ(*sm.median_pct, 11.5);
  EXPECT_DOUBLE_EQ(*sm.noise_pct, 8.0);
  std::vector<bool> flags;
  for (const auto& l : sm.laps) flags.push_back(l.flagged);
  EXPECT_EQ(flags, (std::vector<bool>{false, false, false, true, false}));

  BalancePhaseSummary three;
  laps.resize(3);
  summarise_phase_spread(laps, {1, 2, 3}, three);
  EXPECT_TRUE(three.median_pct);
  EXPECT_FALSE(three.noise_pct);
}

TEST(BalanceSignalHelpers, HalfWindowsCorrelationAndWindowsOnTheLap) {
  EXPECT_EQ(half_window_samples(150.0, 10.0), 8u);  // 7.5 rounds up
  EXPECT_EQ(half_window_samples(150.0, 400.0), 1u);
  EXPECT_EQ(half_window_samples(150.0, 0.5), 75u);  // the interval counts as 1 ms
  EXPECT_EQ(half_window_samples(150.0, kNaN), 1u);
  EXPECT_EQ(half_window_samples(150.0, std::numeric_limits<double>::infinity()), 1u);

  using Pairs = std::vector<std::pair<double, double>>;
  EXPECT_FALSE(pearson_correlation(Pairs{{1, 2}, {1, 2}, {1, 2}}));  // no spread
  EXPECT_FALSE(pearson_correlation(Pairs{{1, 2}, {2, 4}}));          // too few
  EXPECT_DOUBLE_EQ(*pearson_correlation(Pairs{{1, 2}, {2, 4}, {3, 6}}), 1.0);
  EXPECT_DOUBLE_EQ(*pearson_correlation(Pairs{{1, 3}, {2, 1}, {3, 2}}), -0.5);
  const std::array<double, 2> arrays[] = {{1, 3}, {2, 1}, {3, 2}};
  EXPECT_DOUBLE_EQ(*pearson_correlation(arrays), -0.5);

  EXPECT_TRUE(fraction_in_window(0.02, 0.95, 0.05));  // across the line
  EXPECT_FALSE(fraction_in_window(0.5, 0.95, 0.05));
  EXPECT_TRUE(fraction_in_window(0.5, 0.4, 0.6));
  EXPECT_TRUE(fraction_in_window(0.4, 0.4, 0.6));
  EXPECT_TRUE(fraction_in_window(0.6, 0.4, 0.6));
  EXPECT_FALSE(fraction_in_window(0.61, 0.4, 0.6));
  EXPECT_TRUE(fraction_in_window(1.3, 0.2, 0.4));  // whole turns do not count
}

TEST(BalanceSideslip, LeakyIntegralSettlesAndDecaysOverGaps) {
  BalanceLapSignals s;
  const std::size_t n = 3000;
  s.sample_count = n;
  YawTrack y;
  y.yaw_rate_dps.assign(n, 10.0);
  y.course_rate_dps.assign(n, 0.0);
  y.keep.assign(n, true);
  y.yaw_usable.assign(n, true);
  s.yaw_track = y;
  std::vector<std::size_t> idx;
  for (std::size_t i = 0; i < n; ++i) {
    s.times_ms.push_back(static_cast<double>(i) * 10.0);
    idx.push_back(i);
  }
  YawFit fit;
  auto trace = sideslip_trace(s, idx, 0, 1.0, fit);
  EXPECT_NEAR(trace.back().slip_deg, 10.0 * 0.01 / (1.0 - std::exp(-0.01 / 1.5)),
              1e-6);  // ≈ 15.05°
  s.yaw_track->yaw_usable[n - 2] = false;
  trace = sideslip_trace(s, idx, 0, 1.0, fit);
  EXPECT_FALSE(trace[n - 2].slip_rate_dps);
  EXPECT_LT(trace[n - 2].slip_deg, trace[n - 3].slip_deg);
}

TEST(BalanceSideslip, ResidualTraceOfTheYawCalibration) {
  BalanceLapSignals s;
  const std::size_t n = 10;
  s.sample_count = n;
  s.sample_interval_ms = 100.0;
  s.times_ms = {0, 100, 200, 300, 400, 1600, 1700, 1800, 1900, 2000};
  const std::size_t idx[] = {0, 1, 5};
  EXPECT_TRUE(yaw_residual_trace(s, idx, 150.0, 2.0, 1.0, -1.0).empty());  // no yaw track

  YawTrack y;
  y.yaw_rate_dps.assign(n, 3.0);
  y.course_rate_dps.assign(n, 1.0);
  y.keep.assign(n, true);
  y.yaw_usable.assign(n, true);
  y.keep[2] = false;  // a lag of one sample would still reach sample 1
  y.keep[7] = false;
  s.yaw_track = y;
  // 150 ms at 100 ms is 1.5 samples, rounded away from zero to 2.
  const auto rows = yaw_residual_trace(s, idx, 150.0, 2.0, 1.0, -1.0);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(rows[0].available);
  EXPECT_EQ(rows[0].residual, 0.0);
  EXPECT_EQ(rows[0].integral, 0.0);
  // −k × (course − (scale × gyro − offset)) = 1 × (1 − 5).
  EXPECT_TRUE(rows[1].available);
  EXPECT_EQ(rows[1].residual, -4.0);
  EXPECT_DOUBLE_EQ(rows[1].integral, -0.4);
  // 1.5 s later with no residual: the last one is kept and the integral
  // decays by e⁻¹.
  EXPECT_FALSE(rows[2].available);
  EXPECT_EQ(rows[2].residual, -4.0);
  EXPECT_EQ(rows[2].sample_index, 5u);
  EXPECT_EQ(rows[2].time_ms, 1600.0);
  EXPECT_DOUBLE_EQ(rows[2].integral, -0.4 * std::exp(-1.0));
  // Without a usable interval the lag is no shift at all.
  s.sample_interval_ms = 0.0;
  EXPECT_TRUE(yaw_residual_trace(s, idx, 150.0, 2.0, 1.0, -1.0)[0].available);
}

// A yaw lag far beyond the lap (typed as 1e300 ms, or any lag over an
// interval of almost nothing) saturates to the largest shift; sample plus
// shift then saturates as well instead of overflowing, and lies outside the
// lap: nothing pairs, nothing is undefined.
TEST(BalanceSideslip, LagsBeyondTheLapPairNothing) {
  BalanceLapSignals s;
  const std::size_t n = 6;
  s.sample_count = n;
  s.sample_interval_ms = 100.0;
  s.times_ms = {0, 100, 200, 300, 400, 500};
  s.speed_mps.assign(n, 30.0);
  s.lat_g_smooth.assign(n, 1.0);
  s.steering_lagged.assign(n, 40.0);
  YawTrack y;
  y.yaw_rate_dps.assign(n, 20.0);
  y.course_rate_dps.assign(n, 20.0);
  y.keep.assign(n, true);
  y.yaw_usable.assign(n, true);
  y.course_usable.assign(n, true);
  y.pair_usable.assign(n, true);
  s.yaw_track = y;
  const std::size_t idx[] = {0, 3, 5};
  for (const double lag : {1e300, -1e300}) {
    EXPECT_EQ(yaw_shift_samples(lag, s.sample_interval_ms),
              lag > 0 ? std::numeric_limits<std::int64_t>::max()
                      : std::numeric_limits<std::int64_t>::min());
    for (const YawResidualRow& row : yaw_residual_trace(s, idx, lag, 1.0, 0.0, 1.0))
      EXPECT_FALSE(row.available) << lag;
  }
  const BalanceBaseline baseline;
  const YawFit fit;
  for (const std::int64_t d :
       {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()})
    EXPECT_FALSE(cornering_yaw_sample(s, 3, 0.5, d, baseline, fit)) << d;
  // The calibration tries its lags over an interval that makes each of them
  // a saturated shift.
  s.sample_interval_ms = 1e-300;
  const BalanceLapSignals* laps[] = {&s};
  const auto calibration = calibrate_yaw_rate(laps, 1e-300);
  if (const auto* c = std::get_if<YawCalibration>(&calibration)) {
    EXPECT_TRUE(std::isfinite(c->fit.yaw_lag_ms));
  }
}

TEST(BalanceYawTrack, DenseWindowsAgreeWithTheTestAtEachSample) {
  using Stamps = std::optional<std::vector<std::int64_t>>;
  const auto every = [](std::int64_t from, std::int64_t to, std::int64_t step) {
    std::vector<std::int64_t> v;
    for (std::int64_t x = from; x <= to; x += step) v.push_back(x);
    return v;
  };
  const auto edited = [](std::vector<std::int64_t> v, auto&& edit) {
    edit(v);
    return v;
  };
  const std::vector<std::int64_t> grid = every(0, 10000, 50);
  const struct {
    const char* name;
    std::vector<std::int64_t> t;
  } time_bases[] = {
      {"50 ms", grid},
      {"106 ms gap", edited(grid,
                            [](auto& v) {
                              std::erase(v, 5000);
                              *std::find(v.begin(), v.end(), 5050) = 5056;
                            })},
      {"uneven", edited(grid,
                        [](auto& v) {
                          for (std::size_t i = 1; i < v.size(); i += 2) v[i] += 13;
                          std::erase(v, 6000);
                          std::erase(v, 6050 + 13);  // 5950 .. 6100: 150
                        })},
      {"repeated times", edited(grid, [](auto& v) { v.insert(v.begin() + 40, 3, v[40]); })},
      {"out of order", edited(grid, [](auto& v) { std::swap(v[60], v[61]); })},
      // The search still finds a dense window round the first sample's time.
      {"first time out of order", edited(grid, [](auto& v) { v[0] = 1000; })},
  };
  const struct {
    const char* name;
    Stamps stamps;
  } natives[] = {
      {"not tracked", std::nullopt},
      {"the time base", grid},
      {"100 Hz", every(-30, 10030, 10)},
      {"off the grid", every(7, 10007, 50)},
      {"hole of 150 ms", edited(grid,
                                [](auto& v) {
                                  std::erase(v, 5000);
                                  std::erase(v, 5050);
                                })},
      // 4950, 5055, 5100: a native gap of exactly 105 ms still counts as dense.
      {"hole of 105 ms", edited(grid,
                                [](auto& v) {
                                  std::erase(v, 5000);
                                  *std::find(v.begin(), v.end(), 5050) = 5055;
                                })},
      {"repeated at a hole's edge", edited(grid,
                                           [](auto& v) {
                                             std::erase(v, 3050);
                                             std::erase(v, 3100);
                                             v.insert(std::find(v.begin(), v.end(), 3000), 2,
                                                      3000);  // 3000 ×3, then 3150
                                           })},
      {"every stamp twice", edited(grid,
                                   [](auto& v) {
                                     v.insert(v.end(), v.begin(), v.end());
                                     std::sort(v.begin(), v.end());
                                   })},
      {"late and early", every(2000, 8000, 50)},
      {"one stamp", std::vector<std::int64_t>{5000}},
      {"empty", std::vector<std::int64_t>{}},
      {"unordered", edited(grid, [](auto& v) { std::swap(v[100], v[120]); })},
      {"wide ends", edited(grid,
                           [](auto& v) {
                             v.insert(v.begin(), std::numeric_limits<std::int64_t>::min());
                             v.push_back(std::numeric_limits<std::int64_t>::max());
                           })},
  };
  const Stamps speeds[] = {std::nullopt, grid, edited(grid, [](auto& v) {
                             std::erase(v, 8000);
                             std::erase(v, 8050);
                           })};
  std::size_t dense_count = 0;
  for (const auto& base : time_bases) {
    for (const auto& yaw : natives) {
      for (const Stamps& speed : speeds) {
        LapTelemetryData lap;
        lap.t = base.t;
        lap.channel_source_t.yaw_rate = yaw.stamps;
        lap.channel_source_t.speed = speed;
        BalanceLapSignals s;
        s.lap = &lap;
        s.sample_count = lap.t.size();
        for (std::int64_t x : lap.t) s.times_ms.push_back(static_cast<double>(x));
        std::vector<bool> all(lap.t.size(), true), some(lap.t.size(), false);
        for (std::size_t i = 0; i < some.size(); i += 3) some[i] = true;
        const auto dense_all = dense_windows(s, all);
        const auto dense_some = dense_windows(s, some);
        for (std::size_t i = 0; i < lap.t.size(); ++i) {
          const bool one = dense_window(s, i);
          ASSERT_EQ(dense_all[i], one) << base.name << ", yaw " << yaw.name << ", t " << lap.t[i];
          ASSERT_EQ(dense_some[i], some[i] && one)
              << base.name << ", yaw " << yaw.name << ", t " << lap.t[i];
          dense_count += one ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GT(dense_count, 10000u);

  // The rules themselves on a 50 ms grid: the window must lie inside the
  // lap; a gap of the time base over 105 ms spoils the samples whose window
  // reaches across it, and so does a native hole of 150 ms wherever the
  // window touches it.
  const auto dense_at = [](const std::vector<std::int64_t>& t, Stamps yaw,
                           std::int64_t time) -> bool {
    LapTelemetryData lap;
    lap.t = t;
    lap.channel_source_t.yaw_rate = std::move(yaw);
    BalanceLapSignals s;
    s.lap = &lap;
    s.sample_count = t.size();
    for (std::int64_t x : t) s.times_ms.push_back(static_cast<double>(x));
    const auto i = static_cast<std::size_t>(std::find(t.begin(), t.end(), time) - t.begin());
    return dense_windows(s, std::vector<bool>(t.size(), true)).at(i);
  };
  EXPECT_FALSE(dense_at(grid, std::nullopt, 150));
  EXPECT_TRUE(dense_at(grid, std::nullopt, 200));
  EXPECT_TRUE(dense_at(grid, std::nullopt, 9800));
  EXPECT_FALSE(dense_at(grid, std::nullopt, 9850));
  const auto holed = natives[4].stamps;  // 4950 .. 5100
  EXPECT_TRUE(dense_at(grid, holed, 4700));
  EXPECT_FALSE(dense_at(grid, holed, 4750));
  EXPECT_FALSE(dense_at(grid, holed, 5300));
  EXPECT_TRUE(dense_at(grid, holed, 5350));
  const auto& gap106 = time_bases[1].t;  // 4950 .. 5056
  EXPECT_TRUE(dense_at(gap106, std::nullopt, 4700));
  EXPECT_FALSE(dense_at(gap106, std::nullopt, 4750));
  EXPECT_FALSE(dense_at(gap106, std::nullopt, 5250));
  EXPECT_TRUE(dense_at(gap106, std::nullopt, 5300));
  const auto gap105 = edited(gap106, [](auto& v) { *std::find(v.begin(), v.end(), 5056) = 5055; });
  EXPECT_TRUE(dense_at(gap105, std::nullopt, 4750));
  // The same bound for the gyro's own stamps: a 105 ms hole still counts.
  const auto native_hole = [&](std::int64_t after) {
    return edited(grid, [after](auto& v) {
      std::erase(v, 5000);
      std::erase(v, 5050);
      v.insert(std::find(v.begin(), v.end(), 5100), 4950 + after);
    });
  };
  EXPECT_TRUE(dense_at(grid, native_hole(105), 5000));
  EXPECT_FALSE(dense_at(grid, native_hole(106), 5000));
}

}  // namespace
}  // namespace telemetry
