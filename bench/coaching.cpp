// Lap coaching against one reference lap (lap_coaching_with_evidence) over 30
// laps of 90 s at 20 Hz with twelve turn windows, beside simdjson's DOM parse
// of the same input as text (the reference and the 30 laps) in the same run.
// Each case lives in its own namespace with its own summary, printed after
// the Google Benchmark runs.
#include "bench_support.h"
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "telemetry/analysis/coaching/evidence.h"
#include "telemetry/json/json.h"
#include "telemetry/records/lap_telemetry_json.h"

#ifdef HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace coaching_bench {

using namespace telemetry;

// With twelve turns each turn's stretch is 150 samples, 7.5 s or 250 m long.
constexpr std::size_t kSamples = 1800;  // 90 s at 20 Hz
constexpr double kLapM = 3000.0;
constexpr int kTurns = 12;
constexpr int kLaps = 30;

// Twelve corners: braking, a slow middle with lateral G and steering, then
// throttle. `seed` moves each lap's braking points and corner speeds a little.
LapTelemetryData make_lap(unsigned seed) {
  // The same seed gives the same lap. All noise comes from this one generator, so adding, removing
  // or reordering a draw changes every value after it.
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> brake_shift(kTurns), apex_speed(kTurns);
  for (int k = 0; k < kTurns; ++k) {
    // In fractions of a turn's stretch: one standard deviation is 0.01 of 250 m, or 2.5 m.
    brake_shift[k] = 0.01 * noise(rng);
    apex_speed[k] = 45.0 + 1.5 * noise(rng);
  }
  LapTelemetryData lap;
  lap.lap_number = static_cast<std::uint16_t>(seed);
  // Just this figure varies in length: the sample times below run from 0 to 89,950 ms for every
  // seed.
  lap.lap_time_ms = 90000 + static_cast<std::int64_t>(300 * noise(rng));
  lap.track_length = kLapM;
  for (std::size_t i = 0; i < kSamples; ++i) {
    // Stays below 1, so the turn index ends at 11 and remains inside the per-turn vectors. Sample
    // 100 gives x = 0.0556, hence turn 0 at phase 0.667, in the slow middle.
    const double x = static_cast<double>(i) / kSamples;
    const int turn = static_cast<int>(x * kTurns);
    const double phase = std::fmod(x * kTurns, 1.0);
    const double sign = (turn % 2 == 0) ? 1.0 : -1.0;
    const double brake_on = 0.45 + brake_shift[turn];
    // True only when brake_on lies below the phase and the phase below 0.6, so the division in the
    // speed ramp never meets a zero or negative width.
    const bool braking = phase > brake_on && phase < 0.6;
    const bool turning = phase >= 0.6 && phase < 0.8;
    const double v_min = apex_speed[turn];
    // Speed falls in a straight line from 100 at the braking point to the corner speed at phase
    // 0.6. With braking from 0.45 and a corner speed of 45, phase 0.525 gives 72.5. It returns to
    // 100 in one step at phase 0.8.
    const double speed =
        turning
            ? v_min
            : (braking ? 100.0 - (phase - brake_on) / (0.6 - brake_on) * (100.0 - v_min) : 100.0);
    // Every channel gets one value per sample, which keeps them equally long and aligned by index.
    lap.t.push_back(static_cast<std::int64_t>(i) * 50);
    lap.d.push_back(x * kLapM);
    lap.speed.push_back(speed + 0.2 * noise(rng));
    lap.brake.push_back(braking ? 70.0 : 0.0);
    lap.throttle.push_back(turning || braking ? 5.0 : 100.0);
    lap.lat_g.push_back(sign * (turning ? 1.1 : 0.02) + 0.01 * noise(rng));
    lap.lon_g.push_back(braking ? -0.9 : (turning ? 0.0 : 0.25));
    lap.steering.push_back(sign * (turning ? 60.0 : 0.5) + 0.3 * noise(rng));
    lap.lat.push_back(45.0 + 0.01 * std::sin(x * 6.283));
    lap.lon.push_back(7.0 + 0.01 * std::cos(x * 6.283));
  }
  for (int k = 0; k < kTurns; ++k) {
    TrackTurnWindow w;
    w.turn_ref = k + 1;
    w.label = "T" + std::to_string(k + 1);
    // The window opens in the last part of braking and closes after the slow middle, which spans
    // 0.6 to 0.8. For the first turn that is 137.5 m to 212.5 m.
    w.start_frac = (k + 0.55) / kTurns;
    w.end_frac = (k + 0.85) / kTurns;
    lap.turn_windows.push_back(w);
  }
  lap.channel_roles.lon_g = true;
  lap.channel_roles.lat_g = true;
  return lap;
}

