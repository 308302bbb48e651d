/*
 * Plays the logger's end of the link over real sockets so that a client can be tested against it.
 * One thread runs a poll loop that counts datagrams, accepts connections, cuts the incoming bytes
 * into frames and passes each to a handler by tag and payload size. A command picks the data to
 * serve and leaves it on its connection, and later window requests read it by offset. The loop
 * handles events with mutex_ held, so the handlers use the files, faults and records freely, while
 * the public setters and getters take the same lock from the test's thread.
 */
#include "testing/simulated_logger.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace telemetry::testing {

namespace {

// Commands and statuses as the logger speaks them.
constexpr std::uint32_t kIdentity = 0x10010;
constexpr std::uint32_t kSetClock = 0x10006;
constexpr std::uint32_t kFileInfo = 0x40002;
constexpr std::uint32_t kSessionList = 0x20024;
constexpr std::uint8_t kEcho = 9;
constexpr std::uint8_t kAnswer = 17;
constexpr std::uint8_t kNoList = 29;
constexpr std::uint8_t kBusy = 0x21;
constexpr std::uint8_t kRefused = 0x05;
// The largest payload a client's header may announce, 1 MiB. A larger length closes the connection
// instead of letting its buffer grow.
constexpr std::size_t kMaxIncoming = 1 << 20;

// Reads four bytes, lowest first, so C5 FF 00 00 gives 65477. Built byte by byte, it depends on
// neither the host's byte order nor alignment; the caller makes sure four bytes are there.
std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void set_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The frame layout, written here on its own so that the simulator does not
// share the client's encoder.
void append_frame(LoggerBytes& out, const char* tag, const std::uint8_t* payload, std::size_t n,
                  bool bad_checksum) {
  const std::size_t at = out.size();
  // 20 bytes surround the payload: 12 of header and 8 of trailer. A 64-byte reply thus takes 84
  // bytes on the wire. Appending after what `out` already holds lets stray bytes go first.
  out.resize(at + n + 20);
  std::uint8_t* p = out.data() + at;
  p[0] = '<';
  p[1] = 'h';
  std::memcpy(p + 2, tag, 4);
  set_u32(p + 6, static_cast<std::uint32_t>(n));
  p[10] = 0;
  p[11] = '>';
  // The checksum is the plain sum of the payload bytes, of which the trailer keeps the low 16
  // bits, low byte first. Header bytes are not part of it, so adding 1 spoils the checksum and
  // leaves the rest of the frame well formed.
  std::uint32_t sum = 0;
  if (n > 0) std::memcpy(p + 12, payload, n);
  for (std::size_t i = 0; i < n; ++i) sum += payload[i];
  if (bad_checksum) sum += 1;
  std::uint8_t* t = p + 12 + n;
  t[0] = '<';
  std::memcpy(t + 1, tag, 4);
  t[5] = static_cast<std::uint8_t>(sum);
  t[6] = static_cast<std::uint8_t>(sum >> 8);
  t[7] = '>';
}

// Uses up one count of a fault and tells whether there was one to use. It changes the counter, so
// call it only where the fault would really apply, and with mutex_ held for the counters in
// faults_.
bool take(int& counter) {
  if (counter <= 0) return false;
  --counter;
  return true;
}

// Accepts only a numeric dotted address; a host name gives nothing, since no lookup is made.
std::optional<sockaddr_in> ipv4(const std::string& address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return std::nullopt;
  return a;
}

}  // namespace

// What the loop keeps for one client between polls. Only the thread in run() touches it, and its
// descriptor stays open until the loop removes the connection, so code that wants to end it sets
// `closed` and does not close `fd` itself.
struct SimulatedLogger::Connection {
  int fd = -1;
  int number = 0;
  LoggerBytes incoming;
  // Holding a share keeps a running download on the same bytes even if the test replaces the file
  // under that path meanwhile. Null means there is nothing to read.
  std::shared_ptr<const LoggerBytes> transfer;  // data of the last command that announced some
  LoggerBytes outgoing;                         // reused for window answers
  bool closed = false;
};

SimulatedLogger::SimulatedLogger() : SimulatedLogger(Options{}) {}

