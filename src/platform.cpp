/*
 * Wraps three system services: random bytes, the descriptor limit and Ctrl+C. The first two are
 * plain calls that keep no state. Ctrl+C travels from on_sigint through wake_pipe to a pending
 * read on the io_context, so the caller's callback runs as ordinary code and not inside a signal
 * handler. The pipe has to exist before the handler is installed, because the handler writes to it
 * without checking.
 */
#include "platform.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "util/text.h"

namespace dravik {

using namespace ::telemetry;

std::expected<void, std::string> fill_random(std::span<unsigned char> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // getrandom may deliver fewer bytes than asked, so each pass asks only for the rest. A signal
    // that arrives first gives EINTR, which is retried and not reported.
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      return std::unexpected(
          cat("getrandom failed: ", std::strerror(err), " (os error ", err, ")"));
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // RLIM_INFINITY becomes the largest value, so callers can compare the result as a plain number.
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

namespace {

// The signal handler only counts and, the first time, wakes the watch
// through a pipe; from the second Ctrl+C on it ends the process itself, so
// that a stuck shutdown can always be cut short.
std::atomic<int> interrupts{0};
int wake_pipe[2] = {-1, -1};

extern "C" void on_sigint(int) {
  // fetch_add returns the count before this signal, so 0 marks the first one. Only
  // async-signal-safe calls are allowed here, and errno is put back because the interrupted code
  // may be about to read it.
  if (interrupts.fetch_add(1) == 0) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wake_pipe[1], &byte, 1);
    errno = saved;
    return;
  }
  ::_exit(0);
}

class PipeWatch final : public CtrlCWatch {
 public:
  PipeWatch(boost::asio::io_context& context, int read_end)
      : context_(context), pipe_(context, read_end) {}

  void wait(std::function<void()> on_interrupt) {
    pipe_.async_read_some(
        boost::asio::buffer(&byte_, 1),
        [callback = std::move(on_interrupt)](const boost::system::error_code& ec, std::size_t n) {
          // A cancelled read completes with an error, so stop() never triggers the callback.
          if (!ec && n == 1) callback();
        });
  }

  void stop() override {
    // Posted because the descriptor may not be used from two threads at once. The handler keeps a
    // bare `this`, so the watch must outlive it.
    boost::asio::post(context_, [this] {
      boost::system::error_code ignored;
      pipe_.cancel(ignored);
    });
  }

 private:
  boost::asio::io_context& context_;
  boost::asio::posix::stream_descriptor pipe_;
  char byte_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<CtrlCWatch>, std::string> watch_ctrl_c(
    boost::asio::io_context& context, std::function<void()> on_interrupt) {
  if (wake_pipe[0] >= 0)
    return std::unexpected(std::string("could not watch for Ctrl+C: already watched"));
  if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int err = errno;
    return std::unexpected(
        cat("could not watch for Ctrl+C: ", std::strerror(err), " (os error ", err, ")"));
  }
  struct sigaction action {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls that the signal interrupts resume where they can.
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, nullptr) != 0) {
    const int err = errno;
    return std::unexpected(
        cat("could not watch for Ctrl+C: ", std::strerror(err), " (os error ", err, ")"));
  }
  // The watch reads a copy of the read end, so the handler's pipe stays
  // whole for the rest of the process.
  const int read_end = ::fcntl(wake_pipe[0], F_DUPFD_CLOEXEC, 0);
  if (read_end < 0) {
    const int err = errno;
    return std::unexpected(
        cat("could not watch for Ctrl+C: ", std::strerror(err), " (os error ", err, ")"));
  }
  auto watch = std::make_unique<PipeWatch>(context, read_end);
  watch->wait(std::move(on_interrupt));
  return watch;
}

}  // namespace dravik
