// Keep-alive GET /v1/health against the real companion at 1, 16 and 128
// connections, beside a minimal Boost.Beast server that reads each request
// with Beast's parser and answers the very bytes the companion answers,
// measured in the same run with the same client. Reports both request rates
// and their ratio (companion over minimal server): the median over a few
// alternating rounds, since the machine is shared.
//
// The companion runs as a child process on its fixed port 127.0.0.1:43827;
// the minimal server runs as a child process on an ephemeral loopback port.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using dravik::testing_support::ChildProcess;

constexpr std::uint16_t kCompanionPort = 43827;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

unsigned server_threads() { return std::max(2u, std::thread::hardware_concurrency()); }

// The real binary, started once for the whole run.
struct Companion {
  std::optional<ChildProcess> process;
  std::string code;
  std::string request;  // the keep-alive health request with the code
  std::string answer;   // the companion's exact answer to it
  std::string failure;
  pid_t minimal_pid = -1;  // the minimal server, a child process too
  std::uint16_t minimal_port = 0;
};

// Sends `request` on a fresh connection and returns the whole answer's
// bytes (head and a body of its content length).
std::string fetch_raw(std::uint16_t port, const std::string& request) {
  asio::io_context context;
  tcp::socket socket(context);
  boost::system::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  if (ec) return {};
  asio::write(socket, asio::buffer(request), ec);
  std::string got;
  char chunk[4096];
  for (;;) {
    const auto head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const auto at = got.find("Content-Length: ");
      const auto alt = got.find("content-length: ");
      const auto field = at != std::string::npos ? at : alt;
      if (field == std::string::npos) return {};
      const std::size_t length = std::stoul(got.substr(field + 16));
      if (got.size() >= head_end + 4 + length) return got.substr(0, head_end + 4 + length);
    }
    const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
    if (ec) return {};
    got.append(chunk, n);
  }
}

// The minimal server, in the shape of Beast's own asynchronous example: a
// tcp_stream with a 30 s time-out on each operation, Beast's parser for each
// request, and a response message (the companion's answer, parsed once)
// written by Beast; keep-alive until the client closes.
class MinimalServer {
 public:
  explicit MinimalServer(const std::string& answer)
      : acceptor_(context_, {asio::ip::address_v4::loopback(), 0}) {
    http::response_parser<http::string_body> parser;
    boost::system::error_code ec;
    parser.eager(true);
    std::size_t used = 0;
    while (!ec && !parser.is_done() && used < answer.size()) {
      used += parser.put(asio::buffer(answer.data() + used, answer.size() - used), ec);
    }
    response_ = parser.release();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(context_, accept_loop(), asio::detached);
    for (unsigned i = 0; i < server_threads(); ++i)
      threads_.emplace_back([this] { context_.run(); });
  }
  ~MinimalServer() {
    context_.stop();
    for (auto& thread : threads_) thread.join();
  }
  std::uint16_t port() const { return port_; }
  void run_forever() {
    for (auto& thread : threads_) thread.join();
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(context_), use_tuple);
      if (ec) co_return;
      socket.set_option(tcp::no_delay(true));
      asio::co_spawn(socket.get_executor(), serve(beast::tcp_stream(std::move(socket))),
                     asio::detached);
    }
  }

  asio::awaitable<void> serve(beast::tcp_stream stream) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      stream.expires_after(30s);
      auto [read_ec, read] = co_await http::async_read(stream, buffer, request, use_tuple);
      if (read_ec) co_return;
      stream.expires_after(30s);
      auto [write_ec, written] = co_await http::async_write(stream, response_, use_tuple);
      if (write_ec) co_return;
    }
  }

  http::response<http::string_body> response_;
  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::vector<std::thread> threads_;
};

// Runs the minimal server in a child process of its own, as the companion
// runs in one, so that neither shares a process with the client. Called
// before this process starts any thread.
void start_minimal_server(Companion& c) {
  int ports[2];
  if (::pipe(ports) != 0) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ports[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    MinimalServer server(c.answer);
    const std::uint16_t port = server.port();
    [[maybe_unused]] const auto ignored = ::write(ports[1], &port, sizeof port);
    ::close(ports[1]);
    server.run_forever();
    ::_exit(0);
  }
  ::close(ports[1]);
  std::uint16_t port = 0;
  if (pid > 0 && ::read(ports[0], &port, sizeof port) == sizeof port) {
    c.minimal_pid = pid;
    c.minimal_port = port;
  }
  ::close(ports[0]);
}

