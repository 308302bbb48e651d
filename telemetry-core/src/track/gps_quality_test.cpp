#include "telemetry/track/gps_quality.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <numbers>
#include <random>
#include <utility>

#include "track/gps_quality_internal.h"

namespace telemetry {
namespace {

const LocalProjection kQualityFrame = LocalProjection::at(50.0, 8.0);

// A stadium of a and b metre straights (600 m and 400 m unless given) joined
// by quarter circles of r metres (50 m), driven counterclockwise from (0, 0)
// heading east.
PlanePoint rounded_rect_at(double u, double a = 600, double b = 400, double r = 50) {
  const double arc = std::numbers::pi * r / 2;
  const double total = 2 * a + 2 * b + 4 * arc;
  u = std::fmod(u, total);
  auto corner = [&](double cx, double cy, double start_angle, double along) {
    const double ang = start_angle + along / r;
    return PlanePoint{cx + r * std::cos(ang), cy + r * std::sin(ang)};
  };
  if (u < a) return {u, 0};
  u -= a;
  if (u < arc) return corner(a, r, -std::numbers::pi / 2, u);
  u -= arc;
  if (u < b) return {a + r, r + u};
  u -= b;
  if (u < arc) return corner(a, r + b, 0, u);
  u -= arc;
  if (u < a) return {a - u, b + 2 * r};
  u -= a;
  if (u < arc) return corner(0, r + b, std::numbers::pi / 2, u);
  u -= arc;
  if (u < b) return {-r, r + b - u};
  u -= b;
  return corner(0, r, std::numbers::pi, u);
}

// One lap sampled every dt_ms at speed v, shifted by (dx, dy) metres.
LapTelemetryData rounded_rect_lap(double v, double dt_ms, double dx = 0, double dy = 0,
                                  int drop_every = 0) {
  LapTelemetryData lap;
  const double total = 2 * 600 + 2 * 400 + 2 * std::numbers::pi * 50;
  for (int i = 0; v * i * dt_ms / 1000.0 < total; ++i) {
    if (drop_every > 0 && i % drop_every == drop_every - 1) continue;
    const double u = v * i * dt_ms / 1000.0;
    const PlanePoint p = rounded_rect_at(u);
    const auto [lat, lon] = kQualityFrame.unproject({p.x + dx, p.y + dy});
    lap.t.push_back(static_cast<std::int64_t>(std::llround(i * dt_ms)));
    lap.d.push_back(u);
    lap.lat.push_back(lat);
    lap.lon.push_back(lon);
  }
  return lap;
}

// The same lap with every fix moved by seeded Gaussian noise of standard
// deviation sigma metres on each axis.
LapTelemetryData noisy_stadium_lap(double sigma, unsigned seed) {
  LapTelemetryData lap = rounded_rect_lap(30, 50);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  for (std::size_t i = 0; i < lap.lat.size(); ++i) {
    const PlanePoint p = kQualityFrame.project(lap.lat[i], lap.lon[i]);
    const auto [lat, lon] = kQualityFrame.unproject({p.x + noise(rng), p.y + noise(rng)});
    lap.lat[i] = lat;
    lap.lon[i] = lon;
  }
  return lap;
}

TEST(GpsStatisticsTest, ProjectionOntoASegmentAndTurnAngle) {
  const SegmentProjection left = project_onto_segment({5, 1}, {0, 0}, {10, 0});
  EXPECT_EQ(left.signed_distance, -1.0);
  EXPECT_EQ(left.t, 0.5);
  EXPECT_EQ(project_onto_segment({5, -1}, {0, 0}, {10, 0}).signed_distance, 1.0);
  EXPECT_EQ(project_onto_segment({3, 4}, {0, 0}, {0, 0}).distance, 5.0);
  EXPECT_GT(turn_angle_at({0, 0}, {1, 0}, {2, 1}), 0.0);  // left turn
}

TEST(GpsStatisticsTest, FixProjectionWrapsAcrossTheAntimeridian) {
  const FixProjection p = fix_projection_at(-0.0, 179.9);
  EXPECT_FALSE(std::signbit(p.origin_latitude));
  EXPECT_NEAR(p.project(0.0, -179.9).x, 0.2 * p.metres_per_degree_longitude, 1e-6);
  EXPECT_DOUBLE_EQ(fix_projection_at(10, 540).origin_longitude, -180.0);
}

TEST(FixQualityTest, RegularAndThinnedSeries) {
  const auto regular = measure_fix_quality(rounded_rect_lap(30, 50));
  ASSERT_TRUE(regular);
  EXPECT_NEAR(regular->effective_fix_rate_hz, 20.0, 1e-9);
  EXPECT_EQ(regular->gap_p95_ms, 50.0);
  EXPECT_FALSE(regular->thinned);
  EXPECT_FALSE(regular->interpolation_step);
  ASSERT_TRUE(regular->jitter_m);
  EXPECT_NEAR(*regular->jitter_m, 0.0, 1e-6);

  const auto thinned = measure_fix_quality(rounded_rect_lap(30, 50, 0, 0, 5));
  ASSERT_TRUE(thinned);
  EXPECT_TRUE(thinned->thinned);
  EXPECT_EQ(thinned->gap_p95_ms, 100.0);
}

// A lap driven at 30 m/s round the stadium whose fixes follow one another
// after the given intervals (ms).
LapTelemetryData stadium_lap_with_intervals(const std::vector<double>& intervals) {
  LapTelemetryData lap;
  double t = 0.0;
  for (std::size_t i = 0; i <= intervals.size(); ++i) {
    if (i > 0) t += intervals[i - 1];
    const PlanePoint p = rounded_rect_at(30.0 * t / 1000.0);
    const auto [lat, lon] = kQualityFrame.unproject(p);
    lap.t.push_back(static_cast<std::int64_t>(std::llround(t)));
    lap.d.push_back(30.0 * t / 1000.0);
    lap.lat.push_back(lat);
    lap.lon.push_back(lon);
  }
  return lap;
}

TEST(FixQualityTest, ThinnedNeedsEnoughOfBothIntervalsAndEvenSpacing) {
  // Intervals of 50 ms with 100 ms ones at the given places; `odd` places
  // take 77 ms, which fits neither.
  auto intervals = [](std::size_t count, const std::vector<std::size_t>& doubles,
                      const std::vector<std::size_t>& odd) {
    std::vector<double> out(count, 50.0);
    for (std::size_t i : doubles) out[i] = 100.0;
    for (std::size_t i : odd) out[i] = 77.0;
    return out;
  };
  auto every = [](std::size_t from, std::size_t count, std::size_t step) {
    std::vector<std::size_t> out;
    for (std::size_t i = from; i < count; i += step) out.push_back(i);
    return out;
  };
  std::vector<std::size_t> more_odd = every(5, 1200, 10);
  for (std::size_t i : every(3, 1200, 100)) more_odd.push_back(i);
  struct Case {
    const char* what;
    std::vector<double> intervals;
    bool thinned;
  } cases[] = {
      {"doubles exactly 5 %", intervals(1200, every(0, 1200, 20), {}), true},
      {"doubles under 5 %", intervals(1200, every(0, 1140, 20), {}), false},
      {"exactly 10 % fit neither", intervals(1200, every(0, 1200, 20), every(5, 1200, 10)), true},
      {"over 10 % fit neither", intervals(1200, every(0, 1200, 20), more_odd), false},
      // Doubles 7 apart four times and 20 apart seven times: 7 of 11 gaps
      // are even, under 70 %, the first gap included.
      {"first gap counts", intervals(200, {0, 7, 27, 47, 67, 87, 107, 127, 147, 154, 161, 168}, {}),
       false},
      {"70 % of gaps even", intervals(200, {0, 20, 40, 60, 80, 100, 120, 140, 147, 154, 161}, {}),
       true},
  };
  for (const Case& c : cases) {
    const auto q = measure_fix_quality(stadium_lap_with_intervals(c.intervals));
    ASSERT_TRUE(q) << c.what;
    EXPECT_EQ(q->thinned, c.thinned) << c.what;
  }
}

TEST(FixQualityTest, JitterFollowsTheNoiseOfTheFixes) {
  // Jitter is the spread of the fixes about a smooth fit of the straights:
  // it grows with the noise put on the fixes, in proportion, and sits near
  // the noise's own size.
  for (const unsigned seed : {1u, 2u, 3u}) {
    const auto small = measure_fix_quality(noisy_stadium_lap(0.1, seed));
    const auto large = measure_fix_quality(noisy_stadium_lap(0.4, seed));
    ASSERT_TRUE(small && small->jitter_m && large && large->jitter_m) << "seed " << seed;
    SCOPED_TRACE(testing::Message() << "seed " << seed << ": jitter " << *small->jitter_m
                                    << " m at 0.1 m, " << *large->jitter_m << " m at 0.4 m");
    EXPECT_GT(*small->jitter_m, 0.1);
    EXPECT_LT(*small->jitter_m, 0.2);
    EXPECT_GT(*large->jitter_m, 0.4);
    EXPECT_LT(*large->jitter_m, 0.8);
    EXPECT_NEAR(*large->jitter_m / *small->jitter_m, 4.0, 0.8);
  }
}

// The smoothed track is, at each fix, the biweight mean of the fixes within
// 15 m of arc either side, each window summed on its own in fix order. Fixes
// at uneven steps, with gaps that leave one fix alone, give windows of every
// overlap; several windows are summed side by side, and each must come out
// to the bit as its own loop gives it.
TEST(FixQualityTest, SmoothingIsEachFixsBiweightMeanToTheBit) {
  const LapTelemetryData full = noisy_stadium_lap(0.3, 7);
  LapTelemetryData lap;
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> skip(0, 3);
  for (std::size_t i = 0; i < full.t.size(); i += 1 + skip(rng)) {
    // Two gaps of 2 s (60 m) round the fix at 1.2 s past 30 s.
    const std::int64_t t = full.t[i];
    if ((t > 29'200 && t < 31'200) || (t > 31'200 && t < 33'200)) continue;
    lap.t.push_back(t);
    lap.d.push_back(full.d[i]);
    lap.lat.push_back(full.lat[i]);
    lap.lon.push_back(full.lon[i]);
  }
  const auto q = fix_rate_and_jitter(lap, fix_projection_at(lap.lat[0], lap.lon[0]));
  ASSERT_TRUE(q);
  const std::size_t n = q->points.size();
  ASSERT_EQ(q->smoothed.size(), n);
  std::vector<PlanePoint> xy;
  for (const FixPoint& p : q->points) xy.push_back({p.x, p.y});
  const std::vector<double> s = polyline_cumulative_lengths(xy);
  std::size_t alone = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double sw = 0.0, sx = 0.0, sy = 0.0;
    std::size_t count = 0;
    for (std::size_t j = 0; j < n && s[j] - s[i] <= 15.0; ++j) {
      if (s[i] - s[j] > 15.0) continue;
      const double r = (s[j] - s[i]) / 15.0;
      const double w = (1.0 - r * r) * (1.0 - r * r);
      sw += w;
      sx += w * xy[j].x;
      sy += w * xy[j].y;
      ++count;
    }
    if (count == 1) ++alone;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(q->smoothed[i].x), std::bit_cast<std::uint64_t>(sx / sw))
        << "fix " << i;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(q->smoothed[i].y), std::bit_cast<std::uint64_t>(sy / sw))
        << "fix " << i;
  }
  EXPECT_EQ(alone, 1u);
}

