/*
 * Talks to a device over a stream connection: it connects, wakes the device if needed, sends
 * request frames and collects the answers. The functions share a StcpClient, which owns the
 * connection and keeps the clock, the transport and the flags from the last hello. A command goes
 * through run_command, which opens a new connection for each attempt, and its data then comes
 * through read_windowed on that same connection with the same ReadBuffer. The session list works
 * differently: it needs a connection that is already open and runs the prelude on it first. Bytes
 * that answer nothing are counted as stale along the way.
 */
#include "stcp/client.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "stcp/session_list.h"
#include "util/text.h"

namespace dravik {

using namespace ::telemetry;

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int kCommandAttempts = 3;
constexpr int kWindowAttempts = 3;
// Bounds the frames read for one file reply, whatever their size or state; the other kinds of
// target are bounded by the reply deadline alone.
constexpr int kFileReplyFrameLimit = 8;
constexpr int kWakeDatagrams = 10;
// The drain loop runs while the count is at or below this value, so with full 4,096-byte reads it
// stops after 256 of them, at 1,048,576 bytes. Without a limit, a device that keeps sending would
// hold up the request forever.
constexpr std::uint64_t kDrainLimit = 1048575;
constexpr std::size_t kDrainChunk = 4096;
// An array of single characters and not a string literal, so that no terminating zero goes out
// with the datagram.
constexpr std::uint8_t kWakeDatagram[6] = {'i', 'c', 'e', '-', 'p', 'h'};

void say(const StcpClient& client, const std::string& line) {
  if (client.verbose) std::fputs((line + "\n").c_str(), stderr);
}

TelemetryError io(int err) { return TelemetryError::io_errno(err); }

// The argument is raw bytes and need not be valid UTF-8, hence the lossy decoding for the message.
std::string argument_too_long(std::span<const std::uint8_t> argument) {
  return cat("Argument too long for the device (max ", kMaxCommandArgument,
             " bytes): ", decode_utf8_lossy(argument));
}

}  // namespace

// A null clock or transport falls back to the system clock or the socket transport, so the other
// functions can use both without a check.
StcpClient::StcpClient(std::string h, std::shared_ptr<LinkClock> clock,
                       std::shared_ptr<DeviceTransport> transport)
    : host(std::move(h)),
      clock_(clock ? std::move(clock) : system_link_clock()),
      transport_(transport ? std::move(transport) : socket_transport()) {}

namespace {

// What connection() hands out while the client has no connection. The operations that can fail
// report ENOTCONN, and is_open() is false, so callers get an ordinary error instead of a null
// pointer.
class ClosedStream final : public DeviceStream {
 public:
  bool is_open() const override { return false; }
  std::expected<void, int> set_no_delay(bool) override { return std::unexpected(ENOTCONN); }
  std::expected<void, int> set_read_timeout(milliseconds) override {
    return std::unexpected(ENOTCONN);
  }
  std::expected<void, int> set_write_timeout(milliseconds) override {
    return std::unexpected(ENOTCONN);
  }
  std::expected<void, int> set_nonblocking(bool) override { return std::unexpected(ENOTCONN); }
  std::expected<std::size_t, int> receive(std::span<std::uint8_t>) override {
    return std::unexpected(ENOTCONN);
  }
  std::expected<void, int> write_all(std::span<const std::uint8_t>) override {
    return std::unexpected(ENOTCONN);
  }
  void close() override {}
};

}  // namespace

// The closed stream is one object for all clients; it has no fields, so nothing is shared through
// it. A reference to a real connection ends its life when disconnect_device or a new connect
// replaces that connection, so it must not be kept across those calls.
DeviceStream& StcpClient::connection() {
  static ClosedStream closed;
  return connection_ ? *connection_ : closed;
}

// For a connected client this still tries to send the close frame, so destruction can wait for
// that write.
StcpClient::~StcpClient() { disconnect_device(*this); }

std::unique_ptr<StcpClient> new_stcp_client(std::string host) {
  return std::make_unique<StcpClient>(std::move(host));
}

// Called when a windowed read succeeds or a session list is empty. After a failed read the count
// of the earlier success remains.
void record_stale_count(StcpClient& client, std::uint64_t stale) {
  client.last_stale_count_ = stale;
}

// --- connection -----------------------------------------------------------