// Seed 100 lies outside the 1 to 30 used by laps(), so no lap is compared with a copy of itself.
const LapTelemetryData& reference() {
  static const LapTelemetryData r = make_lap(100);
  return r;
}

const std::vector<LapTelemetryData>& laps() {
  static const std::vector<LapTelemetryData> l = [] {
    std::vector<LapTelemetryData> v;
    for (int i = 0; i < kLaps; ++i) v.push_back(make_lap(static_cast<unsigned>(i + 1)));
    return v;
  }();
  return l;
}

// The input as a host would hand it over: {"reference": lap, "laps": [...]}.
const std::string& input_text() {
  // Joined by hand from the same objects the coaching call receives, so the parse and the coaching
  // cover the same data.
  static const std::string t = [] {
    std::string s = "{\"reference\":" + json::to_json_text(reference()) + ",\"laps\":[";
    for (std::size_t k = 0; k < laps().size(); ++k) {
      if (k) s += ",";
      s += json::to_json_text(laps()[k]);
    }
    return s + "]}";
  }();
  return t;
}

void BM_LapCoachingWithEvidence30Laps(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(lap_coaching_with_evidence(reference(), laps()));
}
BENCHMARK(BM_LapCoachingWithEvidence30Laps)->Unit(benchmark::kMillisecond);

#ifdef HAVE_SIMDJSON
void BM_SimdjsonParseCoachingInput(benchmark::State& state) {
  telemetry::bench::simdjson_parse_loop(state, input_text());
}
BENCHMARK(BM_SimdjsonParseCoachingInput)->Unit(benchmark::kMillisecond);
#endif

// The untimed first call supplies the insight count and also makes sure the reference and the laps
// exist before the timed calls.
void print_summary() {
  using telemetry::bench::best_seconds;
  const auto entries = lap_coaching_with_evidence(reference(), laps());
  std::size_t insights = 0;
  for (const auto& e : entries) insights += e.comparison.insights.size();
  // The fastest of 5 calls here is set against the fastest of 11 parses below.
  const double coach = best_seconds(
      [] { benchmark::DoNotOptimize(lap_coaching_with_evidence(reference(), laps())); }, 5);
  std::printf(
      "\nlap_coaching_with_evidence: %d laps of %zu samples, %d turns, %zu insights: %8.3f ms "
      "(%.1f MB of text)\n",
      kLaps, kSamples, kTurns, insights, coach * 1e3,
      static_cast<double>(input_text().size()) / 1e6);
#ifdef HAVE_SIMDJSON
  const double simd = telemetry::bench::simdjson_parse_seconds(input_text(), 11);
  std::printf("simdjson parse of the input: %8.3f ms\n", simd * 1e3);
  std::printf("lap_coaching_with_evidence / simdjson parse: %.2fx (aim: within 10x)\n",
              coach / simd);
#else
  std::printf("simdjson not available: no baseline\n");
#endif
}

}  // namespace coaching_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // An unknown flag ends the program with status 1 before anything is measured. The summary does
  // not depend on the benchmark filter and runs after any normal run.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  coaching_bench::print_summary();
  return 0;
}
