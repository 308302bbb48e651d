// Stored-session thinning and the full-rate fix container at 200,000 fixes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>

#include "telemetry/stored/full_rate_fixes.h"
#include "telemetry/stored/thin.h"

namespace {

using namespace telemetry;

// Shared by the fixes and the channel samples, so index i stands for the same time, 1000 + 40 * i
// ms, in both.
constexpr int kFixes = 200000;

// Linux reports ru_maxrss in kilobytes, hence the division. It is the peak of the whole process
// and never falls, so a benchmark's figure can include memory used by those run before it.
double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

std::vector<FullRateFixRecord> lap_fixes() {
  std::vector<FullRateFixRecord> fixes;
  fixes.reserve(kFixes);
  for (int i = 0; i < kFixes; ++i) {
    // The angle reaches about 100 radians, so the fixes go round the small ellipse nearly 16
    // times. Speed varies three times as fast, between 20 and 30.
    const double a = i * 0.0005;
    fixes.push_back({25.0 + 5 * std::sin(a * 3), 1000 + i * 40, 48.0 + 0.004 * std::sin(a),
                     11.0 + 0.006 * std::cos(a)});
  }
  return fixes;
}

std::vector<StoredChannel> role_channels() {
  std::vector<StoredChannel> channels = {{"GPS Speed", {}}, {"LatG", {}}, {"LongG", {}}};
  for (auto& c : channels)
    for (int i = 0; i < kFixes; ++i) c.samples.push_back({1000.0 + i * 40, std::sin(i * 0.01)});
  return channels;
}

void BM_ThinToBudget(benchmark::State& state) {
  const auto fixes = lap_fixes();
  std::vector<StoredFixRow> rows;
  // Converted to the row type before the loop, so the timing covers thinning only.
  for (const auto& f : fixes) rows.push_back({f.latitude, f.longitude, double(f.time_ms)});
  const auto channels = role_channels();
  std::size_t kept = 0;
  for (auto _ : state) {
    auto r = thin_to_budget(rows, &channels, ThinBudget{});
    kept = r.fixes.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["kept_fixes"] = double(kept);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_ThinToBudget)->Unit(benchmark::kMillisecond);

void BM_FullRateContainerForSession(benchmark::State& state) {
  FullRateSource source{lap_fixes(), role_channels(), false};
  std::size_t size = 0;
  for (auto _ : state) {
    auto c = full_rate_fixes_for_session(source);
    // A missing container counts as size 0, so a zero in container_bytes means that none was
    // built.
    size = c ? c->size() : 0;
    benchmark::DoNotOptimize(c);
  }
  state.counters["container_bytes"] = double(size);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_FullRateContainerForSession)->Unit(benchmark::kMillisecond);

// 200,000 fixes do not fit the container's 900,000-byte limit (the build
// above then gives no container); the payload codec itself is measured here
// at full size.
void BM_FixPayloadRoundTrip(benchmark::State& state) {
  const auto fixes = lap_fixes();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto payload = encode_fix_payload(fixes);
    // Each iteration encodes and then decodes, so the reported time is the sum of both directions.
    bytes = payload->size();
    benchmark::DoNotOptimize(decode_fix_payload(*payload));
  }
  state.counters["payload_bytes"] = double(bytes);
  state.counters["bytes_per_fix"] = double(bytes) / kFixes;
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_FixPayloadRoundTrip)->Unit(benchmark::kMillisecond);

void BM_DecodeFullRateContainer(benchmark::State& state) {
  auto fixes = lap_fixes();
  // Fixes and channels are both cut to their first 60,000 entries, which keeps their time ranges
  // equal; at 40 ms per fix that is 40 minutes.
  fixes.resize(60000);
  auto channels = role_channels();
  for (auto& c : channels) c.samples.resize(60000);
  FullRateSource source{fixes, channels, false};
  const auto container = full_rate_fixes_for_session(source);
  // Checked before the loop, because decoding dereferences the container. Without one the
  // benchmark reports an error instead of a time.
  if (!container) {
    state.SkipWithError("no container");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(decode_full_rate_fixes(*container));
  state.counters["container_bytes"] = double(container->size());
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_DecodeFullRateContainer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