// A kart circuit: straights of `a` and `b` metres joined by quarter circles
// of 15 m, driven at v m/s with fixes at 25 Hz moved by seeded Gaussian
// noise of sigma metres.
LapTelemetryData noisy_kart_lap(double a, double b, double sigma, unsigned seed, double v = 20) {
  constexpr double r = 15, dt_ms = 40;
  const double arc = std::numbers::pi * r / 2;
  const double total = 2 * a + 2 * b + 4 * arc;
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  LapTelemetryData lap;
  for (int i = 0; v * i * dt_ms / 1000.0 < total; ++i) {
    const double u = v * i * dt_ms / 1000.0;
    const PlanePoint p = rounded_rect_at(u, a, b, r);
    const auto [lat, lon] = kQualityFrame.unproject({p.x + noise(rng), p.y + noise(rng)});
    lap.t.push_back(static_cast<std::int64_t>(std::llround(i * dt_ms)));
    lap.d.push_back(u);
    lap.lat.push_back(lat);
    lap.lon.push_back(lon);
  }
  return lap;
}

// A kart circuit has no 120 m of straight; its 70 m straights measure the
// jitter over a shorter fit, corrected for what that fit takes up, so the
// figure follows the noise and errs large. Straights of 40 m measure none.
TEST(FixQualityTest, AKartCircuitMeasuresItsJitterOnShortStraights) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    const auto small = measure_fix_quality(noisy_kart_lap(70, 40, 0.1, seed));
    const auto large = measure_fix_quality(noisy_kart_lap(70, 40, 0.4, seed));
    ASSERT_TRUE(small && small->jitter_m && large && large->jitter_m) << "seed " << seed;
    SCOPED_TRACE(testing::Message() << "seed " << seed << ": jitter " << *small->jitter_m
                                    << " m at 0.1 m, " << *large->jitter_m << " m at 0.4 m");
    EXPECT_GT(*small->jitter_m, 0.1);
    EXPECT_LT(*small->jitter_m, 0.3);
    EXPECT_GT(*large->jitter_m, 0.4);
    EXPECT_LT(*large->jitter_m, 1.2);
    EXPECT_NEAR(*large->jitter_m / *small->jitter_m, 4.0, 0.8);
  }
  const auto clean = measure_fix_quality(noisy_kart_lap(70, 40, 0.0, 1));
  ASSERT_TRUE(clean && clean->jitter_m);
  EXPECT_NEAR(*clean->jitter_m, 0.0, 1e-3);
  const auto short_straights = measure_fix_quality(noisy_kart_lap(40, 40, 0.1, 1));
  ASSERT_TRUE(short_straights);
  EXPECT_FALSE(short_straights->jitter_m);
  // At 40 m/s the noise is correlated over 20 m, and a fit over 12 m either
  // side would take up most of it: no jitter (at 20 m/s it is measured).
  for (const auto& [v, measured] : {std::pair{40.0, false}, std::pair{20.0, true}}) {
    const auto fast = measure_fix_quality(noisy_kart_lap(100, 100, 0.1, 1, v));
    ASSERT_TRUE(fast) << v;
    EXPECT_EQ(fast->jitter_m.has_value(), measured) << v;
  }
}

