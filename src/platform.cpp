#include "platform.h"

#include <sys/random.h>

#include <boost/asio/signal_set.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "util/text.h"

namespace telemetry {

std::expected<void, std::string> fill_random(std::span<unsigned char> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      return std::unexpected(cat("getrandom failed: ", std::strerror(err), " (os error ", err, ")"));
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

namespace {

class SignalWatch final : public CtrlCWatch {
 public:
  explicit SignalWatch(boost::asio::io_context& context) : signals_(context) {}
  ~SignalWatch() override {
    boost::system::error_code ignored;
    signals_.cancel(ignored);
  }

  boost::system::error_code install(std::function<void()> on_interrupt) {
    boost::system::error_code ec;
    signals_.add(SIGINT, ec);
    if (ec) return ec;
    signals_.async_wait([callback = std::move(on_interrupt)](const boost::system::error_code& wait_ec, int) {
      if (!wait_ec) callback();
    });
    return {};
  }

 private:
  boost::asio::signal_set signals_;
};

}  // namespace

std::expected<std::unique_ptr<CtrlCWatch>, std::string> watch_ctrl_c(boost::asio::io_context& context,
                                                                      std::function<void()> on_interrupt) {
  auto watch = std::make_unique<SignalWatch>(context);
  if (auto ec = watch->install(std::move(on_interrupt))) {
    return std::unexpected(cat("could not watch for Ctrl+C: ", ec.message()));
  }
  return watch;
}

}  // namespace telemetry
