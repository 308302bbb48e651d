// Throughput of the signal filters over one million samples: the spike
// filter (several windows, to show the cost grows with samples × window and
// stays linear on long runs of equal values), the Savitzky–Golay filter with
// the 11-point kernel, and the Kalman track smoother. Each reports samples per
// second; the copy baseline gives the machine's plain pass over the same data.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "filtering/kalman.h"
#include "filtering/savitzky_golay.h"
#include "telemetry/filtering/spike_filter.h"

namespace telemetry {
namespace {

constexpr std::size_t kSamples = 1'000'000;

void report(benchmark::State& state, std::size_t samples) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples));
  state.counters["samples_per_second"] = benchmark::Counter(
      static_cast<double>(samples), benchmark::Counter::kIsIterationInvariantRate);
}

const std::vector<double>& noisy_signal() {
  static const std::vector<double> signal = [] {
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::vector<double> s(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) {
      s[i] = std::sin(static_cast<double>(i) * 0.001) + noise(rng);
      if (i % 997 == 0) s[i] += 5.0;  // spikes
    }
    return s;
  }();
  return signal;
}

std::vector<SpikeSample> spike_input(bool flat) {
  const auto& signal = noisy_signal();
  std::vector<SpikeSample> out(kSamples);
  for (std::size_t i = 0; i < kSamples; ++i)
    out[i] = {static_cast<double>(i) * 0.01, flat ? 0.0 : signal[i]};
  return out;
}

void BM_CopyBaseline(benchmark::State& state) {
  const auto& signal = noisy_signal();
  for (auto _ : state) {
    std::vector<double> copy(signal);
    benchmark::DoNotOptimize(copy.data());
  }
  report(state, kSamples);
}
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond);

void BM_SpikeFilter(benchmark::State& state) {
  const auto input = spike_input(false);
  const auto window = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto kept = spike_filter(input, window, 3.0);
    benchmark::DoNotOptimize(kept.data());
  }
  report(state, kSamples);
}
BENCHMARK(BM_SpikeFilter)->Arg(5)->Arg(11)->Arg(41)->Unit(benchmark::kMillisecond);

// A constant signal: every window is one long run of equal values.
void BM_SpikeFilterFlat(benchmark::State& state) {
  const auto input = spike_input(true);
  const auto window = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto kept = spike_filter(input, window, 3.0);
    benchmark::DoNotOptimize(kept.data());
  }
  report(state, kSamples);
}
BENCHMARK(BM_SpikeFilterFlat)->Arg(11)->Arg(41)->Unit(benchmark::kMillisecond);

void BM_SavgolFilter11(benchmark::State& state) {
  const auto& signal = noisy_signal();
  const SavgolKernel kernel = savgol_kernel_11();
  for (auto _ : state) {
    auto smooth = savgol_filter(signal, kernel.coefficients);
    benchmark::DoNotOptimize(smooth.data());
  }
  report(state, kSamples);
}
BENCHMARK(BM_SavgolFilter11)->Unit(benchmark::kMillisecond);

void BM_KalmanSmoothTrack(benchmark::State& state) {
  // A 10 Hz track around a 400 m circle at about 20 m/s, with 10 Hz G and yaw rate.
  std::vector<TrackSample> track(kSamples);
  std::vector<TimedSample> lat_g(kSamples), long_g(kSamples), yaw(kSamples);
  std::mt19937 rng(3);
  std::normal_distribution<double> jitter(0.0, 2e-6);
  const double radius_deg = 400.0 / 111111.0;
  for (std::size_t i = 0; i < kSamples; ++i) {
    const double angle = static_cast<double>(i) * 0.005;
    const std::int64_t t = static_cast<std::int64_t>(i) * 100;
    track[i] = {45.0 + radius_deg * std::cos(angle) + jitter(rng),
                7.0 + radius_deg * std::sin(angle) + jitter(rng), t};
    lat_g[i] = {t, 0.1};
    long_g[i] = {t, 0.0};
    yaw[i] = {t + 50, 2.86};
  }
  for (auto _ : state) {
    auto smooth = kalman_smooth_track(track, lat_g, long_g, yaw);
    benchmark::DoNotOptimize(smooth.data());
  }
  report(state, kSamples);
}
BENCHMARK(BM_KalmanSmoothTrack)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace telemetry

BENCHMARK_MAIN();