TEST(FixQualityTest, TooFewPointsOrTooLittleMovement) {
  LapTelemetryData lap = rounded_rect_lap(30, 50);
  auto cut = [](LapTelemetryData l, std::size_t n) {
    l.t.resize(n);
    l.d.resize(n);
    l.lat.resize(n);
    l.lon.resize(n);
    return l;
  };
  EXPECT_FALSE(measure_fix_quality(cut(lap, 19)));
  EXPECT_FALSE(measure_fix_quality(cut(lap, 99)));  // under 5 s of movement
  EXPECT_TRUE(measure_fix_quality(cut(lap, 120)));

  // Unusable fixes are skipped; a NaN distance is still fine as the origin.
  LapTelemetryData odd = cut(lap, 200);
  odd.lat[0] = 0;
  odd.lon[0] = 0;
  odd.lat[1] = 90.000001;
  odd.d[2] = std::nan("");
  const FixProjection frame = fix_projection_at(odd.lat[2], odd.lon[2]);
  const auto q = fix_rate_and_jitter(odd, frame);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->point_count, 197u);
  EXPECT_EQ(q->points.front().time_ms, 150.0);
  EXPECT_TRUE(measure_fix_quality(odd));
  // The same time twice, or less than 5 cm of movement: skipped.
  odd.t[5] = odd.t[4];
  odd.lat[9] = odd.lat[8] + 0.049 / kQualityFrame.metres_per_degree_latitude;
  odd.lon[9] = odd.lon[8];
  EXPECT_EQ(fix_rate_and_jitter(odd, frame)->point_count, 195u);
}

