// The XRK and XRZ reader end to end on a synthetic 30-minute recording of
// about 100 MB: 48 channels sampled at 20 Hz in six channel groups, two
// channels at 100 Hz in runs, two raw bus-capture channels at 100 Hz that the
// reader cannot decode (they carry most of the bytes, as raw captures do in
// real recordings), GPS at 20 Hz, laps and metadata. It is read as XRK and as
// XRZ, beside zlib's plain inflate of the same XRZ measured in the same run,
// and streamed as XRZ through the three-pass road in 64 KiB chunks (which
// inflates the recording three times and never holds it).
//
// Counters (CPU time, so that they hold on a busy machine): MB/s of recording
// bytes (the inflated size for XRZ), the read time as a multiple of the plain
// inflate time (x_inflate; for the streamed road also against its own floor
// of three inflates, x_three_inflates), the process's peak resident size during a read
// (peak_mb, VmHWM after resetting it) and how much of it the read added on
// top of the input (reader_mb).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <ctime>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "parsers/xrk/reader.h"
#include "parsers/xrk/stream.h"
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
    w.text("TMD", "06/01/2024")
        .text("TMT", "14:00:00")
        .text("VEH", "Cup Car")
        .text("RCR", "Driver");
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
          for (int k = 0; k < 8; ++k)
            testing::put_i32(v, static_cast<std::int32_t>(1000 * std::sin(t / 3000.0 + g + k)));
          w.group_sample(t, static_cast<std::uint16_t>(100 + g), v);
        }
      }
      if (t % 100 == 0) {
        for (std::uint16_t i : {70, 71}) {
          ByteVec v;
          for (int k = 0; k < 10; ++k)
            testing::put_u16(v, static_cast<std::uint16_t>(500 + 100 * std::sin((t + k) / 700.0)));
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
    ByteVec out = w.take();
    out.shrink_to_fit();
    return out;
  }();
  return bytes;
}

const ByteVec& compressed() {
  static const ByteVec z = [] {
    ByteVec out = testing::zlib_compress(recording(), 6);
    out.shrink_to_fit();
    return out;
  }();
  return z;
}

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double status_mb(const char* field) {
  return std::max(0L, bench::status_kib(field)) / 1024.0;
}

// Returns the resident size before the measured work, after resetting the
// peak (VmHWM) to it.
double start_peak_measurement() {
  malloc_trim(0);
  bench::reset_peak_resident();
  return status_mb("VmRSS");
}

// zlib's plain inflate of the XRZ into a buffer of the right size.
double plain_inflate_cpu(std::vector<unsigned char>& out) {
  const double t0 = cpu_seconds();
  uLongf n = out.size();
  if (uncompress(out.data(), &n, compressed().data(), compressed().size()) != Z_OK) return -1.0;
  return cpu_seconds() - t0;
}

// Each iteration times a plain inflate of the same XRZ and then the read, in
// CPU seconds, so the ratio holds however busy the machine is.
template <class Read>
void run_reader(benchmark::State& state, const ByteVec& input, Read read,
                bool three_passes = false) {
  std::vector<unsigned char> scratch(recording().size());
  double inflate_total = 0.0, read_total = 0.0, peak = 0.0, extra = 0.0;
  for (auto _ : state) {
    inflate_total += plain_inflate_cpu(scratch);
    const double before = start_peak_measurement();
    const double t0 = cpu_seconds();
    auto capture = read(input);
    read_total += cpu_seconds() - t0;
    peak = std::max(peak, status_mb("VmHWM"));
    extra = std::max(extra, status_mb("VmHWM") - before);
    if (!capture) {
      state.SkipWithError(capture.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(capture->channel_series.size());
  }
  const double n = static_cast<double>(state.iterations());
  const double bytes = static_cast<double>(recording().size());
  state.counters["MB_per_s"] = bytes / 1e6 / (read_total / n);
  state.counters["inflate_MB_per_s"] = bytes / 1e6 / (inflate_total / n);
  state.counters["x_inflate"] = read_total / inflate_total;
  if (three_passes) state.counters["x_three_inflates"] = read_total / (3 * inflate_total);
  state.counters["peak_mb"] = peak;
  state.counters["reader_mb"] = extra;
  state.counters["recording_mb"] = bytes / 1e6;
  state.counters["xrz_mb"] = compressed().size() / 1e6;
}

void BM_ReadXrk(benchmark::State& state) {
  run_reader(state, recording(), [](const ByteVec& b) { return read_xrk_buffer(b); });
}

void BM_ReadXrz(benchmark::State& state) {
  run_reader(state, compressed(), [](const ByteVec& b) { return read_xrk_recording(b); });
}

// The streamed road with no cost budget: three passes of 64 KiB chunks.
std::expected<CaptureTelemetry, ParseError> stream_read(const ByteVec& b) {
  xrk::XrkStream stream(b.size(), xrk::replay_cost_model(), UINT64_MAX);
  const std::span<const std::uint8_t> bytes(b);
  for (int pass = 0; pass < 3; ++pass) {
    if (pass > 0) stream.begin_pass();
    for (std::size_t at = 0; at < bytes.size(); at += 65'536)
      xrk::push_replay_chunk(stream, bytes.subspan(at, std::min<std::size_t>(65'536, bytes.size() - at)));
    xrk::stream_xrk(stream);
  }
  auto outcome = stream.take_outcome();
  if (auto* c = std::get_if<CaptureTelemetry>(&outcome)) return std::move(*c);
  if (auto* e = std::get_if<ParseError>(&outcome)) return std::unexpected(*e);
  return std::unexpected(ParseError::invalid_format("over budget"));
}

void BM_StreamXrz(benchmark::State& state) { run_reader(state, compressed(), stream_read, true); }

void BM_PlainInflate(benchmark::State& state) {
  std::vector<unsigned char> out(recording().size());
  double total = 0.0;
  for (auto _ : state) total += plain_inflate_cpu(out);
  state.counters["MB_per_s"] =
      recording().size() / 1e6 / (total / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_PlainInflate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadXrk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadXrz)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StreamXrz)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
