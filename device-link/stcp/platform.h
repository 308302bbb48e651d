// The operating-system services the device link stands on: blocking POSIX
// sockets with time-outs, and the clock and sleeps behind a seam.
//
// The link runs single-threaded on its caller's thread. Sockets never raise
// SIGPIPE (writes use MSG_NOSIGNAL), a read time-out is never 0 (which would
// mean "forever" on Linux), and connects honour their time-out through a
// non-blocking connect and poll. Errors are errno values; the link turns
// them into TelemetryError::io_errno.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <netinet/in.h>

namespace dravik {

// An IP socket address read from text "a.b.c.d:port" or "[v6]:port"; no
// name resolution.
struct SocketAddress {
  sockaddr_storage storage{};
  unsigned length = 0;
};

// Reads "host:port" as an IP socket address; absent for anything else
// (host names, a port outside 0..65535, an address carrying two ports).
std::expected<SocketAddress, std::string> parse_socket_address(std::string_view text);

// The text of an errno value with its number, the form every socket error of
// the link is shown in ("Connection refused (os error 111)").
std::string os_error_text(int err);

// Whether an errno value means a receive or send timed out or would block.
bool is_timeout_errno(int err);

// One byte stream to the logger, as the client uses it. The product's is a
// TCP connection; the fuzz target's is a logger in memory.
class DeviceStream {
 public:
  virtual ~DeviceStream() = default;
  virtual bool is_open() const = 0;
  virtual std::expected<void, int> set_no_delay(bool on) = 0;
  virtual std::expected<void, int> set_read_timeout(std::chrono::milliseconds timeout) = 0;
  virtual std::expected<void, int> set_write_timeout(std::chrono::milliseconds timeout) = 0;
  virtual std::expected<void, int> set_nonblocking(bool on) = 0;
  virtual std::expected<std::size_t, int> receive(std::span<std::uint8_t> into) = 0;
  virtual std::expected<void, int> write_all(std::span<const std::uint8_t> bytes) = 0;
  virtual void close() = 0;
};

// The wake-up datagrams' sender.
class DatagramSender {
 public:
  virtual ~DatagramSender() = default;
  virtual std::expected<void, int> set_read_timeout(std::chrono::milliseconds timeout) = 0;
  virtual std::expected<void, int> send_to(const SocketAddress& address,
                                           std::span<const std::uint8_t> bytes) = 0;
};

// How the client reaches the logger: it opens streams and datagram senders.
class DeviceTransport {
 public:
  virtual ~DeviceTransport() = default;
  virtual std::expected<std::unique_ptr<DeviceStream>, int> connect(
      const SocketAddress& address, std::chrono::milliseconds timeout) = 0;
  virtual std::expected<std::unique_ptr<DatagramSender>, int> open_datagram_sender() = 0;
};

// POSIX sockets: TcpConnection streams and a UdpSocket bound to any address.
std::shared_ptr<DeviceTransport> socket_transport();

class TcpConnection final : public DeviceStream {
 public:
  TcpConnection() = default;
  explicit TcpConnection(int fd) : fd_(fd) {}
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection();

  // Connects with a time-out (non-blocking connect, then poll). The
  // returned connection is in blocking mode.
  static std::expected<TcpConnection, int> connect(const SocketAddress& address,
                                                   std::chrono::milliseconds timeout);

  bool is_open() const override { return fd_ >= 0; }
  int fd() const { return fd_; }

  std::expected<void, int> set_no_delay(bool on) override;
  // A zero or negative time-out is raised to 1 ms: 0 would mean "wait forever".
  std::expected<void, int> set_read_timeout(std::chrono::milliseconds timeout) override;
  std::expected<void, int> set_write_timeout(std::chrono::milliseconds timeout) override;
  std::expected<void, int> set_nonblocking(bool on) override;

  // One receive of at most `into.size()` bytes; 0 means the peer closed.
  // EINTR is repeated.
  std::expected<std::size_t, int> receive(std::span<std::uint8_t> into) override;
  // Writes every byte (EINTR repeated; a write that accepts nothing is EPIPE).
  std::expected<void, int> write_all(std::span<const std::uint8_t> bytes) override;

  void close() override;

 private:
  int fd_ = -1;
};

class UdpSocket final : public DatagramSender {
 public:
  UdpSocket() = default;
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  // A datagram socket bound to any local IPv4 address and port (0.0.0.0:0).
  static std::expected<UdpSocket, int> bind_any();
  std::expected<void, int> set_read_timeout(std::chrono::milliseconds timeout) override;
  // Sends one datagram to the address.
  std::expected<void, int> send_to(const SocketAddress& address,
                                   std::span<const std::uint8_t> bytes) override;

 private:
  int fd_ = -1;
};

// Time as the link sees it. The product uses SystemLinkClock; tests use a
// clock whose pauses return at once, so that they run without the
// protocol's fixed waits while the product keeps every one of them.
class LinkClock {
 public:
  virtual ~LinkClock() = default;
  // Monotonic time, for deadlines and elapsed times.
  virtual std::chrono::steady_clock::time_point now() = 0;
  // The wall clock as whole seconds since 1970-01-01 00:00 UTC.
  virtual std::int64_t unix_seconds() = 0;
  // One of the protocol's fixed pauses.
  virtual void pause(std::chrono::milliseconds duration) = 0;
};

class SystemLinkClock final : public LinkClock {
 public:
  std::chrono::steady_clock::time_point now() override;
  std::int64_t unix_seconds() override;
  void pause(std::chrono::milliseconds duration) override;
};

std::shared_ptr<LinkClock> system_link_clock();

}  // namespace dravik