std::expected<void, TelemetryError> connect_device(StcpClient& client, bool wake_allowed) {
  // Forgets the flags of the previous connection first, so that a failed connect or a silent hello
  // cannot leave old ones behind.
  client.capability_word_.reset();
  client.capabilities_.reset();
  const std::string address_text = cat(client.host, ":", client.port);
  const auto address = parse_socket_address(address_text);
  if (!address) return std::unexpected(TelemetryError::connection(address.error()));

  auto conn = client.transport().connect(*address, client.timeouts.connect);
  if (!conn) {
    if (!wake_allowed)
      return std::unexpected(
          TelemetryError::connection("Connection failed: " + os_error_text(conn.error())));
    say(client, "Connection failed, attempting wake-up...");
    auto woken = wake_device(client, kWakeDatagrams, LinkPauses::kWake);
    if (!woken) return std::unexpected(woken.error());
    // wake_device has three results: an error if it could not send, false if the device never
    // accepted a connection, and true if it did. Only true leads on to the second connect.
    if (!*woken)
      return std::unexpected(TelemetryError::connection("Wake-up failed - device not responding"));
    // A new connection is needed here because wake_device closes the one it used as a probe.
    conn = client.transport().connect(*address, client.timeouts.connect);
    if (!conn)
      return std::unexpected(TelemetryError::connection("Connection failed after wake: " +
                                                        os_error_text(conn.error())));
  }

  // Counts connections opened here even if their setup or hello fails later; the probes in
  // wake_device are not counted.
  client.connection_count_ += 1;
  client.notify(trace::ConnectionOpened{client.connection_count_});
  const auto started = client.clock().now();
  // The pause comes after the connection is open and before the first byte is sent. The observer
  // is given the time measured on the client's clock, not the nominal pause.
  client.clock().pause(LinkPauses::kPreHello);
  client.notify(trace::PreHelloWait{client.clock().now() - started});

  // The options are set while the new stream is still local. If one of them fails, the client
  // keeps whatever connection it had before.
  if (auto r = (*conn)->set_no_delay(true); !r) return std::unexpected(io(r.error()));
  if (auto r = (*conn)->set_read_timeout(client.timeouts.connection_io); !r)
    return std::unexpected(io(r.error()));
  if (auto r = (*conn)->set_write_timeout(client.timeouts.connection_io); !r)
    return std::unexpected(io(r.error()));

  client.connection_ = std::move(*conn);  // an older connection closes without a close frame
  say(client, "Connected to " + address_text);
  // An error from the hello leaves the new connection with the client until disconnect_device or a
  // later connect removes it.
  return query_capabilities(client);
}

std::expected<bool, TelemetryError> wake_device(StcpClient& client, int count, milliseconds pause) {
  say(client, cat("Sending wake-up packets to ", client.host, ":", client.port));
  auto udp = client.transport().open_datagram_sender();
  if (!udp) return std::unexpected(io(udp.error()));
  (void)(*udp)->set_read_timeout(client.timeouts.wake_udp_read);
  // Tested after the socket is opened, so a failure to open it is reported even for a count of
  // zero.
  if (count <= 0) return false;
  // Only numeric addresses: the link never asks a name service.
  const auto address = parse_socket_address(cat(client.host, ":", client.port));
  if (!address) return std::unexpected(TelemetryError::io("no addresses to send data to"));
  // Each round sends one datagram, pauses and then tries a stream connection. Nothing is read from
  // the datagram socket: an accepted connection is the only sign that the device is awake. With a
  // count of 10, a device that stays asleep costs ten pauses and ten probes.
  for (int d = 1; d <= count; ++d) {
    if (auto r = (*udp)->send_to(*address, kWakeDatagram); !r)
      return std::unexpected(io(r.error()));
    client.clock().pause(pause);
    if (auto probe = client.transport().connect(*address, client.timeouts.wake_probe)) {
      (*probe)->close();
      say(client, cat("Device woke up after ", d, " packets"));
      return true;
    }
  }
  return false;
}

// Does nothing without a connection, so callers can use it freely before connecting and after a
// failure.
void disconnect_device(StcpClient& client) {
  if (!client.is_connected()) return;
  // Taken out of the client first, so the client counts as disconnected whatever happens to the
  // write below.
  std::unique_ptr<DeviceStream> conn = std::move(client.connection_);
  (void)conn->set_write_timeout(client.timeouts.close_write);
  const Bytes frame = encode_close_frame();
  // The close frame is a courtesy: if it cannot be sent, the stream is closed all the same and
  // only the observer hears of it.
  const bool sent = conn->write_all(frame).has_value();
  if (client.has_observer()) {
    if (sent) client.notify(trace::Sent{frame});
    client.notify(trace::Bye{sent});
  }
  conn->close();
}

