/*
 * Builds RaceBox frames and finds them again in a byte stream. A frame is two sync bytes, class,
 * id, a little-endian payload length, the payload and two checksum bytes. The reader's buffer
 * carries an unfinished frame from one feed call to the next, and its anomaly count grows with
 * damage and unexpected packets.
 */
#include "telemetry/racebox/packets.h"
#include "racebox/packets_internal.h"
#include "util/bytes.h"

#include <algorithm>

namespace telemetry {

namespace {

constexpr std::uint8_t kSync1 = 0xB5;
constexpr std::uint8_t kSync2 = 0x62;
constexpr std::size_t kHeader = 6;
// The six header bytes plus the two checksum bytes.
constexpr std::size_t kOverhead = 8;

// Drops the buffer up to the next sync byte after the first position.
void resynchronise(std::vector<std::uint8_t>& buf, std::size_t& start) {
  // Starting one byte further on guarantees progress. If no sync byte is found, start becomes the
  // buffer's size and everything counts as consumed.
  const auto it =
      std::find(buf.begin() + static_cast<std::ptrdiff_t>(start) + 1, buf.end(), kSync1);
  start = static_cast<std::size_t>(it - buf.begin());
}

}  // namespace

std::pair<std::uint8_t, std::uint8_t> racebox_checksum(std::span<const std::uint8_t> bytes) {
  // Both sums wrap at 256. For FF 01 00 00, a runs FF, 00, 00, 00 and b stays FF, giving 00 FF.
  std::uint8_t a = 0, b = 0;
  for (const std::uint8_t x : bytes) {
    a = static_cast<std::uint8_t>(a + x);
    b = static_cast<std::uint8_t>(b + a);
  }
  return {a, b};
}

std::expected<std::vector<std::uint8_t>, std::string> encode_racebox_packet(
    const RaceBoxPacket& packet) {
  const std::size_t n = packet.payload.size();
  if (n > kRaceBoxMaxPayload) return std::unexpected(std::string(kRaceBoxPayloadTooLarge));
  std::vector<std::uint8_t> frame;
  frame.reserve(n + kOverhead);
  frame.insert(frame.end(),
               {kSync1, kSync2, packet.message_class, packet.id,
                static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)});
  frame.insert(frame.end(), packet.payload.begin(), packet.payload.end());
  // The checksum leaves out the two sync bytes.
  const auto [a, b] = racebox_checksum(std::span(frame).subspan(2));
  frame.push_back(a);
  frame.push_back(b);
  return frame;
}

std::vector<RaceBoxPacket> feed_racebox_bytes(RaceBoxPacketReader& reader,
                                              std::span<const std::uint8_t> bytes) {
  auto& buf = reader.buffer;
  std::vector<RaceBoxPacket> out;
  // The buffer is examined after every byte, as if the bytes arrived one at a
  // time: so the packets and the anomaly count do not depend on how the
  // stream is cut into chunks. Consumed bytes are erased in batches.
  std::size_t start = 0;
  const auto examine = [&] {
    for (;;) {
      const std::size_t avail = buf.size() - start;
      if (avail == 0) return;
      if (buf[start] != kSync1) {
        ++reader.anomalies;
        resynchronise(buf, start);
        continue;
      }
      if (avail < 2) return;
      if (buf[start + 1] != kSync2) {
        ++reader.anomalies;
        // Only one byte is dropped, since the second may itself start a frame, as in B5 B5 62.
        ++start;
        continue;
      }
      if (avail < kHeader) return;
      const std::size_t n = load_u16(buf.data() + start + 4);
      // An impossible length is refused at once; waiting for that many bytes would hold up later
      // frames.
      if (n > kRaceBoxMaxPayload) {
        ++reader.anomalies;
        resynchronise(buf, start);
        continue;
      }
      if (avail < n + kOverhead) return;
      const auto [a, b] = racebox_checksum(std::span(buf).subspan(start + 2, n + 4));
      if (a != buf[start + kHeader + n] || b != buf[start + kHeader + n + 1]) {
        ++reader.anomalies;
        // Only the lead byte is given up, so a frame inside the damaged one can still be found.
        resynchronise(buf, start);
        continue;
      }
      RaceBoxPacket p;
      p.message_class = buf[start + 2];
      p.id = buf[start + 3];
      p.payload.assign(buf.begin() + static_cast<std::ptrdiff_t>(start + kHeader),
                       buf.begin() + static_cast<std::ptrdiff_t>(start + kHeader + n));
      // These packets are well framed, so they are counted but still emitted. The size test comes
      // first and guards the read of payload[0].
      if (p.message_class == kRaceBoxClass) {
        if ((p.id == kRaceBoxLiveData || p.id == kRaceBoxHistoryData) && n != kRaceBoxDataPayload)
          ++reader.anomalies;
        if (p.id == kRaceBoxRecordingState && (n != kRaceBoxStatePayload || p.payload[0] >= 3))
          ++reader.anomalies;
      }
      out.push_back(std::move(p));
      start += n + kOverhead;
    }
  };
  examine();
  for (const std::uint8_t byte : bytes) {
    buf.push_back(byte);
    examine();
    if (start >= 4096) {
      buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(start));
      start = 0;
    }
  }
  buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(start));
  return out;
}

}  // namespace telemetry
