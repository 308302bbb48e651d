// The blocking client of the AiM logger's protocol.
//
// One StcpClient knows the logger's address and, while an operation runs,
// holds its TCP connection. An operation connects (waking a sleeping logger
// with UDP datagrams when allowed), does its work and disconnects; every
// failure is a TelemetryError: Connection for protocol and device
// conditions, Io for socket failures. The client runs on its caller's
// thread and is used by one thread at a time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "stcp/device_session.h"
#include "stcp/framing.h"
#include "stcp/platform.h"
#include "stcp/protocol.h"
#include "telemetry/error/error.h"

namespace dravik {

using namespace ::telemetry;

inline constexpr std::uint16_t kDefaultDevicePort = 2000;
inline constexpr char kDefaultDeviceHost[] = "10.0.0.1";
// The largest file or list the link reads.
inline constexpr std::uint64_t kMaxDeviceDataSize = 104857600;

struct DeviceCapabilities {
  bool flag_bit8 = false;
  bool flag_bit9 = false;
  bool flag_bit10 = false;
  bool flag_bit12 = false;
  friend bool operator==(const DeviceCapabilities&, const DeviceCapabilities&) = default;
};

// The protocol's time-outs. The product keeps the defaults; tests shorten
// some of them so that silence costs milliseconds instead of seconds.
struct LinkTimeouts {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds connection_io{10000};  // read and write time-out of a connection
  std::chrono::milliseconds close_write{500};
  std::chrono::milliseconds wake_probe{500};
  std::chrono::milliseconds wake_udp_read{500};
  std::chrono::milliseconds hello_deadline{3000};
  std::chrono::milliseconds receive_slice{500};  // the longest single receive of the frame reader
  std::chrono::milliseconds reply_deadline{10000};
  std::chrono::milliseconds window_deadline{15000};
  std::chrono::milliseconds window_drain_total{3000};
  std::chrono::milliseconds window_drain_receive{500};
  std::chrono::milliseconds prelude_long{1000};
  std::chrono::milliseconds prelude_short{500};
};

// The protocol's fixed pauses, taken through the client's clock.
struct LinkPauses {
  static constexpr std::chrono::milliseconds kPreHello{400};
  static constexpr std::chrono::milliseconds kWake{200};
  static constexpr std::chrono::milliseconds kBeforeConnect{350};
  static constexpr std::chrono::milliseconds kAfterSend{100};
  static constexpr std::chrono::milliseconds kBeforeRetry{500};
};

using TraceObserver = std::function<void(const TraceEvent&)>;
// Called with (bytes received so far, data size) after each window.
using ProgressCallback = std::function<void(std::uint64_t, std::uint64_t)>;

class StcpClient {
 public:
  // The transport defaults to the sockets; a null clock or transport means
  // the system's.
  explicit StcpClient(std::string host = kDefaultDeviceHost,
                      std::shared_ptr<LinkClock> clock = system_link_clock(),
                      std::shared_ptr<DeviceTransport> transport = socket_transport());
  StcpClient(const StcpClient&) = delete;
  StcpClient& operator=(const StcpClient&) = delete;
  // Releasing the client disconnects it (with the close frame).
  ~StcpClient();

  std::string host;
  std::uint16_t port = kDefaultDevicePort;
  bool verbose = false;
  std::optional<std::int32_t> utc_offset_minutes;
  LinkTimeouts timeouts;

  void set_observer(TraceObserver observer) { observer_ = std::move(observer); }
  bool has_observer() const { return static_cast<bool>(observer_); }
  void notify(const TraceEvent& event) {
    if (observer_) observer_(event);
  }

  LinkClock& clock() { return *clock_; }
  DeviceTransport& transport() { return *transport_; }
  // The open stream, or a closed one whose every operation fails.
  DeviceStream& connection();
  bool is_connected() const { return connection_ && connection_->is_open(); }

  std::uint32_t connection_count() const { return connection_count_; }
  std::optional<std::uint32_t> capability_word() const { return capability_word_; }
  std::optional<DeviceCapabilities> capabilities() const { return capabilities_; }
  std::uint64_t last_stale_count() const { return last_stale_count_; }

 private:
  friend std::expected<void, TelemetryError> connect_device(StcpClient&, bool);
  friend void disconnect_device(StcpClient&);
  friend std::expected<void, TelemetryError> query_capabilities(StcpClient&);
  friend void record_stale_count(StcpClient&, std::uint64_t);