// Sends the hello and reads one frame of answer. No answer in time, a bad checksum or a short
// payload is not an error: the capabilities just stay unset and the observer gets an empty Hello
// event. Only a failed send or read ends the connect.
std::expected<void, TelemetryError> query_capabilities(StcpClient& client) {
  const Bytes hello = decode_hex_frame(stored_frames::kHello);
  if (auto r = send_frame(client, hello); !r) return std::unexpected(r.error());
  ReadBuffer buffer;
  buffer.pending.reserve(kPendingReserve);
  buffer.receive_area = kHelloReceiveAreaSize;
  buffer.allowed_timeouts = 5;
  auto frame = read_frame(client, buffer, client.clock().now() + client.timeouts.hello_deadline);
  if (!frame) return std::unexpected(frame.error());
  trace::Hello event;
  // The word occupies payload bytes 4 to 7, hence the minimum of 8.
  if (*frame && (*frame)->checksum_ok && (*frame)->payload.size() >= 8) {
    const std::uint32_t word = read_u32_le((*frame)->payload, 4);
    client.capability_word_ = word;
    // Each flag is one bit of the word: 8, 9, 10 and 12, with bit 11 passed over. A word of 0x1100
    // sets the first and the fourth flag.
    client.capabilities_ = DeviceCapabilities{(word & (1u << 8)) != 0, (word & (1u << 9)) != 0,
                                              (word & (1u << 10)) != 0, (word & (1u << 12)) != 0};
    event = {true, word};
  }
  client.notify(event);
  return {};
}

// Throws away what has arrived unread before it writes, so that a late answer to an earlier
// request is not taken for the answer to this one. Returns the number of bytes discarded, which
// callers with a ReadBuffer add to its stale count.
std::expected<std::uint64_t, TelemetryError> send_frame(StcpClient& client,
                                                        std::span<const std::uint8_t> frame) {
  DeviceStream& conn = client.connection();
  if (!conn.is_open()) return std::unexpected(TelemetryError::connection("Not connected"));
  // Without this the drain would wait for the read timeout as soon as the socket is empty.
  if (auto r = conn.set_nonblocking(true); !r) return std::unexpected(io(r.error()));
  std::uint64_t discarded = 0;
  Bytes drained;
  int drain_error = 0;
  std::uint8_t chunk[kDrainChunk];
  while (discarded <= kDrainLimit) {
    auto got = conn.receive(chunk);
    if (!got) {
      // EAGAIN and EWOULDBLOCK mean that nothing more is waiting, which is the normal end of the
      // drain. Another error is kept until the socket is back in blocking mode.
      if (got.error() != EAGAIN && got.error() != EWOULDBLOCK) drain_error = got.error();
      break;
    }
    // Zero bytes means that the other side has closed its end. That is no error here; the write
    // below shows whether the connection can still be used.
    if (*got == 0) break;
    discarded += *got;
    if (client.has_observer()) drained.insert(drained.end(), chunk, chunk + *got);
  }
  // Comes before the drain error is returned, since later reads on this connection count on
  // blocking mode and its timeouts.
  if (auto r = conn.set_nonblocking(false); !r) return std::unexpected(io(r.error()));
  if (drain_error != 0) return std::unexpected(io(drain_error));
  if (client.has_observer() && !drained.empty()) client.notify(trace::Received{std::move(drained)});
  if (discarded > 0) say(client, cat("Discarded ", discarded, " unread bytes before sending"));
  say(client, cat(">>> ", frame.size(), " bytes"));
  if (auto r = conn.write_all(frame); !r) return std::unexpected(io(r.error()));
  if (client.has_observer()) client.notify(trace::Sent{Bytes(frame.begin(), frame.end())});
  return discarded;
}

// One read of whatever is there, with no regard to frames. An empty result means that the timeout
// passed or the other side closed the stream; a caller cannot tell which. The timeout set here
// stays on the connection afterwards.
std::expected<Bytes, TelemetryError> receive_once(StcpClient& client, milliseconds timeout) {
  DeviceStream& conn = client.connection();
  if (!conn.is_open()) return std::unexpected(TelemetryError::connection("Not connected"));
  if (auto r = conn.set_read_timeout(timeout); !r) return std::unexpected(io(r.error()));
  Bytes area(kReceiveAreaSize, 0);
  auto got = conn.receive(area);
  if (!got) {
    if (is_timeout_errno(got.error())) return Bytes{};
    return std::unexpected(io(got.error()));
  }
  area.resize(*got);
  if (!area.empty()) {
    say(client, cat("<<< ", area.size(), " bytes"));
    if (client.has_observer()) client.notify(trace::Received{area});
  }
  return area;
}

// --- commands -------------------------------------------------------------

ReadBuffer new_read_buffer(const CommandTarget& target) {
  ReadBuffer b;
  b.pending.reserve(kPendingReserve);
  b.receive_area = kReceiveAreaSize;
  // A session list may go through twice as many silent reads as the other targets before the
  // reader gives up.
  b.allowed_timeouts = std::holds_alternative<CommandTarget::SessionList>(target.kind) ? 10 : 5;
  return b;
}

