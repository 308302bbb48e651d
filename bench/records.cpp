// Reading a stored session: 30 lap payloads of 90 s at 20 Hz (1,800 points
// per lap with every point member and point channels, per-channel raw
// samples and shared channel columns), with simdjson's DOM parse of the same
// texts measured in the same run as the practical limit. After the Google
// Benchmark runs, a best-of-N summary prints MB/s of each and the ratio.
#include "bench_support.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "telemetry/json/json.h"
#include "telemetry/stored/analysis_payload.h"

#ifdef HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

constexpr int kLaps = 30;
constexpr int kPoints = 90 * 20;

// Builds one lap's text in call order, so every begin needs its matching end. The generator is
// shared between laps: adding or moving a noise draw changes all the values drawn after it.
std::string make_payload(int lap, std::mt19937_64& rng) {
  std::normal_distribution<double> noise(0.0, 1.0);
  telemetry::json::Writer w;
  // Writes a key and its number. Whole numbers such as the gear also pass through f64.
  auto num = [&](std::string_view k, double v) {
    w.key(k);
    w.f64(v);
  };
  // Lap starts are 92,000 ms apart, while the longest lap time is 90,000 + 37.5 * 29 = 91,087.5
  // ms, so laps never overlap in time.
  const double t0 = 1.7e12 + lap * 92000.0;
  w.begin_object();
  num("version", 1);
  w.key("lap");
  w.begin_object();
  num("lapNumber", lap + 1);
  num("lapTimeMs", 90000 + 37.5 * lap);
  w.key("isValid");
  w.boolean(true);
  w.key("channelProvenance");
  w.string("native");
  w.key("channelUnits");
  w.begin_object();
  for (const char* c : {"speed", "brake", "throttle", "steering", "latG", "longG"}) {
    w.key(c);
    w.string("u");
  }
  w.end_object();
  w.key("points");
  w.begin_array();
  for (int i = 0; i < kPoints; ++i) {
    // Runs from 0 to 1799/1800, so the last point lies at 3710.4 m, one step short of 3712.5.
    const double x = static_cast<double>(i) / kPoints;
    w.begin_object();
    num("t", t0 + i * 50.0);
    num("d", x * 3712.5);
    num("lat", 51.4 + 0.01 * std::sin(x * 6.283));
    num("lon", -0.5 + 0.01 * std::cos(x * 6.283));
    num("speed", 80.0 + 40.0 * std::sin(x * 40.0) + 0.1 * noise(rng));
    // Clamping cuts off the negative half of the wave, which leaves long stretches of plain zeros
    // among the long decimals.
    num("brake", std::max(0.0, 100.0 * std::sin(x * 80.0)));
    num("throttle", std::max(0.0, 100.0 * std::cos(x * 80.0)));
    num("lateralG", 1.2 * std::sin(x * 50.0) + 0.01 * noise(rng));
    num("longitudinalG", 0.9 * std::cos(x * 50.0) + 0.01 * noise(rng));
    num("gear", 1 + i % 5);
    num("rpm", 4000 + 3000 * std::sin(x * 30.0));
    w.key("channels");
    w.begin_object();
    num("steering", 45.0 * std::sin(x * 50.0));
    num("yawRate", 0.3 * noise(rng));
    w.end_object();
    w.end_object();
  }
  w.end_array();
  w.key("rawChannels");
  w.begin_object();
  // Here every sample is an object with its own timestamp, the wordier of the two layouts;
  // rawChannelColumns below shares one list of times instead.
  for (const char* c : {"speed", "brake", "throttle", "steering", "latG", "longG"}) {
    w.key(c);
    w.begin_array();
    for (int i = 0; i < kPoints; ++i) {
      w.begin_object();
      num("timestampMs", t0 + i * 50.0);
      num("value", 10.0 * noise(rng));
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
  w.end_object();
  // The lap object is closed by now, so the columns sit beside it at the top level.
  w.key("rawChannelColumns");
  w.begin_object();
  w.key("times");
  // An array of time arrays. It holds a single one, which each series picks by index through its
  // timebase of 0, so its length must match that of the values.
  w.begin_array();
  w.begin_array();
  for (int i = 0; i < kPoints; ++i) w.f64(t0 + i * 50.0);
  w.end_array();
  w.end_array();
  w.key("series");
  w.begin_object();
  for (const char* c : {"rpm", "gear", "yawRate"}) {
    w.key(c);
    w.begin_object();
    num("timebase", 0);
    w.key("values");
    w.begin_array();
    for (int i = 0; i < kPoints; ++i) w.f64(noise(rng));
    w.end_array();
    w.end_object();
  }
  // This series carries no numbers, only the name of another one, so the reader's alias path is
  // exercised too.
  w.key("engine");
  w.begin_object();
  w.key("alias");
  w.string("rpm");
  w.end_object();
  w.end_object();
  w.end_object();
  w.end_object();
  return w.take();
}

// Built once and kept, so all measurements read the same texts. The fixed seed repeats them from
// run to run with the same standard library; normal_distribution may draw differently in another.
const std::vector<std::string>& session() {
  static const std::vector<std::string> laps = [] {
    std::mt19937_64 rng(42);
    std::vector<std::string> out;
    for (int i = 0; i < kLaps; ++i) out.push_back(make_payload(i, rng));
    return out;
  }();
  return laps;
}

std::size_t session_bytes() {
  std::size_t n = 0;
  for (const auto& t : session()) n += t.size();
  return n;
}

// One pass over all 30 laps. A failed read aborts, since an early error return would otherwise be
// timed as a fast read.
void read_session() {
  for (const auto& t : session()) {
    auto p = telemetry::analysis_payload_from_text(t);
    if (!p) std::abort();
    benchmark::DoNotOptimize(p);
  }
}

void BM_ReadStoredSession(benchmark::State& state) {
  session_bytes();  // builds the texts outside the timing
  for (auto _ : state) read_session();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * session_bytes()));
}
BENCHMARK(BM_ReadStoredSession)->Unit(benchmark::kMillisecond);