SimulatedLogger::SimulatedLogger(Options options) : options_(std::move(options)) {}

SimulatedLogger::~SimulatedLogger() { stop(); }

// Any failure returns at once with the reason; sockets opened so far stay in their members for
// stop() or the destructor to close.
std::expected<void, std::string> SimulatedLogger::start() {
  const auto addr = ipv4(options_.address, options_.port);
  if (!addr) return std::unexpected("not an IPv4 address: " + options_.address);
  // Non-blocking, so that the loop can accept until nothing is pending without getting stuck.
  tcp_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (tcp_fd_ < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(tcp_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(tcp_fd_, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return std::unexpected(std::string("bind tcp: ") + std::strerror(errno));
  // With port 0 the system picks the TCP port, so the number has to be read back before UDP can be
  // bound to the same one. If that number is already taken for UDP, start() fails.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(tcp_fd_, reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = ntohs(bound.sin_port);

  udp_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (udp_fd_ < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  const auto udp_addr = ipv4(options_.address, port_);
  if (::bind(udp_fd_, reinterpret_cast<const sockaddr*>(&*udp_addr), sizeof *udp_addr) != 0)
    return std::unexpected(std::string("bind udp: ") + std::strerror(errno));

  // A sleeping logger has its port reserved but does not listen, so a
  // connection attempt is refused until it wakes.
  if (options_.wake_after_datagrams == 0) {
    if (::listen(tcp_fd_, 16) != 0)
      return std::unexpected(std::string("listen: ") + std::strerror(errno));
    listening_ = true;
  }
  // Started last: the descriptors, port_ and listening_ are set above without the lock because no
  // other thread can see them yet.
  thread_ = std::thread([this] { run(); });
  return {};
}

// The thread is joined before the sockets are closed, so the loop never polls a closed descriptor.
// A second call finds no thread to join and descriptors of -1, and does nothing more, which lets
// the destructor follow an explicit stop.
void SimulatedLogger::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (tcp_fd_ >= 0) ::close(tcp_fd_);
  if (udp_fd_ >= 0) ::close(udp_fd_);
  tcp_fd_ = udp_fd_ = -1;
}

void SimulatedLogger::add_file(const std::string& path, LoggerBytes data) {
  std::lock_guard lock(mutex_);
  files_[path] = std::make_shared<const LoggerBytes>(std::move(data));
}

void SimulatedLogger::set_session_list(std::string csv) {
  std::lock_guard lock(mutex_);
  session_list_ = std::make_shared<const LoggerBytes>(csv.begin(), csv.end());
}

void SimulatedLogger::set_command_data(std::uint32_t command, const std::string& argument,
                                       LoggerBytes data) {
  std::lock_guard lock(mutex_);
  command_data_[{command, argument}] = std::make_shared<const LoggerBytes>(std::move(data));
}

// Replaces the whole set, including counts not yet used up; a default LoggerFaults ends all
// misbehaviour.
void SimulatedLogger::set_faults(const LoggerFaults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

std::vector<ReceivedFrame> SimulatedLogger::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::vector<LoggerBytes> SimulatedLogger::datagrams() const {
  std::lock_guard lock(mutex_);
  return datagrams_;
}

int SimulatedLogger::connections() const {
  std::lock_guard lock(mutex_);
  return connection_count_;
}

bool SimulatedLogger::awake() const {
  std::lock_guard lock(mutex_);
  return listening_;
}

// Called with mutex_ held after datagrams are read. A count of 0 or -1 returns at once: the first
// already listens from start(), the second is to stay asleep. If listen fails, listening_ stays
// false and the next datagram tries again.
void SimulatedLogger::wake_if_due() {
  if (listening_ || options_.wake_after_datagrams <= 0) return;
  if (wake_datagrams_ >= options_.wake_after_datagrams && ::listen(tcp_fd_, 16) == 0)
    listening_ = true;
}

void SimulatedLogger::run() {
  std::vector<std::unique_ptr<Connection>> conns;
  std::vector<std::uint8_t> chunk(65536);
  while (!stop_) {
    // Rebuilt on every turn because connections come and go. Slot 0 is UDP, slot 1 the listening
    // socket, and connection k has slot k + 2; the code below relies on this order.
    std::vector<pollfd> fds;
    fds.push_back({udp_fd_, POLLIN, 0});
    bool listening;
    {
      std::lock_guard lock(mutex_);
      listening = listening_;
    }
    // poll ignores a negative descriptor, so a sleeping logger keeps slot 1 without watching it
    // and the later slots do not shift.
    fds.push_back({listening ? tcp_fd_ : -1, POLLIN, 0});
    for (auto& c : conns) fds.push_back({c->fd, POLLIN, 0});
    // The 20 ms limit is how soon an idle loop notices stop_.
    const int rc = ::poll(fds.data(), fds.size(), 20);
    if (rc <= 0) continue;

    // Held for the rest of the turn, sending included, so a test that sees a frame in frames()
    // also sees the state left after it was handled.
    std::lock_guard lock(mutex_);
    if (fds[0].revents & POLLIN) {
      for (int i = 0; i < 64; ++i) {
        const ssize_t n = ::recv(udp_fd_, chunk.data(), chunk.size(), 0);
        if (n < 0) break;
        datagrams_.emplace_back(chunk.begin(), chunk.begin() + n);
        // Only a datagram of exactly these six bytes counts towards waking, though the line above
        // records others too.
        if (n == 6 && std::memcmp(chunk.data(), "ice-ph", 6) == 0) ++wake_datagrams_;
      }
      wake_if_due();
    }
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) {
      for (int i = 0; i < 16; ++i) {
        const int fd = ::accept4(tcp_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        // Accepted sockets block on sending, so a client that stops reading could hold the loop,
        // and the lock, for good. After 2 seconds the send fails and send_raw marks the connection
        // closed.
        const timeval tv{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->number = ++connection_count_;
        conns.push_back(std::move(c));
      }
    }
    // Connections accepted in this turn have no poll slot yet; the bound on fds.size() leaves them
    // for the next turn.
    for (std::size_t k = 0; k < conns.size() && k + 2 < fds.size(); ++k) {
      Connection& c = *conns[k];
      if (!(fds[k + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(c.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (n <= 0) {
        // Zero bytes means the client closed its side. EAGAIN and EINTR only mean nothing was read
        // this time, so the connection stays.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) c.closed = true;
        continue;
      }
      c.incoming.insert(c.incoming.end(), chunk.begin(), chunk.begin() + n);
      // Take every complete frame the client sent.
      while (!c.closed && c.incoming.size() >= 12) {
        // Drops one byte at a time until a frame start is in front, so garbage between frames does
        // not lose the frame after it.
        if (c.incoming[0] != '<' || c.incoming[1] != 'h') {
          c.incoming.erase(c.incoming.begin());
          continue;
        }
        const std::uint32_t len = get_u32(c.incoming.data() + 6);
        if (len > kMaxIncoming) {
          c.closed = true;
          break;
        }
        // Waits for the rest of the frame; the bytes stay in `incoming` and the next read adds to
        // them.
        if (c.incoming.size() < len + 20u) break;
        const std::string tag(reinterpret_cast<const char*>(c.incoming.data() + 2), 4);
        LoggerBytes payload(c.incoming.begin() + 12, c.incoming.begin() + 12 + len);
        c.incoming.erase(c.incoming.begin(), c.incoming.begin() + 20 + len);
        // Recorded before it is handled, so frames that a fault leaves unanswered are listed too.
        frames_.push_back({c.number, tag, payload});
        handle_frame(c, tag, payload);
        if (faults_.unsolicited_bytes > 0) {
          send_raw(c, LoggerBytes(static_cast<std::size_t>(faults_.unsolicited_bytes), 0xAB));
          faults_.unsolicited_bytes = 0;
        }
      }
    }
    // The one place where a connection is dropped during the loop, after all slots have been
    // visited, so that indices and slots stay matched above.
    std::erase_if(conns, [](const std::unique_ptr<Connection>& c) {
      if (!c->closed) return false;
      ::close(c->fd);
      return true;
    });
  }
  for (auto& c : conns) ::close(c->fd);
}

// Repeats until everything is sent, since one send may take only part. MSG_NOSIGNAL turns a
// vanished client into an error here instead of a signal that would end the test process.
void SimulatedLogger::send_raw(Connection& c, const LoggerBytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && !c.closed) {
    const ssize_t n = ::send(c.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      c.closed = true;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void SimulatedLogger::send_frame(Connection& c, const char* tag, const LoggerBytes& payload,
                                 bool bad_checksum) {
  LoggerBytes out;
  if (take(faults_.stray_bytes)) out = {'x', 'y', 'z'};
  append_frame(out, tag, payload.data(), payload.size(), bad_checksum);
  send_raw(c, out);
}

void SimulatedLogger::send_reply(Connection& c, std::uint32_t command, std::uint8_t status,
                                 std::uint32_t size, bool bad_checksum) {
  // Offsets into the 64-byte payload: command at 8, data size at 16, window size at 20, status at
  // 24. A size of 0 also announces a window of 0.
  LoggerBytes p(64, 0);
  set_u32(p.data() + 8, command);
  set_u32(p.data() + 16, size);
  set_u32(p.data() + 20, size == 0 ? 0 : options_.window);
  p[24] = status;
  send_frame(c, "STCP", p, bad_checksum);
}

void SimulatedLogger::handle_frame(Connection& c, const std::string& tag,
                                   const LoggerBytes& payload) {
  // Commands are recognised by their size as well as their tag; handle_command reads up to byte 64
  // without checking again.
  if (tag == "STNC" && payload.size() == 64) {
    handle_command(c, payload);
    return;
  }
  if (tag != "STCP") return;
  static constexpr std::uint8_t kHello[8] = {0, 0, 0, 0, 6, 8, 0, 0};
  static constexpr std::uint8_t kClose[12] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0,    0,    0,    0};
  if (payload.size() == 8 && std::memcmp(payload.data(), kHello, 8) == 0) {
    LoggerBytes answer(faults_.short_hello ? 4 : 8, 0);
    if (!faults_.short_hello) set_u32(answer.data() + 4, options_.capability_word);
    send_frame(c, "STCP", answer);
  } else if (payload.size() == 12 && std::memcmp(payload.data(), kClose, 12) == 0) {
    c.closed = true;
  } else if (payload.size() == 68) {
    send_frame(c, "STCP", LoggerBytes(8, 0));  // the clock, taken
  } else if (payload.size() == 4) {
    if (c.transfer) {
      handle_window(c, get_u32(payload.data()));
    } else {
      send_frame(c, "STCP", LoggerBytes(8, 0));  // a poll with nothing to read
    }
  }
}

void SimulatedLogger::handle_command(Connection& c, const LoggerBytes& payload) {
  // Cleared before any fault is applied, so even a command left silent, busy or refused leaves
  // nothing to read.
  c.transfer = nullptr;  // a new command ends any earlier transfer
  if (take(faults_.silent_commands)) return;
  const std::uint32_t command = get_u32(payload.data() + 8);
  const auto* arg = reinterpret_cast<const char*>(payload.data() + 32);
  // The argument fills the last 32 bytes of the payload and may use them all without a zero byte,
  // hence the bounded length.
  const std::string argument(arg, strnlen(arg, 32));

  SharedBytes data;
  bool known = true;
  if (command == kFileInfo) {
    auto it = files_.find(argument);
    if (it != files_.end())
      data = it->second;
    else
      known = false;
  } else if (command == kSessionList) {
    data = session_list_;
  } else if (command == kIdentity || command == kSetClock || command == 0x20053 ||
             command == 0x20003 || command == 0x20051) {
    data = nullptr;  // prelude commands: answered, nothing to read
  } else {
    // Reached only by commands not named above, so data set for one of those identifiers is not
    // looked up.
    auto it = command_data_.find({command, argument});
    if (it != command_data_.end())
      data = it->second;
    else
      known = false;
  }

  // Every command that is not silenced gets two replies: this echo, with a good checksum, then one
  // answer from the chain below, where busy wins over a missing list and that over a refusal.
  send_reply(c, command, kEcho, 0, false);
  const bool bad = take(faults_.bad_checksum_replies);
  if (take(faults_.busy_replies)) {
    send_reply(c, command, kBusy, 0, bad);
  } else if (command == kSessionList && faults_.no_session_list) {
    send_reply(c, command, kNoList, 0, bad);
  } else if (!known) {
    send_reply(c, command, kRefused, 0, bad);
  } else {
    const auto size = static_cast<std::uint32_t>(data ? data->size() : 0);
    send_reply(c, command, kAnswer, size, bad);
    c.transfer = size > 0 ? data : nullptr;
  }
}

void SimulatedLogger::handle_window(Connection& c, std::uint32_t offset) {
  const LoggerBytes& data = *c.transfer;
  // This is a fixed offset and not a count, so it is not used up: a client that reconnects and
  // asks for the same offset is cut off again.
  if (faults_.close_at_offset && *faults_.close_at_offset == offset) {
    c.closed = true;
    return;
  }
  if (take(faults_.silent_windows)) return;
  // A read at or past the end gets no answer. With 100,000 bytes and a window of 65,472, offset 0
  // returns 65,472 bytes, offset 65,472 the last 34,528, and offset 100,000 nothing.
  if (offset >= data.size()) return;
  const std::size_t window = options_.window == 0 ? 65472 : options_.window;
  std::size_t n = std::min<std::size_t>(window, data.size() - offset);

  LoggerBytes& out = c.outgoing;
  out.clear();
  // Builds the frame straight in the connection's reused buffer, so a window is copied once. The
  // payload is the 4-byte offset followed by the data, so both the announced length and the
  // checksum include those four bytes.
  auto put_answer = [&](std::uint32_t at, std::size_t count, const char* tag, bool bad) {
    const std::size_t start = out.size();
    out.resize(start + 20 + 4 + count);
    std::uint8_t* p = out.data() + start;
    p[0] = '<';
    p[1] = 'h';
    std::memcpy(p + 2, tag, 4);
    set_u32(p + 6, static_cast<std::uint32_t>(4 + count));
    p[10] = 0;
    p[11] = '>';
    set_u32(p + 12, at);
    std::uint32_t sum = p[12] + p[13] + p[14] + p[15];
    const std::uint8_t* src = at < data.size() ? data.data() + at : data.data();
    std::memcpy(p + 16, src, count);
    for (std::size_t i = 0; i < count; ++i) sum += src[i];
    if (bad) sum += 1;
    std::uint8_t* t = p + 16 + count;
    t[0] = '<';
    std::memcpy(t + 1, tag, 4);
    t[5] = static_cast<std::uint8_t>(sum);
    t[6] = static_cast<std::uint8_t>(sum >> 8);
    t[7] = '>';
  };
  if (take(faults_.stray_bytes)) out.insert(out.end(), {'x', 'y', 'z'});
  if (take(faults_.oversized_headers)) {
    // One byte more than the 4 + 65,472 = 65,476 that a full default window announces. No payload
    // follows this header; the next bytes are already another frame.
    const std::uint8_t header[12] = {'<',  'h',  'S',  'T',  'C',  'P',
                                     0xC5, 0xFF, 0x00, 0x00, 0x00, '>'};  // 65,477
    out.insert(out.end(), header, header + 12);
  }
  if (take(faults_.stnc_tagged_windows))
    put_answer(offset, std::min<std::size_t>(n, 16), "STNC", false);
  if (take(faults_.wrong_offset_windows))
    put_answer(offset + 1, std::min<std::size_t>(n, 16), "STCP", false);
  // Shortens the data before the frame is built, so its length and checksum agree with what is
  // sent: 34,528 bytes become 34,518.
  if (take(faults_.short_windows)) n = n >= 10 ? n - 10 : 0;
  put_answer(offset, n, "STCP", take(faults_.bad_checksum_windows));
  // The faulty pieces and the real answer leave in one buffer, in the order added, so the client
  // meets the bad bytes first and has to get past them to the answer.
  send_raw(c, out);
}

}  // namespace telemetry::testing