// Reads frames until one answers the target, and counts the others as stale. A file answer is
// known by its place, as the second command-sized frame after the echo, while the other kinds are
// matched by command id. Busy and Damaged are returned as statuses for run_command to retry; a
// refusal or silence is an error and ends the command.
std::expected<CommandReply, TelemetryError> read_command_reply(StcpClient& client,
                                                               ReadBuffer& buffer,
                                                               const CommandTarget& target) {
  // One deadline for the whole answer: stray frames do not extend it.
  const auto deadline = client.clock().now() + client.timeouts.reply_deadline;
  const bool is_file = std::holds_alternative<CommandTarget::File>(target.kind);
  const auto* list = std::get_if<CommandTarget::SessionList>(&target.kind);
  const auto* command = std::get_if<CommandTarget::Command>(&target.kind);
  bool seen = false;
  int frames = 0;
  auto unreadable = [&] {
    return std::unexpected(TelemetryError::connection(unreadable_answer_message(target)));
  };
  // A window of 0 or one above the default becomes the default, so an Ok reply never carries a
  // window that cannot be divided by.
  auto normalise = [](std::uint32_t window) {
    return window == 0 || window > kDefaultWindow ? kDefaultWindow : window;
  };

  for (;;) {
    if (is_file && frames >= kFileReplyFrameLimit) return unreadable();
    auto frame = read_frame(client, buffer, deadline);
    if (!frame) return std::unexpected(frame.error());
    if (!*frame) return unreadable();
    ++frames;
    const Bytes& p = (*frame)->payload;
    if (p.size() != kCommandPayloadSize) {
      buffer.stale += p.size();
      continue;
    }
    // The dereference depends on the size check above; keep that check first.
    const ReplyInfo info = *reply_info(p);
    if (!(*frame)->checksum_ok) {
      buffer.stale += kCommandPayloadSize;
      // For a file, a damaged first frame is taken as the echo, so the next one is still read as
      // the answer. A damaged second frame is the answer itself, so the request must be sent
      // again. For other targets, a damaged frame is skipped and the deadline decides.
      if (is_file) {
        if (seen) return CommandReply{CommandReply::Status::Damaged, 0, 0};
        seen = true;
      }
      continue;
    }
    if (is_file) {
      if (!seen) {
        seen = true;  // the echo
        buffer.stale += kCommandPayloadSize;
        continue;
      }
      // Busy is tested before refused, so a status with both bits set leads to a retry and not to
      // a final error.
      if (info.status & kStatusBusyBit) return CommandReply{CommandReply::Status::Busy, 0, 0};
      if (info.status & kStatusRefusedBit)
        return std::unexpected(TelemetryError::connection(refusal_message(target)));
      return CommandReply{CommandReply::Status::Ok, info.size, normalise(info.window)};
    }
    if (list != nullptr && info.command == kCmdSessionList) {
      if (info.status == kStatusAnswer)
        return CommandReply{CommandReply::Status::Ok, info.size, normalise(info.window)};
      if (info.status == kStatusNoSessionList)
        return std::unexpected(TelemetryError::connection("The device has no session list"));
    }
    if (command != nullptr && info.command == command->id) {
      if (info.status & kStatusBusyBit) return CommandReply{CommandReply::Status::Busy, 0, 0};
      if (info.status & kStatusRefusedBit)
        return std::unexpected(TelemetryError::connection(refusal_message(target)));
      // The answer status is compared whole, unlike the two bits above. A matching command with
      // some other status falls through and counts as stale.
      if (info.status == kStatusAnswer)
        return CommandReply{CommandReply::Status::Ok, info.size, normalise(info.window)};
    }
    buffer.stale += kCommandPayloadSize;
  }
}

// Sends a command and waits for a usable reply, up to three times. Only a busy or damaged answer
// is retried; an error from connecting, sending or reading is returned at once.
std::expected<CommandOutcome, TelemetryError> run_command(StcpClient& client,
                                                          std::span<const std::uint8_t> frame,
                                                          const CommandTarget& target) {
  CommandReply::Status last = CommandReply::Status::Damaged;
  for (int attempt = 1; attempt <= kCommandAttempts; ++attempt) {
    if (attempt > 1) client.clock().pause(LinkPauses::kBeforeRetry);
    // Each attempt, the first included, drops the current connection, so nothing left over from an
    // earlier exchange can reach this one. Whatever the caller had set up on the old connection is
    // gone as well.
    disconnect_device(client);
    client.clock().pause(LinkPauses::kBeforeConnect);
    // No wake-up here: a device that does not accept the connection ends the command.
    if (auto c = connect_device(client, false); !c) return std::unexpected(c.error());

    ReadBuffer buffer = new_read_buffer(target);
    auto discarded = send_frame(client, frame);
    if (!discarded) return std::unexpected(discarded.error());
    buffer.stale += *discarded;
    client.clock().pause(LinkPauses::kAfterSend);

    auto reply = read_command_reply(client, buffer, target);
    if (!reply) return std::unexpected(reply.error());
    // The connection stays open for the data that follows. The buffer goes along with the reply so
    // that its stale count and its unread bytes carry over into read_windowed.
    if (reply->status == CommandReply::Status::Ok) return CommandOutcome{*reply, std::move(buffer)};

    last = reply->status;
    say(client, cat("Answer not usable (", attempt, "/", kCommandAttempts, ")"));
    client.notify(trace::Retry{attempt, kCommandAttempts,
                               last == CommandReply::Status::Busy ? "busy" : "damaged"});
    disconnect_device(client);
  }
  // The last attempt alone picks the message: busy, busy, damaged is reported as an unreadable
  // answer.
  if (last == CommandReply::Status::Busy)
    return std::unexpected(TelemetryError::connection(busy_message(target)));
  return std::unexpected(TelemetryError::connection(unreadable_answer_message(target)));
}

