// The frame format of the logger's TCP connection, and the reader that finds
// frames in a byte stream that may hold stray bytes.
//
// A frame: "<h", a 4-letter tag, the payload length N (u32 LE), 00, ">",
// the payload, "<", the tag again, the 16-bit sum of the payload (LE), ">";
// N + 20 bytes in all. The companion sends "STNC" and "STCP" frames; it
// accepts only "STCP" frames of at most 65,476 payload bytes from the logger.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "telemetry/error/error.h"
#include "util/bytes.h"

namespace dravik {

using namespace ::telemetry;

class StcpClient;

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kFrameOverhead = 20;
// The largest payload the reader accepts; 65,477 and more is not a header.
inline constexpr std::uint32_t kMaxFramePayload = 65476;
inline constexpr std::size_t kReceiveAreaSize = 65536;
inline constexpr std::size_t kHelloReceiveAreaSize = 4096;
inline constexpr std::size_t kPendingReserve = 69568;

// One frame taken from the stream: its payload, and whether the trailer's
// checksum matched it. A bad checksum does not fail the read; the caller
// decides.
struct StcpFrame {
  Bytes payload;
  bool checksum_ok = false;
};

// The receive state of one device operation.
struct ReadBuffer {
  Bytes pending;                                // received, not yet consumed
  std::size_t receive_area = kReceiveAreaSize;  // the most one receive takes
  std::uint64_t stale = 0;                      // bytes received and thrown away
  std::uint32_t allowed_timeouts = 5;           // consecutive receive time-outs that end a read

  void consume_front(std::size_t n);
};

// What the scanner found at the start of a buffer.
struct ScanResult {
  enum class Kind { Complete, NeedMore, Skip };
  Kind kind = Kind::NeedMore;
  std::size_t count = 0;  // payload length for Complete, bytes to drop for Skip

  friend bool operator==(const ScanResult&, const ScanResult&) = default;
};

struct HeaderPeek {
  enum class Kind { Header, NeedMore, NotHeader };
  Kind kind = Kind::NeedMore;
  std::uint32_t length = 0;

  friend bool operator==(const HeaderPeek&, const HeaderPeek&) = default;
};

Bytes encode_frame(std::string_view tag, std::span<const std::uint8_t> payload);
std::uint16_t payload_checksum(std::span<const std::uint8_t> bytes);
// True when `frame` holds at least N + 19 bytes and the 16-bit value at
// 17 + N is the sum of the payload bytes.
bool verify_frame_checksum(std::span<const std::uint8_t> frame, std::uint32_t length);
ScanResult scan_frame(std::span<const std::uint8_t> buffer);
HeaderPeek peek_frame_header(std::span<const std::uint8_t> buffer, std::size_t position);

// Reads the next "STCP" frame from the client's connection into `buffer`,
// waiting until `deadline`, until `buffer.allowed_timeouts` consecutive
// receive time-outs (each at most 500 ms), or until the logger closes the
// connection; those three give absent. Socket failures are Io errors.
std::expected<std::optional<StcpFrame>, TelemetryError> read_frame(
    StcpClient& client, ReadBuffer& buffer, std::chrono::steady_clock::time_point deadline);

// Little-endian helpers for payloads.
inline std::uint32_t read_u32_le(std::span<const std::uint8_t> b, std::size_t at) {
  return load_u32(b.data() + at);
}
inline void put_u32_le(std::uint8_t* out, std::uint32_t v) { store_u32(out, v); }

}  // namespace dravik
