// GPS geometry and quality on session-sized inputs: laps found from
// start/finish crossings over one hour of 25 Hz fixes against five candidate
// layouts, the line quality of 30 two-minute laps at 20 Hz, and the velocity
// and G estimator on 500,000 fixes whose steps alternate 1 ms and 999 ms (the
// input whose median interval would ask for a grid of ~2.5e8 points without
// the grid bound). Each case reports its time and the peak heap it allocates
// (counted by the allocation hooks below), beside a baseline measured in the
// same run: one cumulative-distance pass over the same fixes.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <random>
#include <vector>

#include "gps/velocity_g.h"
#include "telemetry/gps/lap_geometry.h"
#include "telemetry/track/gps_quality.h"
#include "telemetry/track/start_finish.h"

namespace {

// Heap accounting: bytes live now and the peak since the last reset.
std::size_t g_live = 0;
std::size_t g_peak = 0;

void reset_peak() { g_peak = g_live; }
double peak_extra_mib(std::size_t base) {
  return static_cast<double>(g_peak - base) / (1024.0 * 1024.0);
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  g_live += malloc_usable_size(p);
  if (g_live > g_peak) g_peak = g_live;
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace telemetry;

const LocalProjection kFrame = LocalProjection::at(50.0, 8.0);

// A stadium of 600 m and 400 m straights and 50 m corners (about 2314 m),
// counterclockwise from (0, 0) heading east.
PlanePoint stadium_at(double u) {
  constexpr double a = 600, b = 400, r = 50;
  const double arc = std::numbers::pi * r / 2;
  const double total = 2 * a + 2 * b + 4 * arc;
  u = std::fmod(u, total);
  auto corner = [&](double cx, double cy, double start, double along) {
    return PlanePoint{cx + r * std::cos(start + along / r), cy + r * std::sin(start + along / r)};
  };
  if (u < a) return {u, 0};
  if ((u -= a) < arc) return corner(a, r, -std::numbers::pi / 2, u);
  if ((u -= arc) < b) return {a + r, r + u};
  if ((u -= b) < arc) return corner(a, r + b, 0, u);
  if ((u -= arc) < a) return {a - u, b + 2 * r};
  if ((u -= a) < arc) return corner(0, r + b, std::numbers::pi / 2, u);
  if ((u -= arc) < b) return {-r, r + b - u};
  return corner(0, r, std::numbers::pi, u - b);
}
const double kStadiumLength = 2 * 600 + 2 * 400 + 2 * std::numbers::pi * 50;

LayoutLine stadium_layout(double dx, double dy, bool reversed, double fraction) {
  LayoutLine layout;
  const int n = 116;
  for (int k = 0; k < n; ++k) {
    const int i = reversed ? (n - k) % n : k;
    const PlanePoint p = stadium_at(kStadiumLength * i / n);
    const auto [lat, lon] = kFrame.unproject({p.x + dx, p.y + dy});
    layout.coordinates.emplace_back(lon, lat);
  }
  layout.start_finish_position = fraction;
  return layout;
}

// One hour at 25 Hz around the stadium at 30 m/s; the receiver wanders
// slowly (a random walk) with 2 cm of noise on every fix.
CaptureTelemetry hour_capture() {
  CaptureTelemetry capture;
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0.0, 0.02), wander(0.0, 0.005);
  double ox = 0.0, oy = 0.0;
  for (int i = 0; i < 3600 * 25; ++i) {
    const double u = 30.0 * i * 0.04 + 100.0;
    const PlanePoint p = stadium_at(u);
    ox += wander(rng);
    oy += wander(rng);
    const auto [lat, lon] = kFrame.unproject({p.x + ox + noise(rng), p.y + oy + noise(rng)});
    GPSPoint g;
    g.latitude = lat;
    g.longitude = lon;
    g.timestamp_ms = static_cast<std::int64_t>(i) * 40;
    g.speed = 30.0;
    capture.gps_points.push_back(g);
  }
  return capture;
}

void BM_Baseline_CumulativeDistanceOfTheHour(benchmark::State& state) {
  const CaptureTelemetry capture = hour_capture();
  std::vector<TimedPosition> fixes;
  for (const GPSPoint& g : capture.gps_points) {
    fixes.push_back({g.speed, g.latitude, g.longitude, static_cast<double>(g.timestamp_ms)});
  }
  const std::size_t base = g_live;
  reset_peak();
  for (auto _ : state) benchmark::DoNotOptimize(cumulative_distances(fixes));
  state.counters["peak_heap_MiB"] = peak_extra_mib(base);
  state.counters["fixes"] = static_cast<double>(fixes.size());
}
BENCHMARK(BM_Baseline_CumulativeDistanceOfTheHour)->Unit(benchmark::kMillisecond);

void BM_DetectLapsForCapture_Hour25Hz_FiveLayouts(benchmark::State& state) {
  const CaptureTelemetry source = hour_capture();
  // The right layout, the same run backwards, one 40 m off, two elsewhere.
  const std::vector<LayoutLine> layouts = {
      stadium_layout(0, 0, true, 0.0), stadium_layout(5000, 0, false, 0.1),
      stadium_layout(0, 0, false, 0.0), stadium_layout(40, 0, false, 0.3),
      stadium_layout(0, 9000, false, 0.5)};
  std::size_t laps = 0;
  std::size_t peak_base = 0;
  double peak = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    CaptureTelemetry capture = source;
    peak_base = g_live;
    reset_peak();
    state.ResumeTiming();
    const auto index = detect_laps_for_capture(capture, layouts);
    benchmark::DoNotOptimize(index);
    laps = capture.laps.size();
    peak = std::max(peak, peak_extra_mib(peak_base));
  }
  state.counters["laps"] = static_cast<double>(laps);
  state.counters["peak_heap_MiB"] = peak;
}
BENCHMARK(BM_DetectLapsForCapture_Hour25Hz_FiveLayouts)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Thirty laps of the stadium, drifted and noisy; the entries point at laps
// kept for the whole run.
std::vector<LineQualityLap> thirty_laps() {
  static std::vector<LapTelemetryData> kept(30);
  std::vector<LineQualityLap> laps;
  std::mt19937 rng(2);
  std::normal_distribution<double> noise(0.0, 0.3);
  std::uniform_real_distribution<double> drift(-1.0, 1.0);
  const double v = kStadiumLength / 120.0;
  for (int lap = 0; lap < 30; ++lap) {
    LapTelemetryData& data = kept[static_cast<std::size_t>(lap)];
    data = LapTelemetryData{};
    const double dx = drift(rng), dy = drift(rng);
    for (int i = 0; i < 2400; ++i) {
      const double u = v * i * 0.05;
      const PlanePoint p = stadium_at(u);
      const auto [lat, lon] = kFrame.unproject({p.x + dx + noise(rng), p.y + dy + noise(rng)});
      data.t.push_back(i * 50);
      data.d.push_back(u);
      data.lat.push_back(lat);
      data.lon.push_back(lon);
    }
    laps.push_back({"lap" + std::to_string(lap), &data, true});
  }
  return laps;
}