// Runs one command and returns its data. A reply that announces zero bytes is a success with empty
// data. As it goes through run_command, the client ends up on a new connection.
std::expected<Bytes, TelemetryError> send_command_with_argument(
    StcpClient& client, std::uint32_t command, std::span<const std::uint8_t> argument,
    const std::string& label) {
  if (argument.size() > kMaxCommandArgument)
    return std::unexpected(TelemetryError::connection(argument_too_long(argument)));
  const CommandTarget target = CommandTarget::command(command, label);
  const Bytes frame = encode_command_frame(command, argument);
  auto outcome = run_command(client, frame, target);
  if (!outcome) return std::unexpected(outcome.error());
  Bytes data;
  if (outcome->reply.size > 0) {
    auto read = read_windowed(client, target, outcome->reply.size, outcome->reply.window,
                              outcome->buffer, nullptr);
    if (!read) return std::unexpected(read.error());
    data = std::move(*read);
  }
  // Tested here as well as in say(), because otherwise the hex text of the whole reply would be
  // built even when nobody prints it.
  if (client.verbose)
    say(client, cat(label, ": ", data.size(), " bytes: ", hex_lower(data.data(), data.size())));
  return data;
}

// --- prelude and identity -------------------------------------------------

std::expected<std::uint64_t, TelemetryError> send_canned_frame(StcpClient& client,
                                                               std::string_view stored_frame,
                                                               milliseconds timeout) {
  // The answer is counted but not looked at, and silence counts as 0 bytes and not as a failure.
  // Only a broken send or read stops the prelude.
  const Bytes frame = decode_hex_frame(stored_frame);
  if (auto r = send_frame(client, frame); !r) return std::unexpected(r.error());
  auto got = receive_once(client, timeout);
  if (!got) return std::unexpected(got.error());
  return got->size();
}

Bytes current_clock_frame(StcpClient& client) {
  // A clock before 1970 is taken as 0. The local time is the UTC time plus the offset: at
  // 1,000,000 seconds an offset of -300 minutes gives 982,000. Without an offset both times in the
  // frame are the same.
  const std::int64_t utc = std::max<std::int64_t>(client.clock().unix_seconds(), 0);
  std::int64_t local = utc;
  if (client.utc_offset_minutes)
    local = utc + static_cast<std::int64_t>(*client.utc_offset_minutes) * 60;
  return encode_clock_frame(civil_minute_from_seconds(utc), civil_minute_from_seconds(local));
}

namespace {

std::expected<std::uint64_t, TelemetryError> send_clock_and_receive(StcpClient& client,
                                                                    milliseconds timeout) {
  // Built just before sending, unlike the stored frames, so that it carries the current time.
  const Bytes frame = current_clock_frame(client);
  if (auto r = send_frame(client, frame); !r) return std::unexpected(r.error());
  auto got = receive_once(client, timeout);
  if (!got) return std::unexpected(got.error());
  return got->size();
}

std::expected<std::uint64_t, TelemetryError> run_prelude_step(StcpClient& client, int step) {
  const auto slow = client.timeouts.prelude_long;
  const auto quick = client.timeouts.prelude_short;
  std::uint64_t bytes = 0;
  // Adds up the bytes and says whether to go on. The assignment in each call leaves the latest
  // result in r, so the first failure, which breaks out of the switch, is the one reported below.
  auto add = [&](std::expected<std::uint64_t, TelemetryError> r) -> bool {
    if (r) bytes += *r;
    return r.has_value();
  };
  // Starts as a success, so a step number without a case sends nothing and returns 0 bytes.
  std::expected<std::uint64_t, TelemetryError> r = 0;
  switch (step) {
    case 0:
      if (!add(r = send_canned_frame(client, stored_frames::kIdentity, slow))) break;
      if (!add(r = send_clock_and_receive(client, slow))) break;
      add(r = send_canned_frame(client, stored_frames::kPoll, slow));
      break;
    case 1:
      if (!add(r = send_canned_frame(client, stored_frames::kSetClock, slow))) break;
      add(r = send_clock_and_receive(client, slow));
      break;
    case 2:
    case 3:
      if (!add(r = send_canned_frame(
                   client, step == 2 ? stored_frames::kLive53 : stored_frames::kLive03, quick)))
        break;
      add(r = send_canned_frame(client, stored_frames::kPoll, quick));
      break;
    case 4:
      add(r = send_canned_frame(client, stored_frames::kQuery1, slow));
      break;
    case 5:
      if (!add(r = send_canned_frame(client, stored_frames::kSplash, slow))) break;
      add(r = send_canned_frame(client, stored_frames::kPoll, slow));
      break;
    default:
      break;
  }
  if (!r) return std::unexpected(r.error());
  return bytes;
}

}  // namespace