// Real fixes every 3 m on a 10 m circle at 10 Hz, logged at 100 Hz with
// nine samples on the chord between each pair.
LapTelemetryData chord_logged_circle() {
  LapTelemetryData lap;
  std::vector<PlanePoint> real;
  for (int k = 0; k <= 70; ++k) {
    const double a = k * 0.3;
    real.push_back({10 * std::sin(a), 10 * std::cos(a)});
  }
  for (int k = 0; k < 70; ++k) {
    for (int j = 0; j < 10; ++j) {
      const PlanePoint p{real[k].x + (real[k + 1].x - real[k].x) * j / 10.0,
                         real[k].y + (real[k + 1].y - real[k].y) * j / 10.0};
      const auto [lat, lon] = kQualityFrame.unproject(p);
      lap.t.push_back(k * 100 + j * 10);
      lap.d.push_back(0);
      lap.lat.push_back(lat);
      lap.lon.push_back(lon);
    }
  }
  return lap;
}

TEST(FixQualityTest, InterpolatedSamplesAreReducedToRealFixes) {
  const auto q = measure_fix_quality(chord_logged_circle());
  ASSERT_TRUE(q);
  EXPECT_EQ(q->interpolation_step, 10u);
  EXPECT_NEAR(q->effective_fix_rate_hz, 10.0, 0.05);  // the last kept sample is logged, not real
}

