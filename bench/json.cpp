// Writing the records whose texts run to megabytes: the capture record
// (100,000 GPS fixes, every optional member varied), a lap's telemetry
// (50,000 samples in every series) and a capture lap as the binding writes it
// (50,000 points of six channels, 100,000 native samples), each into a fresh
// text as the entry points do. The floor,
// measured in the same run, is simdjson's DOM parse of the same text. After
// the Google Benchmark runs, a best-of-N summary prints MB/s of each, the
// ratio to the floor and MB/s of a plain std::to_chars pass over the same
// numbers (the digits alone, no text around them).
#include "bench_support.h"
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "telemetry/json/json.h"
#include "telemetry/records/capture_json.h"
#include "telemetry/records/lap_telemetry_json.h"
#include "testing/generated_records.h"

namespace {

using namespace telemetry;

const LapTelemetryData& lap() {
  static const LapTelemetryData l = testing::generated_lap_telemetry(50000);
  return l;
}
const CaptureTelemetry& capture() {
  static const CaptureTelemetry c = testing::generated_capture(100000);
  return c;
}
const CaptureLap& capture_lap() {
  static const CaptureLap l = testing::generated_capture_lap(50000);
  return l;
}

std::string lap_text() { return json::to_json_text(lap()); }
std::string capture_text() { return serialize_capture_telemetry(capture()); }
// As the binding writes a lap: into an object it has opened.
std::string capture_lap_text() {
  json::Writer w;
  w.begin_object();
  serialize_capture_lap(w, capture_lap());
  w.end_object();
  return w.take();
}

struct Case {
  const char* name;
  std::string (*write)();
};
const Case kCases[] = {
    {"capture record", capture_text},
    {"lap telemetry", lap_text},
    {"capture lap", capture_lap_text},
};

const std::string& text_of(int i) {
  static std::string texts[std::size(kCases)];
  if (texts[i].empty()) texts[i] = kCases[i].write();
  return texts[i];
}

void BM_Write(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = c.write();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(c.name);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Write)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

#ifdef HAVE_SIMDJSON
void BM_SimdjsonParse(benchmark::State& state) {
  const std::string& t = text_of(static_cast<int>(state.range(0)));
  telemetry::bench::simdjson_parse_loop(state, t);
  state.SetLabel(kCases[state.range(0)].name);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_SimdjsonParse)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

// The lap's numbers (every float and time series) through std::to_chars'
// shortest form, one after another into one buffer.
double to_chars_pass_seconds(std::size_t& bytes) {
  const LapTelemetryData& l = lap();
  std::vector<const std::vector<double>*> floats = {
      &l.d, &l.speed, &l.brake, &l.throttle, &l.lat_g, &l.lon_g, &l.lat, &l.lon, &l.steering};
  std::vector<char> out(l.t.size() * 25 * 16);
  return telemetry::bench::best_seconds(
      [&] {
        char* p = out.data();
        for (const std::int64_t t : l.t) p = std::to_chars(p, p + 24, t).ptr;
        for (const auto* series : floats) {
          for (const double v : *series) {
            if (std::isfinite(v)) p = std::to_chars(p, p + 32, v).ptr;
          }
        }
        bytes = static_cast<std::size_t>(p - out.data());
        benchmark::DoNotOptimize(out.data());
      },
      7);
}

void print_summary() {
  std::printf("\nWriting into a fresh text (best of 7):\n");
  for (int i = 0; i < static_cast<int>(std::size(kCases)); ++i) {
    const std::string& t = text_of(i);
    const double mb = static_cast<double>(t.size()) / 1e6;
    const double write = telemetry::bench::best_seconds(
        [&] { benchmark::DoNotOptimize(kCases[i].write().size()); }, 7);
    std::printf("%-15s %6.1f MB: write %6.1f MB/s", kCases[i].name, mb, mb / write);
#ifdef HAVE_SIMDJSON
    const double simd = telemetry::bench::simdjson_parse_seconds(t, 7);
    std::printf(", simdjson parse %6.1f MB/s, write takes %.2fx the parse", mb / simd,
                write / simd);
#endif
    std::printf("\n");
  }
  std::size_t bytes = 0;
  const double digits = to_chars_pass_seconds(bytes);
  std::printf("std::to_chars over the lap's numbers alone: %.1f MB/s of digits\n",
              static_cast<double>(bytes) / 1e6 / digits);
}

}  // namespace

int main(int argc, char** argv) {
  return telemetry::bench::run_with_summary(argc, argv, print_summary);
}
