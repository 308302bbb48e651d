// The operating-system services that the runtime does not cover: the
// cryptographic random source and the console's Ctrl+C. This is the POSIX
// form (getrandom, SIGINT); a Windows build gives the same declarations a
// BCryptGenRandom and a console-control-handler body.
#pragma once

#include <boost/asio/io_context.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace telemetry {

// Fills `out` entirely from the operating system's cryptographic random
// source, or fails with a diagnostic naming the system error.
std::expected<void, std::string> fill_random(std::span<unsigned char> out);

// While it lives, Ctrl+C no longer ends the process: the first Ctrl+C calls
// `on_interrupt` once, on the context; later ones are absorbed.
class CtrlCWatch {
 public:
  virtual ~CtrlCWatch() = default;
};

// Installs the watch, or fails with a diagnostic when the system refuses it.
std::expected<std::unique_ptr<CtrlCWatch>, std::string> watch_ctrl_c(boost::asio::io_context& context,
                                                                      std::function<void()> on_interrupt);

}  // namespace telemetry
