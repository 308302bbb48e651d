// balance_json over a 30-lap session at 20 Hz with steering, yaw rate and
// lateral G (raw logger channels and GPS points, as the web application sends
// them), beside simdjson's DOM parse of the same request text measured in the
// same run. After the Google Benchmark runs a best-of-N summary prints the
// ratio.
#include "bench_support.h"
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/synthetic_session_fixture.h"
#include "telemetry/balance.h"

#ifdef HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using namespace telemetry;

// Thirty laps of the synthetic loop (clean, understeering and oversteering
// laps in turn), each about 60 s.
const std::string& request_text() {
  static const std::string t = [] {
    const auto laps = balance_fixture::make_long_session(30);
    return balance_fixture::session_request_text(laps);
  }();
  return t;
}

std::size_t sample_count() {
  std::size_t n = 0;
  for (const auto& l : balance_fixture::make_session()) n += l.t.size();
  return n * 30 / 8;
}

void BM_BalanceJson30Laps(benchmark::State& state) {
  for (auto _ : state) {
    auto r = balance_json(request_text());
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BalanceJson30Laps)->Unit(benchmark::kMillisecond);

#ifdef HAVE_SIMDJSON
void BM_SimdjsonParseRequest(benchmark::State& state) {
  telemetry::bench::simdjson_parse_loop(state, request_text());
}
BENCHMARK(BM_SimdjsonParseRequest)->Unit(benchmark::kMillisecond);
#endif

using telemetry::bench::best_seconds;

void print_summary() {
  const double balance =
      best_seconds([] { benchmark::DoNotOptimize(balance_json(request_text())); }, 5);
  std::printf("\nbalance_json, 30 laps, %zu samples (%.1f MB of text): %8.3f ms\n", sample_count(),
              static_cast<double>(request_text().size()) / 1e6, balance * 1e3);
#ifdef HAVE_SIMDJSON
  const double simd = telemetry::bench::simdjson_parse_seconds(request_text(), 7);
  std::printf("simdjson parse of the request: %8.3f ms\n", simd * 1e3);
  std::printf("balance_json / simdjson parse: %.2fx (aim: within 10x)\n", balance / simd);
#else
  std::printf("simdjson not available: no baseline\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  return telemetry::bench::run_with_summary(argc, argv, print_summary);
}
