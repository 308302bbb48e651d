// saved_session_cockpit_laps_json over a stored session of 30 laps: every
// lap's payload (1,500 points with positions and pedal values, three raw
// channels per channel and four columns of 3,000 values) cut into 64 KB text
// chunks, complete row summaries and lap summaries; beside simdjson's parse
// of the same session text in the same run. The result is pinned by its
// size and SHA-256: one that differs fails the bench (exit status 1).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "telemetry/summary.h"
#include "telemetry/json/writer.h"

namespace telemetry {
namespace {

constexpr int kLaps = 30;
// Point, raw-sample and column counts cover the same 90 seconds at different rates: 1,500 points
// 60 ms apart, 1,000 samples 90 ms apart and 3,000 column values 30 ms apart. A change to one
// count alone makes its series shorter or longer than the lap.
constexpr int kPoints = 1500;
constexpr int kColumnValues = 3000;
constexpr int kRawSamples = 1000;

// Formats through the JSON writer, so the numbers in the session text have the writer's own form.
// That text is the input behind the pinned result.
std::string number(double v) {
  json::Writer w;
  w.f64(v);
  return w.take();
}

std::string lap_payload(int lap) {
  // A 3 km loop: a circle of radius 477 m round (0.01, 0.01).
  const double r_deg = 477.0 / 111195.0;
  std::string s =
      R"({"version":1,"lap":{"lapNumber":)" + std::to_string(lap) + R"(,"lapTimeMs":)" +
      std::to_string(90000 + lap * 37) +
      R"(,"isValid":true,"channelProvenance":"native","channelUnits":{"oil":"bar"},)"
      R"("channelDescriptors":[{"key":"oil","index":0,"sourceId":1,"shortName":"OIL",)"
      R"("longName":"Oil pressure","unit":"bar","samplePeriodUs":10000,"decoderType":1,)"
      R"("interpolation":"linear"}],"points":[)";
  for (int i = 0; i < kPoints; ++i) {
    // One full turn over the 1,500 points, about 2 m of arc each, which agrees with the step of
    // 2.0 in "d". The lap term shifts the start by 0.0001 rad a lap, so no two laps carry the same
    // positions.
    const double a = 2.0 * M_PI * i / kPoints + lap * 1e-4;
    if (i) s += ',';
    // Sine and cosine go negative for half of each period, so brake and throttle are cut off at
    // zero: brake stays within 0 to 40 and throttle within 0 to 100.
    s += "{\"t\":" + number(i * 60.0) + ",\"d\":" + number(i * 2.0) +
         ",\"lat\":" + number(0.01 + r_deg * std::sin(a)) +
         ",\"lon\":" + number(0.01 + r_deg * std::cos(a)) +
         ",\"speed\":" + number(60 + 20 * std::sin(3 * a)) +
         ",\"brake\":" + number(std::max(0.0, 40 * std::sin(5 * a))) +
         ",\"throttle\":" + number(std::max(0.0, 100 * std::cos(5 * a))) +
         ",\"lateralG\":" + number(1.2 * std::sin(4 * a)) +
         ",\"longitudinalG\":" + number(0.8 * std::cos(4 * a)) +
         ",\"gear\":3,\"rpm\":" + number(6000 + 1500 * std::sin(2 * a)) + "}";
  }
  s += R"(],"rawChannels":{)";
  for (const char* name : {"water", "fuel", "gyro"}) {
    // The comma test knows the first name by its letter. A new name that starts with 'w', or
    // another name put first, would break the JSON; the series loop below depends on 'o' in the
    // same way.
    if (name[0] != 'w') s += ',';
    s += std::string("\"") + name + "\":[";
    for (int i = 0; i < kRawSamples; ++i) {
      if (i) s += ',';
      s += "{\"timestampMs\":" + number(i * 90.0) +
           ",\"value\":" + number(80 + std::sin(i * 0.01)) + "}";
    }
    s += ']';
  }
  // The two braces close rawChannels and lap, so rawChannelColumns sits beside lap and not inside
  // it. There is one list of times, and each series refers to it as timebase 0.
  s += R"(}},"rawChannelColumns":{"times":[[)";
  for (int i = 0; i < kColumnValues; ++i) s += (i ? "," : "") + number(i * 30.0);
  s += R"(]],"series":{)";
  for (const char* name : {"oil", "steer", "yaw", "brakeP"}) {
    if (name[0] != 'o') s += ',';
    s += std::string("\"") + name + R"(":{"timebase":0,"values":[)";
    for (int i = 0; i < kColumnValues; ++i)
      s += (i ? "," : "") + number(std::sin(i * 0.003) * 100.0);
    s += "]}";
  }
  s += "}}}";
  return s;
}

std::string make_session() {
  // The three arrays are opened here and closed by the literals in the return statement.
  std::string rows = "[", payloads = "[", summaries = "[";
  for (int lap = 1; lap <= kLaps; ++lap) {
    const std::string text = lap_payload(lap);
    constexpr std::size_t kChunk = 65536;
    std::string chunks = "[";
    std::size_t count = 0;
    // Cuts by byte count without regard to JSON tokens, so a chunk can end inside a number; only
    // the chunks joined in order parse. A text of 200,000 bytes gives four chunks, the last of
    // 3,392 bytes. The count advances with the position and goes into the row as chunkCount.
    for (std::size_t p = 0; p < text.size(); p += kChunk, ++count) {
      json::Writer w;
      w.string(text.substr(p, kChunk));
      chunks += (p ? "," : "") + w.take();
    }
    chunks += "]";
    const std::string sep = lap > 1 ? "," : "";
    rows += sep +
            R"({"hasTelemetry":true,"valid":true,"payloadGenerationId":"gen-1","chunkCount":)" +
            std::to_string(count) + R"(,"lapNumber":)" + std::to_string(lap) + R"(,"lapTimeMs":)" +
            std::to_string(90000 + lap * 37) +
            R"(,"lapLengthM":3000,"hasGpsDropout":false,"lapSummarySource":"generation:gen-1",)"
            R"("timingSource":"gps_crossing","timingResolutionMs":1})";
    payloads += sep + R"({"chunks":)" + chunks + R"(,"pageHeaders":[{"page":1}]})";
    // The same lap time as in the row and the payload, but in seconds: lap 3 has 90111 ms there
    // and 90.111000 here.
    summaries += sep + R"({"lapNumber":)" + std::to_string(lap) + R"(,"lapTime":)" +
                 std::to_string(90.0 + lap * 0.037) + R"(,"isValid":true,"maxSpeedMph":80})";
  }
  return R"({"rows":)" + rows + R"(],"payloads":)" + payloads +
         R"(],"captureContext":{"sessionId":"s"},"lapSummaries":)" + summaries +
         R"(],"referenceOrder":[3]})";
}

// Built on the first call and kept for the whole run, so both benchmarks and the summary work on
// the same text.
const std::string& session() {
  static const std::string s = make_session();
  return s;
}

void BM_SavedSessionCockpitLaps(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(saved_session_cockpit_laps_json(session()));
}
BENCHMARK(BM_SavedSessionCockpitLaps)->Unit(benchmark::kMillisecond);

#ifdef HAVE_SIMDJSON
void BM_SimdjsonParseSession(benchmark::State& state) {
  bench::simdjson_parse_loop(state, session());
}
BENCHMARK(BM_SimdjsonParseSession)->Unit(benchmark::kMillisecond);
#endif

// Whether the last summary's result matched the pin; a result that differs
// fails the bench.
bool pin_held = false;

void print_summary() {
  // This first call also makes sure that the session is built before the timed calls below, which
  // would otherwise include building it.
  const auto out = saved_session_cockpit_laps_json(session());
  const double ours = bench::best_seconds(
      [] { benchmark::DoNotOptimize(saved_session_cockpit_laps_json(session())); }, 5);
  std::printf("\nsaved session: %d laps, %.1f MB of text, result %.1f MB (%s)\n", kLaps,
              static_cast<double>(session().size()) / 1e6,
              out ? static_cast<double>(out->size()) / 1e6 : 0.0, out ? "ok" : out.error().c_str());
  // The whole result, pinned so speed work can show it changed nothing. A
  // change that means to alter the result renews the pin with the values
  // this bench prints.
  constexpr struct {
    std::size_t size;
    const char* sha256;
  } kPin{34226838, "3663e58e32326a36452fd2b82632ec42efe59da5529cf1b5f14f49d7048eacb0"};
  if (!out) {
    pin_held = false;
  } else {
    const std::string sha = json::sha256_hex(*out);
    // Sets the flag that main turns into the exit status.
    pin_held = out->size() == kPin.size && sha == kPin.sha256;
    std::printf("result: %zu bytes, sha256 %s (%s)\n", out->size(), sha.c_str(),
                pin_held ? "matches the pin" : "DIFFERS FROM THE PIN");
    if (!pin_held)
      std::printf("pinned: %zu bytes, sha256 %s; to renew the pin, in bench/summary.cpp:\n"
                  "  kPin{%zu, \"%s\"}\n",
                  kPin.size, kPin.sha256, out->size(), sha.c_str());
  }
  std::printf("saved_session_cockpit_laps_json: %8.3f ms\n", ours * 1e3);
#ifdef HAVE_SIMDJSON
  const double floor = bench::simdjson_parse_seconds(session(), 11);
  std::printf("simdjson parse of the session:   %8.3f ms\n", floor * 1e3);
  std::printf("saved_session_cockpit_laps_json / simdjson parse: %.2fx (aim: within 10x)\n",
              ours / floor);
#else
  std::printf("simdjson not available: no baseline\n");
#endif
}

}  // namespace
}  // namespace telemetry

int main(int argc, char** argv) {
  const int status = telemetry::bench::run_with_summary(argc, argv, telemetry::print_summary);
  // A failing status from the runner wins. The flag starts out false, so a run that ends with
  // status 0 but without a matching summary still exits with 1.
  return status != 0 ? status : (telemetry::pin_held ? 0 : 1);
}
