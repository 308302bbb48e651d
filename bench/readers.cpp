// Text capture readers end to end: a generated 500,000-row VBO file and a
// generated 1,000,000-row CSV file, each read whole, beside two floors
// measured in the same run over the same bytes: a bare line split (memchr),
// and the floor a reader is held to, splitting into lines and cells and
// converting every numeric cell with std::from_chars; and beside the cost of
// writing a result of the capture's shape into fresh memory, which the cell
// floor leaves out. After the runs the program prints each reader's time as
// a multiple of the floors, and the peak
// memory that one read of each file adds, measured in a child process,
// against the size of its text and beside what the capture itself holds.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "bench_support.h"
#include "parsers/csv/csv.h"
#include "parsers/vbo/vbo.h"
#include "util/large_pages.h"

namespace {

using namespace telemetry;

std::string two(int v) {
  return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

// A VBOX-style file at 20 Hz: satellites, time of day, latitude and longitude
// in signed minutes, speed, heading and height.
const std::string& vbo_text() {
  static const std::string text = [] {
    std::string t =
        "File created on 01/03/2024 at "
        "10:00:00\r\n\r\n[header]\r\nsatellites\r\ntime\r\nlatitude\r\nlongitude\r\n"
        "velocity kmh\r\nheading\r\nheight\r\n\r\n[column names]\r\nsats time lat long velocity "
        "heading height\r\n\r\n"
        "[data]\r\n";
    t.reserve(40'000'000);
    char buf[160];
    for (int i = 0; i < 500'000; ++i) {
      const int cs = 36'000'00 + i * 5;  // hundredths of a second since midnight, from 10:00:00
      const int h = cs / 360000, m = cs / 6000 % 60, s = cs / 100 % 60, f = cs % 100;
      const double lat = 3090.0 + 0.3 * std::sin(i * 0.001);
      const double lon = -7.0 - 0.3 * std::cos(i * 0.001);
      std::snprintf(buf, sizeof buf, "009 %s%s%s.%s %+012.5f %+012.5f %07.3f %06.2f %+09.2f\r\n",
                    two(h).c_str(), two(m).c_str(), two(s).c_str(), two(f).c_str(), lat, lon,
                    80.0 + (i % 400) * 0.1, (i % 3600) * 0.1, 12.0 + (i % 50) * 0.01);
      t += buf;
    }
    return t;
  }();
  return text;
}

// A lap-timer export at 50 Hz with time, latitude and longitude (three cells
// a row keep a million rows inside the reader's cell budget, and 50 Hz keeps
// them inside its ten-hour row window).
const std::string& csv_text() {
  static const std::string text = [] {
    std::string t = "Exported by a lap timer\nVenue,Somewhere\nTime (s),Latitude,Longitude\n";
    t.reserve(40'000'000);
    char buf[96];
    for (int i = 0; i < 1'000'000; ++i) {
      std::snprintf(buf, sizeof buf, "%d.%02d,%.7f,%.7f\n", i / 50, i % 50 * 2,
                    51.5 + 0.001 * std::sin(i * 0.001), -0.12 + 0.001 * std::cos(i * 0.001));
      t += buf;
    }
    return t;
  }();
  return text;
}

std::size_t split_lines(const std::string& text) {
  std::size_t lines = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
    ++lines;
    p = static_cast<const char*>(nl) + 1;
  }
  return lines + (p < end);
}

// Lines split at '\n' (a '\r' before it dropped), cells at `separator`, and
// every cell converted with std::from_chars (a leading '+' skipped, as VBO
// writes one); returns the sum so that nothing is optimised away.
double split_cells_and_convert(const std::string& text, char separator) {
  double sum = 0.0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* nl =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* line_end = nl ? nl : end;
    if (line_end > p && line_end[-1] == '\r') --line_end;
    while (p < line_end) {
      const char* cell_end = static_cast<const char*>(
          std::memchr(p, separator, static_cast<std::size_t>(line_end - p)));
      if (cell_end == nullptr) cell_end = line_end;
      const char* first = p;
      if (first < cell_end && *first == '+') ++first;
      double v = 0.0;
      if (std::from_chars(first, cell_end, v).ec == std::errc()) sum += v;
      p = cell_end + 1;
    }
    p = nl ? nl + 1 : end;
  }
  return sum;
}