TEST(FixQualityTest, RateAloneIsTheFullMeasuresRate) {
  const auto cut = [](LapTelemetryData l, std::size_t n) {
    l.t.resize(n);
    l.d.resize(n);
    l.lat.resize(n);
    l.lon.resize(n);
    return l;
  };
  const auto edited = [](LapTelemetryData l, auto&& edit) {
    edit(l);
    return l;
  };
  const LapTelemetryData base = rounded_rect_lap(30, 50);
  const struct {
    const char* name;
    LapTelemetryData lap;
  } cases[] = {
      {"regular", base},
      {"thinned", rounded_rect_lap(30, 50, 0, 0, 5)},
      {"noisy", noisy_stadium_lap(0.4, 7)},
      {"logged on chords", chord_logged_circle()},
      {"uneven steps", edited(base,
                              [](LapTelemetryData& l) {
                                for (std::size_t i = 0; i < l.t.size(); ++i)
                                  l.t[i] += static_cast<std::int64_t>((i * 7) % 5) * 9;
                              })},
      {"duplicate times", edited(base,
                                 [](LapTelemetryData& l) {
                                   for (std::size_t i = 1; i < l.t.size(); i += 3)
                                     l.t[i] = l.t[i - 1];
                                 })},
      {"times out of order", edited(base,
                                    [](LapTelemetryData& l) {
                                      for (std::size_t i = 1; i + 1 < l.t.size(); i += 4)
                                        std::swap(l.t[i], l.t[i + 1]);
                                    })},
      {"unusable and NaN fixes", edited(base,
                                        [](LapTelemetryData& l) {
                                          for (std::size_t i = 0; i < l.t.size(); i += 11) {
                                            l.lat[i] = 0;
                                            l.lon[i] = 0;
                                          }
                                          l.lat[5] = std::nan("");
                                          l.d[8] = std::nan("");
                                        })},
      {"shorter position lists", edited(base,
                                        [](LapTelemetryData& l) {
                                          l.lat.resize(300);
                                          l.lon.resize(250);
                                        })},
      {"a stop on the way", edited(base,
                                   [](LapTelemetryData& l) {
                                     // 60 fixes 6 cm apart: 1.2 m/s, not moving
                                     const PlanePoint p0 =
                                         kQualityFrame.project(l.lat[200], l.lon[200]);
                                     for (std::size_t i = 200; i < 260; ++i) {
                                       const auto [lat, lon] = kQualityFrame.unproject(
                                           {p0.x, p0.y + 0.06 * static_cast<double>(i - 200)});
                                       l.lat[i] = lat;
                                       l.lon[i] = lon;
                                     }
                                   })},
      {"crawling", rounded_rect_lap(2, 50)},
      {"19 fixes", cut(base, 19)},
      {"under 5 s moving", cut(base, 99)},
      {"one fix", cut(base, 1)},
      {"empty", LapTelemetryData{}},
  };
  std::size_t present = 0;
  for (const auto& c : cases) {
    const auto full = measure_fix_quality(c.lap);
    const auto rate = measure_fix_rate(c.lap);
    ASSERT_EQ(rate.has_value(), full.has_value()) << c.name;
    if (!full) continue;
    ++present;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*rate),
              std::bit_cast<std::uint64_t>(full->effective_fix_rate_hz))
        << c.name << ": " << *rate << " against " << full->effective_fix_rate_hz;
  }
  EXPECT_EQ(present, 10u);  // the last five cases have no rate
}

