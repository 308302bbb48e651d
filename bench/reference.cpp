// Reference consistency of 30 laps of 90 s at 20 Hz on a 3 km circuit with
// twelve turns: reference_events_json over the request text, then
// reference_stats_json over the table it answered, beside simdjson's DOM
// parse of the same request text measured in the same run. After the Google
// Benchmark runs a best-of-N summary prints the ratio.
#include "bench_support.h"
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>

#include "telemetry/analysis/reference/reference_records_json.h"
#include "telemetry/consistency.h"
#include "telemetry/gps/lap_geometry.h"
#include "telemetry/json/json.h"
#include "telemetry/records/lap_telemetry_json.h"

#ifdef HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using namespace telemetry;

constexpr std::size_t kSamples = 1800;  // 90 s at 20 Hz
constexpr double kLapM = 3000.0;
// Each turn gets 250 m of the lap, which is 150 samples.
constexpr int kTurns = 12;
constexpr unsigned kLaps = 30;

// A lap round a circle of 3 km, so that every lap lies on the reference
// lap's axis; twelve corners of braking, a slow middle and throttle.
LapTelemetryData make_lap(unsigned seed) {
  // Seeding by lap makes each lap reproducible on its own. Only speed and lateral g carry noise;
  // positions and the other channels are identical in every lap.
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  const LocalProjection frame = LocalProjection::at(45.0, 7.0);
  const double radius = kLapM / (2 * std::numbers::pi);
  LapTelemetryData lap;
  lap.lap_number = static_cast<std::uint16_t>(seed);
  // 1799 steps of 50 ms plus the seed in ms: 89,951 for the first lap up to 89,980 for the last,
  // so lap times are distinct and the first is the fastest.
  lap.lap_time_ms = static_cast<std::int64_t>(kSamples - 1) * 50 + static_cast<std::int64_t>(seed);
  // Equals the distance of the last sample, 2998.33 m, not the full circle.
  lap.track_length = kLapM * (kSamples - 1) / kSamples;
  for (std::size_t i = 0; i < kSamples; ++i) {
    const double x = static_cast<double>(i) / kSamples;
    // Position within the current turn's 250 m, from 0 up to 1. Braking starts at 0.45 (112.5 m),
    // the slow part at 0.6 (150 m), and full throttle returns at 0.8 (200 m).
    const double phase = std::fmod(x * kTurns, 1.0);
    // Turns alternate in direction for lateral g and steering, although the path itself always
    // curves the same way.
    const double sign = (static_cast<int>(x * kTurns) % 2 == 0) ? 1.0 : -1.0;
    const bool braking = phase > 0.45 && phase < 0.6;
    const bool turning = phase >= 0.6 && phase < 0.8;
    // Braking falls linearly from 100 to 45: at phase 0.525, halfway, the speed is 72.5.
    const double speed = turning ? 45.0 : (braking ? 100.0 - (phase - 0.45) / 0.15 * 55.0 : 100.0);
    const double theta = 2 * std::numbers::pi * x;
    const auto [lat, lon] =
        frame.unproject({radius * std::sin(theta), radius * (1.0 - std::cos(theta))});
    // Every column gets exactly one value per sample, so index i means the same moment in all of
    // them.
    lap.t.push_back(static_cast<std::int64_t>(i) * 50);
    lap.d.push_back(x * kLapM);
    lap.speed.push_back(speed + 0.2 * noise(rng));
    lap.brake.push_back(braking ? 70.0 : 0.0);
    lap.throttle.push_back(turning || braking ? 5.0 : 100.0);
    lap.lat_g.push_back(sign * (turning ? 1.1 : 0.02) + 0.01 * noise(rng));
    lap.lon_g.push_back(braking ? -0.9 : (turning ? 0.0 : 0.25));
    lap.steering.push_back(sign * (turning ? 60.0 : 0.5));
    lap.lat.push_back(lat);
    lap.lon.push_back(lon);
  }
  for (int k = 0; k < kTurns; ++k) {
    TrackTurnWindow w;
    w.turn_ref = k + 1;
    w.label = "T" + std::to_string(k + 1);
    // The window opens after braking has begun and closes after the throttle is back on: for the
    // first turn 137.5 m to 212.5 m, with braking from 112.5 m. The last one ends at 0.9875 of the
    // lap, so none wraps past the line.
    w.start_frac = (k + 0.55) / kTurns;
    w.end_frac = (k + 0.85) / kTurns;
    lap.turn_windows.push_back(w);
  }
  lap.channel_roles = {true, true, true, true, true};
  return lap;
}