void BM_LineQuality_30Laps_2min_20Hz(benchmark::State& state) {
  const std::vector<LineQualityLap> laps = thirty_laps();
  const std::size_t base = g_live;
  reset_peak();
  double drift = 0.0;
  for (auto _ : state) {
    const auto analysis = line_quality(laps, "lap0");
    drift = analysis && analysis->quality.drift_m ? *analysis->quality.drift_m : -1.0;
    benchmark::DoNotOptimize(analysis);
  }
  state.counters["drift_m"] = drift;
  state.counters["peak_heap_MiB"] = peak_extra_mib(base);
}
BENCHMARK(BM_LineQuality_30Laps_2min_20Hz)->Unit(benchmark::kMillisecond);

void BM_DeriveGFromGps_Alternating1And999ms_500k(benchmark::State& state) {
  std::vector<GpsMotionSample> samples;
  samples.reserve(500000);
  std::int64_t t = 0;
  for (int i = 0; i < 500000; ++i) {
    samples.push_back({t, 25.0, std::fmod(i * 0.01, 360.0)});
    t += (i % 2 == 0) ? 1 : 999;
  }
  const std::size_t base = g_live;
  reset_peak();
  std::size_t rows = 0;
  for (auto _ : state) {
    const auto out = derive_g_from_gps_default(samples);
    rows = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peak_heap_MiB"] = peak_extra_mib(base);
  state.counters["input_MiB"] =
      static_cast<double>(samples.size() * sizeof(GpsMotionSample)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_DeriveGFromGps_Alternating1And999ms_500k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
