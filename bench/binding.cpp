// Capture binding of a one-hour recording at 20 Hz (72,000 rows, 40 laps of
// 90 s on a 1,800 m circle), as a CSV export and as an XRZ recording, beside
// opening the same bytes with open_capture_file in the same run. After the
// runs the program prints how many times the open the binding takes: the
// binding opens the file too, so the ratio is the cost of the binding's own
// pass (lap streams, physical windows and their receipts) plus one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/capture/lap_binding/binding.h"
#include "telemetry/json/writer.h"
#include "telemetry/parsers/capture_file.h"
#include "testing/xrk_writer.h"

namespace {

using namespace telemetry;

constexpr double kPi = 3.14159265358979323846;
constexpr int kRows = 72'000;  // one hour at 20 Hz
// At 50 ms a row, one lap is 1,800 rows, and the 72,000 rows fill exactly 40 laps. Changing this
// or kRows so that the laps no longer divide the hour leaves a part lap at the end of the CSV that
// xrz_bytes does not write as a lap.
constexpr int kLapMs = 90'000;
constexpr std::string_view kParsed = R"({"version":1,"timing":{"kind":"parsed"}})";

// Turns a time into latitude and longitude on the circle, starting again from its northernmost
// point at each lap. The radius is about 286.5 m, and 111,195 m count as one degree. Longitude is
// also divided by the cosine of 48 degrees, or the circle would be squeezed east to west. At
// 22,500 ms the angle is a quarter turn, so the latitude is 48.0 and the longitude about 11.00385.
std::pair<double, double> position(int ms) {
  const double r = 1800.0 / (2 * kPi);
  const double a = 2 * kPi * (ms % kLapMs) / kLapMs;
  return {48.0 + r * std::cos(a) / 111'195.0,
          11.0 + r * std::sin(a) / (111'195.0 * std::cos(48.0 * kPi / 180.0))};
}

// Built on the first call and kept for the whole program, so the benchmarks and the command-line
// modes all work on the same bytes.
const std::vector<std::uint8_t>& csv_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::string t = "Time (s),Lap,Latitude,Longitude,Speed (km/h),RPM,Throttle (%),Brake (%)\n";
    char buf[160];
    for (int i = 0; i < kRows; ++i) {
      const int ms = i * 50;
      const auto [lat, lon] = position(ms);
      // The 50 ms step always fits two decimals: 1,250 ms gives "1.25". The lap column counts from
      // 1, so 90,000 ms opens lap 2 and the last row, 3,599,950 ms, is in lap 40. Speed starts at
      // 72 km/h, which is the 20 m/s that 1,800 m in 90 s asks for.
      std::snprintf(buf, sizeof buf, "%d.%02d,%d,%.7f,%.7f,%.1f,%d,%d,%d\n", ms / 1000,
                    (ms % 1000) / 10, 1 + ms / kLapMs, lat, lon, 72.0 + (i % 40) * 0.1,
                    4000 + (i % 300) * 10, (i * 7) % 100, (i * 3) % 100);
      t += buf;
    }
    return std::vector<std::uint8_t>(t.begin(), t.end());
  }();
  return bytes;
}

testing::ChannelSpec spec(std::uint16_t index, std::string name, std::uint32_t code) {
  testing::ChannelSpec s;
  s.index = index;
  // The short name takes a copy before the next line moves the string away; swapped, it would copy
  // a moved-from string.
  s.short_name = name;
  s.long_name = std::move(name);
  s.code = code;
  s.decoder = 1;
  s.width = 2;
  s.source_id = 7;
  // Must agree with the 50 ms between the group samples written in xrz_bytes.
  s.period_us = 50'000;
  return s;
}

const std::vector<std::uint8_t>& xrz_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    testing::XrkWriter w;
    w.config([](testing::XrkWriter& c) {
      c.channel(spec(1, "RPM", 15)).channel(spec(2, "Throttle", 1)).channel(spec(3, "Brake", 14));
      // The order of the channels here is the order in which each sample below packs its values:
      // RPM, throttle, brake.
      c.group(100, {1, 2, 3});
    });
    std::vector<testing::GpsFixSpec> fixes;
    fixes.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      testing::GpsFixSpec f;
      f.time_ms = static_cast<std::uint32_t>(i * 50);
      std::tie(f.latitude, f.longitude) = position(i * 50);
      f.speed = 20.0;
      // Position runs clockwise from north, so the direction of travel is the lap angle plus 90
      // degrees. The outer fmod keeps it below 360: at 67,500 ms, 270 + 90 becomes 0.
      f.heading = std::fmod(360.0 * (i * 50 % kLapMs) / kLapMs + 90.0, 360.0);
      fixes.push_back(f);
    }
    w.gps(fixes);
    w.raw(")");
    for (int i = 0; i < kRows; ++i) {
      // Three 16-bit values, six bytes in all, matching the width of 2 that spec gives each
      // channel. The formulas are those of the CSV, so both recordings carry the same RPM,
      // throttle and brake.
      std::vector<std::uint8_t> v;
      testing::put_u16(v, static_cast<std::uint16_t>(4000 + (i % 300) * 10));
      testing::put_u16(v, static_cast<std::uint16_t>((i * 7) % 100));
      testing::put_u16(v, static_cast<std::uint16_t>((i * 3) % 100));
      w.group_sample(static_cast<std::uint32_t>(i * 50), 100, v);
    }
    // Runs from 1 to 40. Lap n is stamped n * 90,000 ms, so lap 40 carries 3,600,000 ms, 50 ms
    // after the last sample.
    for (int lap = 1; lap <= kRows * 50 / kLapMs; ++lap) {
      w.lap(static_cast<std::uint16_t>(lap), kLapMs, static_cast<std::uint32_t>(lap * kLapMs));
    }
    return testing::zlib_compress(w.take());
  }();
  return bytes;
}

