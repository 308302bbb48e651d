// The optimal lap of laps as receivers log them: copies of one real lap's
// motion, resampled at a receiver's rate and phase, with its noise, its
// drift, its held and thrown fixes and a logger's late stamps. Laps of one
// motion are their own optimal; a lap that is faster somewhere keeps its
// gain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "analysis/coaching/optimal_internal.h"
#include "telemetry/analysis/coaching/optimal.h"
#include "testing/realdata.h"
#include "testing/testdata.h"
#include "testing/turn_windows.h"

namespace telemetry {
namespace {

constexpr double kMetresPerDegreeLat = 111320.0;
constexpr double kPi = 3.14159265358979323846;

// What a receiver and its logger do to a lap's motion.
struct Receiver {
  double hz = 10.0;
  double white_m = 0.0;    // each fix's own noise, per axis (m)
  double wander_m = 0.0;   // a random walk reaching about this far by the lap's end (m)
  double speed_mph = 0.0;  // each speed's own noise
  double late_ms = 0.0;    // each fix read up to this long after it was made
  // Faster by this many ms over [from, to) of the lap's time (a real gain).
  double gain_ms = 0.0;
  double gain_from = 0.0, gain_to = 0.0;
  // Positions held for this long from this share of the lap's time.
  double hold_ms = 0.0, hold_at = 0.0;
  // One fix thrown this far ahead (m) at this share of the lap's time.
  double throw_m = 0.0, throw_at = 0.0;
  // The speed read at half its value for this long from this share.
  double half_speed_ms = 0.0, half_speed_at = 0.0;
};

// The lap's motion at `ms` of its clock, read between its samples.
struct Motion {
  double lat, lon, d, speed, lat_g, lon_g;
};
Motion motion_at(const LapTelemetryData& lap, double ms) {
  const auto& t = lap.t;
  const auto hi = std::upper_bound(t.begin(), t.end(), static_cast<std::int64_t>(std::floor(ms)));
  std::size_t j = static_cast<std::size_t>(hi - t.begin());
  j = std::clamp<std::size_t>(j, 1, t.size() - 1);
  const double a = static_cast<double>(t[j - 1]), b = static_cast<double>(t[j]);
  const double f = b > a ? std::clamp((ms - a) / (b - a), 0.0, 1.0) : 0.0;
  const auto at = [&](const std::vector<double>& v) {
    if (v.size() != t.size()) return 0.0;
    return v[j - 1] + f * (v[j] - v[j - 1]);
  };
  return {at(lap.lat), at(lap.lon), at(lap.d), at(lap.speed), at(lap.lat_g), at(lap.lon_g)};
}

// One copy of the lap as the receiver logs it: fixes every 1/hz s from a
// random phase, each made at its true time and stamped up to `late_ms`
// after it; the windows the lap carries (one motion, one set of shares).
LapTelemetryData logged_copy(const LapTelemetryData& lap, const Receiver& rx, std::uint64_t seed,
                             std::uint16_t number) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  const double step_ms = 1000.0 / rx.hz;
  const double lap_ms = static_cast<double>(lap.lap_time_ms);
  LapTelemetryData out;
  out.lap_number = number;
  out.track_length = lap.track_length;
  out.turn_windows = lap.turn_windows;
  const double gain = rx.gain_ms;
  const double g0 = rx.gain_from * lap_ms, g1 = rx.gain_to * lap_ms;
  out.lap_time_ms = lap.lap_time_ms - static_cast<std::int64_t>(gain);
  // The lap's clock when the motion is at `ms`: the gain taken off evenly
  // over its stretch of time.
  const auto clock_of = [&](double ms) {
    if (gain == 0.0) return ms;
    return ms - gain * std::clamp((ms - g0) / (g1 - g0), 0.0, 1.0);
  };
  const double pace_in_gain = gain == 0.0 ? 1.0 : (g1 - g0) / (g1 - g0 - gain);
  const std::size_t n = static_cast<std::size_t>(std::floor(lap_ms / step_ms));
  const double steps = static_cast<double>(n);
  const double walk = rx.wander_m / std::sqrt(2.0 * steps);
  double east = 0.0, north = 0.0;
  double phase = unit(rng) * step_ms;
  std::optional<Motion> held;
  double held_until = -1.0;
  std::size_t thrown = static_cast<std::size_t>(rx.throw_at * steps);
  for (std::size_t k = 0; k < n; ++k) {
    // The motion's own time of the fix: on the logger's clock it is stamped
    // at `stamp`; its positions were made up to late_ms before.
    const double motion_ms = phase + static_cast<double>(k) * step_ms;
    if (motion_ms >= lap_ms) break;
    const double made = std::max(0.0, motion_ms - rx.late_ms * unit(rng));
    Motion m = motion_at(lap, made);
    east += walk * normal(rng);
    north += walk * normal(rng);
    const double stamp = clock_of(motion_ms);
    if (rx.hold_ms > 0.0) {
      if (!held && motion_ms >= rx.hold_at * lap_ms) {
        held = m;
        held_until = motion_ms + rx.hold_ms;
      }
      if (held && motion_ms < held_until) {
        m.lat = held->lat;
        m.lon = held->lon;
      }
    }
    const double per_east = kMetresPerDegreeLat * std::cos(m.lat * kPi / 180.0);
    double fe = east + rx.white_m * normal(rng), fn = north + rx.white_m * normal(rng);
    if (k == thrown && rx.throw_m > 0.0) {
      const Motion ahead = motion_at(lap, made + 100.0);
      const double he = (ahead.lon - m.lon) * per_east,
                   hn = (ahead.lat - m.lat) * kMetresPerDegreeLat;
      const double h = std::hypot(he, hn);
      if (h > 0.0) {
        fe += rx.throw_m * he / h;
        fn += rx.throw_m * hn / h;
      }
    }
    out.t.push_back(static_cast<std::int64_t>(std::llround(stamp)));
    out.lat.push_back(m.lat + fn / kMetresPerDegreeLat);
    out.lon.push_back(m.lon + fe / per_east);
    out.d.push_back(m.d);
    double pace = motion_ms >= g0 && motion_ms < g1 ? pace_in_gain : 1.0;
    const double half_from = rx.half_speed_at * lap_ms;
    if (motion_ms >= half_from && motion_ms < half_from + rx.half_speed_ms) pace *= 0.5;
    out.speed.push_back(std::max(0.0, m.speed * pace + rx.speed_mph * normal(rng)));
    out.lat_g.push_back(m.lat_g);
    out.lon_g.push_back(m.lon_g);
  }
  return out;
}

// The two real laps of the test data (a car on the Tianma circuit), with
// the windows a layout made from the first places on each.
std::vector<LapTelemetryData> real_laps() {
  auto laps =
      testing::export_valid_laps(testing::testdata_dir(), "tianma_session_of_three_laps.csv");
  EXPECT_GE(laps.size(), 2u);
  laps = testing::with_layout_of(std::move(laps), 0);
  if (laps.size() > 2) laps.resize(2);
  return laps;
}

std::vector<LapTelemetryData> copies_of(const LapTelemetryData& lap, const Receiver& rx,
                                        std::size_t count, std::uint64_t seed) {
  std::vector<LapTelemetryData> out;
  for (std::size_t k = 0; k < count; ++k)
    out.push_back(logged_copy(lap, rx, seed * 1000 + k, static_cast<std::uint16_t>(k + 1)));
  return out;
}

// How far the optimal lies from `want` ms, as a share of it (negative: under it).
double share_off(const std::vector<LapTelemetryData>& laps, std::int64_t want) {
  const OptimalLapOutcome out = optimal_lap_outcome(laps);
  EXPECT_TRUE(out.optimal) << out.optimal.error();
  if (!out.optimal) return 1.0;
  return static_cast<double>(out.optimal->optimal_time_ms - want) / static_cast<double>(want);
}

// 33 copies of each real lap as a receiver logs them: white noise, a slow
// wander and the speed's own noise give an optimal within 1 % of the lap's
// time at 5 Hz and 0.5 % at 10 and 25 Hz, never above it; so do stamps
// running up to 100 ms late.
TEST(OptimalLapOfAReceiver, NoisyCopiesOfOneLapAreItsTime) {
  const std::vector<LapTelemetryData> laps = real_laps();
  const struct {
    const char* what;
    Receiver rx;
    double within;
  } cases[] = {
      {"5 Hz, noisy", {.hz = 5, .white_m = 0.3, .wander_m = 1.0, .speed_mph = 0.2}, 0.01},
      {"10 Hz, noisy", {.hz = 10, .white_m = 0.3, .wander_m = 1.0, .speed_mph = 0.2}, 0.005},
      {"25 Hz, noisy", {.hz = 25, .white_m = 0.3, .wander_m = 1.0, .speed_mph = 0.2}, 0.005},
      {"10 Hz, stamps late", {.hz = 10, .late_ms = 100}, 0.005},
  };
  for (std::size_t l = 0; l < laps.size(); ++l) {
    for (const auto& c : cases) {
      const double off = share_off(copies_of(laps[l], c.rx, 33, l + 1), laps[l].lap_time_ms);
      const std::string where = "lap " + std::to_string(laps[l].lap_number) + ", " + c.what;
      std::printf("%s: %+.2f %%\n", where.c_str(), 100.0 * off);
      EXPECT_LE(off, 0.0) << where;
      EXPECT_GE(off, -c.within) << where;
    }
  }
}

// Real gains are kept: of the same noisy copies, two are 300 ms faster,
// one in the first third of the lap and one in the second; the optimal is
// the lap's time less 600 ms, within 0.5 %.
TEST(OptimalLapOfAReceiver, RealGainsAmongNoisyCopiesAreKept) {
  const std::vector<LapTelemetryData> laps = real_laps();
  const Receiver noisy{.hz = 10, .white_m = 0.3, .wander_m = 1.0, .speed_mph = 0.2};
  for (std::size_t l = 0; l < laps.size(); ++l) {
    std::vector<LapTelemetryData> copies = copies_of(laps[l], noisy, 33, l + 11);
    Receiver first = noisy, second = noisy;
    first.gain_ms = second.gain_ms = 300;
    first.gain_from = 0.05, first.gain_to = 0.3;
    second.gain_from = 0.4, second.gain_to = 0.6;
    copies[4] = logged_copy(laps[l], first, 77 + l, 5);
    copies[20] = logged_copy(laps[l], second, 78 + l, 21);
    const std::int64_t want = laps[l].lap_time_ms - 600;
    const double off = share_off(copies, want);
    std::printf("lap %u, two gains: %+.2f %%\n", laps[l].lap_number, 100.0 * off);
    EXPECT_NEAR(off, 0.0, 0.005) << "lap " << laps[l].lap_number;
  }
}

// A receiver that holds its last fix for a second while the clock runs on,
// or throws one fix 30 m ahead, lends no time its lap did not drive: of 12
// copies at 10 Hz (no other noise), three so, the optimal is the lap's time
// within 0.1 %.
TEST(OptimalLapOfAReceiver, HeldOrThrownFixesLendNoTime) {
  const std::vector<LapTelemetryData> laps = real_laps();
  const Receiver clean{.hz = 10};
  for (std::size_t l = 0; l < laps.size(); ++l) {
    for (const bool hold : {true, false}) {
      std::vector<LapTelemetryData> copies = copies_of(laps[l], clean, 12, l + 21);
      for (std::size_t k = 0; k < 3; ++k) {
        Receiver rx = clean;
        const double at = 0.15 + 0.3 * static_cast<double>(k);
        if (hold) {
          rx.hold_ms = 1000, rx.hold_at = at;
        } else {
          rx.throw_m = 30, rx.throw_at = at;
        }
        copies[3 * k + 1] = logged_copy(laps[l], rx, 31 + k, static_cast<std::uint16_t>(3 * k + 2));
      }
      const double off = share_off(copies, laps[l].lap_time_ms);
      const std::string where =
          "lap " + std::to_string(laps[l].lap_number) + (hold ? ", held" : ", thrown");
      std::printf("%s: %+.3f %%\n", where.c_str(), 100.0 * off);
      EXPECT_NEAR(off, 0.0, 0.001) << where;
    }
  }
  // A speed read at half its value for 10 s: over that span the lap's
  // positions and its speed disagree, so it lends nothing there, and is
  // named with the stretch and how far off its fixes lie.
  std::vector<LapTelemetryData> copies = copies_of(laps[0], clean, 3, 41);
  copies[1] = logged_copy(laps[0], {.hz = 10, .half_speed_ms = 10000, .half_speed_at = 0.5}, 42, 2);
  const OptimalLapOutcome out = optimal_lap_outcome(copies);
  ASSERT_TRUE(out.optimal) << out.optimal.error();
  EXPECT_NEAR(static_cast<double>(out.optimal->optimal_time_ms),
              static_cast<double>(laps[0].lap_time_ms),
              0.001 * static_cast<double>(laps[0].lap_time_ms));
  ASSERT_EQ(out.laps_left_out.size(), 1u);
  EXPECT_TRUE(out.laps_left_out[0].starts_with("Lap 2 lends no time over the stretch from "))
      << out.laps_left_out[0];
  EXPECT_NE(out.laps_left_out[0].find(" m from where its own speed takes it there"),
            std::string::npos)
      << out.laps_left_out[0];
}

// A clock read from each lap's first time: a lone lap whose clock counts
// from 2^62 ms, or from any moment, is its own optimal to the millisecond.
// A clock that stands for a second of a 25 Hz lap (its fixes under a metre
// apart, 1 s covering tens of metres) is named, and the lap lends nothing.
TEST(OptimalLapOfAReceiver, EachLapIsReadOnItsOwnClock) {
  const std::vector<LapTelemetryData> laps = real_laps();
  // Sparse fixes, so that cuts lie between the line and the lap's first or
  // last fix.
  for (const double hz : {1.0, 2.0}) {
    const LapTelemetryData lap = logged_copy(laps[0], {.hz = hz}, 5, 1);
    const auto own = optimal_lap_reference(std::span(&lap, 1));
    ASSERT_TRUE(own) << hz;
    EXPECT_EQ(own->optimal_time_ms, lap.lap_time_ms) << hz;
    for (const std::int64_t from :
         {std::int64_t{1} << 62, std::int64_t{1765000000000}, std::int64_t{-5}}) {
      LapTelemetryData late = lap;
      for (std::int64_t& t : late.t) t += from;
      const OptimalLapOutcome alone = optimal_lap_outcome(std::span(&late, 1));
      ASSERT_TRUE(alone.optimal) << hz << " Hz from " << from << ": " << alone.optimal.error();
      EXPECT_EQ(alone.optimal->optimal_time_ms, lap.lap_time_ms) << hz << " Hz from " << from;
    }
  }
  // The clock stands for a second where the lap is slowest: its 25 fixes
  // lie under a metre apart.
  const LapTelemetryData lap = logged_copy(laps[0], {.hz = 25}, 5, 1);
  LapTelemetryData stands = logged_copy(laps[0], {.hz = 25}, 6, 2);
  const std::size_t slowest = static_cast<std::size_t>(
      std::min_element(stands.speed.begin() + 50, stands.speed.end() - 50) - stands.speed.begin());
  ASSERT_LT(stands.speed[slowest] * 0.44704 / 25.0, 1.0);
  for (std::size_t k = slowest - 11; k < slowest + 13; ++k) stands.t[k] = stands.t[slowest - 12];
  const std::vector<LapTelemetryData> two = {lap, stands};
  const OptimalLapOutcome out = optimal_lap_outcome(two);
  ASSERT_TRUE(out.optimal);
  EXPECT_EQ(out.optimal->optimal_time_ms, lap.lap_time_ms);
  ASSERT_EQ(out.laps_left_out.size(), 1u);
  EXPECT_TRUE(
      out.laps_left_out[0].starts_with("Lap 2 lends no time to the optimal lap: its clock "
                                       "stands at "))
      << out.laps_left_out[0];
}

// A cut a few metres before the line is read where each lap passes it,
// past its last fix or not: 12 copies at 10 Hz, their first fixes at other
// points after the line, with a turn window ending 3.2 m before the line,
// give the optimal they give without it, within 3 ms.
TEST(OptimalLapOfAReceiver, ACutJustBeforeTheLineIsReadWhereEachLapPassesIt) {
  for (const LapTelemetryData& lap : real_laps()) {
    std::vector<LapTelemetryData> copies = copies_of(lap, {.hz = 10}, 12, 51);
    const OptimalLapOutcome without = optimal_lap_outcome(copies);
    ASSERT_TRUE(without.optimal) << without.optimal.error();
    const double l = lap.lap_length();
    for (LapTelemetryData& copy : copies)
      copy.turn_windows.push_back(testing::turn_window(99, 1.0 - 40.0 / l, 1.0 - 3.2 / l));
    const OptimalLapOutcome with = optimal_lap_outcome(copies);
    ASSERT_TRUE(with.optimal) << with.optimal.error();
    EXPECT_NEAR(static_cast<double>(with.optimal->optimal_time_ms),
                static_cast<double>(without.optimal->optimal_time_ms), 3.0)
        << "lap " << lap.lap_number;
  }
}

}  // namespace
}  // namespace telemetry
