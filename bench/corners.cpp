// The corner road of one 90 s lap at 20 Hz (find_lap_corners, then
// corner_analyses_for_lap) and the segment comparison of 30 such laps, each
// beside simdjson's DOM parse of the same request text (the lap, or the 30
// laps with the turn list) measured in the same run. After the Google
// Benchmark runs a best-of-N summary prints the ratios.
#include "bench_support.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "telemetry/analysis/segments/comparison_records_json.h"
#include "telemetry/analysis/corners/corner_analysis.h"
#include "telemetry/analysis/corners/corners.h"
#include "telemetry/analysis/segments/comparison.h"
#include "telemetry/json/json.h"
#include "telemetry/json/writer.h"
#include "telemetry/records/lap_telemetry_json.h"

#ifdef HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using namespace telemetry;

// Shared by the single lap and the 30 laps of the request: 150 samples, or 250 m, for each turn.
constexpr std::size_t kSamples = 1800;  // 90 s at 20 Hz
constexpr double kLapM = 3000.0;
constexpr int kTurns = 12;

// Twelve corners: braking, a slow middle with lateral G and steering, then
// throttle. `seed` varies the laps a little.
LapTelemetryData make_lap(unsigned seed) {
  // Seeded, so a lap is repeatable. Each sample draws twice, for speed and then for lateral G;
  // changing the number or order of draws changes the laps and with them the digest that
  // print_summary prints.
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  LapTelemetryData lap;
  lap.lap_number = static_cast<std::uint16_t>(seed);
  lap.lap_time_ms = 90000;
  lap.track_length = kLapM;
  for (std::size_t i = 0; i < kSamples; ++i) {
    const double x = static_cast<double>(i) / kSamples;  // lap fraction
    // Within each stretch, braking runs from 0.45 to 0.6 and the slow middle from 0.6 to 0.8; the
    // rest is full throttle.
    const double phase = std::fmod(x * kTurns, 1.0);     // position within a turn's stretch
    // Alternates left and right corners by flipping the sign of lateral G and steering on every
    // other turn.
    const double sign = (static_cast<int>(x * kTurns) % 2 == 0) ? 1.0 : -1.0;
    const bool braking = phase > 0.45 && phase < 0.6;
    const bool turning = phase >= 0.6 && phase < 0.8;
    // The 0.15 is the length of the braking phase and the 55 the drop from 100 to 45, so these
    // must change together with the limits above. Phase 0.5 gives about 81.7.
    const double speed = turning ? 45.0 : (braking ? 100.0 - (phase - 0.45) / 0.15 * 55.0 : 100.0);
    lap.t.push_back(static_cast<std::int64_t>(i) * 50);
    lap.d.push_back(x * kLapM);
    lap.speed.push_back(speed + 0.2 * noise(rng));
    lap.brake.push_back(braking ? 70.0 : 0.0);
    lap.throttle.push_back(turning || braking ? 5.0 : 100.0);
    lap.lat_g.push_back(sign * (turning ? 1.1 : 0.02) + 0.01 * noise(rng));
    lap.lon_g.push_back(braking ? -0.9 : (turning ? 0.0 : 0.25));
    lap.steering.push_back(sign * (turning ? 60.0 : 0.5));
    lap.lat.push_back(45.0 + 0.01 * std::sin(x * 6.283));
    lap.lon.push_back(7.0 + 0.01 * std::cos(x * 6.283));
  }
  lap.channel_roles.lon_g = true;
  lap.channel_roles.lat_g = true;
  return lap;
}

// The same seed as the first lap of request(), so the two hold equal telemetry.
const LapTelemetryData& lap() {
  static const LapTelemetryData l = make_lap(1);
  return l;
}
const std::string& lap_text() {
  static const std::string t = json::to_json_text(lap());
  return t;
}

// Built directly as a struct, so compare_segments is timed without any reading of JSON. The flags
// are therefore set here by hand.
const SegmentComparisonRequest& request() {
  static const SegmentComparisonRequest r = [] {
    SegmentComparisonRequest req;
    req.request_valid = true;
    req.include_straights = true;
    for (int k = 0; k < kTurns; ++k) {
      SegmentDefinition d;
      d.id = "t" + std::to_string(k + 1);
      d.label = "Turn " + std::to_string(k + 1);
      d.turn_number = static_cast<std::uint32_t>(k + 1);
      // Start, apex and end rise in that order, with the apex in the middle of the slow part. For
      // turn 1 they lie at 137.5 m, 175 m and 212.5 m, and no window overlaps the next.
      d.start_frac = (k + 0.55) / kTurns;
      d.apex_frac = (k + 0.7) / kTurns;
      d.end_frac = (k + 0.85) / kTurns;
      req.definitions.push_back(d);
    }
    for (unsigned i = 0; i < 30; ++i) {
      SegmentLapInput in;
      in.telemetry = make_lap(i + 1);
      // The ids run from lap1 to lap30 without repeats, and the number matches both the seed and
      // lap_number.
      in.lap_id = "lap" + std::to_string(i + 1);
      in.lap_number = static_cast<std::uint16_t>(i + 1);
      in.is_valid = in.is_complete = in.alignment_compatible = true;
      // Moved, since a copy would duplicate all the channel vectors of the lap.
      req.laps.push_back(std::move(in));
    }
    return req;
  }();
  return r;
}