// A lap kept for the whole test run, for the line quality entries that
// point at their laps.
const LapTelemetryData* kept(LapTelemetryData lap) {
  static std::deque<LapTelemetryData> laps;
  return &laps.emplace_back(std::move(lap));
}

std::vector<LineQualityLap> two_laps(double dx) {
  return {{"a", kept(rounded_rect_lap(30, 50)), true},
          {"b", kept(rounded_rect_lap(30, 50, dx, 0)), true}};
}

std::vector<std::string_view> reason_texts(const LineQuality& q) {
  std::vector<std::string_view> out;
  for (auto r : q.reasons) out.push_back(line_unavailable_reason_text(r));
  return out;
}

TEST(LineQualityTest, TwoLapsShiftedByTwoMetresGiveDrift) {
  const auto laps = two_laps(2.0);
  const auto analysis = line_quality(laps, "a");
  ASSERT_TRUE(analysis);
  const LineQuality& q = analysis->quality;
  ASSERT_TRUE(q.drift_m);
  EXPECT_NEAR(*q.drift_m, 1.4826, 1e-3);
  EXPECT_EQ(reason_texts(q), std::vector<std::string_view>{"no_edges"});
  EXPECT_TRUE(q.relative_available);
  EXPECT_FALSE(q.absolute_available);
  EXPECT_FALSE(q.registration);
  EXPECT_EQ(q.baseline_lap_id, "a");
  EXPECT_EQ(q.gps_class, GpsClass::High);
  ASSERT_TRUE(analysis->lap_shifts[1]);
  EXPECT_NEAR(analysis->lap_shifts[1]->x, 2.0, 1e-3);
  EXPECT_NEAR(analysis->lap_shifts[1]->y, 0.0, 1e-3);
  EXPECT_EQ(analysis->lap_shifts[0], (LapShift{0, 0}));
}

