#include "companion.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <memory>
#include <thread>
#include <vector>

#include "http_server.h"
#include "platform.h"
#include "recording_device.h"
#include "router.h"
#include "util/text.h"

namespace dravik {

using namespace ::telemetry;

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kTitle = "Norvanta RuR aduzivoda";
// Connections that arrive together wait in the kernel's queue, not in
// retransmitted handshakes.
constexpr int kListenBacklog = 4096;
constexpr std::size_t kBlockingThreads = 2;
// Open connections at most, and the descriptors kept free below the limit
// for the listener, the runtime, the standard streams and the device link.
constexpr std::uint64_t kConnectionCap = 1024;
constexpr std::uint64_t kReservedDescriptors = 64;

// As many connections as the descriptor limit leaves room for, at most the
// cap.
std::size_t connection_cap(std::uint64_t descriptor_limit) {
  const std::uint64_t room = descriptor_limit > 2 * kReservedDescriptors
                                 ? descriptor_limit - kReservedDescriptors
                                 : descriptor_limit / 2;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(room, 1, kConnectionCap));
}

void write_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The text in double quotes, quote and backslash escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The name of an input/output error's kind, as the diagnostic shows it.
std::string_view io_kind_name(int err) {
  switch (err) {
    case EADDRINUSE:
      return "AddrInUse";
    case EADDRNOTAVAIL:
      return "AddrNotAvailable";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case ENOMEM:
    case ENOBUFS:
      return "OutOfMemory";
    case EINVAL:
      return "InvalidInput";
    default:
      return "Other";
  }
}

std::expected<tcp::acceptor, StartupError> bind_listener(asio::io_context& runtime) {
  tcp::acceptor acceptor(runtime);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), kCompanionPort);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(kListenBacklog, ec);
  if (ec) {
    const std::string system_text = cat(ec.message(), " (os error ", ec.value(), ")");
    return std::unexpected(
        StartupError::io(io_kind_name(ec.value()),
                         cat("Could not start companion on port ", kCompanionPort,
                             ". Close another running companion and try again: ", system_text)));
  }
  return acceptor;
}

std::expected<std::string, StartupError> draw_pairing_code() {
  std::array<unsigned char, 32> bytes{};
  if (auto filled = fill_random(bytes); !filled) {
    return std::unexpected(StartupError::platform("RandomSource", filled.error()));
  }
  std::string code = format_pairing_code(bytes);
  // The code lives on only in the guard's copy.
  explicit_bzero(bytes.data(), bytes.size());
  return code;
}

// Runs the context on the worker threads until it runs out of work, which
// happens once the server has shut down and its last connection has ended.
// An exception that escapes a handler ends serving: the runtime stops and
// the first such failure is returned.
std::optional<StartupError> run_workers(asio::io_context& runtime, unsigned worker_threads) {
  std::mutex mutex;
  std::optional<StartupError> failure;
  auto work = [&] {
    std::optional<StartupError> caught;
    try {
      runtime.run();
    } catch (const boost::system::system_error& e) {
      caught = StartupError::io(io_kind_name(e.code().value()), e.what());
    } catch (const std::exception& e) {
      caught = StartupError::platform("Server", e.what());
    } catch (...) {
      caught = StartupError::platform("Server", "unknown failure");
    }
    if (caught) {
      {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::move(caught);
      }
      runtime.stop();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < worker_threads; ++i) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  return failure;
}

}  // namespace

StartupError StartupError::message(std::string_view text) { return {quoted(text)}; }

StartupError StartupError::invalid_address() {
  return {"AddrParseError(Ipv4): invalid IPv4 address syntax"};
}

StartupError StartupError::io(std::string_view kind, std::string_view message) {
  return {cat("Io { kind: ", kind, ", message: ", quoted(message), " }")};
}

StartupError StartupError::platform(std::string_view kind, std::string_view message) {
  return {cat(kind, " { message: ", quoted(message), " }")};
}

std::string Ipv4Address::text() const {
  return cat(octets[0], '.', octets[1], '.', octets[2], '.', octets[3]);
}

std::expected<Ipv4Address, StartupError> parse_ipv4(std::string_view text) {
  if (text.size() > 15) return std::unexpected(StartupError::invalid_address());
  Ipv4Address address;
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.')
        return std::unexpected(StartupError::invalid_address());
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text.front() == '0')) {
      return std::unexpected(StartupError::invalid_address());
    }
    address.octets[part] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::unexpected(StartupError::invalid_address());
  return address;
}

bool is_private_ipv4(const Ipv4Address& address) {
  const auto& o = address.octets;
  return o[0] == 10 || (o[0] == 172 && (o[1] & 0xF0) == 16) || (o[0] == 192 && o[1] == 168);
}

