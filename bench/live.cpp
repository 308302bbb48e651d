// push_live_payload per data message with a full coach (focus turn, session
// optimal delta), against a same-run floor of decoding the same message
// alone. The car drives laps of a 1.3 km stadium at 25 Hz with braking into
// each bend, so corners are evaluated and cues decided. After the Google
// Benchmark runs a best-of-N summary prints the ratio and the worst single
// message (a 25 Hz loop has 40 ms).
#include "bench_support.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "telemetry/live.h"
#include "telemetry/racebox/packets.h"
#include "telemetry/racebox/session.h"

namespace {

using namespace telemetry;

// Scales latitude directly. Longitude also needs the cosine of the latitude, which at() applies.
constexpr double kMetresPerDegree = 111194.92664455873;
constexpr double kStraight = 400.0, kRadius = 80.0;
// Two 400 m straights and two half circles of radius 80 m: 800 + 502.65 = 1302.65 m. The bend
// limits written as plain numbers in config() and speed_at() follow from these sizes, so a change
// here must be carried over to both.
const double kLength = 2 * kStraight + 2 * std::numbers::pi * kRadius;

// Turns a distance along the lap into a position, longitude first. Distance zero is the middle of
// the lower straight. Each condition subtracts the piece already passed, so s is local to its
// branch and the branches can't be reordered.
std::pair<double, double> at(double s) {
  // fmod keeps the sign of its argument, so a second pass is needed for distances before the line:
  // -60 becomes -60 + 1302.65 = 1242.65.
  s = std::fmod(std::fmod(s, kLength) + kLength, kLength);
  const double half = kStraight / 2, arc = std::numbers::pi * kRadius;
  double x, y;
  if (s < half) {
    x = s;
    y = 0;
  } else if ((s -= half) < arc) {
    x = half + kRadius * std::sin(s / kRadius);
    y = kRadius - kRadius * std::cos(s / kRadius);
  } else if ((s -= arc) < kStraight) {
    // The upper straight is driven backwards, from x = 200 to x = -200.
    x = half - s;
    y = 2 * kRadius;
  } else if ((s -= kStraight) < arc) {
    x = -half - kRadius * std::sin(s / kRadius);
    y = kRadius + kRadius * std::cos(s / kRadius);
  } else {
    // The last failed test took off kStraight but not the second arc, so it is subtracted here. At
    // 1242.65 m, s is 391.33 and x = -200 + 140 = -60.
    x = -half + (s - arc);
    y = 0;
  }
  // A degree of longitude shrinks with the cosine of the latitude. One cosine, taken at 45
  // degrees, serves the whole track, which is only 160 m deep.
  return {7.0 + x / (kMetresPerDegree * std::cos(45.0 * std::numbers::pi / 180.0)),
          45.0 + y / kMetresPerDegree};
}

std::string config() {
  std::string coords = "[";
  // 260 points lie about 5 m apart. The last one stops a step short of the line, so the first
  // point is not repeated.
  for (int i = 0; i < 260; ++i) {
    const auto [lon, lat] = at(kLength * i / 260);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s[%.9f,%.9f]", i ? "," : "", lon, lat);
    coords += buf;
  }
  coords += "]";
  char corners[512];
  // Positions are fractions of the lap. Bend A runs from 200 m (half a straight) to 451.33 m (plus
  // an arc of 251.33 m), with its position halfway at 325.66 m. Bend B starts one straight later.
  std::snprintf(
      corners, sizeof corners,
      R"([{"ref":1,"label":"A","position":%.9f,"start_position":%.9f,"end_position":%.9f},)"
      R"({"ref":2,"label":"B","position":%.9f,"start_position":%.9f,"end_position":%.9f}])",
      325.66 / kLength, 200 / kLength, 451.33 / kLength, 977 / kLength, 851.33 / kLength,
      1102.65 / kLength);
  return R"({"coordinates":)" + coords +
         R"(,"start_finish_position":0,"coaching":{"version":1,"mode":"focus_turn","focus_turn_ref":1,)"
         R"("delta_reference":"session_optimal","corners":)" +
         corners + "}}";
}

// Writes v with its lowest byte first, whatever the host's byte order. The caller must leave four
// bytes from at, a parameter that hides the function at() here.
void put32(std::vector<std::uint8_t>& p, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Speed in km/h: constant in a bend, falling linearly over the 80 m before it and rising over the
// 120 m after. On lap 0 at 160 m it is 78 + 72 * 40 / 80 = 114. Neither ramp crosses the line, so
// no wrap is handled in the loop.
double speed_at(double s, int lap) {
  s = std::fmod(s + kLength, kLength);
  // Bend speed cycles through 78, 81 and 84 km/h, so successive laps differ in time.
  const double bend = 78.0 + (lap % 3) * 3.0;
  for (const auto& [entry, exit] : {std::pair{200.0, 451.33}, std::pair{851.33, 1102.65}}) {
    if (s >= entry && s <= exit) return bend;
    if (s >= entry - 80 && s < entry) return bend + (150 - bend) * (entry - s) / 80;
    if (s > exit && s <= exit + 120) return bend + (150 - bend) * (s - exit) / 120;
  }
  return 150.0;
}

// Ten laps of payloads at 25 Hz.
std::vector<std::vector<std::uint8_t>> payloads() {
  std::vector<std::vector<std::uint8_t>> out;
  // The car starts 60 m before the line at full speed, so it crosses the line to begin its first
  // lap. The cast to int below truncates towards zero, which makes this run-up count as lap 0.
  double s = -60.0, previous = 150.0;
  std::uint32_t t = 100'000'000;
  while (s < 10 * kLength) {
    const double v = speed_at(s, static_cast<int>(s / kLength));
    // The speed at the old position carries the car to the new one; at 150 km/h a message covers
    // 1.67 m.
    s += v / 3.6 * 0.04;
    t += 40;
    const auto [lon, lat] = at(s);
    std::vector<std::uint8_t> p(80, 0);
    put32(p, 0, t);
    p[4] = 0xE9;
    p[5] = 0x07;
    p[6] = 12;
    p[7] = 31;
    p[8] = static_cast<std::uint8_t>((t / 3'600'000) % 24);
    p[9] = static_cast<std::uint8_t>((t / 60'000) % 60);
    p[10] = static_cast<std::uint8_t>((t / 1000) % 60);
    p[11] = 0x03;
    // Milliseconds scaled by a million: at most 960 * 1,000,000, as t moves in steps of 40, which
    // fits 32 bits.
    put32(p, 16, (t % 1000) * 1'000'000);
    p[20] = 3;
    p[21] = 1;
    p[23] = 14;
    // Degrees times 1e7 fit a signed 32-bit value (45 gives 450,000,000). The cast through int32
    // keeps the two's complement pattern for negative values.
    put32(p, 24, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(lon * 1e7))));
    put32(p, 28, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(lat * 1e7))));
    put32(p, 40, 600);
    // km/h divided by 0.0036 gives mm/s: 150 becomes 41,666, truncated.
    put32(p, 48, static_cast<std::uint32_t>(static_cast<std::int32_t>(v / 0.0036)));
    // Speed change over 0.04 s in thousandths of g. Losing 1.5 km/h in one message gives -1062.
    const auto gx =
        static_cast<std::int16_t>(std::lround((v - previous) / 3.6 / 0.04 / 9.80665 * 1000));
    p[68] = static_cast<std::uint8_t>(gx & 0xFF);
    p[69] = static_cast<std::uint8_t>((gx >> 8) & 0xFF);
    previous = v;
    out.push_back(std::move(p));
  }
  return out;
}