TEST(LineQualityTest, ReasonsWithoutAUsableBaseline) {
  const auto laps = two_laps(2.0);
  for (std::optional<std::string_view> id :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{"zz"}}) {
    const auto analysis = line_quality(laps, id);
    ASSERT_TRUE(analysis);
    EXPECT_EQ(reason_texts(analysis->quality),
              (std::vector<std::string_view>{"too_few_laps", "gps_drift_unknown", "no_edges"}));
    EXPECT_FALSE(analysis->quality.baseline_lap_id);
    EXPECT_FALSE(analysis->lap_shifts[0]);
    EXPECT_FALSE(analysis->quality.relative_available);
  }
  // A baseline that is the only measured lap: too_few_laps once.
  auto one = laps;
  one[1].included = false;
  const auto single = line_quality(one, "a");
  ASSERT_TRUE(single);
  EXPECT_EQ(reason_texts(single->quality),
            (std::vector<std::string_view>{"too_few_laps", "gps_drift_unknown", "no_edges"}));
  EXPECT_FALSE(single->lap_fixes[1]);

  // Twenty laps of a kart circuit whose straights are too short to measure
  // a jitter: enough laps, and the reason says the figure is missing.
  std::vector<LineQualityLap> karts;
  for (unsigned k = 0; k < 20; ++k)
    karts.push_back({std::to_string(k), kept(noisy_kart_lap(40, 40, 0.1, k + 1)), true});
  const auto unmeasured = line_quality(karts, "0");
  ASSERT_TRUE(unmeasured);
  const auto texts = reason_texts(unmeasured->quality);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "too_few_laps"), 0);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "gps_jitter_unknown"), 1);

  // A 4 Hz session is low class and raises sample_rate first.
  std::vector<LineQualityLap> slow = {{"a", kept(rounded_rect_lap(30, 250)), true}};
  const auto low = line_quality(slow, std::nullopt);
  ASSERT_TRUE(low);
  EXPECT_EQ(low->quality.gps_class, GpsClass::Low);
  EXPECT_EQ(low->quality.reasons.front(), LineUnavailableReason::SampleRate);

  EXPECT_FALSE(line_quality({}, "a"));
  std::vector<LineQualityLap> unusable = {{"a", kept(LapTelemetryData{}), true}};
  EXPECT_FALSE(line_quality(unusable, "a"));
}

// Three laps of a kart circuit whose longest straight is 70 m, the second
// placed 0.5 m east of the first: the jitter and the laps' drift are
// measured on its short straights, and the line is available.
TEST(LineQualityTest, AKartCircuitWithoutLongStraightsGetsItsLine) {
  std::vector<LapTelemetryData> laps;
  for (const unsigned seed : {1u, 2u, 3u}) laps.push_back(noisy_kart_lap(70, 60, 0.1, seed));
  for (std::size_t i = 0; i < laps[1].lat.size(); ++i) {
    const PlanePoint p = kQualityFrame.project(laps[1].lat[i], laps[1].lon[i]);
    const auto [lat, lon] = kQualityFrame.unproject({p.x + 0.5, p.y});
    laps[1].lat[i] = lat;
    laps[1].lon[i] = lon;
  }
  const std::vector<LineQualityLap> session = {
      {"a", &laps[0], true}, {"b", &laps[1], true}, {"c", &laps[2], true}};
  const auto analysis = line_quality(session, "a");
  ASSERT_TRUE(analysis);
  const LineQuality& q = analysis->quality;
  ASSERT_TRUE(q.jitter_m);
  ASSERT_TRUE(q.drift_m);
  EXPECT_EQ(reason_texts(q), std::vector<std::string_view>{"no_edges"});
  EXPECT_TRUE(q.relative_available);
  ASSERT_TRUE(analysis->lap_shifts[1]);
  EXPECT_NEAR(analysis->lap_shifts[1]->x, 0.5, 0.1);
  EXPECT_NEAR(analysis->lap_shifts[1]->y, 0.0, 0.1);
}

TEST(LineQualityTest, SessionFiguresAndClasses) {
  EXPECT_EQ(gps_class_for_rate(4.999), GpsClass::Low);
  EXPECT_EQ(gps_class_for_rate(5.0), GpsClass::Standard);
  EXPECT_EQ(gps_class_for_rate(15.0), GpsClass::High);
  EXPECT_EQ(gps_class_text(GpsClass::Standard), "standard");

  // Exactly half of the measured laps thinned: thinned.
  std::vector<LineQualityLap> laps = {{"a", kept(rounded_rect_lap(30, 50)), true},
                                      {"b", kept(rounded_rect_lap(30, 50, 0, 0, 5)), true}};
  EXPECT_TRUE(line_quality(laps, std::nullopt)->quality.thinned);
  laps.push_back({"c", kept(rounded_rect_lap(30, 50)), true});
  EXPECT_FALSE(line_quality(laps, std::nullopt)->quality.thinned);
}

