/*
 * Checks the frame encoder, the checksum and the two scanning functions on buffers held in memory,
 * without a connection. Valid frames come from encode_frame, whose layout the first test pins byte
 * by byte, and the later tests damage or join such frames.
 */
#include "stcp/framing.h"

#include <gtest/gtest.h>

#include <string>

namespace dravik {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The frame is 12 + 3 + 8 = 23 bytes long, and the sum 1 + 2 + 3 = 6 appears as 06 00, low byte
// first.
TEST(Frame, EncodesHeaderPayloadAndTrailer) {
  const Bytes payload = {0x01, 0x02, 0x03};
  const Bytes expected = {0x3C, 0x68, 0x53, 0x54, 0x43, 0x50, 0x03, 0x00, 0x00, 0x00, 0x00, 0x3E,
                          0x01, 0x02, 0x03, 0x3C, 0x53, 0x54, 0x43, 0x50, 0x06, 0x00, 0x3E};
  EXPECT_EQ(encode_frame("STCP", payload), expected);

  const Bytes empty = encode_frame("STNC", {});
  ASSERT_EQ(empty.size(), 20u);
  EXPECT_EQ(empty[17], 0);
  EXPECT_EQ(empty[18], 0);
}

TEST(Frame, ChecksumIsTheSixteenBitSum) {
  EXPECT_EQ(payload_checksum({}), 0);
  EXPECT_EQ(payload_checksum(Bytes{1, 2, 3}), 6);
  EXPECT_EQ(payload_checksum(Bytes(256, 0xFF)), 65280);
  // 258 * 255 = 65,790, which leaves 254 after 65,536 is taken off; the 256-byte case above still
  // fits in 16 bits.
  EXPECT_EQ(payload_checksum(Bytes(258, 0xFF)), 254);

  Bytes frame = encode_frame("STCP", Bytes(258, 0xFF));
  EXPECT_TRUE(verify_frame_checksum(frame, 258));
  // Flips one bit in the low byte of the stored sum and leaves the payload intact.
  frame[17 + 258] ^= 1;
  EXPECT_FALSE(verify_frame_checksum(frame, 258));
  // 276 bytes are one short of the 277 the check needs.
  EXPECT_FALSE(verify_frame_checksum(std::span(frame).first(258 + 18), 258));  // trailer cut short
}

// Each case gives the result for one buffer as a whole; a Skip count is the distance to the next
// plausible header, or the full size when there is none.
TEST(Scan, FindsFramesAmongStrayBytes) {
  const Bytes frame = encode_frame("STCP", Bytes{9, 9});
  using K = ScanResult::Kind;
  struct Case {
    const char* what;
    Bytes buffer;
    ScanResult expected;
  };
  // The tag differs from the pattern at its third letter, and the '<' of its trailer is not
  // followed by 'h', so all 28 bytes are skipped.
  const Bytes stnc = encode_frame("STNC", Bytes(8, 1));
  // The header stays valid here, so the rejection comes from the trailer, and the scan passes over
  // the 22 damaged bytes to the good frame behind them.
  Bytes bad_trailer = frame;
  bad_trailer[12 + 2 + 3] = 'X';                                               // trailer tag "STXP"
  Bytes oversized = {'<', 'h', 'S', 'T', 'C', 'P', 0xC5, 0xFF, 0, 0, 0, '>'};  // 65,477
  const Case cases[] = {
      {"empty buffer", {}, {K::NeedMore, 0}},
      {"complete frame", frame, {K::Complete, 2}},
      {"three stray bytes", concat({bytes_of("abc"), frame}), {K::Skip, 3}},
      {"one byte that cannot start a frame", {0x00}, {K::Skip, 1}},
      {"partial header", bytes_of("<hST"), {K::NeedMore, 0}},
      {"header without its payload", Bytes(frame.begin(), frame.end() - 1), {K::NeedMore, 0}},
      {"frame tagged STNC", concat({stnc, frame}), {K::Skip, stnc.size()}},
      {"length of 65,477 is not a header", concat({oversized, frame}), {K::Skip, 12}},
      {"wrong trailer tag", concat({bad_trailer, frame}), {K::Skip, frame.size()}},
      {"lone '<h' at the end stays", bytes_of("zz<h"), {K::Skip, 2}},
      {"garbage only", bytes_of("garbage"), {K::Skip, 7}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_frame(c.buffer), c.expected) << c.what;
}

// The peek judges the 12 header bytes alone, which is why a 300-byte payload can carry a claimed
// length of 65,476 below and still be a Header.
TEST(Scan, PeeksHeaders) {
  const Bytes frame = encode_frame("STCP", Bytes(300, 1));
  using K = HeaderPeek::Kind;
  EXPECT_EQ(peek_frame_header(frame, 0), (HeaderPeek{K::Header, 300}));
  // A position at the very end is not an error: the next bytes to arrive could start a header.
  EXPECT_EQ(peek_frame_header(frame, frame.size()), (HeaderPeek{K::NeedMore, 0}));
  EXPECT_EQ(peek_frame_header(frame, 1), (HeaderPeek{K::NotHeader, 0}));
  EXPECT_EQ(peek_frame_header(bytes_of("<hSTCP\x01"), 0), (HeaderPeek{K::NeedMore, 0}));
  Bytes no_close = frame;
  no_close[11] = 'x';
  EXPECT_EQ(peek_frame_header(no_close, 0), (HeaderPeek{K::NotHeader, 0}));
  Bytes at_limit = frame;
  put_u32_le(at_limit.data() + 6, kMaxFramePayload);
  EXPECT_EQ(peek_frame_header(at_limit, 0), (HeaderPeek{K::Header, kMaxFramePayload}));
  put_u32_le(at_limit.data() + 6, kMaxFramePayload + 1);
  EXPECT_EQ(peek_frame_header(at_limit, 0), (HeaderPeek{K::NotHeader, 0}));
}

}  // namespace
}  // namespace dravik
