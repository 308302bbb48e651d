/*
 * Turns commands, clock settings and single words into frame bytes, reads the fixed fields of
 * replies, and words the messages and trace lines shown for them. The encoders fill a payload at
 * fixed little-endian offsets and pass it to encode_frame, with "STNC" for commands and "STCP" for
 * the rest. In the other direction read_frame calls frame_read_event, which uses reply_info, and
 * format_trace_line prints the resulting event. Nothing here keeps state between calls.
 */
#include "stcp/protocol.h"

#include "util/civil_date.h"

#include <algorithm>
#include <cstring>

#include "util/text.h"

namespace dravik {

using namespace ::telemetry;

namespace {

// Joins several lambdas into one callable, so std::visit picks the one that matches the held
// alternative. An alternative that no lambda accepts fails to compile, which shows where a new one
// needs handling.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Rounds down and turns negative durations into 0: 1,999,999 ns gives 1.
std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  const auto ns = d.count();
  return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000);
}

// Writes exactly `digits` lower-case digits, highest first: 0x2A with 2 digits gives "2a". Higher
// digits that do not fit are dropped, and `digits` must be at most 8 to keep the shift below 32.
void push_hex_u32(std::uint32_t v, int digits, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out.push_back(kDigits[(v >> (4 * i)) & 15]);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Places the command at offset 8, the size field at 16, the value 1 at 24 and the argument from 32
// on; all other bytes stay zero. An argument longer than kMaxCommandArgument is cut without
// notice, and kCommandPayloadSize must leave room for 32 bytes plus that maximum.
Bytes command_payload(std::uint32_t command, std::span<const std::uint8_t> argument,
                      std::uint32_t size_field) {
  Bytes p(kCommandPayloadSize, 0);
  put_u32_le(p.data() + 8, command);
  put_u32_le(p.data() + 16, size_field);
  put_u32_le(p.data() + 24, 1);
  const std::size_t n = std::min(argument.size(), kMaxCommandArgument);
  if (n > 0) std::memcpy(p.data() + 32, argument.data(), n);
  return p;
}

Bytes encode_command_frame(std::uint32_t command, std::span<const std::uint8_t> argument) {
  return encode_frame("STNC", command_payload(command, argument));
}

// The path is sent as its raw bytes with no terminator added; a shorter path is followed by the
// payload's zero fill.
Bytes encode_file_info_frame(std::string_view path) {
  return encode_command_frame(
      kCmdFileInfo, std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()));
}

// A 4-byte payload, so the whole frame is 24 bytes.
Bytes encode_word_frame(std::uint32_t word) {
  std::uint8_t p[4];
  put_u32_le(p, word);
  return encode_frame("STCP", p);
}

// Eight FF bytes and four zero bytes, 32 bytes once framed.
Bytes encode_close_frame() {
  static constexpr std::uint8_t kPayload[12] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0,    0,    0,    0};
  return encode_frame("STCP", kPayload);
}

CivilMinute civil_minute_from_seconds(std::int64_t seconds) {
  // Floor division into days and a non-negative time of day.
  std::int64_t days = seconds / 86400;
  std::int64_t tod = seconds % 86400;
  // C++ division truncates towards zero, so negative input needs this correction: -1 second gives
  // day 0 and -1, which becomes day -1 at 86,399 s, or 23:59. Seconds within the minute are
  // dropped.
  if (tod < 0) {
    tod += 86400;
    days -= 1;
  }
  const CivilDate date = civil_from_days(days);
  CivilMinute out;
  out.year = date.year;
  out.month = date.month;
  out.day = date.day;
  out.hour = static_cast<std::uint32_t>(tod / 3600);
  out.minute = static_cast<std::uint32_t>((tod % 3600) / 60);
  return out;
}

// Each time takes five 32-bit words, so `utc` fills bytes 12 to 31 and `local` bytes 44 to 63. The
// gaps stay zero, and kClockPayloadSize must be at least 64.
Bytes encode_clock_frame(const CivilMinute& utc, const CivilMinute& local) {
  Bytes p(kClockPayloadSize, 0);
  auto put = [&](std::size_t at, const CivilMinute& t) {
    put_u32_le(p.data() + at, static_cast<std::uint32_t>(t.year));
    put_u32_le(p.data() + at + 4, t.month);
    put_u32_le(p.data() + at + 8, t.day);
    put_u32_le(p.data() + at + 12, t.hour);
    put_u32_le(p.data() + at + 16, t.minute);
  };
  put(12, utc);
  put(44, local);
  return encode_frame("STCP", p);
}

