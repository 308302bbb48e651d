// The companion's entry and main loop: the command line (its only
// configuration), the pairing code, the banner, and serving the loopback API
// until Ctrl+C.
#pragma once

#include <boost/asio/io_context.hpp>
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace dravik {

// A start-up failure, held as the diagnostic text printed after "Error: ".
// The companion's own texts show quoted; platform errors name their kind.
struct StartupError {
  std::string diagnostic;

  static StartupError message(std::string_view text);
  static StartupError invalid_address();
  // An input/output error of the given kind ("AddrInUse", ...).
  static StartupError io(std::string_view kind, std::string_view message);
  // A failure of another platform service ("RandomSource", "CtrlCWatch").
  static StartupError platform(std::string_view kind, std::string_view message);
};

struct Ipv4Address {
  std::array<std::uint8_t, 4> octets{};
  std::string text() const;  // dotted decimal
  friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

// Strict dotted decimal: four parts of one to three digits, each 0..255, no
// leading zero in a part of two or more digits, nothing else.
std::expected<Ipv4Address, StartupError> parse_ipv4(std::string_view text);

// 10/8, 172.16/12 and 192.168/16.
bool is_private_ipv4(const Ipv4Address& address);

inline constexpr Ipv4Address kDefaultDevice{{10, 0, 0, 1}};

struct CommandLine {
  bool show_usage = false;
  Ipv4Address device = kDefaultDevice;
};

// The arguments after the program name.
std::expected<CommandLine, StartupError> parse_command_line(std::span<const std::string_view> args);

// Two lowercase hex digits per byte, high nibble first.
std::string format_pairing_code(std::span<const unsigned char, 32> bytes);

std::string usage_text();
std::string banner_text(std::string_view pairing_code, const Ipv4Address& device);

// The main body, run on `runtime` (which it drives with the worker threads):
// returns when serving has ended (Ctrl+C) or start-up failed.
std::expected<void, StartupError> run_companion(std::span<const std::string_view> args,
                                                boost::asio::io_context& runtime,
                                                unsigned worker_threads);

// The process entry: builds the runtime and runs the main body; the exit code.
int companion_main(int argc, char** argv);

}  // namespace dravik
