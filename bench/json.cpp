// Reading and writing a LapTelemetryData of about 20 MB (50,000 samples in
// each series), with simdjson's DOM parse of the same text measured in the
// same run as the practical limit. After the Google Benchmark runs, a
// best-of-N summary prints MB/s of each and the ratios.
#include "bench_support.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "json/json.h"
#include "records/lap_telemetry.h"

#ifdef HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using telemetry::LapTelemetryData;

constexpr std::size_t kSamples = 50000;

LapTelemetryData make_lap() {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> noise(0.0, 1.0);
  LapTelemetryData lap;
  lap.lap_number = 12;
  lap.lap_time_ms = 92345;
  lap.track_length = 3712.5;
  std::vector<std::int64_t> times;
  for (std::size_t i = 0; i < kSamples; ++i) {
    const double x = static_cast<double>(i) / kSamples;
    const std::int64_t t = static_cast<std::int64_t>(i) * 20 + 1700000000000;
    lap.t.push_back(t);
    times.push_back(t);
    lap.d.push_back(x * 3712.5);
    lap.speed.push_back(80.0 + 40.0 * std::sin(x * 40.0) + 0.1 * noise(rng));
    lap.brake.push_back(std::max(0.0, 100.0 * std::sin(x * 80.0)));
    lap.throttle.push_back(std::max(0.0, 100.0 * std::cos(x * 80.0)));
    lap.lat_g.push_back(1.2 * std::sin(x * 50.0) + 0.01 * noise(rng));
    lap.lon_g.push_back(0.9 * std::cos(x * 50.0) + 0.01 * noise(rng));
    lap.lat.push_back(51.4 + 0.01 * std::sin(x * 6.283));
    lap.lon.push_back(-0.5 + 0.01 * std::cos(x * 6.283));
    lap.steering.push_back(45.0 * std::sin(x * 50.0));
    lap.yaw_rate.push_back(i % 100 == 0 ? std::optional<double>()
                                        : std::optional<double>(0.3 * noise(rng)));
  }
  for (auto* series :
       {&lap.channel_source_t.speed, &lap.channel_source_t.brake, &lap.channel_source_t.throttle,
        &lap.channel_source_t.steering, &lap.channel_source_t.lat_g, &lap.channel_source_t.lon_g,
        &lap.channel_source_t.yaw_rate}) {
    *series = times;
  }
  for (auto* series : {&lap.channel_source_samples.brake, &lap.channel_source_samples.throttle,
                       &lap.channel_source_samples.steering, &lap.channel_source_samples.lat_g,
                       &lap.channel_source_samples.lon_g}) {
    *series = telemetry::NativeSeries{times, lap.lat_g};
  }
  lap.timing_source = telemetry::LapTimingSource::GpsCrossing;
  return lap;
}

const LapTelemetryData& lap() {
  static const LapTelemetryData l = make_lap();
  return l;
}

const std::string& text() {
  static const std::string t = telemetry::json::to_json_text(lap());
  return t;
}

void BM_ReadLapTelemetry(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    auto r = telemetry::json::from_json_text<LapTelemetryData>(t);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_ReadLapTelemetry)->Unit(benchmark::kMillisecond);

void BM_WriteLapTelemetry(benchmark::State& state) {
  const LapTelemetryData& l = lap();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = telemetry::json::to_json_text(l);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteLapTelemetry)->Unit(benchmark::kMillisecond);

// The same, into a writer whose room is reused (no fresh pages per text).
void BM_WriteLapTelemetryReused(benchmark::State& state) {
  const LapTelemetryData& l = lap();
  telemetry::json::Writer w;
  for (auto _ : state) {
    w.clear();
    telemetry::json::Codec<LapTelemetryData>::write(w, l);
    benchmark::DoNotOptimize(w.str().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.str().size()));
}
BENCHMARK(BM_WriteLapTelemetryReused)->Unit(benchmark::kMillisecond);

#ifdef HAVE_SIMDJSON
void BM_SimdjsonParse(benchmark::State& state) {
  const std::string& t = text();
  simdjson::dom::parser parser;
  simdjson::padded_string padded(t);
  for (auto _ : state) {
    auto doc = parser.parse(padded);
    if (doc.error()) state.SkipWithError("simdjson failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_SimdjsonParse)->Unit(benchmark::kMillisecond);
#endif

using telemetry::bench::best_seconds;

void print_summary() {
  const std::string& t = text();
  const double mb = static_cast<double>(t.size()) / 1e6;
  const double read = best_seconds(
      [&] { benchmark::DoNotOptimize(telemetry::json::from_json_text<LapTelemetryData>(t)); }, 7);
  std::size_t written = 0;
  const double write =
      best_seconds([&] { written = telemetry::json::to_json_text(lap()).size(); }, 7);
  telemetry::json::Writer reused;
  const double write_reused = best_seconds(
      [&] {
        reused.clear();
        telemetry::json::Codec<LapTelemetryData>::write(reused, lap());
      },
      7);
  std::printf("\nLapTelemetryData text: %.1f MB\n", mb);
  std::printf("read  (engine):   %8.1f MB/s\n", mb / read);
  std::printf("write (engine):   %8.1f MB/s (a fresh text each time)\n",
              static_cast<double>(written) / 1e6 / write);
  std::printf("write (reused):   %8.1f MB/s (room of the writer reused)\n", mb / write_reused);
#ifdef HAVE_SIMDJSON
  const double simd = telemetry::bench::simdjson_parse_seconds(t, 7);
  std::printf("parse (simdjson): %8.1f MB/s\n", mb / simd);
  std::printf("read / simdjson parse:  %.2f (aim: 0.33 or better)\n", simd / read);
  std::printf("write / simdjson parse: %.2f (reused: %.2f)\n", simd / write, simd / write_reused);
#else
  std::printf("simdjson not available: no baseline\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  return telemetry::bench::run_with_summary(argc, argv, print_summary);
}