void BM_CellFloorVbo(benchmark::State& state) {
  const auto& text = vbo_text();
  for (auto _ : state) benchmark::DoNotOptimize(split_cells_and_convert(text, ' '));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CellFloorCsv(benchmark::State& state) {
  const auto& text = csv_text();
  for (auto _ : state) benchmark::DoNotOptimize(split_cells_and_convert(text, ','));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_LineSplitVbo(benchmark::State& state) {
  const auto& text = vbo_text();
  for (auto _ : state) benchmark::DoNotOptimize(split_lines(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ReadVbo(benchmark::State& state) {
  const auto& text = vbo_text();
  for (auto _ : state) {
    auto c = read_vbo(text, text.size());
    if (!c) state.SkipWithError(c.error().to_string().c_str());
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_LineSplitCsv(benchmark::State& state) {
  const auto& text = csv_text();
  for (auto _ : state) benchmark::DoNotOptimize(split_lines(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ReadCsv(benchmark::State& state) {
  const auto& text = csv_text();
  for (auto _ : state) {
    auto c = read_csv(CsvReaderInput{text, text.size()});
    if (!c) state.SkipWithError(c.error().to_string().c_str());
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The shape of a file's capture: how many fixes and how many samples in each
// series (taken from one read before any run).
struct CaptureShape {
  std::size_t fixes = 0;
  std::vector<std::size_t> series;
};

CaptureShape shape_of(const CaptureTelemetry& c) {
  CaptureShape shape;
  shape.fixes = c.gps_points.size();
  for (const auto& [name, s] : c.channel_series) shape.series.push_back(s.size());
  return shape;
}

const CaptureShape& vbo_shape() {
  static const CaptureShape shape = shape_of(*read_vbo(vbo_text(), vbo_text().size()));
  return shape;
}

const CaptureShape& csv_shape() {
  static const CaptureShape shape =
      shape_of(*read_csv(CsvReaderInput{csv_text(), csv_text().size()}));
  return shape;
}

// The second floor: writing a result of the capture's shape into fresh
// memory reserved as the readers reserve theirs, which no reader can avoid
// and the cell floor does not do.
std::size_t write_result(const CaptureShape& shape) {
  std::vector<GPSPoint> fixes;
  reserve_in_large_pages(fixes, shape.fixes);
  for (std::size_t i = 0; i < shape.fixes; ++i) {
    GPSPoint p;
    p.timestamp_ms = static_cast<std::int64_t>(i);
    fixes.push_back(p);
  }
  std::size_t n = fixes.size();
  for (std::size_t size : shape.series) {
    std::vector<TimedSample> s;
    reserve_in_large_pages(s, size);
    for (std::size_t i = 0; i < size; ++i)
      s.push_back(TimedSample{static_cast<std::int64_t>(i), 1.0});
    benchmark::DoNotOptimize(s.data());
    n += s.size();
  }
  benchmark::DoNotOptimize(fixes.data());
  return n;
}

void BM_ResultFloorVbo(benchmark::State& state) {
  const CaptureShape& shape = vbo_shape();
  for (auto _ : state) benchmark::DoNotOptimize(write_result(shape));
}

void BM_ResultFloorCsv(benchmark::State& state) {
  const CaptureShape& shape = csv_shape();
  for (auto _ : state) benchmark::DoNotOptimize(write_result(shape));
}

BENCHMARK(BM_LineSplitVbo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CellFloorVbo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResultFloorVbo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadVbo)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LineSplitCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CellFloorCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResultFloorCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCsv)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps each run's time per byte so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred && r.iterations > 0)
        seconds_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double time_of(const std::string& name) const {
    const auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

// Bytes a capture holds once read: its fixes, series, laps and windows.
std::size_t capture_bytes(const CaptureTelemetry& c) {
  std::size_t bytes = c.gps_points.capacity() * sizeof(GPSPoint);
  for (const auto& [name, s] : c.channel_series) bytes += s.capacity() * sizeof(TimedSample);
  if (c.lap_detection_windows)
    for (const auto& w : *c.lap_detection_windows) bytes += w.times.capacity() * sizeof(double);
  return bytes;
}

struct ReadMemory {
  double added_mib = 0.0;   // peak resident memory of the read less the resident before it
  double result_mib = 0.0;  // what the capture itself holds
};

// One read in a fresh child: the peak mark is reset just before the read
// (clear_refs), so the child's peak less its resident memory before the read
// is what the read added over the text it inherited.
ReadMemory read_memory(bool vbo) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    const std::string& text = vbo ? vbo_text() : csv_text();
    bench::reset_peak_resident();
    const long before = bench::status_kib("VmRSS");
    ReadMemory m;
    bool ok = false;
    {
      auto c = vbo ? read_vbo(text, text.size()) : read_csv(CsvReaderInput{text, text.size()});
      ok = c.has_value();
      if (ok) m.result_mib = static_cast<double>(capture_bytes(*c)) / 1048576.0;
    }
    // The kernel raises the peak mark when memory is given back, so it is
    // read once the capture is gone.
    const long peak = bench::status_kib("VmHWM");
    if (before >= 0 && peak >= 0) m.added_mib = static_cast<double>(peak - before) / 1024.0;
    [[maybe_unused]] const auto w = write(pipe_fds[1], &m, sizeof m);
    _exit(ok ? 0 : 1);
  }
  close(pipe_fds[1]);
  ReadMemory m;
  if (read(pipe_fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m = ReadMemory{};
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Build both texts first so the children and the runs share them.
  const double vbo_mb = static_cast<double>(vbo_text().size()) / 1e6;
  const double csv_mb = static_cast<double>(csv_text().size()) / 1e6;
  // Memory first, while the process holds nothing but the texts: a child of
  // a process whose heap has room left over from the runs would fill that
  // room (already counted as resident) instead of adding memory.
  const ReadMemory vbo_mem = read_memory(true), csv_mem = read_memory(false);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double split_vbo = reporter.time_of("BM_LineSplitVbo"),
               read_vbo_t = reporter.time_of("BM_ReadVbo/iterations:3");
  const double split_csv = reporter.time_of("BM_LineSplitCsv"),
               read_csv_t = reporter.time_of("BM_ReadCsv/iterations:3");
  const double floor_vbo = reporter.time_of("BM_CellFloorVbo"),
               floor_csv = reporter.time_of("BM_CellFloorCsv");
  const double result_vbo = reporter.time_of("BM_ResultFloorVbo"),
               result_csv = reporter.time_of("BM_ResultFloorCsv");
  std::printf("\nVBO: %.1f MB, 500,000 rows\n", vbo_mb);
  if (split_vbo > 0 && floor_vbo > 0 && read_vbo_t > 0)
    std::printf(
        "  line split %.0f MB/s, cells + from_chars %.0f MB/s, read_vbo %.1f MB/s: %.1fx the cell "
        "floor "
        "(aim: 4x or less), %.1fx the line split\n",
        vbo_mb / split_vbo * 1e3, vbo_mb / floor_vbo * 1e3, vbo_mb / read_vbo_t * 1e3,
        read_vbo_t / floor_vbo, read_vbo_t / split_vbo);
  if (floor_vbo > 0 && result_vbo > 0 && read_vbo_t > 0)
    std::printf(
        "  writing a capture of its shape into fresh memory %.0f ms: read_vbo is %.1fx the cell "
        "floor and that write together\n",
        result_vbo, read_vbo_t / (floor_vbo + result_vbo));
  std::printf("CSV: %.1f MB, 1,000,000 rows\n", csv_mb);
  if (split_csv > 0 && floor_csv > 0 && read_csv_t > 0)
    std::printf(
        "  line split %.0f MB/s, cells + from_chars %.0f MB/s, read_csv %.1f MB/s: %.1fx the cell "
        "floor "
        "(aim: 4x or less), %.1fx the line split\n",
        csv_mb / split_csv * 1e3, csv_mb / floor_csv * 1e3, csv_mb / read_csv_t * 1e3,
        read_csv_t / floor_csv, read_csv_t / split_csv);
  if (floor_csv > 0 && result_csv > 0 && read_csv_t > 0)
    std::printf(
        "  writing a capture of its shape into fresh memory %.0f ms: read_csv is %.1fx the cell "
        "floor and that write together\n",
        result_csv, read_csv_t / (floor_csv + result_csv));
  // What a read adds over its text, against the size of that text (aim: 3x
  // or less), and how much of it the capture itself holds.
  std::printf(
      "Peak memory added by one read: VBO %.1f MiB (%.1fx its text; the capture holds %.1f MiB, "
      "%.1fx), CSV %.1f MiB (%.1fx its text; the capture holds %.1f MiB, %.1fx)\n",
      vbo_mem.added_mib, vbo_mem.added_mib / (vbo_mb / 1.048576), vbo_mem.result_mib,
      vbo_mem.result_mib / (vbo_mb / 1.048576), csv_mem.added_mib,
      csv_mem.added_mib / (csv_mb / 1.048576), csv_mem.result_mib,
      csv_mem.result_mib / (csv_mb / 1.048576));
  benchmark::Shutdown();
  return 0;
}
