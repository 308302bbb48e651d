/*
 * Turns raw capture bytes into valid UTF-8 and offers the text helpers that work on it. Decoding
 * validates first and returns a view of the input when nothing needs changing; otherwise it
 * measures the widened size and only then builds an owned copy, line by line. The trimming and
 * splitting functions also return views, so the caller's buffer must outlive their results.
 * Classification and case mapping take a short path for ASCII and use ICU for the rest.
 */
#include "parsers/capture_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "util/numeric.h"

namespace telemetry {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool all_ascii(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // The mask picks the top bit of each of the eight bytes, which is set only outside ASCII. The
    // memcpy above makes the load legal at any alignment.
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

// Each byte from 0x80 up becomes two bytes when widened from Latin-1, so this count is exactly how
// much a line grows.
std::uint64_t count_high_bytes(std::string_view s) {
  std::uint64_t n = 0;
  for (unsigned char c : s) n += (c >= 0x80);
  return n;
}

// Calls f(line) for every line of `text` (up to and including its line feed;
// the last line may lack one). Stops early when f returns false.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1 : text.size();
    // The line feed stays in the slice, so joining the slices gives back the text byte for byte.
    if (!f(text.substr(pos, end - pos))) return;
    pos = end;
  }
}

bool is_ascii_whitespace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Decodes the code point that starts at `i`; advances `i`. Malformed bytes
// give U+FFFD (never white space).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const std::int32_t length = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), std::numeric_limits<std::int32_t>::max()));
  std::int32_t pos = static_cast<std::int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), pos, length, c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

enum class CaseMapping { Lower, Upper };

