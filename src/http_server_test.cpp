// The HTTP server on its own, with short limits, over an ephemeral loopback
// port: how long an answer may take to write, and how long answers in
// flight may take once the shutdown has begun.
#include "http_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "answers.h"

namespace dravik {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kAnswerSize = 24 * 1024 * 1024;

// Answers every request with the same large body.
class LargeAnswer final : public RequestHandler {
 public:
  asio::awaitable<HttpResponse> serve(const RequestHead&, BodyReader&) override {
    co_return bytes_answer(std::vector<std::uint8_t>(kAnswerSize, 0x5a));
  }
};

// A server on 127.0.0.1 and an ephemeral port, run by two threads.
class ServerUnderTest {
 public:
  explicit ServerUnderTest(ServerLimits limits) {
    asio::ip::tcp::acceptor acceptor(context_, {asio::ip::address_v4::loopback(), 0});
    port_ = acceptor.local_endpoint().port();
    server_ =
        HttpServer::create(context_, std::move(acceptor), std::make_shared<LargeAnswer>(), limits);
    server_->start();
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  ~ServerUnderTest() {
    server_->shutdown();
    context_.stop();
    for (auto& thread : threads_) thread.join();
  }

  std::uint16_t port() const { return port_; }
  HttpServer& server() { return *server_; }

  // True when every thread's run() returned within `limit`: the server has
  // nothing left to do.
  bool ended_within(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!context_.stopped()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  asio::io_context context_;
  std::shared_ptr<HttpServer> server_;
  std::uint16_t port_ = 0;
  std::vector<std::thread> threads_;
};

// A client with a small receive window, so that a large answer waits on it.
class SlowClient {
 public:
  explicit SlowClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int window = 16 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    connected_ = connected_ && ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
                                   static_cast<ssize_t>(request.size());
  }
  ~SlowClient() { ::close(fd_); }

  bool connected() const { return connected_; }

  // Reads up to `count` bytes, waiting at most `limit` for each; the bytes
  // read, which fall short when the stream ends or breaks.
  std::size_t read(std::size_t count, std::chrono::milliseconds limit = 2s) {
    std::vector<char> chunk(64 * 1024);
    std::size_t got = 0;
    while (got < count) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) break;
      const ssize_t n = ::recv(fd_, chunk.data(), std::min(chunk.size(), count - got), 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The answer's head, a few dozen bytes before the body.
constexpr std::size_t kHeadRoom = 256;

TEST(HttpServerWriteLimit, ASlowReaderThatKeepsReadingGetsTheWholeAnswer) {
  ServerLimits limits;
  limits.write_progress = 500ms;
  ServerUnderTest server(limits);
  SlowClient client(server.port());
  ASSERT_TRUE(client.connected());
  // Far longer in all than the progress limit, never stalled that long.
  const auto started = Clock::now();
  std::size_t got = 0;
  while (got < kAnswerSize) {
    const std::size_t step = client.read(1024 * 1024);
    got += step;
    if (step == 0) break;
    std::this_thread::sleep_for(100ms);
  }
  got += client.read(kHeadRoom, 300ms);
  EXPECT_GT(got, kAnswerSize);
  EXPECT_GT(Clock::now() - started, 3 * limits.write_progress);
}

TEST(HttpServerWriteLimit, AReaderThatStopsIsCutAfterTheProgressLimit) {
  ServerLimits limits;
  limits.write_progress = 500ms;
  ServerUnderTest server(limits);
  SlowClient client(server.port());
  ASSERT_TRUE(client.connected());
  ASSERT_GT(client.read(1024), 0u);
  std::this_thread::sleep_for(2000ms);
  // What was already under way arrives; then the stream breaks.
  EXPECT_LT(client.read(kAnswerSize, 500ms), kAnswerSize / 2);
}

TEST(HttpServerShutdown, AnswersInFlightGetAShortDeadline) {
  ServerLimits limits;
  limits.write_progress = 60s;
  limits.shutdown_grace = 500ms;
  ServerUnderTest server(limits);
  SlowClient client(server.port());
  ASSERT_TRUE(client.connected());
  ASSERT_GT(client.read(1024), 0u);  // the answer is being written
  const auto asked = Clock::now();
  server.server().shutdown();
  EXPECT_TRUE(server.ended_within(3s));
  EXPECT_GE(Clock::now() - asked, limits.shutdown_grace);
  EXPECT_LT(client.read(kAnswerSize, 500ms), kAnswerSize / 2);
}

TEST(HttpServerShutdown, AnIdleServerEndsAtOnce) {
  ServerLimits limits;
  limits.shutdown_grace = 10s;
  ServerUnderTest server(limits);
  const auto asked = Clock::now();
  server.server().shutdown();
  EXPECT_TRUE(server.ended_within(3s));
  EXPECT_LT(Clock::now() - asked, 1s);
}

}  // namespace
}  // namespace dravik