const std::vector<std::vector<std::uint8_t>>& messages() {
  static const auto m = payloads();
  return m;
}

// Results are dereferenced unchecked, so each message from payloads() must be one the decoder
// accepts. Returning the sum keeps the decoding from being optimised away.
double decode_all() {
  double sum = 0.0;
  for (const auto& p : messages()) {
    RaceBoxPacket packet{0xFF, 0x01, p};
    sum += decode_racebox_data_message(packet)->speed_kmh;
  }
  return sum;
}

struct PushRun {
  double worst_s = 0.0;
  std::size_t worst_index = 0;
  std::size_t bytes = 0;
  std::vector<double> each_s;  // time of every message
};

// A new session for each run makes message i meet the same history every time, which lets main()
// compare its time across runs.
PushRun push_all() {
  auto session = *live_session_new(config());
  PushRun r;
  for (std::size_t i = 0; i < messages().size(); ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto text = push_live_payload(session, messages()[i]);
    // The clock is read before the bookkeeping and before text is destroyed, so neither counts
    // towards the message.
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    r.each_s.push_back(d.count());
    if (d.count() > r.worst_s) {
      r.worst_s = d.count();
      r.worst_index = i;
    }
    r.bytes += text->size();
  }
  return r;
}

void BM_DecodeMessage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(decode_all());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(messages().size()));
}
BENCHMARK(BM_DecodeMessage)->Unit(benchmark::kMillisecond);

void BM_PushLivePayloadCoached(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(push_all());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(messages().size()));
}
BENCHMARK(BM_PushLivePayloadCoached)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double n = static_cast<double>(messages().size());
  const double floor =
      telemetry::bench::best_seconds([] { benchmark::DoNotOptimize(decode_all()); }, 7);
  // A single message's time on a shared machine includes whatever preempted
  // it; each message's fastest of the runs is its own cost.
  double raw_worst = 1e300;
  std::vector<double> fastest(messages().size(), 1e300);
  const double push = telemetry::bench::best_seconds(
      [&] {
        const PushRun r = push_all();
        // Smallest of the runs' worst times, unlike worst below, the largest of the per-message
        // minima. With runs (1, 5) and (4, 2), raw_worst is 4 while fastest is (1, 2) and worst is
        // 2.
        raw_worst = std::min(raw_worst, r.worst_s);
        for (std::size_t i = 0; i < fastest.size(); ++i)
          fastest[i] = std::min(fastest[i], r.each_s[i]);
      },
      7);
  const auto worst_at = std::max_element(fastest.begin(), fastest.end());
  const double worst = *worst_at;
  const auto worst_index = static_cast<std::size_t>(worst_at - fastest.begin());
  std::printf(
      "\n%zu messages (10 laps at 25 Hz): decode alone %.3f us/message, push_live_payload %.3f "
      "us/message\n",
      messages().size(), floor / n * 1e6, push / n * 1e6);
  std::printf(
      "ratio push / decode: %.1f; worst single message: %.3f ms (message %zu, its fastest of 7 "
      "runs; "
      "the slowest message of the least disturbed run took %.3f ms)\n",
      push / floor, worst * 1e3, worst_index, raw_worst * 1e3);
  return 0;
}
