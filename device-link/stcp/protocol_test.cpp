/*
 * Checks the link's frames, clock arithmetic, messages, prelude plans and trace lines against
 * literal expected values. Frames are compared byte for byte: stored hexadecimal text is decoded
 * and set beside what the builders produce, and the checksum in the trailer is compared with a
 * number written out by hand. The remaining cases feed small inputs, many of them at a boundary,
 * and compare the returned text or fields. The cases share no state, so they can run in any order;
 * two small helpers read a trailer and build a reply payload.
 */
#include "stcp/protocol.h"

#include <gtest/gtest.h>

namespace dravik {
namespace {

using namespace std::chrono_literals;

// A frame ends with the checksum, low byte first, and then '>', so the two bytes before the last
// one hold it. The frame must have at least three bytes.
std::uint16_t trailer_sum(const Bytes& frame) {
  return static_cast<std::uint16_t>(frame[frame.size() - 3] | (frame[frame.size() - 2] << 8));
}

// The sums can be worked out by adding the payload bytes. For the identity frame 0x10 + 0x01 from
// the identifier, 0x40 from the size field and the 1 at offset 24 give 0x52.
TEST(StoredFrames, MatchTheBuildersAndTheirChecksums) {
  // These four bytes land at payload offset 32 and add 4 * 255 = 0x3FC to the sum: 0x51 + 0x02 +
  // 0x01 + 0x3FC = 0x450.
  const std::uint8_t ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const std::string splash = "0:/lgo/splash.bmp";
  const std::uint8_t hello_payload[8] = {0, 0, 0, 0, 6, 8, 0, 0};
  struct Case {
    std::string_view hex;
    Bytes built;
    std::uint16_t sum;
  };
  // The identity and clock frames carry 64 in the size field. encode_command_frame takes no size
  // field, so these two are built from command_payload directly.
  const Case cases[] = {
      {stored_frames::kIdentity, encode_frame("STNC", command_payload(kCmdIdentity, {}, 64)),
       0x0052},
      {stored_frames::kSetClock, encode_frame("STNC", command_payload(kCmdSetClock, {}, 64)),
       0x0048},
      {stored_frames::kLive53, encode_command_frame(kCmdLive53, {}), 0x0056},
      {stored_frames::kLive03, encode_command_frame(kCmdLive03, {}), 0x0006},
      {stored_frames::kQuery1, encode_command_frame(kCmdQuery1, ff), 0x0450},
      {stored_frames::kSplash, encode_file_info_frame(splash), 0x0609},
      {stored_frames::kSessionList, encode_command_frame(kCmdSessionList, {}), 0x0027},
      {stored_frames::kPoll, encode_word_frame(0), 0x0000},
      {stored_frames::kHello, encode_frame("STCP", hello_payload), 0x000E},
  };
  for (const auto& c : cases) {
    const Bytes decoded = decode_hex_frame(c.hex);
    EXPECT_EQ(decoded, c.built) << c.hex;
    EXPECT_EQ(trailer_sum(decoded), c.sum) << c.hex;
  }
  // Framing costs 20 bytes, 12 before the payload and 8 after it, so payloads of 64, 4 and 8 bytes
  // give 84, 24 and 28.
  EXPECT_EQ(decode_hex_frame(stored_frames::kIdentity).size(), 84u);
  EXPECT_EQ(decode_hex_frame(stored_frames::kPoll).size(), 24u);
  EXPECT_EQ(decode_hex_frame(stored_frames::kHello).size(), 28u);
}

TEST(StoredFrames, HexDecodingIsForgiving) {
  EXPECT_EQ(decode_hex_frame("3C3e"), (Bytes{0x3C, 0x3E}));
  // A bad pair still yields a byte, so the bytes after it keep their positions.
  EXPECT_EQ(decode_hex_frame("zz01"), (Bytes{0x00, 0x01}));
  EXPECT_EQ(decode_hex_frame("abc"), (Bytes{0xAB}));
}

TEST(CommandPayload, CarriesIdentifierSizeAndArgument) {
  // Exactly the longest argument that fits, so the payload's last 32 bytes are filled with no
  // padding left.
  std::string arg32(32, 'a');
  const Bytes p =
      command_payload(0x40005, std::span(reinterpret_cast<const std::uint8_t*>(arg32.data()), 32));
  ASSERT_EQ(p.size(), 64u);
  EXPECT_EQ(read_u32_le(p, 8), 0x40005u);
  EXPECT_EQ(read_u32_le(p, 16), 0u);
  EXPECT_EQ(read_u32_le(p, 24), 1u);
  for (std::size_t i = 32; i < 64; ++i) EXPECT_EQ(p[i], 'a');  // no terminating zero
  const Bytes frame = encode_file_info_frame(std::string(40, 'b'));
  EXPECT_EQ(frame.size(), 84u);  // the builder itself cuts to 32 bytes
  // The close payload is eight 0xFF bytes and four zeros, hence length 12. Its sum is 8 * 255 =
  // 2040 = 0x07F8, stored as F8 07.
  EXPECT_EQ(
      encode_close_frame(),
      (Bytes{'<',  'h',  'S',  'T',  'C', 'P', 12, 0, 0,   0,   0,   '>', 0xFF, 0xFF, 0xFF, 0xFF,
             0xFF, 0xFF, 0xFF, 0xFF, 0,   0,   0,  0, '<', 'S', 'T', 'C', 'P',  0xF8, 0x07, '>'}));
}

TEST(ClockFrame, CarriesUtcAndLocalMinutes) {
  // 2023-12-31 23:30 UTC with +120 minutes is 2024-01-01 01:30 local.
  const std::int64_t t = 1704065400;
  const CivilMinute utc = civil_minute_from_seconds(t);
  const CivilMinute local = civil_minute_from_seconds(t + 120 * 60);
  EXPECT_EQ(utc, (CivilMinute{2023, 12, 31, 23, 30}));
  EXPECT_EQ(local, (CivilMinute{2024, 1, 1, 1, 30}));

  const Bytes frame = encode_clock_frame(utc, local);
  ASSERT_EQ(frame.size(), 68u + 20u);
  // Skips the 12-byte frame header to reach the clock payload.
  const std::span<const std::uint8_t> p = std::span(frame).subspan(12, 68);
  // Seventeen little-endian words make the 68 bytes. UTC year to minute sit in words 3 to 7, the
  // local ones in words 11 to 15, and the words between and around them are zero.
  const std::uint32_t expected[17] = {0, 0, 0, 2023, 12, 31, 23, 30, 0, 0, 0, 2024, 1, 1, 1, 30, 0};
  for (int i = 0; i < 17; ++i) EXPECT_EQ(read_u32_le(p, 4 * i), expected[i]) << "word " << i;

  // −840 minutes just after midnight UTC falls on the previous day.
  EXPECT_EQ(civil_minute_from_seconds(1704067200 + 60 - 840 * 60),
            (CivilMinute{2023, 12, 31, 10, 1}));
  EXPECT_EQ(civil_minute_from_seconds(0), (CivilMinute{1970, 1, 1, 0, 0}));
  // Negative seconds must round down to the previous day; division that truncates towards zero
  // would leave this on 1970-01-01.
  EXPECT_EQ(civil_minute_from_seconds(-1), (CivilMinute{1969, 12, 31, 23, 59}));
  // 2000 is divisible by 400, so it is a leap year although it is a century year.
  EXPECT_EQ(civil_minute_from_seconds(951782400), (CivilMinute{2000, 2, 29, 0, 0}));
}

TEST(Targets, NameTheirMessages) {
  const auto file = CommandTarget::file("1:/mem/a.xrz");
  const auto list = CommandTarget::session_list();
  const auto cmd = CommandTarget::command(0x10002, "the identity request");
  EXPECT_EQ(unreadable_answer_message(file),
            "Could not read file info response (file may not exist): 1:/mem/a.xrz");
  EXPECT_EQ(refusal_message(file), "File not found on the device: 1:/mem/a.xrz");
  EXPECT_EQ(busy_message(file), "The device is busy and did not answer 1:/mem/a.xrz");
  EXPECT_EQ(unreadable_answer_message(list), "Could not read the session list info response");
  EXPECT_EQ(refusal_message(list), "The device has no session list");
  EXPECT_EQ(unreadable_answer_message(cmd),
            "Could not read the device's response to the identity request");
  EXPECT_EQ(refusal_message(cmd), "The device refused the identity request");
  EXPECT_EQ(busy_message(cmd), "The device is busy and did not answer the identity request");
  EXPECT_EQ(target_name(file), "Download");
  EXPECT_EQ(target_name(list), "Session list read");
  EXPECT_EQ(target_what(list), "the session list");
  EXPECT_EQ(target_name(cmd), "Command");
}

// Plans 1 to 6 each leave out one step, so plan n skips step n - 1. The first and last plans both
// skip nothing and differ just in name.
TEST(Prelude, PlansAndStepNames) {
  const auto plans = prelude_plans();
  ASSERT_EQ(plans.size(), 9u);
  EXPECT_EQ(plans[0], (PreludePlan{"full", {}}));
  EXPECT_EQ(plans[1], (PreludePlan{"no-identity", {0}}));
  EXPECT_EQ(plans[2], (PreludePlan{"no-set-clock", {1}}));
  EXPECT_EQ(plans[6], (PreludePlan{"no-splash", {5}}));
  EXPECT_EQ(plans[7], (PreludePlan{"none", {0, 1, 2, 3, 4, 5}}));
  EXPECT_EQ(plans[8], (PreludePlan{"full-again", {}}));
  const auto full = full_prelude_plan();
  ASSERT_EQ(full.size(), 6u);
  EXPECT_EQ(full.front(), 0);
  EXPECT_EQ(prelude_step_name(full.front()), "identity");
}

// Builds a reply payload with the fields at the offsets reply_info reads. Byte 24 holds the status
// here, where a command payload has its constant 1.
Bytes reply_payload(std::uint32_t command, std::uint8_t status, std::uint32_t size,
                    std::uint32_t window) {
  Bytes p(64, 0);
  put_u32_le(p.data() + 8, command);
  put_u32_le(p.data() + 16, size);
  put_u32_le(p.data() + 20, window);
  p[24] = status;
  return p;
}

TEST(Trace, RendersEachEvent) {
  const Bytes thirty(30, 0xAB);
  const Bytes twenty_four(24, 0xAB);
  struct Case {
    TraceEvent event;
    std::string line;
  };
  // The rows pin the edge cases too: 400900 microseconds are cut to 400 ms, not rounded, and an
  // empty Received keeps the space after its size. The six-byte payload starts with 10 27 00 00,
  // which is 0x2710 = 10000, shown as an offset echo.
  const Case cases[] = {
      {trace::ConnectionOpened{3}, "connection #3 opened"},
      {trace::PreHelloWait{std::chrono::microseconds(400900)}, "pre-hello wait 400 ms"},
      {trace::Received{{}}, "<<< 0 B "},
      {frame_read_event(Bytes(8, 0), true), "frame 8 B checksum ok"},
      {frame_read_event(reply_payload(0x20024, 17, 5000, 4096), true),
       "frame 64 B checksum ok | info cmd=0x00020024 status=0x11 (answer) size=5000 window=4096"},
      {frame_read_event(Bytes{0x10, 0x27, 0, 0, 1, 2}, false),
       "frame 6 B checksum BAD | offset echo 10000"},
      {trace::Hello{true, 0x1700}, "hello flags 0x00001700"},
      {trace::Hello{false, 0}, "hello flags not reported"},
      {trace::PreludeStep{5, 1500ms, 42}, "prelude splash took 1500 ms, 42 reply bytes"},
      {trace::Retry{2, 3, "busy"}, "RETRY 2/3: answer was busy"},
      {trace::WindowRetry{65472, 2, "x"}, "WINDOW RETRY offset 65472 attempt 2: x"},
      {trace::Bye{true}, "bye sent"},
      {trace::Bye{false}, "bye NOT sent"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_trace_line(c.event), c.line);
  std::string pairs;
  for (int i = 0; i < 24; ++i) pairs += "ab";
  // The preview stops after 24 bytes; the ellipsis appears for 30 bytes but not for exactly 24.
  EXPECT_EQ(format_trace_line(trace::Sent{thirty}), ">>> 30 B " + pairs + "\u2026");
  EXPECT_EQ(format_trace_line(trace::Sent{twenty_four}), ">>> 24 B " + pairs);
  EXPECT_EQ(hex_preview(twenty_four).size(), 48u);
  // A limit of zero gives empty text, without even the ellipsis, though bytes were left out.
  EXPECT_EQ(hex_preview_limited(thirty, 0), "");
  EXPECT_EQ(hex_preview_limited(Bytes{1, 2, 3}, 2), "0102\u2026");
  EXPECT_EQ(hex_preview_limited(Bytes{1, 2, 3}, 3), "010203");
}

TEST(Trace, StatusWords) {
  EXPECT_EQ(status_word(9), "echo");
  EXPECT_EQ(status_word(17), "answer");
  // 0x24 has both the busy bit 0x20 and the refused bit 0x04, so both words are joined.
  EXPECT_EQ(status_word(0x24), "busy+invalid");
  EXPECT_EQ(status_word(0x20), "busy");
  EXPECT_EQ(status_word(0x00), "unknown");
  // 29 is 0x1D, which contains the refused bit 0x04, so it renders as invalid.
  EXPECT_EQ(status_word(29), "invalid");
  EXPECT_FALSE(reply_info(Bytes(63, 0)).has_value());
  // Four different values show a swapped field at once; ReplyInfo lists size, command, window,
  // status, unlike the helper's argument order.
  EXPECT_EQ(reply_info(reply_payload(1, 2, 3, 4)), (ReplyInfo{3, 1, 4, 2}));
}

}  // namespace
}  // namespace dravik
