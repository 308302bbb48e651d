/*
 * Tests the frame encoder and the stream reader against each other. Frames are built with the
 * encoder, then fed whole, in pieces, damaged or with odd sizes, and both the emitted packets and
 * the anomaly count are compared.
 */
#include "telemetry/racebox/packets.h"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

std::vector<std::uint8_t> frame(std::uint8_t cls, std::uint8_t id,
                                std::vector<std::uint8_t> payload) {
  // Dereferencing the result requires success, so payloads here must not exceed 504 bytes.
  return *encode_racebox_packet(RaceBoxPacket{cls, id, std::move(payload)});
}

TEST(RaceBoxPackets, Encoding) {
  EXPECT_EQ(frame(0xFF, 0x01, {}),
            (std::vector<std::uint8_t>{0xB5, 0x62, 0xFF, 0x01, 0x00, 0x00, 0x00, 0xFF}));
  // The largest payload, 504 or 0x01F8, gives a 512-byte frame with the length bytes F8 01. One
  // byte more is refused.
  auto big = encode_racebox_packet(RaceBoxPacket{0xFF, 0x01, std::vector<std::uint8_t>(504, 7)});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), 512u);
  EXPECT_EQ((*big)[4], 0xF8);
  EXPECT_EQ((*big)[5], 0x01);
  auto too_big =
      encode_racebox_packet(RaceBoxPacket{0xFF, 0x01, std::vector<std::uint8_t>(505, 7)});
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "RaceBox payload exceeds 504 bytes");
}

TEST(RaceBoxPackets, SplitFramesAndGarbage) {
  const auto a = frame(0xFF, 0x26, std::vector<std::uint8_t>(12, 1));
  const auto b = frame(0x0A, 0x02, {1, 2, 3});
  std::vector<std::uint8_t> stream = {0x00, 0x13};  // garbage first
  stream.insert(stream.end(), a.begin(), a.end());
  stream.insert(stream.end(), b.begin(), b.end());

  // Fed whole, and fed one byte at a time: the same packets and counts.
  for (std::size_t chunk : {stream.size(), std::size_t{1}, std::size_t{5}}) {
    RaceBoxPacketReader reader;
    std::vector<RaceBoxPacket> got;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      auto part = feed_racebox_bytes(
          reader, std::span(stream).subspan(at, std::min(chunk, stream.size() - at)));
      got.insert(got.end(), part.begin(), part.end());
    }
    ASSERT_EQ(got.size(), 2u) << chunk;
    EXPECT_EQ(got[0].id, 0x26);
    EXPECT_EQ(got[1].payload, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(reader.anomalies, 2u) << chunk;  // two stray bytes, each seen as a lead byte
    EXPECT_TRUE(reader.buffer.empty());
  }
}

TEST(RaceBoxPackets, FrameIsEmittedWhenItsLastByteArrives) {
  const auto a = frame(0xFF, 0x01, std::vector<std::uint8_t>(80, 0));
  RaceBoxPacketReader reader;
  EXPECT_TRUE(feed_racebox_bytes(reader, std::span(a).first(a.size() - 1)).empty());
  // The incomplete frame stays in the reader's buffer between the calls.
  EXPECT_EQ(reader.buffer.size(), a.size() - 1);
  EXPECT_EQ(feed_racebox_bytes(reader, std::span(a).last(1)).size(), 1u);
  EXPECT_EQ(reader.anomalies, 0u);
}

TEST(RaceBoxPackets, BadChecksumResumesInsideTheFrame) {
  // A frame whose payload holds a complete inner frame, with a broken checksum:
  // the reader drops the outer frame and finds the inner one.
  const auto inner = frame(0x01, 0x02, {9});
  auto outer = frame(0x05, 0x06, inner);
  // Flipping the last byte breaks only the outer checksum.
  outer.back() ^= 0xFF;
  RaceBoxPacketReader reader;
  const auto got = feed_racebox_bytes(reader, outer);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, (std::vector<std::uint8_t>{9}));
  // The outer checksum bytes left after the inner frame can add to the count, so only a minimum is
  // checked.
  EXPECT_GE(reader.anomalies, 1u);
}

TEST(RaceBoxPackets, UnexpectedSizesAreCountedButEmitted) {
  RaceBoxPacketReader reader;
  auto a = frame(0xFF, 0x01, std::vector<std::uint8_t>(10, 0));  // data message not 80 bytes
  auto b =
      frame(0xFF, 0x26, std::vector<std::uint8_t>{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // state 3
  a.insert(a.end(), b.begin(), b.end());
  EXPECT_EQ(feed_racebox_bytes(reader, a).size(), 2u);
  EXPECT_EQ(reader.anomalies, 2u);

  RaceBoxPacketReader lengths;
  // The length 0x01F9 is refused as soon as the header is complete. No other sync byte follows, so
  // the buffer ends up empty.
  const std::vector<std::uint8_t> bad_length = {0xB5, 0x62, 0xFF, 0x01, 0xF9, 0x01};  // 505
  EXPECT_TRUE(feed_racebox_bytes(lengths, bad_length).empty());
  EXPECT_EQ(lengths.anomalies, 1u);
  EXPECT_TRUE(lengths.buffer.empty());
}

}  // namespace
}  // namespace telemetry