// The request as text: the turn list and the 30 laps.
const std::string& request_text() {
  // Used for its size and for the simdjson baseline; nothing here reads it back into a request. It
  // carries the definitions, lap ids and telemetry, but not the flags or include_straights.
  static const std::string t = [] {
    std::string s = "{\"definitions\":[";
    const auto& r = request();
    for (std::size_t k = 0; k < r.definitions.size(); ++k) {
      if (k) s += ",";
      s += json::to_json_text(r.definitions[k]);
    }
    s += "],\"laps\":[";
    for (std::size_t k = 0; k < r.laps.size(); ++k) {
      if (k) s += ",";
      // The id is inserted without escaping, which works because request() makes ids of plain
      // letters and digits.
      s += "{\"lap_id\":\"" + r.laps[k].lap_id +
           "\",\"telemetry\":" + json::to_json_text(r.laps[k].telemetry) + "}";
    }
    s += "]}";
    return s;
  }();
  return t;
}

// The corners found in the first step are the input of the second, so the two are timed as one.
// The benchmark and the summary both call this function and so measure the same work.
void corner_road(const LapTelemetryData& l) {
  auto corners = find_lap_corners(l);
  auto analyses = corner_analyses_for_lap(l, corners);
  benchmark::DoNotOptimize(analyses);
}

void BM_CornerRoad(benchmark::State& state) {
  for (auto _ : state) corner_road(lap());
}
BENCHMARK(BM_CornerRoad)->Unit(benchmark::kMicrosecond);

void BM_CompareSegments30Laps(benchmark::State& state) {
  for (auto _ : state) {
    auto r = compare_segments(request());
    // An error marks the benchmark as failed with the library's own message, so its time is not
    // reported as a result.
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CompareSegments30Laps)->Unit(benchmark::kMillisecond);

#ifdef HAVE_SIMDJSON
void BM_SimdjsonParseLap(benchmark::State& state) {
  telemetry::bench::simdjson_parse_loop(state, lap_text());
}
// In microseconds like BM_CornerRoad, so the two lines can be read side by side; the 30-lap pair
// uses milliseconds.
BENCHMARK(BM_SimdjsonParseLap)->Unit(benchmark::kMicrosecond);

void BM_SimdjsonParseRequest(benchmark::State& state) {
  telemetry::bench::simdjson_parse_loop(state, request_text());
}
BENCHMARK(BM_SimdjsonParseRequest)->Unit(benchmark::kMillisecond);
#endif

using telemetry::bench::best_seconds;

void print_summary() {
  // Gives the corner count for the printout and also builds the lap before the timing starts.
  const auto corners = find_lap_corners(lap());
  const double road = best_seconds([] { corner_road(lap()); }, 21);
  // The request may be built inside the first of these calls when a filter skipped its benchmark.
  // Taking the fastest of five keeps that one-off cost out of the figure.
  const double compare =
      best_seconds([] { benchmark::DoNotOptimize(compare_segments(request())); }, 5);
  // A second yardstick, printed on its own: how long the library takes to read the lap into its
  // record. It enters neither ratio.
  const double read_lap = best_seconds(
      [] { benchmark::DoNotOptimize(json::from_json_text<LapTelemetryData>(lap_text())); }, 21);
  std::printf("\ncorner road: %zu corners on a %zu-sample lap (%.0f KB of text)\n", corners.size(),
              kSamples, static_cast<double>(lap_text().size()) / 1e3);
  std::printf("find_lap_corners + corner_analyses_for_lap: %8.3f ms\n", road * 1e3);
  std::printf("reading the lap with the library's reader:  %8.3f ms\n", read_lap * 1e3);
  std::printf("compare_segments, 30 laps, %d turns + straights: %8.3f ms (%.1f MB of text)\n",
              kTurns, compare * 1e3, static_cast<double>(request_text().size()) / 1e6);
  // The whole comparison, pinned so speed work can show it changed nothing.
  if (const auto out = compare_segments(request())) {
    // The hash covers the serialised result, so equal hashes from two builds mean equal text.
    // Changes to make_lap, the turn list or the number of laps alter it as well. If the comparison
    // fails, no line is printed.
    const std::string text = json::to_json_text(*out);
    std::printf("compare_segments result: %zu bytes, sha256 %s\n", text.size(),
                json::sha256_hex(text).c_str());
  }
#ifdef HAVE_SIMDJSON
  // One parser serves both texts and keeps its buffers between calls. The padded copies, which
  // give simdjson the spare bytes it needs past the end, are made outside the timed calls.
  simdjson::dom::parser parser;
  simdjson::padded_string lap_padded(lap_text());
  simdjson::padded_string req_padded(request_text());
  // Uses the same 21 tries as the corner road, so both sides of that ratio had equal chances of a
  // quiet moment.
  const double simd_lap =
      best_seconds([&] { benchmark::DoNotOptimize(parser.parse(lap_padded)); }, 21);
  const double simd_req =
      best_seconds([&] { benchmark::DoNotOptimize(parser.parse(req_padded)); }, 7);
  std::printf("simdjson parse of the lap: %8.3f ms; of the 30-lap request: %8.3f ms\n",
              simd_lap * 1e3, simd_req * 1e3);
  // Each ratio divides by the parse of its own input: the corner road by the single lap, the
  // comparison by the 30-lap request. A road of 2 ms against a parse of 0.5 ms would print 4.00x.
  std::printf("corner road / simdjson parse:       %.2fx (aim: within 10x)\n", road / simd_lap);
  std::printf("compare_segments / simdjson parse:  %.2fx (aim: within 10x)\n", compare / simd_req);
#else
  std::printf("simdjson not available: no baseline\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // The summary is handed over as a function pointer and called after the benchmarks have
  // finished; unrecognised arguments return 1 without it.
  return telemetry::bench::run_with_summary(argc, argv, print_summary);
}
