// RaceBox frames: B5 62, class, id, a little-endian u16 payload length (at
// most 504), the payload, and the two bytes of the UBX 8-bit Fletcher sum over
// class, id, length and payload. The packet writer, and an incremental reader
// that takes bytes in chunks of any size, resynchronises on damage and counts
// every anomaly instead of failing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace telemetry {

inline constexpr std::size_t kRaceBoxMaxPayload = 504;
inline constexpr std::uint8_t kRaceBoxClass = 0xFF;
inline constexpr std::uint8_t kRaceBoxLiveData = 0x01;
inline constexpr std::uint8_t kRaceBoxHistoryData = 0x21;
inline constexpr std::uint8_t kRaceBoxRecordingState = 0x26;
inline constexpr std::size_t kRaceBoxDataPayload = 80;
inline constexpr std::size_t kRaceBoxStatePayload = 12;

struct RaceBoxPacket {
  std::uint8_t message_class = 0;
  std::uint8_t id = 0;
  std::vector<std::uint8_t> payload;
  friend bool operator==(const RaceBoxPacket&, const RaceBoxPacket&) = default;
};

// The frame bytes, or "RaceBox payload exceeds 504 bytes".
std::expected<std::vector<std::uint8_t>, std::string> encode_racebox_packet(
    const RaceBoxPacket& packet);

// Incremental reader state: bytes not yet consumed and the number of
// anomalies seen (bad lead bytes, bad lengths, bad checksums, packets of a
// known kind with an unexpected size).
struct RaceBoxPacketReader {
  std::vector<std::uint8_t> buffer;
  std::uint64_t anomalies = 0;
};

// The packets completed by these bytes, in stream order. Never fails; a
// trailing partial frame stays in the buffer.
std::vector<RaceBoxPacket> feed_racebox_bytes(RaceBoxPacketReader& reader,
                                              std::span<const std::uint8_t> bytes);

inline constexpr std::string_view kRaceBoxPayloadTooLarge = "RaceBox payload exceeds 504 bytes";

}  // namespace telemetry
