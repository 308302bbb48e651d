// The device link's client against a logger in memory whose answers come
// from the input; no socket is ever opened. The input first picks an
// operation and its arguments, then scripts the logger: after each frame the
// client sends, the logger queues the next answers of the script (stray
// bytes, frames with a good or bad checksum, command replies echoing the
// command, window answers echoing the offset, time-outs, a closed or reset
// connection). A time-out moves the client's clock, so every wait ends.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "stcp/client.h"
#include "stcp/device.h"
#include "stcp/framing.h"
#include "stcp/protocol.h"
#include "stcp/session_list.h"

namespace {

using namespace telemetry;
using namespace dravik;
using std::chrono::milliseconds;

// Calls abort rather than assert, so the checks still run when NDEBUG is defined.
void require(bool ok) {
  if (!ok) std::abort();
}

// Time that moves only when told to. The entry point, the client and each stream share one object,
// and both movers add amounts that are never negative, so now() never runs backwards.
class ScriptClock final : public LinkClock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  std::int64_t unix_seconds() override { return unix_; }
  void pause(milliseconds d) override { now_ += std::max(d, milliseconds{0}); }
  // At least 1 ms even for a zero time-out, so a wait that polls until a deadline always gets
  // nearer to it.
  void advance(milliseconds d) { now_ += std::max(d, milliseconds{1}); }
  // Wall time stands apart from now_: pause and advance leave it as the entry point set it.
  std::int64_t unix_ = 1700000000;

 private:
  std::chrono::steady_clock::time_point now_{};
};

// What the logger does after a frame from the client.
class Logger {
 public:
  // Holds the same provider the entry point reads from, so script and arguments are drawn
  // interleaved. Adding, dropping or reordering a Consume call changes what every saved input
  // means.
  explicit Logger(FuzzedDataProvider& in) : in_(in) {}

  struct Timeout {};
  struct Closed {};
  struct Reset {};
  using Event = std::variant<Bytes, Timeout, Closed, Reset>;
  // The front is what the client receives next; a Bytes event may already be partly read.
  std::deque<Event> queue;
  bool broken = false;  // writes fail once the script says so

  // Runs inside the client's write, so the answers are queued before its next receive. The payload
  // length tells the requests apart: a command payload carries its command at byte 8, a four-byte
  // payload is a window offset. Other payloads leave both notes as they were.
  void heard(std::span<const std::uint8_t> bytes) {
    // The client writes whole frames; note what they ask.
    std::span<const std::uint8_t> rest = bytes;
    while (!rest.empty()) {
      const ScanResult r = scan_frame(rest);
      if (r.kind != ScanResult::Kind::Complete) break;
      const auto payload = rest.subspan(12, r.count);
      if (payload.size() == kCommandPayloadSize) last_command_ = read_u32_le(payload, 8);
      if (payload.size() == 4) last_offset_ = read_u32_le(payload, 0);
      rest = rest.subspan(r.count + kFrameOverhead);
    }
    // Once per write, not once per frame, and also when the bytes held no complete frame.
    answer();
  }

  // The next connect: refused, timed out or accepted, as the script says.
  int connect_outcome() {
    // A used-up script accepts the connection, so a short input still gets past connecting.
    if (in_.remaining_bytes() == 0) return 0;
    switch (in_.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
        return ECONNREFUSED;
      case 1:
        return ETIMEDOUT;
      default:
        return 0;
    }
  }

 private:
  void frame(std::span<const std::uint8_t> payload, bool damaged) {
    Bytes f = encode_frame("STCP", payload);
    // XOR with a nonzero value always changes the byte, while the frame keeps its length.
    if (damaged) f[f.size() - 3] ^= 0x5A;
    queue.push_back(std::move(f));
  }

  // Gives exactly `size` bytes but draws at most 512 from the input and repeats the last one
  // drawn, so a large window costs little script. For size 300 with 10 bytes drawn, the tenth is
  // repeated 290 times.
  Bytes data(std::size_t size) {
    Bytes out = in_.ConsumeBytes<std::uint8_t>(
        std::min<std::size_t>(size, in_.ConsumeIntegralInRange<std::size_t>(0, 512)));
    // With nothing drawn the fill is the first byte the download_session check demands, so even a
    // sparse script can pass for a session file.
    const std::uint8_t fill = out.empty() ? 0x78 : out.back();
    out.resize(size, fill);
    return out;
  }