// Falls back to an unchanged copy of the input whenever the text is too long or ICU reports an
// error, so callers get no sign of failure.
std::string map_case(std::string_view text, CaseMapping mapping) {
  if (all_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (mapping == CaseMapping::Lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (mapping == CaseMapping::Upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
  }
  // A quarter of the 32-bit maximum leaves room for the threefold buffer below, whose length must
  // still fit ICU's signed 32-bit sizes.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) return std::string(text);
  const auto in_len = static_cast<std::int32_t>(text.size());
  // UTF-16 never needs more units than UTF-8 needs bytes, so the input size plus a terminator is
  // enough.
  std::u16string wide(text.size() + 1, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  std::int32_t wide_len = 0;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(wide.data()), static_cast<std::int32_t>(wide.size()), &wide_len,
                       text.data(), in_len, 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return std::string(text);
  // Case mapping can grow a string up to three times.
  std::u16string mapped(static_cast<std::size_t>(wide_len) * 3 + 1, u'\0');
  err = U_ZERO_ERROR;
  const std::int32_t mapped_len =
      mapping == CaseMapping::Lower
          ? u_strToLower(reinterpret_cast<UChar*>(mapped.data()), static_cast<std::int32_t>(mapped.size()),
                         reinterpret_cast<const UChar*>(wide.data()), wide_len, "", &err)
          : u_strToUpper(reinterpret_cast<UChar*>(mapped.data()), static_cast<std::int32_t>(mapped.size()),
                         reinterpret_cast<const UChar*>(wide.data()), wide_len, "", &err);
  if (U_FAILURE(err)) return std::string(text);
  // One UTF-16 unit takes at most three UTF-8 bytes; a surrogate pair takes four for its two
  // units.
  std::string out(static_cast<std::size_t>(mapped_len) * 3 + 1, '\0');
  std::int32_t out_len = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &out_len,
                     reinterpret_cast<const UChar*>(mapped.data()), mapped_len, 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return std::string(text);
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

}  // namespace

// Removes one mark at most, so a text that starts with two still starts with one afterwards.
std::string_view strip_byte_order_mark(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == kByteOrderMark) text.remove_prefix(3);
  return text;
}

// Checks the lead byte, then the narrower range that some leads impose on the second byte, then
// the remaining continuation bytes. A sequence cut off by the end of the input is invalid.
bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Skip ASCII eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    auto cont = [&](std::size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(1)) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (i + 2 >= n) return false;
      const unsigned char c1 = s[i + 1];
      // After 0xE0 a second byte below 0xA0 would be an overlong form of a two-byte character.
      if (c == 0xE0 && (c1 < 0xA0 || c1 > 0xBF)) return false;
      // 0xED followed by 0xA0 or more would encode a surrogate, U+D800 to U+DFFF, which UTF-8
      // forbids.
      if (c == 0xED && (c1 < 0x80 || c1 > 0x9F)) return false;
      if (!cont(1) || !cont(2)) return false;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!(i + 3 < n)) return false;
      const unsigned char c1 = s[i + 1];
      // The same overlong rule for four bytes; the next line stops at U+10FFFF, the last code
      // point.
      if (c == 0xF0 && (c1 < 0x90 || c1 > 0xBF)) return false;
      if (c == 0xF4 && (c1 < 0x80 || c1 > 0x8F)) return false;
      if (!cont(1) || !cont(2) || !cont(3)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

// The limit applies twice: to the bytes as given, mark included, and to the text after widening.
// Valid input comes back as a view into bytes, so the caller must keep them alive.
std::expected<CaptureText, ParseError> decode_capture_text(std::string_view bytes, std::uint64_t limit) {
  if (static_cast<std::uint64_t>(bytes.size()) > limit) return std::unexpected(ParseError::file_too_large(bytes.size(), limit));
  const std::string_view rest = strip_byte_order_mark(bytes);
  if (is_valid_utf8(rest)) return CaptureText::view_of(rest);
  // Work out the widened size before building anything, so that an input
  // that would grow past the limit is refused without allocating it.
  std::uint64_t total = 0;
  bool too_large = false;
  for_each_line(rest, [&](std::string_view line) {
    std::uint64_t add = line.size();
    if (!is_valid_utf8(line)) add = saturating_add<std::uint64_t>(add, count_high_bytes(line));
    total = saturating_add<std::uint64_t>(total, add);
    // Stops at the first line that crosses the limit, so the size in the error is the running
    // total there, not that of the whole text.
    if (total > limit) {
      too_large = true;
      return false;
    }
    return true;
  });
  if (too_large) return std::unexpected(ParseError::file_too_large(total, limit));
  // Passes bytes rather than rest because the callee strips a mark itself; given rest, it would
  // also remove a second mark, which the measurement above counted.
  return transcode_latin1_lines(bytes);
}

// Decides per line: a line that is valid UTF-8 is copied as it is, and only the others are read as
// Latin-1. One bad line therefore does not garble correct UTF-8 elsewhere.
CaptureText transcode_latin1_lines(std::string_view bytes) {
  const std::string_view rest = strip_byte_order_mark(bytes);
  if (is_valid_utf8(rest)) return CaptureText::view_of(rest);
  std::string out;
  out.reserve(rest.size() + rest.size() / 8);
  for_each_line(rest, [&](std::string_view line) {
    if (is_valid_utf8(line)) {
      out.append(line);
    } else {
      for (unsigned char b : line) {
        if (b < 0x80) {
          out.push_back(static_cast<char>(b));
        } else {
          // Splits the byte into its top two and low six bits: 0xFC gives 0xC3 then 0xBC, the
          // UTF-8 form of U+00FC.
          out.push_back(static_cast<char>(0xC0 | (b >> 6)));
          out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
      }
    }
    return true;
  });
  return CaptureText::owning(std::move(out));
}

// Checks both sizes because transcoded text can be larger than its file. The result views text,
// minus one leading mark, and carries the file size unchanged.
std::expected<CsvReaderInput, ParseError> guard_text_input(std::string_view text, std::uint64_t file_size) {
  const std::uint64_t text_size = text.size();
  if (file_size > kMaxCaptureTextBytes || text_size > kMaxCaptureTextBytes)
    return std::unexpected(ParseError::file_too_large(std::max(file_size, text_size), kMaxCaptureTextBytes));
  return CsvReaderInput{strip_byte_order_mark(text), file_size};
}

bool sniff_vbo(std::string_view text) {
  // Only the first 500 bytes are searched, so a marker that starts later or straddles the cut is
  // not found. The loop moves the cut back off continuation bytes, so no character is split.
  std::size_t cut = std::min<std::size_t>(text.size(), 500);
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  const std::string_view prefix = text.substr(0, cut);
  return prefix.find("File created") != std::string_view::npos || prefix.find("[header]") != std::string_view::npos ||
         prefix.find("[data]") != std::string_view::npos;
}

bool is_unicode_whitespace(char32_t c) {
  if (c < 0x80) return is_ascii_whitespace(static_cast<unsigned char>(c));
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

std::string_view trim_unicode(std::string_view text) {
  // Leading.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (!is_ascii_whitespace(c)) break;
      ++i;
      continue;
    }
    std::size_t j = i;
    // Decodes through a copy of the index, so i still points at the first character to keep when
    // the loop breaks.
    if (!is_unicode_whitespace(next_code_point(text, j))) break;
    i = j;
  }
  text.remove_prefix(i);
  // Trailing: step back over whole code points.
  std::size_t end = text.size();
  while (end > 0) {
    const auto c = static_cast<unsigned char>(text[end - 1]);
    if (c < 0x80) {
      if (!is_ascii_whitespace(c)) break;
      --end;
      continue;
    }
    // Walks back over continuation bytes to the lead byte, at most four bytes in all, the longest
    // UTF-8 sequence.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t j = start;
    const char32_t cp = next_code_point(text, j);
    // If decoding from start does not land exactly on end, the tail is malformed and is kept. For
    // the no-break space 0xC2 0xA0 it does land there, and both bytes go.
    if (j != end || !is_unicode_whitespace(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string lower_unicode(std::string_view text) { return map_case(text, CaseMapping::Lower); }

std::string upper_unicode(std::string_view text) { return map_case(text, CaseMapping::Upper); }

// Bytes outside ASCII pass through untouched, so the length never changes and UTF-8 stays intact.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// lower_word must already be in lower case: only text is folded, so a capital letter in lower_word
// never matches.
bool equals_ignore_ascii_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower_word[i]) return false;
  }
  return true;
}

// Appends to out without clearing it and returns how many pieces it added. Runs of white space
// give no empty pieces. Text after the last allowed piece is dropped, not joined to it: "a b c"
// with a limit of 2 gives "a" and "b".
std::size_t split_unicode_whitespace(std::string_view text, std::size_t max_pieces, std::vector<std::string_view>& out) {
  std::size_t pieces = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  std::size_t piece_start = std::string_view::npos;
  while (i < n && pieces < max_pieces) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t next = i + 1;
    bool space;
    if (c < 0x80) {
      space = is_ascii_whitespace(c);
    } else {
      next = i;
      space = is_unicode_whitespace(next_code_point(text, next));
    }
    if (space) {
      if (piece_start != std::string_view::npos) {
        out.push_back(text.substr(piece_start, i - piece_start));
        ++pieces;
        piece_start = std::string_view::npos;
      }
    } else if (piece_start == std::string_view::npos) {
      piece_start = i;
    }
    i = next;
  }
  // A piece still open here was ended by the end of the text rather than by white space.
  if (piece_start != std::string_view::npos && pieces < max_pieces) {
    out.push_back(text.substr(piece_start, i - piece_start));
    ++pieces;
  }
  return pieces;
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> out;
  split_unicode_whitespace(text, std::numeric_limits<std::size_t>::max(), out);
  return out;
}

}  // namespace telemetry