std::expected<void, TelemetryError> run_prelude(StcpClient& client, std::span<const int> skip) {
  // Steps 2 and 3 run twice, and skipping a number drops each of its runs: with a UTC offset set,
  // skipping 2 and 4 leaves 0, 1, 3, 3, 5.
  static constexpr int kOrder[] = {0, 1, 2, 3, 2, 3, 4, 5};
  for (int step : kOrder) {
    if (std::find(skip.begin(), skip.end(), step) != skip.end()) continue;
    // Step 1 needs a known UTC offset. Step 0 also sends a clock frame and runs without one, with
    // local time equal to UTC.
    if (step == 1 && !client.utc_offset_minutes) continue;
    const auto started = client.clock().now();
    auto bytes = run_prelude_step(client, step);
    if (!bytes)
      return std::unexpected(TelemetryError::connection(
          cat("prelude step ", prelude_step_name(step), ": ", bytes.error().to_string())));
    client.notify(trace::PreludeStep{step, client.clock().now() - started, *bytes});
  }
  return {};
}

std::expected<DeviceIdentity, TelemetryError> request_identity(StcpClient& client) {
  static constexpr std::uint8_t kArgument[4] = {0, 0, 0, 0};
  auto data =
      send_command_with_argument(client, kCmdIdentityRequest, kArgument, "the identity request");
  if (!data) return std::unexpected(data.error());
  const std::string_view view(reinterpret_cast<const char*>(data->data()), data->size());
  const auto at = view.find("idn");
  // The record may start anywhere in the reply; the first match is used. From its start 28 bytes
  // must be present, and the identity is copied from the ninth on, so it may be at most 20 bytes
  // long. With "idn" at offset 4, the reply needs 32 bytes and the copy starts at 12.
  if (at != std::string_view::npos && data->size() - at >= 28) {
    DeviceIdentity id{};
    std::copy_n(data->begin() + static_cast<std::ptrdiff_t>(at + 8), id.size(), id.begin());
    return id;
  }
  return std::unexpected(
      TelemetryError::connection(cat("The identity reply carried no idn record (", data->size(),
                                     " bytes: ", hex_preview_limited(*data, 64), ")")));
}

// --- session list ---------------------------------------------------------

std::expected<std::vector<DeviceSession>, TelemetryError> list_device_sessions(StcpClient& client) {
  return list_device_sessions_with_skips(client, {});
}

std::expected<std::vector<DeviceSession>, TelemetryError> list_device_sessions_with_skips(
    StcpClient& client, std::span<const int> skip) {
  // The prelude and the list request must share one connection, so an open one is required here.
  // Nothing on this path reconnects or retries.
  if (!client.is_connected()) return std::unexpected(TelemetryError::connection("Not connected"));
  if (auto r = run_prelude(client, skip); !r) return std::unexpected(r.error());
  return request_session_list(client);
}

std::expected<std::vector<DeviceSession>, TelemetryError> request_session_list(StcpClient& client) {
  const CommandTarget target = CommandTarget::session_list();
  ReadBuffer buffer = new_read_buffer(target);
  const Bytes frame = decode_hex_frame(stored_frames::kSessionList);
  auto discarded = send_frame(client, frame);
  if (!discarded) return std::unexpected(discarded.error());
  buffer.stale += *discarded;
  auto reply = read_command_reply(client, buffer, target);
  // The status needs no test: for a session list, read_command_reply returns either Ok or an
  // error, and it skips damaged frames itself.
  if (!reply) return std::unexpected(reply.error());
  // Zero bytes means no sessions, which is a valid answer. The stale count is recorded here
  // because read_windowed, which does it otherwise, is not called.
  if (reply->size == 0) {
    record_stale_count(client, buffer.stale);
    return std::vector<DeviceSession>{};
  }
  auto data = read_windowed(client, target, reply->size, reply->window, buffer, nullptr);
  if (!data) return std::unexpected(data.error());
  say(client, cat("Session list: ", data->size(), " CSV bytes"));
  return parse_session_list(client.verbose, *data);
}