// Yields one byte for each full pair of digits and ignores an odd last digit. A pair with a
// non-hex character becomes 0 instead of being dropped, so later bytes keep their positions:
// "3czz68" gives 3C 00 68.
Bytes decode_hex_frame(std::string_view hex) {
  Bytes out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = hex_value(hex[i]);
    const int lo = hex_value(hex[i + 1]);
    out.push_back(hi < 0 || lo < 0 ? 0 : static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

// std::visit needs the same return type from every lambda, hence the explicit std::string around
// the plain literal.
std::string unreadable_answer_message(const CommandTarget& target) {
  return std::visit(Overloaded{
                        [](const CommandTarget::File& f) {
                          return "Could not read file info response (file may not exist): " +
                                 f.path;
                        },
                        [](const CommandTarget::SessionList&) {
                          return std::string("Could not read the session list info response");
                        },
                        [](const CommandTarget::Command& c) {
                          return "Could not read the device's response to " + c.label;
                        },
                    },
                    target.kind);
}

std::string refusal_message(const CommandTarget& target) {
  return std::visit(
      Overloaded{
          [](const CommandTarget::File& f) { return "File not found on the device: " + f.path; },
          [](const CommandTarget::SessionList&) {
            return std::string("The device has no session list");
          },
          [](const CommandTarget::Command& c) { return "The device refused " + c.label; },
      },
      target.kind);
}

std::string busy_message(const CommandTarget& target) {
  return std::visit(Overloaded{
                        [](const CommandTarget::File& f) {
                          return "The device is busy and did not answer " + f.path;
                        },
                        // A session-list answer is never busy; the text is the unreadable one.
                        [](const CommandTarget::SessionList&) {
                          return std::string("Could not read the session list info response");
                        },
                        [](const CommandTarget::Command& c) {
                          return "The device is busy and did not answer " + c.label;
                        },
                    },
                    target.kind);
}

// Returning a view is fine because the texts are literals that live as long as the program.
std::string_view target_name(const CommandTarget& target) {
  return std::visit(
      Overloaded{
          [](const CommandTarget::File&) { return std::string_view("Download"); },
          [](const CommandTarget::SessionList&) { return std::string_view("Session list read"); },
          [](const CommandTarget::Command&) { return std::string_view("Command"); },
      },
      target.kind);
}

std::string target_what(const CommandTarget& target) {
  return std::visit(
      Overloaded{
          [](const CommandTarget::File& f) { return f.path; },
          [](const CommandTarget::SessionList&) { return std::string("the session list"); },
          [](const CommandTarget::Command& c) { return c.label; },
      },
      target.kind);
}

// The table index is the step number used in the plans and in trace events; a number outside the
// table gives "unknown" instead of a read past its end.
std::string_view prelude_step_name(int step) {
  static constexpr std::string_view kNames[kPreludeStepCount] = {"identity", "set-clock", "live-53",
                                                                 "live-03",  "query1",    "splash"};
  if (step < 0 || step >= kPreludeStepCount) return "unknown";
  return kNames[step];
}

// The second member lists the steps a plan leaves out: empty for "full", one step for each
// "no-..." plan, and 0 to 5 for "none". The numbers in "none" are written out, so a new step has
// to be added there as well as to the name table.
std::vector<PreludePlan> prelude_plans() {
  std::vector<PreludePlan> plans;
  plans.push_back({"full", {}});
  for (int s = 0; s < kPreludeStepCount; ++s)
    plans.push_back({cat("no-", prelude_step_name(s)), {s}});
  plans.push_back({"none", {0, 1, 2, 3, 4, 5}});
  plans.push_back({"full-again", {}});
  return plans;
}

// Lists the steps themselves, the opposite sense of the lists in prelude_plans, where the full
// plan is empty.
std::vector<std::uint8_t> full_prelude_plan() { return {0, 1, 2, 3, 4, 5}; }

// The exact size test keeps the fixed offsets within bounds, and a payload of another size is not
// a reply. Offset 8 is also where command_payload puts the command; the last value is the single
// status byte at 24, not a 32-bit word.
std::optional<ReplyInfo> reply_info(std::span<const std::uint8_t> payload) {
  if (payload.size() != kCommandPayloadSize) return std::nullopt;
  return ReplyInfo{read_u32_le(payload, 16), read_u32_le(payload, 8), read_u32_le(payload, 20),
                   payload[24]};
}

// A payload of command size gets both the reply fields and the first word. Other sizes get the
// first word alone, except those under 4 bytes, which are too short to hold one, and those of
// exactly 8 bytes.
TraceEvent frame_read_event(std::span<const std::uint8_t> payload, bool checksum_ok) {
  trace::FrameRead e;
  e.length = payload.size();
  e.checksum_ok = checksum_ok;
  if (payload.size() == kCommandPayloadSize) {
    e.reply = reply_info(payload);
    e.first_word = read_u32_le(payload, 0);
  } else if (payload.size() >= 4 && payload.size() != 8) {
    e.first_word = read_u32_le(payload, 0);
  }
  return e;
}

void push_hex_bytes(std::span<const std::uint8_t> bytes, std::string& out) {
  out += hex_lower(bytes.data(), bytes.size());
}

// The ellipsis appears only when bytes were left out: 24 bytes with limit 24 print in full, while
// 25 print 48 digits and the mark. A limit of 0 gives an empty string without it.
std::string hex_preview_limited(std::span<const std::uint8_t> bytes, std::size_t limit) {
  std::string out;
  if (limit == 0 || bytes.empty()) return out;
  push_hex_bytes(bytes.first(std::min(limit, bytes.size())), out);
  if (limit < bytes.size()) out += "\u2026";
  return out;
}

std::string hex_preview(std::span<const std::uint8_t> bytes) {
  return hex_preview_limited(bytes, 24);
}

// The two exact values are tested before the bits, so they win even if they share a bit with the
// flags. With both flags set the result is "busy+invalid"; a status with neither is "unknown".
std::string status_word(std::uint8_t status) {
  if (status == kStatusEcho) return "echo";
  if (status == kStatusAnswer) return "answer";
  std::string out;
  if (status & kStatusBusyBit) out = "busy";
  if (status & kStatusRefusedBit) out += out.empty() ? "invalid" : "+invalid";
  return out.empty() ? "unknown" : out;
}

// Appends to `out` without clearing it or adding a line end, so a caller can put its own prefix in
// front.
void format_trace_line(const TraceEvent& event, std::string& out) {
  std::visit(Overloaded{
                 [&](const trace::ConnectionOpened& e) {
                   out += cat("connection #", e.number, " opened");
                 },
                 [&](const trace::PreHelloWait& e) {
                   out += cat("pre-hello wait ", whole_ms(e.waited), " ms");
                 },
                 [&](const trace::Sent& e) {
                   out += cat(">>> ", e.bytes.size(), " B ", hex_preview(e.bytes));
                 },
                 [&](const trace::Received& e) {
                   out += cat("<<< ", e.bytes.size(), " B ", hex_preview(e.bytes));
                 },
                 [&](const trace::FrameRead& e) {
                   out += cat("frame ", e.length, " B checksum ", e.checksum_ok ? "ok" : "BAD");
                   // The reply is tested first because frame_read_event also sets first_word for
                   // such payloads, and there the word is not shown as an offset.
                   if (e.reply) {
                     out += " | info cmd=0x";
                     push_hex_u32(e.reply->command, 8, out);
                     out += " status=0x";
                     push_hex_u32(e.reply->status, 2, out);
                     out += cat(" (", status_word(e.reply->status), ") size=", e.reply->size,
                                " window=", e.reply->window);
                   } else if (e.first_word) {
                     out += cat(" | offset echo ", *e.first_word);
                   }
                 },
                 [&](const trace::Hello& e) {
                   if (e.reported) {
                     out += "hello flags 0x";
                     push_hex_u32(e.word, 8, out);
                   } else {
                     out += "hello flags not reported";
                   }
                 },
                 [&](const trace::PreludeStep& e) {
                   out += cat("prelude ", prelude_step_name(e.step), " took ", whole_ms(e.took),
                              " ms, ", e.reply_bytes, " reply bytes");
                 },
                 [&](const trace::Retry& e) {
                   out += cat("RETRY ", e.attempt, "/", e.maximum, ": answer was ", e.answer);
                 },
                 [&](const trace::WindowRetry& e) {
                   out += cat("WINDOW RETRY offset ", e.offset, " attempt ", e.attempt, ": ",
                              e.failure);
                 },
                 [&](const trace::Bye& e) { out += cat("bye ", e.sent ? "sent" : "NOT sent"); },
             },
             event);
}

std::string format_trace_line(const TraceEvent& event) {
  std::string out;
  format_trace_line(event, out);
  return out;
}

}  // namespace dravik