void open_file(benchmark::State& state, const std::vector<std::uint8_t>& bytes, const char* name) {
  for (auto _ : state) {
    auto c = open_capture_file(bytes, name);
    if (!c) state.SkipWithError(c.error().to_string().c_str());
    benchmark::DoNotOptimize(c);
  }
}

void bind_file(benchmark::State& state, const std::vector<std::uint8_t>& bytes, const char* name) {
  std::size_t text_bytes = 0;
  for (auto _ : state) {
    auto r = produce_capture_binding(bytes, name, kParsed);
    if (!r) state.SkipWithError("binding failed");
    // SkipWithError does not leave the loop body, so a failed result reaches this line and must
    // not be dereferenced.
    text_bytes = r ? r->size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["text_MB"] = static_cast<double>(text_bytes) / 1e6;
}

// The input is an argument, so it is built before the timed loop starts. Each open and bind pair
// shares bytes and file name, which is what makes their ratio meaningful.
void BM_OpenCsv(benchmark::State& s) { open_file(s, csv_bytes(), "hour.csv"); }
void BM_BindCsv(benchmark::State& s) { bind_file(s, csv_bytes(), "hour.csv"); }
void BM_OpenXrz(benchmark::State& s) { open_file(s, xrz_bytes(), "hour.xrz"); }
void BM_BindXrz(benchmark::State& s) { bind_file(s, xrz_bytes(), "hour.xrz"); }

BENCHMARK(BM_OpenCsv)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BindCsv)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenXrz)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BindXrz)->Unit(benchmark::kMillisecond)->Iterations(5);

// Prints to the console as usual and also keeps each benchmark's real time, so that main can
// compare them after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Failed runs are left out, so time_of reports them as missing. The key is the bare function
    // name, without the iteration suffix that the printed name carries. Times are in the unit of
    // the registration, milliseconds for all four.
    for (const auto& r : runs)
      if (!r.error_occurred && r.iterations > 0)
        seconds_[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // Returns 0.0 for a benchmark that failed or was filtered out, which main takes as a sign to
  // print no ratio.
  double time_of(const std::string& name) const {
    const auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

// With --digests: the size and SHA-256 of both binding texts, to compare
// the output of two builds.
bool print_digests(int argc, char** argv) {
  bool wanted = false;
  for (int i = 1; i < argc; ++i) wanted = wanted || std::string_view(argv[i]) == "--digests";
  if (!wanted) return false;
  // A failure is printed and the function returns normally, so the other format still gets its
  // line.
  const auto show = [](const char* what, const std::vector<std::uint8_t>& bytes, const char* name) {
    const auto r = produce_capture_binding(bytes, name, kParsed);
    if (!r) {
      std::printf("%s: binding failed\n", what);
      return;
    }
    std::printf("%s: %zu bytes, sha256 %s\n", what, r->size(), json::sha256_hex(*r).c_str());
  };
  show("CSV", csv_bytes(), "hour.csv");
  show("XRZ", xrz_bytes(), "hour.xrz");
  return true;
}

// With --once csv|xrz [file]: one binding of that text and nothing else,
// for a profiler; the text is written to the file when one is named.
bool bind_once(int argc, char** argv) {
  // The bound asks for a word after --once; without one the function returns false and main goes
  // on to the benchmarks.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) != "--once") continue;
    // Any word other than "csv" selects the XRZ recording. Just the chosen input is built, which
    // keeps the other one out of the profile.
    const bool csv = std::string_view(argv[i + 1]) == "csv";
    const auto& bytes = csv ? csv_bytes() : xrz_bytes();
    const auto r = produce_capture_binding(bytes, csv ? "hour.csv" : "hour.xrz", kParsed);
    std::printf("%zu bytes\n", r ? r->size() : 0);
    // A failed binding prints 0 bytes and writes no file.
    if (r && i + 2 < argc) {
      if (std::FILE* f = std::fopen(argv[i + 2], "wb")) {
        std::fwrite(r->data(), 1, r->size(), f);
        std::fclose(f);
      }
    }
    return true;
  }
  return false;
}

int main(int argc, char** argv) {
  // Both modes look at the arguments before the benchmark library does and end the program when
  // they apply. With both flags given, --digests wins.
  if (print_digests(argc, argv) || bind_once(argc, argv)) return 0;
  benchmark::Initialize(&argc, argv);
  const double csv_mb = static_cast<double>(csv_bytes().size()) / 1e6;
  const double xrz_mb = static_cast<double>(xrz_bytes().size()) / 1e6;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Needs the times of both benchmarks, so a filter that drops one of them also drops the line. An
  // open of 200 ms and a binding of 300 ms print 1.50x.
  const auto ratio = [&](const char* what, double mb, const char* open, const char* bind) {
    const double o = reporter.time_of(open), b = reporter.time_of(bind);
    if (o > 0 && b > 0)
      std::printf("%s (%.1f MB): open %.0f ms, binding %.0f ms, binding takes %.2fx the open\n",
                  what, mb, o, b, b / o);
  };
  std::printf("\n");
  // The names must match the registered functions exactly, as they are the keys of the reporter's
  // map.
  ratio("CSV", csv_mb, "BM_OpenCsv", "BM_BindCsv");
  ratio("XRZ", xrz_mb, "BM_OpenXrz", "BM_BindXrz");
  benchmark::Shutdown();
  return 0;
}
