// focus_session_metrics_json over one session (12 turns, 30 laps: the
// reference consistency result, the segment comparison without traces and
// the lap times) beside simdjson's DOM parse of the same request text,
// measured in the same run. After the Google Benchmark runs a best-of-N
// summary prints the ratio.
#include "bench_support.h"
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "telemetry/analysis/focus/focus_records_json.h"
#include "telemetry/analysis/focus/session_metrics_json.h"
#include "telemetry/coaching_focus.h"
#include "telemetry/lap_comparison.h"
#include "telemetry/json/json.h"

#ifdef HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using namespace telemetry;

// Sizes multiply through the request: 12 turns times 5 metrics times 30 laps gives 1,800 reference
// lap values, and 12 times 30 gives 360 segment traversals. Raising either constant therefore
// changes what both parsers have to read. Lap numbers are cast to 16 bits below, so kLaps has to
// stay within that range.
constexpr int kTurns = 12;
constexpr int kLaps = 30;

// Fills one metric with fixed formulas instead of random numbers, so the request has the same
// content in each run. The summary fields are set directly and are not computed from the lap
// values. For turn 3 the median offset is 6.0 m.
ReferenceMetric reference_metric(int turn, bool min_speed) {
  ReferenceMetric m;
  m.status = ReferenceMetricStatus::Measured;
  m.input = ReferenceMetricInput::MeasuredBrake;
  m.n = kLaps;
  m.median_offset_m = 3.0 + turn;
  m.spread_m = 2.0;
  m.resolution_m = 1.5;
  m.target_m = 4.0;
  // True for turns 3, 6, 9 and 12, so the request carries both values of the flag.
  m.progressing = turn % 3 == 0;
  m.residual_spread_m = 1.2;
  m.slope_m_per_lap = 0.1;
  for (int l = 1; l <= kLaps; ++l) {
    // The offsets repeat every seven laps: for turn 1, lap 6 gives 4.6, lap 7 gives 4.0 and lap 8
    // gives 4.1.
    m.per_lap.push_back(ReferenceLapValue{"lap" + std::to_string(l), static_cast<std::uint16_t>(l),
                                          3.0 + turn + 0.1 * (l % 7), false, 1.5});
  }
  // Lap speeds cycle through 50.0, 50.2, 50.4, 50.6 and 50.8, six laps each, so the median of 50.4
  // set below agrees with them. Metrics built without this flag leave min_speed_value at its
  // default.
  if (min_speed) {
    MinSpeedValue v;
    for (int l = 1; l <= kLaps; ++l)
      v.per_lap_mph.push_back({"lap" + std::to_string(l), 50.0 + 0.2 * (l % 5), 0.4});
    v.n = kLaps;
    v.median_mph = 50.4;
    v.spread_mph = 0.3;
    v.resolution_mph = 0.4;
    v.status = ReferenceMetricStatus::Measured;
    m.min_speed_value = v;
  }
  return m;
}

// The lambda builds the session and serializes it on the first call; later calls return a
// reference to that same string. The product code and simdjson thus read identical bytes.
const std::string& request_text() {
  static const std::string text = [] {
    FocusSessionRequest r;
    ReferenceConsistencyResult rc;
    for (int l = 1; l <= kLaps; ++l) {
      rc.laps.push_back(ReferenceLapEligibility{
          "lap" + std::to_string(l), static_cast<std::uint16_t>(l), true, {}});
    }
    SegmentComparisonResult sc;
    for (int t = 1; t <= kTurns; ++t) {
      ReferenceTurn turn;
      turn.turn_ref = t;
      turn.turn_id = "turn-" + std::to_string(t);
      turn.label = "T" + std::to_string(t);
      turn.offset_frame = OffsetFrame::Layout;
      turn.metrics.brake_on = reference_metric(t, false);
      turn.metrics.turn_in = reference_metric(t, false);
      turn.metrics.brake_off = reference_metric(t, false);
      turn.metrics.min_speed = reference_metric(t, true);
      turn.metrics.throttle_on = reference_metric(t, false);
      // The turn is copied, not moved, because its id and label are read again just below to name
      // the matching segment.
      rc.turns.push_back(turn);
      SegmentResult s;
      s.definition.id = turn.turn_id;
      s.definition.label = turn.label;
      s.definition.turn_number = static_cast<std::uint32_t>(t);
      for (int l = 1; l <= kLaps; ++l) {
        SegmentTraversal tr;
        tr.lap_id = "lap" + std::to_string(l);
        tr.lap_number = static_cast<std::uint16_t>(l);
        tr.lap_count = kLaps;
        // Times repeat every four laps and exit speeds every three, so a pair of values recurs
        // only after twelve laps. Lap 1 gets 4010 ms and 70.3 mph, lap 4 gets 4000 ms and 70.3
        // mph.
        tr.metrics.time_ms = 4000.0 + 10 * (l % 4);
        tr.metrics.exit_speed_mph = 70.0 + 0.3 * (l % 3);
        tr.technique.release_rate_g_per_s = 1.5;
        tr.technique.braking_while_turning_ms = 300.0 + l;
        tr.sample_interval_ms = 50.0;
        tr.max_sample_interval_ms = 60.0;
        tr.boundary_interval_ms = SegmentBoundaryInterval{25.0, 25.0};
        tr.source_interval_ms = SegmentSourceIntervals{50.0, 50.0, 50.0, {}};
        tr.g_origin = SegmentGOrigin{GOrigin::Measured, GOrigin::Measured};
        s.individual.push_back(std::move(tr));
      }
      sc.segments.push_back(std::move(s));
    }
    for (int l = 1; l <= kLaps; ++l) {
      r.lap_times.push_back(FocusLapTime{static_cast<std::uint16_t>(l), 90000.0 + 100 * (l % 5),
                                         true, LapTimingSource::GpsCrossing, 10.0});
    }
    r.reference_consistency = std::move(rc);
    r.segments = std::move(sc);
    return json::to_json_text(r);
  }();
  return text;
}