// Offsets of a path that runs round in every direction, one every 9
// degrees, of a lap shifted by `shift`.
std::vector<ShiftConstraint> offsets_round(std::size_t count, LapShift shift, double turns = 1.0) {
  std::vector<ShiftConstraint> out;
  for (std::size_t k = 0; k < count; ++k) {
    const double a = turns * 2.0 * std::numbers::pi * static_cast<double>(k) /
                     static_cast<double>(count);
    out.push_back({std::cos(a), std::sin(a), std::cos(a) * shift.x + std::sin(a) * shift.y});
  }
  return out;
}

TEST(LineQualityTest, PathShiftNeedsOffsetsInEveryDirection) {
  const auto fit = fit_lap_shift(offsets_round(40, {2, -1}));
  ASSERT_TRUE(fit);
  EXPECT_NEAR(fit->shift.x, 2, 1e-9);
  EXPECT_NEAR(fit->shift.y, -1, 1e-9);
  EXPECT_NEAR(fit->farthest_m, std::sqrt(5.0), 0.01);
  // Too few offsets, or normals within a few degrees of one direction (a
  // path that runs one way only) fix no shift.
  EXPECT_FALSE(fit_lap_shift(offsets_round(19, {2, -1})));
  EXPECT_TRUE(fit_lap_shift(offsets_round(20, {2, -1})));
  EXPECT_FALSE(fit_lap_shift(offsets_round(40, {2, -1}, 0.1)));
  EXPECT_FALSE(fit_lap_shift({}));
  // A tenth of the offsets 3 m out (a corner on another line) are left out.
  auto wide = offsets_round(40, {2, -1});
  for (std::size_t k = 0; k < 4; ++k) wide[k].c += 3.0;
  const auto kept = fit_lap_shift(wide);
  ASSERT_TRUE(kept);
  EXPECT_NEAR(kept->shift.x, 2, 1e-9);
  EXPECT_NEAR(kept->shift.y, -1, 1e-9);
  // A path seen from two ways only 40 degrees apart: offsets of 0.3 m either
  // side would move it 0.88 m, further than it lies from the baseline's.
  std::vector<ShiftConstraint> narrow;
  for (std::size_t k = 0; k < 40; ++k) {
    const double side = k % 2 == 0 ? 1.0 : -1.0;
    narrow.push_back({std::cos(20.0 * std::numbers::pi / 180.0),
                      side * std::sin(20.0 * std::numbers::pi / 180.0), side * 0.3});
  }
  const auto guessed = fit_lap_shift(narrow);
  ASSERT_TRUE(guessed);
  EXPECT_NEAR(guessed->shift.y, 0.3 / std::sin(20.0 * std::numbers::pi / 180.0), 1e-9);
  EXPECT_FALSE(lap_drift_on_path(narrow));
  // Drift moves the whole lap: halves shifted 3 m apart give none.
  EXPECT_TRUE(lap_drift_on_path(offsets_round(80, {2, -1}, 2.0)));
  auto apart = offsets_round(80, {0, 0}, 2.0);
  const auto moved = offsets_round(80, {3, 0}, 2.0);
  std::copy(moved.begin() + 40, moved.end(), apart.begin() + 40);
  EXPECT_FALSE(lap_drift_on_path(apart));

  const std::vector<LapShift> shifts = {{0, 0}, {2, 0}};
  EXPECT_NEAR(*projected_spread(shifts, 0), 1.4826, 1e-12);
  EXPECT_NEAR(*projected_spread(shifts, 4), 0.0, 1e-12);
}

}  // namespace
}  // namespace telemetry
