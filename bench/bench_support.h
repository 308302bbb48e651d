// Helpers the benchmark programs share for their same-run summaries.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#ifdef HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace telemetry::bench {

// A figure of /proc/<pid>/status in KiB ("VmRSS", "VmHWM", "VmSize"; pid 0 is
// this process), or -1 where it cannot be read.
inline long status_kib(const char* field, pid_t pid = 0) {
  std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status");
  const std::size_t n = std::strlen(field);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::atol(line.c_str() + n + 1);
  return -1;
}

// Sets this process's peak resident size (VmHWM) back to its current size;
// false where the system does not let it.
inline bool reset_peak_resident() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out);
}

// The fastest of `runs` timed calls of `f`, in seconds: the least disturbed
// figure on a shared machine.
template <class F>
double best_seconds(F&& f, int runs) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    best = std::min(best, d.count());
  }
  return best;
}

// Runs the registered benchmarks, then the program's same-run summary.
inline int run_with_summary(int argc, char** argv, void (*summary)()) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  summary();
  return 0;
}

#ifdef HAVE_SIMDJSON
// simdjson's DOM parse of the same text: the floor of the JSON entry points.
inline void simdjson_parse_loop(benchmark::State& state, std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  for (auto _ : state) benchmark::DoNotOptimize(parser.parse(padded));
}

// The fastest of `runs` simdjson DOM parses of `text`, in seconds.
inline double simdjson_parse_seconds(std::string_view text, int runs) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  return best_seconds([&] { benchmark::DoNotOptimize(parser.parse(padded)); }, runs);
}
#endif

}  // namespace telemetry::bench