// Joins the laps by hand into one JSON request. Seeds start at 1, so reference_index 0 points to
// lap number 1.
const std::string& request_text() {
  static const std::string t = [] {
    std::string s = "{\"laps\":[";
    for (unsigned i = 0; i < kLaps; ++i) {
      if (i) s += ",";
      s += json::to_json_text(make_lap(i + 1));
    }
    s += "],\"reference_index\":0}";
    return s;
  }();
  return t;
}

// Feeds the events answer to the stats call by wrapping it in an object. print_summary() cuts this
// wrapper off by character count, so the two must change together.
const std::string& stats_text() {
  static const std::string t = "{\"events\":" + reference_events_json(request_text()).value() + "}";
  return t;
}

void BM_ReferenceEvents(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(reference_events_json(request_text()));
}
BENCHMARK(BM_ReferenceEvents)->Unit(benchmark::kMillisecond);

void BM_ReferenceStats(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(reference_stats_json(stats_text()));
}
BENCHMARK(BM_ReferenceStats)->Unit(benchmark::kMillisecond);

#ifdef HAVE_SIMDJSON
void BM_SimdjsonParseRequest(benchmark::State& state) {
  telemetry::bench::simdjson_parse_loop(state, request_text());
}
BENCHMARK(BM_SimdjsonParseRequest)->Unit(benchmark::kMillisecond);
#endif

using telemetry::bench::best_seconds;

void print_summary() {
  const double events =
      best_seconds([] { benchmark::DoNotOptimize(reference_events_json(request_text())); }, 5);
  const double stats =
      best_seconds([] { benchmark::DoNotOptimize(reference_stats_json(stats_text())); }, 7);
  // Strips the 10 characters of the opening {"events": and the closing brace, 11 in all, to get
  // the bare table back. If it can't be read, the counts printed below stay zero.
  const auto table =
      json::from_json_text<ReferenceEventTable>(stats_text().substr(10, stats_text().size() - 11));
  std::size_t eligible = 0;
  std::size_t events_found = 0;
  if (table) {
    for (const auto& l : table->laps) eligible += l.eligible ? 1 : 0;
    for (const auto& turn : table->turns) {
      for (const auto& l : turn.laps) {
        // Counts five kinds of event per lap and turn, so 12 turns with 30 laps each could give at
        // most 1,800. A low count would show that the timed work found little to do.
        for (const auto k :
             {ReferenceMetricKey::BrakeOn, ReferenceMetricKey::TurnIn, ReferenceMetricKey::BrakeOff,
              ReferenceMetricKey::MinSpeed, ReferenceMetricKey::ThrottleOn}) {
          events_found += l.events.get(k).event ? 1 : 0;
        }
      }
    }
  }
  std::printf(
      "\n%u laps x %zu samples (%.1f MB of request text): %zu eligible, %zu turns, %zu events\n",
      kLaps, kSamples, static_cast<double>(request_text().size()) / 1e6, eligible,
      table ? table->turns.size() : 0, events_found);
  std::printf("reference_events_json: %8.3f ms; reference_stats_json: %8.3f ms\n", events * 1e3,
              stats * 1e3);
#ifdef HAVE_SIMDJSON
  const double simd = telemetry::bench::simdjson_parse_seconds(request_text(), 7);
  std::printf("simdjson parse of the request: %8.3f ms\n", simd * 1e3);
  // Both calls together are set against a single parse of the request; the stats call's own input
  // is not part of the baseline.
  std::printf("(events + stats) / simdjson parse: %.2fx (aim: within 10x)\n",
              (events + stats) / simd);
#else
  std::printf("simdjson not available: no baseline\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  return telemetry::bench::run_with_summary(argc, argv, print_summary);
}
