/*
 * Builds tagged frames with a length header and a checksum trailer, and cuts such frames back out
 * of a received byte stream. read_frame loops over scan_frame on the pending bytes: a complete
 * frame is copied out and consumed, stray bytes are dropped and counted, and a partial frame leads
 * to one more receive. When the front of the buffer cannot be a frame, scan_frame asks
 * resynchronise for the next plausible start. The caller's ReadBuffer carries unconsumed bytes
 * from one call to the next.
 */
#include "stcp/framing.h"

#include <algorithm>
#include <cstring>

#include "stcp/client.h"
#include "stcp/protocol.h"

namespace dravik {

namespace {

constexpr std::uint8_t kPattern[6] = {'<', 'h', 'S', 'T', 'C', 'P'};

// Compares as many of the six bytes as the buffer still holds, so a cut-off prefix such as "<hS"
// counts as a match and the caller waits for more. `at` must not exceed b.size(), or the unsigned
// subtraction wraps.
bool begins_with_pattern(std::span<const std::uint8_t> b, std::size_t at) {
  const std::size_t n = std::min<std::size_t>(b.size() - at, 6);
  return n == 0 || std::memcmp(b.data() + at, kPattern, n) == 0;
}

// Returns how many bytes to drop. The search begins at 1 because the caller has already rejected
// position 0, so at least one byte goes from a non-empty buffer and read_frame's loop always
// advances.
std::size_t resynchronise(std::span<const std::uint8_t> b) {
  const std::size_t size = b.size();
  std::size_t i = 1;
  while (i < size) {
    const void* hit = std::memchr(b.data() + i, '<', size - i);
    if (hit == nullptr) return size;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - b.data());
    // NeedMore also stops the search, so a header cut off by the end of the buffer is kept for the
    // next receive.
    if (peek_frame_header(b, i).kind != HeaderPeek::Kind::NotHeader) return i;
    ++i;
  }
  return size;
}

}  // namespace