#ifdef HAVE_SIMDJSON
// simdjson needs spare readable bytes after the end of its input, so the texts are copied into
// padded strings once, ahead of parsing.
struct Padded {
  std::vector<simdjson::padded_string> texts;
  Padded() {
    for (const auto& t : session()) texts.emplace_back(t);
  }
};

const Padded& padded() {
  static const Padded p;
  return p;
}

// The caller passes one parser for all texts so that its buffers are reused. A parsed document
// lives in the parser and is valid only until the next parse, so doc must not be kept past its
// turn of the loop.
void parse_session_simdjson(simdjson::dom::parser& parser) {
  for (const auto& t : padded().texts) {
    auto doc = parser.parse(t);
    if (doc.error()) std::abort();
    benchmark::DoNotOptimize(doc);
  }
}

void BM_SimdjsonParseStoredSession(benchmark::State& state) {
  simdjson::dom::parser parser;
  // Makes the padded copies before the timed loop starts.
  padded();
  for (auto _ : state) parse_session_simdjson(parser);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * session_bytes()));
}
BENCHMARK(BM_SimdjsonParseStoredSession)->Unit(benchmark::kMillisecond);
#endif

using telemetry::bench::best_seconds;

void print_summary() {
  // Also builds the texts on first use, before the timing below.
  const double mb = static_cast<double>(session_bytes()) / 1e6;
  const double read = best_seconds(read_session, 7);
  std::printf("\nStored session: %d laps x %d points, %.1f MB of payload text\n", kLaps, kPoints,
              mb);
  std::printf("read  (payload readers): %8.1f MB/s\n", mb / read);
#ifdef HAVE_SIMDJSON
  simdjson::dom::parser parser;
  const double simd = best_seconds([&] { parse_session_simdjson(parser); }, 7);
  std::printf("parse (simdjson):        %8.1f MB/s\n", mb / simd);
  // Both sides handle the same bytes, so the ratio of speeds is the inverse ratio of times. At
  // 0.33 the readers take three times as long as the bare parse.
  std::printf("read / simdjson parse:   %.2f (aim: 0.33 or better)\n", simd / read);
#else
  std::printf("simdjson not available: no baseline\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  return telemetry::bench::run_with_summary(argc, argv, print_summary);
}