  void answer() {
    // Two bounds end the loop besides kind 9: eight events a write, and the end of the input.
    // After that the queue runs dry, which receive treats as time-outs.
    for (int answers = 0; answers < 8 && in_.remaining_bytes() > 0; ++answers) {
      const int kind = in_.ConsumeIntegralInRange<int>(0, 9);
      switch (kind) {
        case 0:  // stray bytes
          queue.push_back(
              in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange<std::size_t>(0, 64)));
          break;
        case 1:
        case 2: {  // a frame of any payload
          const Bytes p =
              in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange<std::size_t>(0, 96));
          frame(p, kind == 2);
          break;
        }
        case 3:
        case 4: {  // a command reply, to the last command or another
          Bytes p(kCommandPayloadSize, 0);
          // Half the time the reply names an arbitrary command, so the client also meets replies
          // it did not ask for.
          const std::uint32_t command =
              in_.ConsumeBool() ? last_command_ : in_.ConsumeIntegral<std::uint32_t>();
          // Mostly small sizes, so that a download completes within the script.
          size_ = in_.ConsumeBool() ? in_.ConsumeIntegralInRange<std::uint32_t>(0, 300)
                                    : in_.ConsumeIntegralInRange<std::uint32_t>(0, 200000);
          // May come out as 0 or very large; the window answer below then falls back to the
          // default. Size and window are kept in members because that answer works from what this
          // reply announced.
          window_ = in_.ConsumeBool() ? in_.ConsumeIntegralInRange<std::uint32_t>(1, 256)
                                      : in_.ConsumeIntegral<std::uint32_t>();
          const std::uint8_t status =
              in_.PickValueInArray<std::uint8_t>({kStatusAnswer, kStatusEcho, kStatusNoSessionList,
                                                  kStatusBusyBit, kStatusRefusedBit, 0});
          put_u32_le(p.data() + 8, command);
          put_u32_le(p.data() + 16, size_);
          put_u32_le(p.data() + 20, window_);
          p[24] = status;
          // Kind 3 is always sound; kind 4 is damaged half the time.
          frame(p, kind == 4 && in_.ConsumeBool());
          break;
        }
        case 5: {  // the answer to the last window request
          const std::uint32_t window =
              window_ == 0 || window_ > kDefaultWindow ? kDefaultWindow : window_;
          // The comparison keeps the unsigned subtraction from wrapping when the client asks past
          // the end. With size_ 250 and a window of 100, offset 100 gives 100 bytes, offset 200
          // gives 50 and offset 250 none.
          const std::uint32_t left = last_offset_ < size_ ? size_ - last_offset_ : 0;
          std::size_t n = std::min(window, left);
          // Half the time the length ignores what is due, giving windows that are too short or too
          // long.
          if (in_.ConsumeBool()) n = in_.ConsumeIntegralInRange<std::size_t>(0, 300);
          Bytes p(4);
          // One answer in eight names the offset after the one asked for.
          put_u32_le(p.data(),
                     in_.ConsumeIntegralInRange<int>(0, 7) == 0 ? last_offset_ + 1 : last_offset_);
          const Bytes d = data(n);
          p.insert(p.end(), d.begin(), d.end());
          frame(p, in_.ConsumeIntegralInRange<int>(0, 7) == 0);
          break;
        }
        case 6:
          queue.push_back(Timeout{});
          break;
        case 7:
          queue.push_back(Closed{});
          break;
        case 8:
          // A reset waits its turn behind the events already queued; broken fails the very next
          // write, while queued events can still be read.
          if (in_.ConsumeBool())
            queue.push_back(Reset{});
          else
            broken = true;
          break;
        default:
          return;  // the answer is complete
      }
    }
  }

  FuzzedDataProvider& in_;
  // These four outlast a connection: a new connect clears only the queue and the broken flag, so
  // later answers can still echo an earlier command or size.
  std::uint32_t last_command_ = 0;
  std::uint32_t last_offset_ = 0;
  std::uint32_t size_ = 0;
  std::uint32_t window_ = 0;
};