  std::shared_ptr<LinkClock> clock_;
  std::shared_ptr<DeviceTransport> transport_;
  std::unique_ptr<DeviceStream> connection_;
  TraceObserver observer_;
  std::uint32_t connection_count_ = 0;
  std::optional<std::uint32_t> capability_word_;
  std::optional<DeviceCapabilities> capabilities_;
  std::uint64_t last_stale_count_ = 0;
};

std::unique_ptr<StcpClient> new_stcp_client(std::string host);

// --- connection -----------------------------------------------------------

std::expected<void, TelemetryError> connect_device(StcpClient& client, bool wake_allowed);
// Sends "ice-ph" datagrams, each followed by the pause and a TCP probe.
std::expected<bool, TelemetryError> wake_device(StcpClient& client, int count,
                                                std::chrono::milliseconds pause);
// Sends the close frame and closes; never fails, does nothing when not connected.
void disconnect_device(StcpClient& client);
std::expected<void, TelemetryError> query_capabilities(StcpClient& client);
// Drains unread bytes, then writes the frame; returns how many bytes were discarded.
std::expected<std::uint64_t, TelemetryError> send_frame(StcpClient& client,
                                                        std::span<const std::uint8_t> frame);
std::expected<Bytes, TelemetryError> receive_once(StcpClient& client,
                                                  std::chrono::milliseconds timeout);
void record_stale_count(StcpClient& client, std::uint64_t stale);

// --- commands -------------------------------------------------------------

struct CommandReply {
  enum class Status { Ok, Busy, Damaged };
  Status status = Status::Ok;
  std::uint32_t size = 0;
  std::uint32_t window = 0;
};

struct CommandOutcome {
  CommandReply reply;
  ReadBuffer buffer;
};

ReadBuffer new_read_buffer(const CommandTarget& target);
std::expected<CommandReply, TelemetryError> read_command_reply(StcpClient& client,
                                                               ReadBuffer& buffer,
                                                               const CommandTarget& target);
// Up to three attempts, each on a fresh connection (without wake-up).
std::expected<CommandOutcome, TelemetryError> run_command(StcpClient& client,
                                                          std::span<const std::uint8_t> frame,
                                                          const CommandTarget& target);
std::expected<Bytes, TelemetryError> send_command_with_argument(
    StcpClient& client, std::uint32_t command, std::span<const std::uint8_t> argument,
    const std::string& label);

// --- prelude and identity -------------------------------------------------

using DeviceIdentity = std::array<std::uint8_t, 20>;

std::expected<void, TelemetryError> run_prelude(StcpClient& client, std::span<const int> skip);
std::expected<std::uint64_t, TelemetryError> send_canned_frame(StcpClient& client,
                                                               std::string_view stored_frame,
                                                               std::chrono::milliseconds timeout);
// The clock frame of the client's clock and UTC offset, taken now.
Bytes current_clock_frame(StcpClient& client);
std::expected<DeviceIdentity, TelemetryError> request_identity(StcpClient& client);

// --- session list ---------------------------------------------------------

struct SessionListProbe {
  std::variant<std::size_t, std::string> outcome;
  std::chrono::nanoseconds connecting{};
  std::chrono::nanoseconds prelude{};
  std::chrono::nanoseconds session_list{};
};

std::expected<std::vector<DeviceSession>, TelemetryError> list_device_sessions(StcpClient& client);
std::expected<std::vector<DeviceSession>, TelemetryError> list_device_sessions_with_skips(
    StcpClient& client, std::span<const int> skip);
std::expected<std::vector<DeviceSession>, TelemetryError> request_session_list(StcpClient& client);
SessionListProbe probe_session_list(StcpClient& client, std::span<const int> skip,
                                    bool wake_allowed);

// --- windowed read and download ------------------------------------------

std::expected<Bytes, TelemetryError> read_windowed(StcpClient& client, const CommandTarget& target,
                                                   std::uint64_t size, std::uint32_t window,
                                                   ReadBuffer& buffer, ProgressCallback progress);
std::optional<std::span<const std::uint8_t>> strip_offset_echo(
    std::span<const std::uint8_t> payload, std::uint32_t offset);
std::expected<Bytes, TelemetryError> download_file(StcpClient& client, const std::string& path,
                                                   ProgressCallback progress,
                                                   bool check_xrz_header);
std::expected<Bytes, TelemetryError> download_session(StcpClient& client, const std::string& name,
                                                      ProgressCallback progress);
std::expected<Bytes, TelemetryError> download_raw_file(StcpClient& client, const std::string& path,
                                                       ProgressCallback progress);

// The bytes of a text, as the wire carries them.
inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace dravik