// Runs connect, prelude and list on a fresh connection and times each one. The first failure ends
// the run: its text, prefixed with the stage, becomes the outcome, and the times of later stages
// are left as they were created. On success the outcome is the number of sessions.
SessionListProbe probe_session_list(StcpClient& client, std::span<const int> skip,
                                    bool wake_allowed) {
  SessionListProbe probe;
  disconnect_device(client);
  client.clock().pause(LinkPauses::kBeforeConnect);
  auto t = client.clock().now();
  auto connected = connect_device(client, wake_allowed);
  probe.connecting = client.clock().now() - t;
  if (!connected) {
    probe.outcome = "connect: " + connected.error().to_string();
  } else {
    t = client.clock().now();
    auto prelude = run_prelude(client, skip);
    probe.prelude = client.clock().now() - t;
    if (!prelude) {
      probe.outcome = "prelude: " + prelude.error().to_string();
    } else {
      t = client.clock().now();
      auto rows = request_session_list(client);
      probe.session_list = client.clock().now() - t;
      if (rows) {
        probe.outcome = rows->size();
      } else {
        probe.outcome = "list: " + rows.error().to_string();
      }
    }
  }
  // Reached after a failure too, so the probe never leaves a connection open.
  disconnect_device(client);
  return probe;
}

// --- windowed read and download ------------------------------------------

std::optional<std::span<const std::uint8_t>> strip_offset_echo(
    std::span<const std::uint8_t> payload, std::uint32_t offset) {
  // A data payload starts with the offset it answers, as four bytes with the lowest first: 65,472
  // arrives as C0 FF 00 00. Four matching bytes and nothing more give an empty span, not nullopt.
  // The result points into the payload and lives no longer than it.
  if (payload.size() < 4 || read_u32_le(payload, 0) != offset) return std::nullopt;
  return payload.subspan(4);
}

// Fetches the data one window at a time, asking for each by its offset and appending the answer.
// The result is complete or an error; partial data is never returned. A size of 0 sends no request
// and returns empty data.
std::expected<Bytes, TelemetryError> read_windowed(StcpClient& client, const CommandTarget& target,
                                                   std::uint64_t size, std::uint32_t window,
                                                   ReadBuffer& buffer, ProgressCallback progress) {
  // The size comes from the device, so it is checked before memory is reserved for it.
  if (size > kMaxDeviceDataSize)
    return std::unexpected(TelemetryError::connection(
        cat("File too large: ", size, " bytes (max ", kMaxDeviceDataSize, ")")));
  if (window == 0) window = kDefaultWindow;  // callers give 1..65472; guard the division anyway
  const std::string_view name = target_name(target);
  const std::string what = target_what(target);
  // Rounds up for a shorter last window: 150,000 bytes in windows of 65,472 make three requests,
  // and the last one must bring 19,056 bytes.
  const std::uint64_t windows = size / window + (size % window != 0 ? 1 : 0);
  say(client, cat("Reading ", windows, " chunks..."));
  Bytes result;
  result.reserve(size);

  for (std::uint64_t k = 0; k < windows; ++k) {
    // Offsets stay below 104,857,600, so they fit the 32-bit request word.
    const auto offset = static_cast<std::uint32_t>(k * window);
    // Windows are appended whole and in order, so result.size() equals the offset here, and the
    // last window asks for just the remainder.
    const std::uint64_t wanted = std::min<std::uint64_t>(window, size - result.size());
    std::string failure;
    bool done = false;
    for (int attempt = 1; attempt <= kWindowAttempts && !done; ++attempt) {
      if (attempt > 1) {
        say(client, cat("  Retrying offset ", offset, ": ", failure));
        client.notify(trace::WindowRetry{offset, attempt, failure});
        // Lets the rest of the failed answer arrive and drops it before asking again. It ends at
        // the first silent read, or after the total time if the device keeps sending.
        const auto drain_until = client.clock().now() + client.timeouts.window_drain_total;
        while (client.clock().now() < drain_until) {
          auto got = receive_once(client, client.timeouts.window_drain_receive);
          if (!got) return std::unexpected(got.error());
          if (got->empty()) break;
          buffer.stale += got->size();
        }
      }
      // Bytes read before the request goes out cannot answer it. Left in place, they would be
      // parsed as the start of the new answer.
      buffer.stale += buffer.pending.size();
      buffer.pending.clear();
      const Bytes request = encode_word_frame(offset);
      auto discarded = send_frame(client, request);
      if (!discarded) return std::unexpected(discarded.error());
      buffer.stale += *discarded;

      const auto deadline = client.clock().now() + client.timeouts.window_deadline;
      // Goes on until a frame for this offset arrives or the deadline passes. A failed attempt
      // breaks out to the retry loop, while an error from read_frame ends the whole read.
      for (;;) {
        auto frame = read_frame(client, buffer, deadline);
        if (!frame) return std::unexpected(frame.error());
        if (!*frame) {
          failure = cat(name, " failed: no response answering offset ", offset, " of ", what,
                        " before the deadline");
          break;
        }
        const Bytes& payload = (*frame)->payload;
        auto data = strip_offset_echo(payload, offset);
        // A late answer to another offset is skipped without using up an attempt. The offset is
        // tested before the checksum, so damage counts against this request only if the frame
        // appears to belong to it.
        if (!data) {
          buffer.stale += payload.size();
          continue;
        }
        if (!(*frame)->checksum_ok) {
          buffer.stale += payload.size();
          failure = cat(name, " failed: response for offset ", offset, " of ", what,
                        " failed its checksum");
          break;
        }
        // A shorter or longer window would shift all that follows, so it is asked for again and
        // never padded or cut.
        if (data->size() != wanted) {
          failure = cat(name, " failed: response for offset ", offset, " carried ", data->size(),
                        " bytes, expected ", wanted);
          break;
        }
        result.insert(result.end(), data->begin(), data->end());
        done = true;
        break;
      }
    }
    // The message is that of the last attempt; earlier ones went to the observer as WindowRetry
    // events.
    if (!done) return std::unexpected(TelemetryError::connection(failure));
    if (progress) progress(result.size(), size);
    // Logs chunks 1, 11, 21 and so on.
    if (k % 10 == 0)
      say(client, cat("  Chunk ", k + 1, "/", windows, ": ", result.size() * 100 / size, "%"));
  }
  record_stale_count(client, buffer.stale);
  say(client,
      cat(name, " complete: ", result.size(), " bytes (", buffer.stale, " stale bytes discarded)"));
  return result;
}

