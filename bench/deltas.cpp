// Lap comparison costs beside a floor measured in the same run: one linear
// pass over the same samples (summing every channel value once). Laps run
// round a 2,000 m circle at 20 Hz with GPS, so the lap delta takes its
// position-matched path; the braking events lap carries brake pressure
// wherever it decelerates. After the runs the program prints each operation's
// ratio to its floor, at one, two and four times the size, to show growth.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "telemetry/analysis/aggregate/aggregate.h"
#include "telemetry/analysis/braking/lap_braking.h"
#include "telemetry/analysis/ideal_lap/ideal_lap.h"
#include "telemetry/analysis/lap_delta/lap_delta.h"
#include "telemetry/analysis/timeline/timeline.h"

namespace {

using namespace telemetry;

constexpr double kPi = 3.14159265358979323846;
// The circumference, not the radius: make_lap divides it by 2 pi to get a radius of about 318 m.
constexpr double kCircleM = 2000.0;

// One lap of `seconds` at 20 Hz; `wobble` varies the pace along the lap.
LapTelemetryData make_lap(std::uint16_t number, double seconds, double wobble) {
  // Each channel gets one value per sample, so all of them end up the same length; linear_pass
  // indexes them on that basis. A 90 s lap has n = 1800 and 1,801 samples, since both ends are
  // included. `seconds` must give an n of at least 1, as n is a divisor below.
  LapTelemetryData lap;
  lap.lap_number = number;
  const int n = static_cast<int>(seconds * 20.0);
  // The mean pace stays the same at any length: 90 s covers 2,000 m and 180 s covers 4,000 m, two
  // rounds of the same circle.
  const double laps_m = kCircleM * seconds / 90.0;  // longer laps go round more than once
  const double r = kCircleM / (2 * kPi);
  for (int i = 0; i <= n; ++i) {
    const double f = static_cast<double>(i) / n;
    // The wobble is seven sine cycles that vanish at both ends, so it shifts distance within the
    // lap but not the total. With wobble 1 over 2,000 m the shift peaks at 10 m.
    const double d = laps_m * (f + wobble * std::sin(2 * kPi * f * 7) / 200.0);
    const double a = 2 * kPi * d / kCircleM;
    lap.t.push_back(i * 50);
    lap.d.push_back(d);
    lap.lat.push_back(48.0 + r * std::cos(a) / 111'195.0);
    // A degree of longitude shrinks with the cosine of the latitude; without that factor the
    // circle would become an ellipse on the ground.
    lap.lon.push_back(11.0 + r * std::sin(a) / (111'195.0 * std::cos(48.0 * kPi / 180.0)));
    lap.speed.push_back(60.0 + 20.0 * std::sin(a * 3));
    lap.lat_g.push_back(std::sin(a * 5));
    // braking_lap derives its brake pressure from this channel, which goes negative five times per
    // round.
    lap.lon_g.push_back(std::cos(a * 5) * 0.8);
    lap.brake.push_back(0.0);
    lap.throttle.push_back(50.0);
    lap.steering.push_back(0.0);
  }
  // A running maximum keeps distance from ever decreasing. Wobbles from -2 to 2 change the pace by
  // at most about 44%, so they never run backwards; beyond about 4.5 they would, and this step
  // would flatten those stretches.
  for (std::size_t i = 1; i < lap.d.size(); ++i) lap.d[i] = std::max(lap.d[i], lap.d[i - 1]);
  lap.lap_time_ms = lap.t.back();
  lap.track_length = lap.d.back();
  return lap;
}

std::vector<LapTelemetryData> session(int laps, double seconds) {
  std::vector<LapTelemetryData> out;
  // Lap times rise by 0.1 s per lap and the wobble cycles through -2 to 2, so the laps differ in
  // length and pace. Of 30 laps from 90 s, the last takes 92.9 s.
  for (int k = 0; k < laps; ++k)
    out.push_back(make_lap(static_cast<std::uint16_t>(k + 1), seconds + k * 0.1, (k % 5) - 2.0));
  return out;
}

// The floor: one linear pass over every sample value of the laps.
double linear_pass(const std::vector<LapTelemetryData>& laps) {
  double s = 0.0;
  for (const auto& lap : laps) {
    for (std::size_t i = 0; i < lap.d.size(); ++i) {
      s += static_cast<double>(lap.t[i]) + lap.d[i] + lap.lat[i] + lap.lon[i] + lap.speed[i] +
           lap.lat_g[i] + lap.lon_g[i] + lap.brake[i] + lap.throttle[i] + lap.steering[i];
    }
  }
  // Returning the sum lets callers pass it to DoNotOptimize, which keeps the compiler from
  // dropping the loop.
  return s;
}

void BM_LapDeltaTrace(benchmark::State& state) {
  // Opposite wobbles give two laps of equal time and length that lie up to 20 m apart on the way
  // round. They are built outside the timed loop.
  const auto a = make_lap(1, 90.0, 1.0);
  const auto b = make_lap(2, 90.0, -1.0);
  for (auto _ : state) benchmark::DoNotOptimize(lap_delta_trace_default(a, b));
}
BENCHMARK(BM_LapDeltaTrace)->Unit(benchmark::kMicrosecond);

// The same lap with brake pressure wherever it decelerates.
LapTelemetryData braking_lap(double seconds) {
  LapTelemetryData lap = make_lap(1, seconds, 1.0);
  // Only negative lon_g yields pressure: -0.8 becomes 48, and positive values are clamped to 0.
  for (std::size_t i = 0; i < lap.brake.size(); ++i)
    lap.brake[i] = std::max(0.0, -lap.lon_g[i] * 60.0);
  return lap;
}

void BM_LapBrakingEvents(benchmark::State& state) {
  const auto lap = braking_lap(90.0);
  for (auto _ : state) benchmark::DoNotOptimize(lap_braking_events(lap));
}
BENCHMARK(BM_LapBrakingEvents)->Unit(benchmark::kMicrosecond);

void BM_IdealLap30(benchmark::State& state) {
  const auto laps = session(30, 90.0);
  // The cuts fall at the quarter points of the circle and inside every lap, as the laps here run
  // from 2,000 to about 2,064 m.
  const std::vector<double> cuts{500.0, 1000.0, 1500.0};
  for (auto _ : state) benchmark::DoNotOptimize(compute_ideal_lap(laps, cuts));
}
BENCHMARK(BM_IdealLap30)->Unit(benchmark::kMicrosecond);

void BM_AggregateLaps30(benchmark::State& state) {
  const auto laps = session(30, 90.0);
  // One flag per lap, all selected; the count has to follow the one given to session.
  const std::vector<bool> sel(30, true);
  for (auto _ : state) benchmark::DoNotOptimize(aggregate_laps(laps, sel));
}
BENCHMARK(BM_AggregateLaps30)->Unit(benchmark::kMillisecond);

void BM_FloorPass30(benchmark::State& state) {
  const auto laps = session(30, 90.0);
  for (auto _ : state) benchmark::DoNotOptimize(linear_pass(laps));
}
BENCHMARK(BM_FloorPass30)->Unit(benchmark::kMicrosecond);

double best_of(int reps, const std::function<void()>& f) {
  // A start value above any real timing, so the first repetition replaces it. The minimum is kept
  // because other load on the machine can only lengthen a run.
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    best = std::min(best, d.count());
  }
  return best;
}

// A capture of `seconds` at 20 Hz: four channels and a fix per sample.
CaptureTelemetry capture_of(int seconds) {
  CaptureTelemetry c;
  // One hour gives 72,000 samples per channel and as many fixes, all on the same 50 ms grid.
  const int n = seconds * 20;
  for (const char* name : {"rpm", "speed", "throttle", "brake"}) {
    auto& s = c.channel_series[name];
    s.reserve(n);
    for (int i = 0; i < n; ++i) s.push_back({i * 50LL, static_cast<double>(i % 977)});
  }
  for (int i = 0; i < n; ++i) {
    GPSPoint p;
    p.timestamp_ms = i * 50LL;
    // The track creeps north by about 1 cm per fix at a fixed longitude.
    p.latitude = 48.0 + i * 1e-7;
    p.longitude = 11.0;
    p.speed = 30.0;
    p.heading = (i % 360) * 1.0;
    c.gps_points.push_back(p);
  }
  // Back-to-back 90 s laps, each ending at the timestamp where the next starts, for as long as a
  // start falls inside the capture: 3,600 s gives 40 laps. If the length is no multiple of 90 s,
  // the last lap ends after the samples do.
  for (int k = 0; k * 90'000 < seconds * 1000; ++k) {
    Lap l;
    l.number = static_cast<std::uint16_t>(k + 1);
    l.start_time_ms = k * 90'000LL;
    l.end_time_ms = (k + 1) * 90'000LL;
    c.laps.push_back(l);
  }
  return c;
}

// The floor for a capture: one pass over every channel sample and fix.
double capture_pass(const CaptureTelemetry& c) {
  double s = 0.0;
  for (const auto& [name, v] : c.channel_series) {
    for (const auto& x : v) s += static_cast<double>(x.timestamp_ms) + x.value;
  }
  // Speed and heading are dereferenced without a check, which relies on capture_of setting both on
  // every fix.
  for (const auto& p : c.gps_points) s += p.latitude + p.longitude + *p.speed + *p.heading;
  return s;
}

// Building the timeline and replaying it in full through a cursor.
std::size_t timeline_replay(const CaptureTelemetry& c) {
  // The options match those of the plain build row in print_ratios, so the difference between the
  // two rows is the cost of the replay.
  const auto tl = build_lap_timeline(c, {{}, 20, true, true});
  TimelineCursor cur(*tl);
  // Adding up the channel counts gives a result that depends on every snapshot the cursor yields.
  std::size_t n = 0;
  while (const auto s = next_timeline_snapshot(cur)) n += s->channels.size();
  return n;
}

// Times each operation and its floor on the same data and prints their quotient. A ratio that
// holds steady as the scale grows means the operation grows linearly like its floor; one that
// doubles with each doubling of the scale points to quadratic growth.
void print_ratios() {
  std::printf("\nratio to one linear pass over the same samples (best of 5)\n");
  std::printf("%-26s %6s %12s %12s %8s\n", "operation", "scale", "op ms", "floor ms", "ratio");
  for (const int scale : {1, 2, 4}) {
    // Here the scale lengthens the laps rather than adding more: at 4x each lap lasts 360 s, with
    // 7,201 samples over 8,000 m.
    const double secs = 90.0 * scale;
    const auto a = make_lap(1, secs, 1.0);
    const auto b = make_lap(2, secs, -1.0);
    // The floor must read both laps, since the operation takes both.
    const std::vector<LapTelemetryData> pair{a, b};
    const double op = best_of(5, [&] { benchmark::DoNotOptimize(lap_delta_trace_default(a, b)); });
    const double fl = best_of(5, [&] { benchmark::DoNotOptimize(linear_pass(pair)); });
    std::printf("%-26s %5dx %12.3f %12.3f %8.1f\n", "lap_delta_trace_default", scale, op * 1e3,
                fl * 1e3, op / fl);
  }
  for (const int scale : {1, 2, 4}) {
    const auto lap = braking_lap(90.0 * scale);
    const std::vector<LapTelemetryData> one{lap};
    const double op = best_of(5, [&] { benchmark::DoNotOptimize(lap_braking_events(lap)); });
    const double fl = best_of(5, [&] { benchmark::DoNotOptimize(linear_pass(one)); });
    std::printf("%-26s %5dx %12.3f %12.3f %8.1f\n", "lap_braking_events", scale, op * 1e3, fl * 1e3,
                op / fl);
  }
  for (const int scale : {1, 2, 4}) {
    // Here the scale multiplies the number of laps, 30, 60 and 120, at nearly the same length
    // each. Both operations are set against the one floor timing.
    const auto laps = session(30 * scale, 90.0);
    const std::vector<bool> sel(laps.size(), true);
    const std::vector<double> cuts{500.0, 1000.0, 1500.0};
    const double fl = best_of(5, [&] { benchmark::DoNotOptimize(linear_pass(laps)); });
    const double il = best_of(5, [&] { benchmark::DoNotOptimize(compute_ideal_lap(laps, cuts)); });
    const double ag = best_of(5, [&] { benchmark::DoNotOptimize(aggregate_laps(laps, sel)); });
    std::printf("%-26s %5dx %12.3f %12.3f %8.1f\n", "compute_ideal_lap", scale, il * 1e3, fl * 1e3,
                il / fl);
    std::printf("%-26s %5dx %12.3f %12.3f %8.1f\n", "aggregate_laps", scale, ag * 1e3, fl * 1e3,
                ag / fl);
  }
  for (const int scale : {1, 2}) {
    const auto c = capture_of(3600 * scale);
    const double fl = best_of(3, [&] { benchmark::DoNotOptimize(capture_pass(c)); });
    const double tb = best_of(3, [&] {
      benchmark::DoNotOptimize(build_lap_timeline(c, {{}, 20, true, true}));
    });
    // timeline_replay builds its own timeline, so this figure includes a full build as well as the
    // replay.
    const double tr = best_of(3, [&] { benchmark::DoNotOptimize(timeline_replay(c)); });
    std::printf("%-26s %5dx %12.3f %12.3f %8.1f\n", "build_lap_timeline (1 h)", scale, tb * 1e3,
                fl * 1e3, tb / fl);
    std::printf("%-26s %5dx %12.3f %12.3f %8.1f\n", "build + cursor replay", scale, tr * 1e3,
                fl * 1e3, tr / fl);
  }
}

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the ratio table follows the registered runs. The
// table ignores the benchmark flags, so a filter does not shorten it.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
  return 0;
}