// Times the whole path from text to text: reading the request, computing the metrics and writing
// the result. A failed result is reported as a benchmark error carrying its message.
void BM_FocusSessionMetrics(benchmark::State& state) {
  for (auto _ : state) {
    auto r = focus_session_metrics_json(request_text());
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FocusSessionMetrics)->Unit(benchmark::kMicrosecond);

#ifdef HAVE_SIMDJSON
void BM_SimdjsonParseSession(benchmark::State& state) {
  telemetry::bench::simdjson_parse_loop(state, request_text());
}
BENCHMARK(BM_SimdjsonParseSession)->Unit(benchmark::kMicrosecond);
#endif

void print_summary() {
  // Times the full call first, then its reading, computing and writing steps one by one, each as
  // the best of 21 runs. The parts are measured separately, so they need not add up exactly to the
  // whole.
  const double metrics = telemetry::bench::best_seconds(
      [] { benchmark::DoNotOptimize(focus_session_metrics_json(request_text())); }, 21);
  const double read = telemetry::bench::best_seconds(
      [] { benchmark::DoNotOptimize(json::from_json_text<FocusSessionRequest>(request_text())); },
      21);
  std::printf("\nfocus_session_metrics_json, %d turns x %d laps (%.0f KB of text): %8.3f ms\n",
              kTurns, kLaps, static_cast<double>(request_text().size()) / 1e3, metrics * 1e3);
  // Parsed once outside the timing, so the next measurement covers the computation alone. The
  // result is likewise kept below so that writing can be timed by itself.
  const auto request = json::from_json_text<FocusSessionRequest>(request_text());
  const double compute = telemetry::bench::best_seconds(
      [&] { benchmark::DoNotOptimize(focus_session_metrics(*request)); }, 21);
  const FocusSessionMetrics result = focus_session_metrics(*request);
  const double write = telemetry::bench::best_seconds(
      [&] { benchmark::DoNotOptimize(json::to_json_text(result)); }, 21);
  std::printf(
      "of which reading the request: %8.3f ms; computing: %8.3f ms; writing %.0f KB: %8.3f ms\n",
      read * 1e3, compute * 1e3, static_cast<double>(json::to_json_text(result).size()) / 1e3,
      write * 1e3);
#ifdef HAVE_SIMDJSON
  // The parser lives across the runs and can reuse its buffers. simdjson needs spare bytes after
  // the input, so the padded copy is made before timing starts.
  simdjson::dom::parser parser;
  simdjson::padded_string padded(request_text());
  const double simd =
      telemetry::bench::best_seconds([&] { benchmark::DoNotOptimize(parser.parse(padded)); }, 21);
  std::printf("simdjson parse of the request: %8.3f ms\n", simd * 1e3);
  // A metrics time of 5 ms against a parse of 1 ms prints 5.00x. The aim is only printed; a higher
  // ratio does not fail the run.
  std::printf("focus session metrics / simdjson parse: %.2fx (aim: within 10x)\n", metrics / simd);
#else
  std::printf("simdjson not available: no baseline\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  return telemetry::bench::run_with_summary(argc, argv, print_summary);
}
