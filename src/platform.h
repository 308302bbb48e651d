// The operating-system services that the runtime does not cover: the
// cryptographic random source, the descriptor limit and the console's
// Ctrl+C. This is the POSIX form (getrandom, setrlimit, SIGINT); a Windows
// build gives the same declarations a BCryptGenRandom, a no-op limit and a
// console-control-handler body.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace dravik {

// Fills `out` entirely from the operating system's cryptographic random
// source, or fails with a diagnostic naming the system error.
std::expected<void, std::string> fill_random(std::span<unsigned char> out);

// Raises the soft limit on open descriptors to the hard limit and returns
// the limit now in force (the soft one when raising was refused).
std::uint64_t raise_descriptor_limit();

// While it lives, the first Ctrl+C no longer ends the process: it calls
// `on_interrupt` once, on the context. From then on, for the rest of the
// process, a further Ctrl+C ends the process at once with exit code 0.
class CtrlCWatch {
 public:
  virtual ~CtrlCWatch() = default;
  // Stops waiting (the context then has no work left from the watch);
  // callable from any thread.
  virtual void stop() = 0;
};

// Installs the watch, or fails with a diagnostic when the system refuses it.
// Once per process.
std::expected<std::unique_ptr<CtrlCWatch>, std::string> watch_ctrl_c(
    boost::asio::io_context& context, std::function<void()> on_interrupt);

}  // namespace dravik
