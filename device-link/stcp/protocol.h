// The logger's protocol vocabulary: command payloads and identifiers, the
// frames the link keeps ready-made, the clock frame, what a command is about
// (and the messages that go with it), the prelude plans, and the trace
// events with their one-line rendering.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "stcp/framing.h"

namespace dravik {

// Command identifiers.
inline constexpr std::uint32_t kCmdIdentity = 0x10010;
inline constexpr std::uint32_t kCmdSetClock = 0x10006;
inline constexpr std::uint32_t kCmdLive53 = 0x20053;
inline constexpr std::uint32_t kCmdLive03 = 0x20003;
inline constexpr std::uint32_t kCmdQuery1 = 0x20051;
inline constexpr std::uint32_t kCmdFileInfo = 0x40002;
inline constexpr std::uint32_t kCmdSessionList = 0x20024;
inline constexpr std::uint32_t kCmdIdentityRequest = 0x10002;
inline constexpr std::uint32_t kCmdPathLookup = 0x40140;
inline constexpr std::uint32_t kCmdFolderListing = 0x40005;

// Reply status bytes and bits.
inline constexpr std::uint8_t kStatusEcho = 9;
inline constexpr std::uint8_t kStatusAnswer = 17;
inline constexpr std::uint8_t kStatusNoSessionList = 29;
inline constexpr std::uint8_t kStatusBusyBit = 0x20;
inline constexpr std::uint8_t kStatusRefusedBit = 0x04;

inline constexpr std::size_t kCommandPayloadSize = 64;
inline constexpr std::size_t kMaxCommandArgument = 32;
inline constexpr std::uint32_t kDefaultWindow = 65472;
inline constexpr std::size_t kClockPayloadSize = 68;

// The 64-byte command payload: identifier at 8, size field at 16, 1 at 24,
// the argument (cut to 32 bytes, zero-padded) at 32.
Bytes command_payload(std::uint32_t command, std::span<const std::uint8_t> argument,
                      std::uint32_t size_field = 0);

Bytes encode_command_frame(std::uint32_t command, std::span<const std::uint8_t> argument);
Bytes encode_file_info_frame(std::string_view path);
Bytes encode_word_frame(std::uint32_t word);
Bytes encode_close_frame();

// A calendar date and time of day, without seconds.
struct CivilMinute {
  std::int64_t year = 1970;
  std::uint32_t month = 1, day = 1, hour = 0, minute = 0;
  friend bool operator==(const CivilMinute&, const CivilMinute&) = default;
};
// Seconds since 1970 (negative allowed) as a proleptic Gregorian date and time.
CivilMinute civil_minute_from_seconds(std::int64_t seconds);
// The 68-byte clock payload in an "STCP" frame.
Bytes encode_clock_frame(const CivilMinute& utc, const CivilMinute& local);

// The ready-made frames, kept as hexadecimal text.
namespace stored_frames {
inline constexpr std::string_view kIdentity =
    "3c6853544e4340000000003e0000000000000000100001000000000040000000000000000100000000000000000000"
    "00"
    "000000000000000000000000000000000000000000000000000000003c53544e4352003e";
inline constexpr std::string_view kSetClock =
    "3c6853544e4340000000003e0000000000000000060001000000000040000000000000000100000000000000000000"
    "00"
    "000000000000000000000000000000000000000000000000000000003c53544e4348003e";
inline constexpr std::string_view kLive53 =
    "3c6853544e4340000000003e0000000000000000530002000000000000000000000000000100000000000000000000"
    "00"
    "000000000000000000000000000000000000000000000000000000003c53544e4356003e";
inline constexpr std::string_view kLive03 =
    "3c6853544e4340000000003e0000000000000000030002000000000000000000000000000100000000000000000000"
    "00"
    "000000000000000000000000000000000000000000000000000000003c53544e4306003e";
inline constexpr std::string_view kQuery1 =
    "3c6853544e4340000000003e0000000000000000510002000000000000000000000000000100000000000000ffffff"
    "ff"
    "000000000000000000000000000000000000000000000000000000003c53544e4350043e";
inline constexpr std::string_view kSplash =
    "3c6853544e4340000000003e0000000000000000020004000000000000000000000000000100000000000000303a2f"
    "6c"
    "676f2f73706c6173682e626d700000000000000000000000000000003c53544e4309063e";
inline constexpr std::string_view kSessionList =
    "3c6853544e4340000000003e0000000000000000240002000000000000000000000000000100000000000000000000"
    "00"
    "000000000000000000000000000000000000000000000000000000003c53544e4327003e";
inline constexpr std::string_view kPoll = "3c685354435004000000003e000000003c5354435000003e";
inline constexpr std::string_view kHello =
    "3c685354435008000000003e00000000060800003c535443500e003e";
}  // namespace stored_frames

// Two hexadecimal digits per byte, either case; a pair that is not a
// hexadecimal number gives 00 (an odd last digit is ignored).
Bytes decode_hex_frame(std::string_view hex);

// What a command is about: chooses its messages, its allowed receive
// time-outs and the names of the windowed read.
struct CommandTarget {
  struct File {
    std::string path;
  };
  struct SessionList {};
  struct Command {
    std::uint32_t id = 0;
    std::string label;
  };
  std::variant<File, SessionList, Command> kind;

