/*
 * Wraps POSIX sockets and the system clocks behind the interfaces the link uses. An address is
 * parsed into a SocketAddress, which TcpConnection::connect and UdpSocket::send_to hand to the
 * kernel together with its length. Each socket object owns one descriptor, with -1 meaning none,
 * and moving it hands that ownership over. SocketTransport turns these objects into heap-held
 * interface pointers, and failures travel up as errno values.
 */
#include "stcp/platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "util/text.h"

namespace dravik {

using namespace ::telemetry;

namespace {

constexpr std::string_view kBadAddress = "invalid socket address syntax";

// Accepts one to five decimal digits and nothing else, so signs and spaces fail. Five digits
// cannot overflow the 32-bit value: the largest, 99999, is then refused by the range check, while
// "00080" gives 80.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500,000 us, and 0 is
// first raised to 1 ms.
timeval to_timeval(std::chrono::milliseconds timeout) {
  auto ms = timeout.count();
  if (ms <= 0) ms = 1;  // 0 would mean "no time-out"
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return tv;
}

std::expected<void, int> set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  const timeval tv = to_timeval(timeout);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace

// A leading '[' selects IPv6, anything else IPv4. Every failure gives the same text, and the port
// is stored in network byte order.
std::expected<SocketAddress, std::string> parse_socket_address(std::string_view text) {
  SocketAddress out;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // The size test comes before text[close + 1] is read, so "[::1]" without a port is refused
    // instead of being indexed past its end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::unexpected(std::string(kBadAddress));
    const std::string host(text.substr(1, close - 1));
    const auto port = parse_port(text.substr(close + 2));
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    // Refuses a zone suffix such as "%eth0" explicitly, since the scope id in `a` is never filled
    // in.
    if (!port || host.find('%') != std::string::npos ||
        ::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr) != 1)
      return std::unexpected(std::string(kBadAddress));
    a.sin6_port = htons(*port);
    std::memcpy(&out.storage, &a, sizeof a);
    out.length = sizeof a;
    return out;
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(std::string(kBadAddress));
  const std::string host(text.substr(0, colon));
  const auto port = parse_port(text.substr(colon + 1));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // inet_pton accepts only four decimal parts, each 0..255 without leading zeros.
  if (!port || host.size() > 15 || ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
    return std::unexpected(std::string(kBadAddress));
  a.sin_port = htons(*port);
  std::memcpy(&out.storage, &a, sizeof a);
  out.length = sizeof a;
  return out;
}

std::string os_error_text(int err) { return cat(std::strerror(err), " (os error ", err, ")"); }

// A blocking socket whose SO_RCVTIMEO or SO_SNDTIMEO expires reports EAGAIN, while ETIMEDOUT is
// what connect returns here when its own deadline passes.
bool is_timeout_errno(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT; }

// The source gives up its descriptor, so its destructor does not close the one now held here.
TcpConnection::TcpConnection(TcpConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  // Without this test a self-move would close the descriptor and lose it.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

TcpConnection::~TcpConnection() { close(); }

// May be called repeatedly: fd_ becomes -1, so the destructor does not close a number the system
// may since have given to another file.
void TcpConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<TcpConnection, int> TcpConnection::connect(const SocketAddress& address,
                                                         std::chrono::milliseconds timeout) {
  const int family = reinterpret_cast<const sockaddr*>(&address.storage)->sa_family;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(errno);
  // Takes ownership at once, so each error return below also closes the socket.
  TcpConnection conn(fd);
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
  if (rc != 0) {
    if (errno != EINPROGRESS) return std::unexpected(errno);
    // A fixed deadline keeps the total wait bounded: after EINTR the loop polls again with the
    // time that is left, not with the full time-out.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(ETIMEDOUT);
      pollfd p{fd, POLLOUT, 0};
      rc = ::poll(&p, 1, static_cast<int>(left.count()));
      if (rc < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      if (rc == 0) return std::unexpected(ETIMEDOUT);
      break;
    }
    // POLLOUT is also raised when the connect failed, so writability proves nothing; SO_ERROR
    // holds the actual outcome.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return std::unexpected(errno);
    if (err != 0) return std::unexpected(err);
  }
  // Later receives and sends rely on the socket time-outs to limit their waits, which needs
  // blocking mode.
  if (auto r = conn.set_nonblocking(false); !r) return std::unexpected(r.error());
  return conn;
}

// TCP_NODELAY turns off Nagle's algorithm, so small writes are not held back to be merged with
// later ones.
std::expected<void, int> TcpConnection::set_no_delay(bool on) {
  const int v = on ? 1 : 0;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> TcpConnection::set_read_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(fd_, SO_RCVTIMEO, timeout);
}

std::expected<void, int> TcpConnection::set_write_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(fd_, SO_SNDTIMEO, timeout);
}

// Reads the current flags first so that the other status flags survive, and skips the second call
// when the mode is already right.
std::expected<void, int> TcpConnection::set_nonblocking(bool on) {
  const int flags = ::fcntl(fd_, F_GETFL, 0);
  if (flags < 0) return std::unexpected(errno);
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd_, F_SETFL, wanted) != 0) return std::unexpected(errno);
  return {};
}