void ReadBuffer::consume_front(std::size_t n) {
  if (n >= pending.size()) {
    pending.clear();
  } else {
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

// `tag` must hold at least 4 bytes, since both copies read four without a check.
Bytes encode_frame(std::string_view tag, std::span<const std::uint8_t> payload) {
  Bytes out(payload.size() + kFrameOverhead);
  std::uint8_t* p = out.data();
  p[0] = '<';
  p[1] = 'h';
  std::memcpy(p + 2, tag.data(), 4);
  put_u32_le(p + 6, static_cast<std::uint32_t>(payload.size()));
  p[10] = 0;
  p[11] = '>';
  if (!payload.empty()) std::memcpy(p + 12, payload.data(), payload.size());
  std::uint8_t* t = p + 12 + payload.size();
  t[0] = '<';
  std::memcpy(t + 1, tag.data(), 4);
  const std::uint16_t sum = payload_checksum(payload);
  t[5] = static_cast<std::uint8_t>(sum);
  t[6] = static_cast<std::uint8_t>(sum >> 8);
  t[7] = '>';
  return out;
}

std::uint16_t payload_checksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint16_t>(sum);
}

bool verify_frame_checksum(std::span<const std::uint8_t> frame, std::uint32_t length) {
  const std::size_t n = length;
  // The stored sum ends at byte 19 + n, so the closing '>' is not needed here. Its offset 17 + n
  // is the 12-byte header, the payload, then '<' and the tag.
  if (frame.size() < n + 19) return false;
  const std::uint16_t stored = load_u16(frame.data() + 17 + n);
  return stored == payload_checksum(frame.subspan(12, n));
}

HeaderPeek peek_frame_header(std::span<const std::uint8_t> b, std::size_t p) {
  if (p >= b.size()) return {HeaderPeek::Kind::NeedMore, 0};
  if (!begins_with_pattern(b, p)) return {HeaderPeek::Kind::NotHeader, 0};
  if (b.size() - p < 12) return {HeaderPeek::Kind::NeedMore, 0};
  if (b[p + 11] != '>') return {HeaderPeek::Kind::NotHeader, 0};
  const std::uint32_t n = read_u32_le(b, p + 6);
  if (n > kMaxFramePayload) return {HeaderPeek::Kind::NotHeader, 0};
  return {HeaderPeek::Kind::Header, n};
}

ScanResult scan_frame(std::span<const std::uint8_t> b) {
  const std::size_t size = b.size();
  if (begins_with_pattern(b, 0)) {
    if (size < 12) return {ScanResult::Kind::NeedMore, 0};
    const std::uint32_t n = read_u32_le(b, 6);
    if (b[11] == '>' && n <= kMaxFramePayload) {
      if (size < n + kFrameOverhead) return {ScanResult::Kind::NeedMore, 0};
      const std::uint8_t* t = b.data() + 12 + n;
      if (t[0] == '<' && std::memcmp(t + 1, "STCP", 4) == 0 && t[7] == '>')
        return {ScanResult::Kind::Complete, n};
    }
    // A bad trailer does not discard the claimed length. The search restarts at byte 1, so a real
    // frame that begins inside the supposed payload is still found.
    return {ScanResult::Kind::Skip, resynchronise(b)};
  }
  if (size < 2) return {ScanResult::Kind::Skip, size};
  return {ScanResult::Kind::Skip, resynchronise(b)};
}

std::expected<std::optional<StcpFrame>, TelemetryError> read_frame(
    StcpClient& client, ReadBuffer& buffer, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  if (!client.connection().is_open())
    return std::unexpected(TelemetryError::connection("Not connected"));
  std::uint32_t timeouts = 0;
  for (;;) {
    const ScanResult scan = scan_frame(buffer.pending);
    if (scan.kind == ScanResult::Kind::Complete) {
      const std::size_t n = scan.count;
      std::span<const std::uint8_t> all(buffer.pending);
      StcpFrame frame;
      // Both the check and the copy read through `all`, which views the pending bytes, so they
      // must come before consume_front.
      frame.checksum_ok = verify_frame_checksum(all, static_cast<std::uint32_t>(n));
      frame.payload.assign(all.begin() + 12, all.begin() + 12 + static_cast<std::ptrdiff_t>(n));
      buffer.consume_front(n + kFrameOverhead);
      if (client.has_observer()) client.notify(frame_read_event(frame.payload, frame.checksum_ok));
      return frame;
    }
    if (scan.kind == ScanResult::Kind::Skip) {
      buffer.stale += scan.count;
      buffer.consume_front(scan.count);
      continue;
    }
    // The deadline is tested only once the buffer needs more bytes, so a frame that is already
    // buffered is returned even after it has passed.
    const auto now = client.clock().now();
    if (now >= deadline) return std::nullopt;
    const auto left = duration_cast<milliseconds>(deadline - now);
    const auto slice = std::min(left, client.timeouts.receive_slice);
    if (auto r = client.connection().set_read_timeout(slice); !r)
      return std::unexpected(TelemetryError::io_errno(r.error()));

    const std::size_t old = buffer.pending.size();
    buffer.pending.resize(old + buffer.receive_area);
    auto got =
        client.connection().receive(std::span(buffer.pending).subspan(old, buffer.receive_area));
    const std::size_t n = got ? *got : 0;
    // Trims the enlarged buffer to what arrived, also after an error, so the scanner never sees
    // unfilled zero bytes.
    buffer.pending.resize(old + n);
    if (!got) {
      if (is_timeout_errno(got.error())) {
        if (++timeouts >= buffer.allowed_timeouts) return std::nullopt;
        continue;
      }
      return std::unexpected(TelemetryError::io_errno(got.error()));
    }
    if (n == 0) return std::nullopt;
    if (client.has_observer())
      client.notify(TraceEvent{trace::Received{
          Bytes(buffer.pending.begin() + static_cast<std::ptrdiff_t>(old), buffer.pending.end())}});
    // Any received bytes restart the count, so only consecutive time-outs end the read.
    timeouts = 0;
  }
}

}  // namespace dravik