  static CommandTarget file(std::string path) { return {File{std::move(path)}}; }
  static CommandTarget session_list() { return {SessionList{}}; }
  static CommandTarget command(std::uint32_t id, std::string label) {
    return {Command{id, std::move(label)}};
  }
};

std::string unreadable_answer_message(const CommandTarget& target);
std::string refusal_message(const CommandTarget& target);
std::string busy_message(const CommandTarget& target);
// "Download", "Session list read" or "Command", and what the read is of.
std::string_view target_name(const CommandTarget& target);
std::string target_what(const CommandTarget& target);

// The prelude's steps by number, and the nine named plans.
inline constexpr int kPreludeStepCount = 6;
std::string_view prelude_step_name(int step);

struct PreludePlan {
  std::string name;
  std::vector<int> skip;
  friend bool operator==(const PreludePlan&, const PreludePlan&) = default;
};
std::vector<PreludePlan> prelude_plans();
// Every step once, in prelude order.
std::vector<std::uint8_t> full_prelude_plan();

// The fields of a 64-byte reply payload that the link reads.
struct ReplyInfo {
  std::uint32_t size = 0;
  std::uint32_t command = 0;
  std::uint32_t window = 0;
  std::uint8_t status = 0;
  friend bool operator==(const ReplyInfo&, const ReplyInfo&) = default;
};
std::optional<ReplyInfo> reply_info(std::span<const std::uint8_t> payload);

// Protocol events handed to a client's observer, in the order they happen.
namespace trace {
struct ConnectionOpened {
  std::uint32_t number = 0;
};
struct PreHelloWait {
  std::chrono::nanoseconds waited{};
};
struct Sent {
  Bytes bytes;
};
struct Received {
  Bytes bytes;
};
struct FrameRead {
  std::uint64_t length = 0;
  bool checksum_ok = false;
  std::optional<ReplyInfo> reply;
  std::optional<std::uint32_t> first_word;
};
struct Hello {
  bool reported = false;
  std::uint32_t word = 0;
};
struct PreludeStep {
  int step = 0;
  std::chrono::nanoseconds took{};
  std::uint64_t reply_bytes = 0;
};
struct Retry {
  int attempt = 0;
  int maximum = 0;
  std::string answer;
};
struct WindowRetry {
  std::uint32_t offset = 0;
  int attempt = 0;
  std::string failure;
};
struct Bye {
  bool sent = false;
};
}  // namespace trace

using TraceEvent = std::variant<trace::ConnectionOpened, trace::PreHelloWait, trace::Sent,
                                trace::Received, trace::FrameRead, trace::Hello, trace::PreludeStep,
                                trace::Retry, trace::WindowRetry, trace::Bye>;

// The FrameRead event of a frame taken by the reader.
TraceEvent frame_read_event(std::span<const std::uint8_t> payload, bool checksum_ok);

// Appends the event's trace line (no line feed) to `out`.
void format_trace_line(const TraceEvent& event, std::string& out);
std::string format_trace_line(const TraceEvent& event);

// The first 24 bytes in lowercase hexadecimal, "…" after them when there are more.
std::string hex_preview(std::span<const std::uint8_t> bytes);
std::string hex_preview_limited(std::span<const std::uint8_t> bytes, std::size_t limit);
void push_hex_bytes(std::span<const std::uint8_t> bytes, std::string& out);
std::string status_word(std::uint8_t status);

}  // namespace dravik
