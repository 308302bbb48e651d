// The XRK and XRZ reader end to end on a synthetic 30-minute recording of
// about 100 MB: 48 channels sampled at 20 Hz in six channel groups, two
// channels at 100 Hz in runs, two raw bus-capture channels at 100 Hz that the
// reader cannot decode (they carry most of the bytes, as raw captures do in
// real recordings), GPS at 20 Hz, laps and metadata. It is read as XRK and as
// XRZ, beside zlib's plain inflate of the same XRZ measured in the same run.
//
// Counters: MB/s of recording bytes (inflated size for XRZ), the read time as
// a multiple of the plain inflate time (x_inflate), and peak memory of the
// benchmark's own runs (peak_mb, from VmHWM after resetting it).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "parsers/xrk/reader.h"
#include "testing/xrk_writer.h"
#include "util/text.h"

namespace {

using namespace telemetry;
using testing::ByteVec;
using testing::XrkWriter;

constexpr std::uint32_t kDurationMs = 30 * 60 * 1000;

const ByteVec& recording() {
  static const ByteVec bytes = [] {
    XrkWriter w;
    w.text("TMD", "06/01/2024").text("TMT", "14:00:00").text("VEH", "Cup Car").text("RCR", "Driver");
    w.source(793, 123456);
    w.track("Synthetic Ring", 48.0, 11.0);
    w.config([](XrkWriter& c) {
      for (std::uint16_t g = 0; g < 6; ++g) {
        std::vector<std::uint16_t> members;
        for (std::uint16_t k = 0; k < 8; ++k) {
          testing::ChannelSpec s;
          s.index = static_cast<std::uint16_t>(10 + g * 8 + k);
          s.short_name = cat("C", s.index);
          s.long_name = cat("Channel ", s.index);
          s.code = 1 + (s.index % 20);
          s.decoder = 0;
          s.width = 4;
          s.period_us = 50'000;
          s.source_id = 1;
          c.channel(s);
          members.push_back(s.index);
        }
        c.group(static_cast<std::uint16_t>(100 + g), members);
      }
      for (std::uint16_t i : {70, 71}) {
        testing::ChannelSpec s;
        s.index = i;
        s.short_name = cat("R", i);
        s.long_name = cat("Run ", i);
        s.code = 16;
        s.decoder = 1;
        s.width = 2;
        s.period_us = 10'000;
        c.channel(s);
      }
      for (std::uint16_t i : {80, 81}) {
        testing::ChannelSpec s;
        s.index = i;
        s.short_name = cat("CAN", i);
        s.long_name = cat("Bus capture ", i);
        s.decoder = 7;
        s.width = 240;
        s.period_us = 10'000;
        c.channel(s);
        c.group(static_cast<std::uint16_t>(110 + i - 80), {i});
      }
    });
    std::vector<testing::GpsFixSpec> fixes;
    for (std::uint32_t t = 0; t < kDurationMs; t += 50) {
      testing::GpsFixSpec f;
      const double a = t / 90'000.0 * 2 * M_PI;
      f.time_ms = t;
      f.latitude = 48.0 + 0.004 * std::sin(a);
      f.longitude = 11.0 + 0.006 * std::cos(a);
      f.speed = 30.0 + 5.0 * std::sin(a * 7);
      f.heading = std::fmod(360.0 - a * 180.0 / M_PI, 360.0);
      fixes.push_back(f);
      if (fixes.size() == 1200) {
        w.gps(fixes);
        fixes.clear();
      }
    }
    w.raw(")");
    std::uint32_t state = 12345;
    ByteVec blob(240);
    for (std::uint32_t t = 0; t < kDurationMs; t += 10) {
      if (t % 50 == 0) {
        for (std::uint16_t g = 0; g < 6; ++g) {
          ByteVec v;
          for (int k = 0; k < 8; ++k) testing::put_i32(v, static_cast<std::int32_t>(1000 * std::sin(t / 3000.0 + g + k)));
          w.group_sample(t, static_cast<std::uint16_t>(100 + g), v);
        }
      }
      if (t % 100 == 0) {
        for (std::uint16_t i : {70, 71}) {
          ByteVec v;
          for (int k = 0; k < 10; ++k) testing::put_u16(v, static_cast<std::uint16_t>(500 + 100 * std::sin((t + k) / 700.0)));
          w.run(t, i, 10, v);
        }
      }
      for (std::uint16_t g : {110, 111}) {
        // A slowly changing bus capture, kept clear of the record and section bytes.
        for (auto& b : blob) {
          state = state * 1103515245u + 12345u;
          if ((state >> 28) == 0) b = static_cast<std::uint8_t>(0x40 + ((state >> 16) & 0x3F));
        }
        w.group_sample(t, g, blob);
      }
      if (t > 0 && t % 90'000 == 0) w.lap(static_cast<std::uint16_t>(t / 90'000), 90'000, t);
    }
    w.text("NTE", "synthetic");
    return w.take();
  }();
  return bytes;
}

const ByteVec& compressed() {
  static const ByteVec z = testing::zlib_compress(recording(), 6);
  return z;
}

void reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double peak_memory_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0.0;
}

double plain_inflate_seconds() {
  static const double best = [] {
    std::vector<unsigned char> out(recording().size());
    double b = 1e9;
    for (int i = 0; i < 3; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      uLongf n = out.size();
      uncompress(out.data(), &n, compressed().data(), compressed().size());
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      b = std::min(b, s);
    }
    return b;
  }();
  return best;
}

void report(benchmark::State& state, double seconds_per_read, std::uint64_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["MB_per_s"] = bytes / 1e6 / seconds_per_read;
  state.counters["x_inflate"] = seconds_per_read / plain_inflate_seconds();
  state.counters["peak_mb"] = peak_memory_mb();
  state.counters["recording_mb"] = bytes / 1e6;
}

template <class Read>
void run_reader(benchmark::State& state, const ByteVec& input, Read read) {
  (void)plain_inflate_seconds();
  reset_peak_memory();
  double total = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto capture = read(input);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!capture) {
      state.SkipWithError(capture.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(capture->channel_series.size());
  }
  report(state, total / static_cast<double>(state.iterations()), recording().size());
}

void BM_ReadXrk(benchmark::State& state) {
  run_reader(state, recording(), [](const ByteVec& b) { return read_xrk_buffer(b); });
}

void BM_ReadXrz(benchmark::State& state) {
  run_reader(state, compressed(), [](const ByteVec& b) { return read_xrk_recording(b); });
}

void BM_PlainInflate(benchmark::State& state) {
  std::vector<unsigned char> out(recording().size());
  reset_peak_memory();
  double total = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    uLongf n = out.size();
    if (uncompress(out.data(), &n, compressed().data(), compressed().size()) != Z_OK) state.SkipWithError("inflate");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  report(state, total / static_cast<double>(state.iterations()), recording().size());
  state.counters["compressed_mb"] = compressed().size() / 1e6;
}

BENCHMARK(BM_PlainInflate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadXrk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadXrz)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