Companion& companion() {
  static Companion c;
  static const bool started = [] {
    // Tests elsewhere on the machine may take the port between the check
    // and the bind: then try again.
    bool ready = false;
    for (int attempt = 0; attempt < 20 && !ready; ++attempt) {
      if (!dravik::testing_support::wait_for_port_free(kCompanionPort)) break;
      c.process.emplace(DRAVIK_BINARY, std::vector<std::string>{});
      ready = c.process->wait_for_output("Press Ctrl+C to stop and revoke this code.\n");
      if (!ready) {
        c.process->wait_for_exit(5s);
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + 50 * attempt));
      }
    }
    if (!ready) {
      c.failure = "the companion did not start: " +
                  (c.process ? c.process->standard_error() : std::string());
      return true;
    }
    const std::string& out = c.process->standard_output();
    const auto at = out.find("pairing code:\n\n");
    if (at != std::string::npos) c.code = out.substr(at + 15, 64);
    c.request =
        "GET /v1/health HTTP/1.1\r\nOrigin: http://localhost:3000\r\nHost: 127.0.0.1:43827\r\n"
        "Authorization: Bearer " +
        c.code + "\r\n\r\n";
    c.answer = fetch_raw(kCompanionPort, c.request);
    if (c.answer.find("{\"protocol\":1}") == std::string::npos) {
      c.failure = "no health answer from the companion";
      return true;
    }
    start_minimal_server(c);
    return true;
  }();
  (void)started;
  return c;
}

// `connections` keep-alive clients send `total` requests in all, each
// waiting for its answer (of known size) before the next; requests per
// second, or 0 when anything failed.
double measure(std::uint16_t port, const std::string& request, std::size_t answer_size,
               int connections, std::size_t total) {
  asio::io_context context;
  std::atomic<std::int64_t> left{static_cast<std::int64_t>(total)};
  std::atomic<bool> failed{false};
  std::vector<tcp::socket> sockets;
  for (int i = 0; i < connections; ++i) {
    sockets.emplace_back(context);
    boost::system::error_code ec;
    sockets.back().connect({asio::ip::address_v4::loopback(), port}, ec);
    if (ec) return 0;
    sockets.back().set_option(tcp::no_delay(true));
  }
  auto client = [&](tcp::socket& socket) -> asio::awaitable<void> {
    std::string answer(answer_size, '\0');
    while (left.fetch_sub(1) > 0 && !failed) {
      auto [write_ec, written] =
          co_await asio::async_write(socket, asio::buffer(request), use_tuple);
      auto [read_ec, read] = co_await asio::async_read(socket, asio::buffer(answer), use_tuple);
      if (write_ec || read_ec) {
        failed = true;
        co_return;
      }
    }
  };
  for (auto& socket : sockets) asio::co_spawn(context, client(socket), asio::detached);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { context.run(); });
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) return 0;
  return static_cast<double>(total) / seconds;
}

void BM_HealthKeepAlive(benchmark::State& state) {
  Companion& c = companion();
  if (!c.failure.empty()) {
    state.SkipWithError(c.failure.c_str());
    return;
  }
  const int connections = static_cast<int>(state.range(0));
  const std::size_t total = connections == 1 ? 10000 : 40000;
  const std::uint16_t minimal_port = c.minimal_port;
  if (minimal_port == 0 || fetch_raw(minimal_port, c.request) != c.answer) {
    state.SkipWithError("the minimal server does not give the companion's answer");
    return;
  }
  // Rounds alternate the two servers; the ratio is the median of the
  // rounds' ratios, which follows the machine's load from round to round.
  constexpr int kRounds = 5;
  double best_companion = 0;
  double best_minimal = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const double minimal = measure(minimal_port, c.request, c.answer.size(), connections, total);
      const double real = measure(kCompanionPort, c.request, c.answer.size(), connections, total);
      if (minimal == 0 || real == 0) {
        state.SkipWithError("a request failed");
        return;
      }
      best_minimal = std::max(best_minimal, minimal);
      best_companion = std::max(best_companion, real);
      ratios.push_back(real / minimal);
    }
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["companion_req_per_s"] = best_companion;
  state.counters["minimal_req_per_s"] = best_minimal;
  state.counters["ratio"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_HealthKeepAlive)
    ->Arg(1)
    ->Arg(16)
    ->Arg(128)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  companion();  // both servers start before any thread of this process
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Companion& c = companion();
  if (c.process && c.process->running()) {
    c.process->signal(SIGINT);
    c.process->wait_for_exit();
  }
  if (c.minimal_pid > 0) {
    ::kill(c.minimal_pid, SIGTERM);
    ::waitpid(c.minimal_pid, nullptr, 0);
  }
  return 0;
}