// `into` must not be empty: a zero-length receive also returns 0, which read_frame takes as the
// end of the connection.
std::expected<std::size_t, int> TcpConnection::receive(std::span<std::uint8_t> into) {
  for (;;) {
    const ssize_t n = ::recv(fd_, into.data(), into.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return std::unexpected(errno);
  }
}

// Each send may take just part of the data, so `done` marks where the next one starts. The write
// time-out applies to each send, not to the whole call, and after an error part of the data may
// already have gone out.
std::expected<void, int> TcpConnection::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return std::unexpected(EPIPE);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

// The socket moves into `s` before bind, so a failed bind closes it on return. Port 0 lets the
// system choose a free port.
std::expected<UdpSocket, int> UdpSocket::bind_any() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  UdpSocket s;
  s.fd_ = fd;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
    return std::unexpected(errno);
  return s;
}

std::expected<void, int> UdpSocket::set_read_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(fd_, SO_RCVTIMEO, timeout);
}

// A datagram is sent whole or not at all, so unlike write_all this needs no loop over the
// remaining bytes.
std::expected<void, int> UdpSocket::send_to(const SocketAddress& address,
                                            std::span<const std::uint8_t> bytes) {
  for (;;) {
    const ssize_t n = ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&address.storage), address.length);
    if (n >= 0) return {};
    if (errno == EINTR) continue;
    return std::unexpected(errno);
  }
}

namespace {

// Holds no state of its own; it moves each freshly opened socket onto the heap so that callers can
// own it through the interface.
class SocketTransport final : public DeviceTransport {
 public:
  std::expected<std::unique_ptr<DeviceStream>, int> connect(
      const SocketAddress& address, std::chrono::milliseconds timeout) override {
    auto conn = TcpConnection::connect(address, timeout);
    if (!conn) return std::unexpected(conn.error());
    return std::make_unique<TcpConnection>(std::move(*conn));
  }
  std::expected<std::unique_ptr<DatagramSender>, int> open_datagram_sender() override {
    auto udp = UdpSocket::bind_any();
    if (!udp) return std::unexpected(udp.error());
    return std::make_unique<UdpSocket>(std::move(*udp));
  }
};

}  // namespace

// Built on the first call and shared by all callers after that; C++ makes this initialisation
// thread-safe.
std::shared_ptr<DeviceTransport> socket_transport() {
  static const auto transport = std::make_shared<SocketTransport>();
  return transport;
}

std::chrono::steady_clock::time_point SystemLinkClock::now() {
  return std::chrono::steady_clock::now();
}

// A system clock set before 1970 gives 0 instead of a negative number.
std::int64_t SystemLinkClock::unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : secs;
}

// A zero or negative duration returns at once.
void SystemLinkClock::pause(std::chrono::milliseconds duration) {
  if (duration.count() > 0) std::this_thread::sleep_for(duration);
}

std::shared_ptr<LinkClock> system_link_clock() {
  static const auto clock = std::make_shared<SystemLinkClock>();
  return clock;
}

}  // namespace dravik