class MemoryStream final : public DeviceStream {
 public:
  MemoryStream(Logger& logger, ScriptClock& clock) : logger_(logger), clock_(clock) {}
  bool is_open() const override { return open_; }
  std::expected<void, int> set_no_delay(bool) override { return check(); }
  std::expected<void, int> set_read_timeout(milliseconds t) override {
    read_timeout_ = std::max(t, milliseconds{1});
    return check();
  }
  std::expected<void, int> set_write_timeout(milliseconds) override { return check(); }
  std::expected<void, int> set_nonblocking(bool on) override {
    nonblocking_ = on;
    return check();
  }
  // Gives a byte count, 0 for a closed connection, or an errno value. An empty queue counts as a
  // time-out. A blocking read then spends the whole read time-out on the clock, a non-blocking one
  // spends nothing.
  std::expected<std::size_t, int> receive(std::span<std::uint8_t> into) override {
    if (!open_) return std::unexpected(EBADF);
    auto& q = logger_.queue;
    if (q.empty() || std::holds_alternative<Logger::Timeout>(q.front())) {
      if (!q.empty()) q.pop_front();
      if (!nonblocking_) clock_.advance(read_timeout_);
      return std::unexpected(EAGAIN);
    }
    // Data costs time too, so a client fed without pause still reaches its deadline.
    clock_.advance(milliseconds{1});
    if (std::holds_alternative<Logger::Closed>(q.front())) {
      q.pop_front();
      return 0;
    }
    if (std::holds_alternative<Logger::Reset>(q.front())) {
      q.pop_front();
      return std::unexpected(ECONNRESET);
    }
    Bytes& b = std::get<Bytes>(q.front());
    // A small buffer takes part of the event and the rest stays in front: 100 bytes read 40 at a
    // time arrive as 40, 40 and 20.
    const std::size_t n = std::min(into.size(), b.size());
    if (n > 0) std::memcpy(into.data(), b.data(), n);
    b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    if (b.empty()) q.pop_front();
    return n;
  }
  std::expected<void, int> write_all(std::span<const std::uint8_t> bytes) override {
    if (!open_) return std::unexpected(EBADF);
    if (logger_.broken) return std::unexpected(EPIPE);
    logger_.heard(bytes);
    return {};
  }
  void close() override { open_ = false; }

 private:
  std::expected<void, int> check() const {
    if (!open_) return std::unexpected(EBADF);
    return {};
  }
  Logger& logger_;
  ScriptClock& clock_;
  bool open_ = true;
  bool nonblocking_ = false;
  milliseconds read_timeout_{1000};
};

// Accepts and drops each datagram; the logger never hears it, so it draws no answer.
class NullDatagrams final : public DatagramSender {
 public:
  std::expected<void, int> set_read_timeout(milliseconds) override { return {}; }
  std::expected<void, int> send_to(const SocketAddress&, std::span<const std::uint8_t>) override {
    return {};
  }
};

class MemoryTransport final : public DeviceTransport {
 public:
  MemoryTransport(Logger& logger, ScriptClock& clock) : logger_(logger), clock_(clock) {}
  std::expected<std::unique_ptr<DeviceStream>, int> connect(const SocketAddress&,
                                                            milliseconds timeout) override {
    if (const int err = logger_.connect_outcome(); err != 0) {
      // A time-out costs the client the full wait it asked for, a refusal only 1 ms.
      clock_.advance(err == ETIMEDOUT ? timeout : milliseconds{1});
      return std::unexpected(err);
    }
    // A new connection starts with nothing unread.
    logger_.queue.clear();
    logger_.broken = false;
    return std::make_unique<MemoryStream>(logger_, clock_);
  }
  std::expected<std::unique_ptr<DatagramSender>, int> open_datagram_sender() override {
    return std::make_unique<NullDatagrams>();
  }

