// Capture text input: turns the bytes of a VBO or CSV capture into text.
// Loggers write UTF-8 or ISO-8859-1, sometimes both in one file (a UTF-8
// header over rows written in Latin-1), so decoding is decided line by line.
// Valid UTF-8, the common case, is handed on as a view without copying.
//
// Also the small text helpers the text readers share beside util/unicode.h:
// splitting at Unicode white space, letter classes and ASCII casing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "telemetry/error/error.h"
#include "util/text.h"
#include "util/unicode.h"

namespace telemetry {

// The largest capture text the readers accept, in bytes.
inline constexpr std::uint64_t kMaxCaptureTextBytes = 104'857'600;

// Decoded text: a view of the caller's bytes (which must outlive it) or an
// owned transcoded copy.
class CaptureText {
 public:
  static CaptureText view_of(std::string_view text) { return CaptureText(text); }
  static CaptureText owning(std::string text) { return CaptureText(std::move(text)); }

  std::string_view text() const {
    if (const auto* v = std::get_if<std::string_view>(&data_)) return *v;
    return std::get<std::string>(data_);
  }
  bool is_view() const { return std::holds_alternative<std::string_view>(data_); }

 private:
  explicit CaptureText(std::string_view v) : data_(v) {}
  explicit CaptureText(std::string s) : data_(std::move(s)) {}
  std::variant<std::string_view, std::string> data_;
};

// What the CSV reader is handed: the text without byte-order mark and the
// size of the input file in bytes.
struct CsvReaderInput {
  std::string_view text;
  std::uint64_t file_size = 0;
};

// The bytes as text: refuses inputs longer than `limit` (and inputs whose
// Latin-1 lines would widen past it) with "File too large", removes a leading
// byte-order mark, and reads every line that is not valid UTF-8 as ISO-8859-1.
std::expected<CaptureText, ParseError> decode_capture_text(std::string_view bytes,
                                                           std::uint64_t limit);

// The line transcoder behind decode_capture_text; never fails.
CaptureText transcode_latin1_lines(std::string_view bytes);

// The CSV reader's input from decoded text and the file's byte length.
std::expected<CsvReaderInput, ParseError> guard_text_input(std::string_view text,
                                                           std::uint64_t file_size);

// True when the first 500 bytes hold "File created", "[header]" or "[data]".
bool sniff_vbo(std::string_view text);

// Removes one leading UTF-8 byte-order mark (EF BB BF) when all three bytes are there.
std::string_view strip_byte_order_mark(std::string_view text);

// ---- Unicode text helpers ----

// Unicode Alphabetic property or a numeric general category (Nd, Nl, No).
bool is_unicode_alphanumeric(char32_t c);

// Decodes the UTF-8 code point at byte `i` and advances `i` past it;
// malformed bytes give U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& i);

// Appends to `out` the pieces of `text` between runs of Unicode white space,
// empty pieces dropped, stopping after `max_pieces` pieces. Returns the number
// of pieces appended.
std::size_t split_unicode_whitespace(std::string_view text, std::size_t max_pieces,
                                     std::vector<std::string_view>& out);

// What split_unicode_whitespace would append, counted without keeping it.
std::size_t count_unicode_whitespace_pieces(std::string_view text, std::size_t max_pieces);

// Every piece between runs of Unicode white space.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

}  // namespace telemetry