std::expected<Bytes, TelemetryError> download_file(StcpClient& client, const std::string& path,
                                                   ProgressCallback progress,
                                                   bool check_xrz_header) {
  // A path the file-information command cannot carry whole is refused: cut
  // to 32 bytes it would name a different file on the logger.
  if (path.size() > kMaxCommandArgument)
    return std::unexpected(TelemetryError::connection(argument_too_long(as_bytes(path))));
  const CommandTarget target = CommandTarget::file(path);
  const Bytes frame = encode_file_info_frame(path);
  auto outcome = run_command(client, frame, target);
  if (!outcome) return std::unexpected(outcome.error());
  const std::uint32_t size = outcome->reply.size;
  // An empty file is an error here, unlike the empty reply that send_command_with_argument
  // accepts.
  if (size == 0)
    return std::unexpected(
        TelemetryError::connection(cat("The device reports ", path, " as empty")));
  say(client, cat("File size: ", size, " bytes (", size / 1024, " KB)"));
  auto data = read_windowed(client, target, size, outcome->reply.window, outcome->buffer,
                            std::move(progress));
  if (!data) return std::unexpected(data.error());
  if (check_xrz_header) {
    // The length test comes first, so the two header bytes read below are sure to exist.
    if (data->size() < 100)
      return std::unexpected(
          TelemetryError::connection(cat("Download corrupted: ", path, " is ", data->size(),
                                         " bytes, too short to be a session file")));
    const std::uint8_t a = (*data)[0], b = (*data)[1];
    // A zlib stream with the usual 32 KB window starts with 0x78, and the second byte varies with
    // the compression level. Only these two bytes are looked at; the data is not inflated here.
    if (!(a == 0x78 && (b == 0x01 || b == 0x9C || b == 0xDA))) {
      const std::uint8_t header[2] = {a, b};
      return std::unexpected(
          TelemetryError::connection(cat("Download corrupted: invalid XRZ header (got ",
                                         hex_lower(header, 2), ", expected 7801/789c/78da)")));
    }
  }
  return data;
}

std::expected<Bytes, TelemetryError> download_session(StcpClient& client, const std::string& name,
                                                      ProgressCallback progress) {
  // Adds the suffix and the folder only where they are missing: "a_0077" becomes
  // "1:/mem/a_0077.xrz", and a full path stays as it is. The suffix test is case-sensitive. Both
  // additions count towards the 32-byte limit in download_file, which leaves 21 bytes for a bare
  // name.
  const std::string file = name.ends_with(".xrz") ? name : name + ".xrz";
  const std::string path = file.starts_with("1:/mem/") ? file : "1:/mem/" + file;
  say(client, "Downloading: " + path);
  return download_file(client, path, std::move(progress), true);
}

// Takes the path as given and skips the header test, so the file may be of another kind than a
// session; an empty one is still refused.
std::expected<Bytes, TelemetryError> download_raw_file(StcpClient& client, const std::string& path,
                                                       ProgressCallback progress) {
  say(client, "Downloading file: " + path);
  return download_file(client, path, std::move(progress), false);
}

}  // namespace dravik