 private:
  Logger& logger_;
  ScriptClock& clock_;
};

// Turns one byte into step numbers, ascending and without repeats: mask 5 skips steps 0 and 2.
// Bits at or above kPreludeStepCount are ignored.
std::vector<int> skips(FuzzedDataProvider& in) {
  std::vector<int> out;
  const auto mask = in.ConsumeIntegral<std::uint8_t>();
  for (int step = 0; step < kPreludeStepCount; ++step)
    if (mask & (1u << step)) out.push_back(step);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int operation = in.ConsumeIntegralInRange<int>(0, 8);
  const std::string argument = in.ConsumeRandomLengthString(40);
  const bool observed = in.ConsumeBool();
  const auto clock = std::make_shared<ScriptClock>();
  // Reaches before the epoch and past what 32 unsigned bits hold (4294967295).
  clock->unix_ = in.ConsumeIntegralInRange<std::int64_t>(-100, 5000000000);
  // Declared before the transport and client, so it is destroyed after them; transport and streams
  // keep plain references to it.
  Logger logger(in);
  auto transport = std::make_shared<MemoryTransport>(logger, *clock);
  StcpClient client(kDefaultDeviceHost, clock, transport);
  // Otherwise the client keeps its own default. The range goes beyond real UTC offsets, which run
  // from -720 to 840 minutes.
  if (in.ConsumeBool())
    client.utc_offset_minutes = in.ConsumeIntegralInRange<std::int32_t>(-1000, 1000);
  std::string trace;
  // The trace text is never checked; observing runs the formatter over the events the client
  // reports.
  if (observed) client.set_observer([&trace](const TraceEvent& e) { format_trace_line(e, trace); });

  switch (operation) {
    case 0: {
      const auto skip = skips(in);
      const SessionListProbe probe = probe_session_list(client, skip, in.ConsumeBool());
      if (const auto* message = std::get_if<std::string>(&probe.outcome))
        require(!message->empty());
      break;
    }
    case 1:
      if (connect_device(client, in.ConsumeBool())) {
        const auto skip = skips(in);
        if (auto rows = list_device_sessions_with_skips(client, skip))
          require(rows->size() <= kMaxSessionListRows);
      }
      break;
    case 2:
      if (auto file = download_session(client, argument, nullptr)) {
        require(file->size() >= 100 && (*file)[0] == 0x78);
      }
      break;
    case 3: {
      std::uint64_t last = 0;
      // Progress must never fall or pass the total, and the last figure reported must equal the
      // size of the file returned.
      auto progress = [&last](std::uint64_t done, std::uint64_t total) {
        require(done >= last && done <= total);
        last = done;
      };
      if (auto file = download_raw_file(client, argument, progress))
        require(!file->empty() && file->size() == last);
      break;
    }
    case 4:
      (void)list_device_folder(client, argument);
      break;
    case 5:
      (void)list_recorded_files(client);
      break;
    case 6:
      (void)request_identity(client);
      break;
    case 7:
      (void)lookup_device_path(client, argument);
      break;
    // Only operation 8 comes here.
    default:
      if (connect_device(client, false)) {
        // The reply and the windowed read on their own, on one connection.
        const CommandTarget target =
            in.ConsumeBool() ? CommandTarget::file(argument) : CommandTarget::session_list();
        ReadBuffer buffer = new_read_buffer(target);
        // The break leaves the switch, so a failed send still goes through the disconnect below.
        if (auto sent = send_frame(client, encode_file_info_frame(argument)); !sent) break;
        // A reply announcing size 0 leaves nothing to read. Otherwise a successful read must give
        // exactly the announced size, however the script cut its windows.
        if (auto reply = read_command_reply(client, buffer, target); reply && reply->size > 0) {
          if (auto bytes =
                  read_windowed(client, target, reply->size, reply->window, buffer, nullptr))
            require(bytes->size() == reply->size);
        }
      }
      break;
  }
  // Runs after every operation, including those whose connect failed.
  disconnect_device(client);
  return 0;
}