std::expected<CommandLine, StartupError> parse_command_line(
    std::span<const std::string_view> args) {
  constexpr std::string_view kNotPrivate =
      "Choose a private IPv4 device address; use --help for options";
  CommandLine command;
  if (!args.empty()) {
    if (args[0] == "-h" || args[0] == "--help") {
      command.show_usage = true;
      return command;
    }
    if (args[0] != "--device-ip")
      return std::unexpected(StartupError::message("Use --help for supported options"));
    if (args.size() < 2) return std::unexpected(StartupError::message("Missing device IP"));
    auto address = parse_ipv4(args[1]);
    if (!address) return std::unexpected(std::move(address.error()));
    command.device = *address;
  }
  if (!is_private_ipv4(command.device)) return std::unexpected(StartupError::message(kNotPrivate));
  // The address is always the last argument.
  if (args.size() > 2) return std::unexpected(StartupError::message(kNotPrivate));
  return command;
}

std::string format_pairing_code(std::span<const unsigned char, 32> bytes) {
  return hex_lower(bytes.data(), bytes.size());
}

std::string usage_text() {
  return cat(kTitle, "\n", "Usage: dravik [--device-ip PRIVATE_IPV4]\n",
             "Default device: 10.0.0.1. Press Ctrl+C to stop.\n");
}

std::string banner_text(std::string_view pairing_code, const Ipv4Address& device) {
  return cat(kTitle, "\n\n",
             "Open Norvanta Analysis in Chrome, then connect this computer to your AiM's Wi-Fi.\n",
             "Choose Connect AiM and paste this pairing code:\n\n", pairing_code, "\n\n",
             "Device: ", device.text(), "\n",
             "Keep this window open. Press Ctrl+C to stop and revoke this code.\n");
}

std::expected<void, StartupError> run_companion(std::span<const std::string_view> args,
                                                asio::io_context& runtime,
                                                unsigned worker_threads) {
  auto command = parse_command_line(args);
  if (!command) return std::unexpected(std::move(command.error()));
  if (command->show_usage) {
    write_stdout(usage_text());
    return {};
  }

  auto acceptor = bind_listener(runtime);
  if (!acceptor) return std::unexpected(std::move(acceptor.error()));
  auto pairing_code = draw_pairing_code();
  if (!pairing_code) return std::unexpected(std::move(pairing_code.error()));

  ServerLimits limits;
  limits.max_connections = connection_cap(raise_descriptor_limit());

  asio::thread_pool blocking_pool(kBlockingThreads);
  std::shared_ptr<HttpServer> server;
  std::unique_ptr<CtrlCWatch> watch;
  // The watch goes in before the banner: a companion that could not be
  // stopped with Ctrl+C must not show a code.
  auto ctrl_c = watch_ctrl_c(runtime, [&server] {
    if (server) server->shutdown();
  });
  if (!ctrl_c) return std::unexpected(StartupError::platform("CtrlCWatch", ctrl_c.error()));
  watch = std::move(*ctrl_c);

  write_stdout(banner_text(*pairing_code, command->device));

  auto router = build_router(std::move(*pairing_code), make_aim_device(command->device.text()),
                             blocking_pool.get_executor(), write_error_line);
  // A server that stops by itself (its listener broke) no longer waits for
  // Ctrl+C either, so the runtime runs out of work.
  server = HttpServer::create(runtime, std::move(*acceptor), std::move(router), limits,
                              [&watch] { watch->stop(); });
  server->start();

  auto failure = run_workers(runtime, worker_threads);
  // A device job cannot be interrupted: it runs to its end before the exit
  // (a second Ctrl+C does not wait for it).
  blocking_pool.join();
  if (failure) return std::unexpected(std::move(*failure));
  if (auto broken = server->failure()) {
    return std::unexpected(
        StartupError::io(io_kind_name(broken->value()),
                         cat("Could not accept connections on port ", kCompanionPort, ": ",
                             broken->message(), " (os error ", broken->value(), ")")));
  }
  return {};
}

int companion_main(int argc, char** argv) {
  const unsigned worker_threads = std::max(2u, std::thread::hardware_concurrency());
  std::unique_ptr<asio::io_context> runtime;
  try {
    runtime = std::make_unique<asio::io_context>(static_cast<int>(worker_threads));
    // The reactor (its event queue, wake-up and timer descriptors) is made
    // with the first I/O object; make it now, so that a runtime that cannot
    // get them fails here as the runtime rather than later as a socket.
    asio::steady_timer first_io_object(*runtime);
  } catch (const std::exception&) {
    fatal_stop("Failed building the Runtime");
  }

  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  try {
    auto result = run_companion(args, *runtime, worker_threads);
    if (!result) {
      write_error_line("Error: " + result.error().diagnostic);
      return 1;
    }
  } catch (const std::exception& e) {
    write_error_line("Error: " + StartupError::platform("Server", e.what()).diagnostic);
    return 1;
  }
  return 0;
}

}  // namespace dravik
