// Downloading 100 MiB from the simulated logger over loopback, with the
// protocol's pauses at zero, beside a plain loopback TCP copy of the same
// bytes measured in the same run. Reports both throughputs, their ratio and
// the peak memory the download adds (it should hold about one copy of the
// file: the result, reserved once).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "bench_support.h"
#include "stcp/client.h"
#include "testing/simulated_logger.h"

namespace {

using namespace telemetry;
using namespace dravik;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 104857600;  // the largest recording the link reads

class NoPauseClock final : public LinkClock {
 public:
  Clock::time_point now() override { return Clock::now(); }
  std::int64_t unix_seconds() override { return 1704067200; }
  void pause(std::chrono::milliseconds) override {}
};

std::vector<std::uint8_t> make_file() {
  std::vector<std::uint8_t> b(kFileSize);
  std::uint32_t x = 12345;
  for (auto& v : b) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<std::uint8_t>(x >> 24);
  }
  b[0] = 0x78;
  b[1] = 0x9C;
  return b;
}

// The same bytes through one loopback TCP connection, written in 64 KiB
// pieces and read into a buffer reserved once; returns seconds.
double plain_copy_seconds(const std::vector<std::uint8_t>& data) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 1);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

  const auto start = Clock::now();
  std::thread sender([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd, data.data() + done,
                               std::min<std::size_t>(65536, data.size() - done), MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  std::vector<std::uint8_t> received;
  received.reserve(data.size());
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    received.insert(received.end(), chunk, chunk + n);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sender.join();
  ::close(fd);
  ::close(listener);
  if (received.size() != data.size()) std::fprintf(stderr, "plain copy lost bytes\n");
  return seconds;
}

void BM_DownloadVersusPlainCopy(benchmark::State& state) {
  static const std::vector<std::uint8_t> file = make_file();
  testing::SimulatedLogger logger;
  if (!logger.start()) {
    state.SkipWithError("the simulated logger did not start");
    return;
  }
  logger.add_file("1:/mem/big.xrz", file);
  StcpClient client("127.0.0.1", std::make_shared<NoPauseClock>());
  client.port = logger.port();

  double download_s = 0, plain_s = 0;
  long peak_extra_kb = 0;
  for (auto _ : state) {
    const long rss_before = bench::status_kib("VmRSS");
    const bool peak_ok = bench::reset_peak_resident();
    const auto t0 = Clock::now();
    auto data = download_session(client, "big", nullptr);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!data || data->size() != file.size()) {
      state.SkipWithError("download failed");
      return;
    }
    if (peak_ok) peak_extra_kb = std::max(peak_extra_kb, bench::status_kib("VmHWM") - rss_before);
    disconnect_device(client);
    data = {};
    download_s += seconds;
    plain_s += plain_copy_seconds(file);
    state.SetIterationTime(seconds);
  }
  const double mib =
      static_cast<double>(kFileSize) / (1024.0 * 1024.0) * static_cast<double>(state.iterations());
  state.counters["download_MiB_per_s"] = mib / download_s;
  state.counters["plain_copy_MiB_per_s"] = mib / plain_s;
  state.counters["ratio"] = plain_s / download_s;  // download throughput over plain throughput
  state.counters["peak_extra_MiB"] = static_cast<double>(peak_extra_kb) / 1024.0;
  state.counters["file_MiB"] = static_cast<double>(kFileSize) / (1024.0 * 1024.0);
  state.SetBytesProcessed(static_cast<std::int64_t>(kFileSize) * state.iterations());
}
BENCHMARK(BM_DownloadVersusPlainCopy)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
