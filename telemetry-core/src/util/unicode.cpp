/*
 * Maps case, trims white space and checks encoding over UTF-8 bytes. Case mapping answers pure
 * ASCII directly and sends other text through UTF-16, the form ICU's string functions take, and
 * back. Trimming decodes code points inward from both ends and returns a view of the caller's
 * bytes. The validity check uses its own byte rules instead of ICU and is not called by the other
 * functions, which deal with ill-formed input themselves.
 */
#include "util/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace telemetry {

namespace {

std::vector<UChar> to_utf16(std::string_view text) {
  std::vector<UChar> out;
  // UTF-16 never needs more units than UTF-8 has bytes: four bytes become two units, shorter
  // sequences one.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence and still moves i forward, so the
    // loop ends.
    if (c < 0) c = 0xFFFD;
    if (c <= 0xFFFF) {
      out.push_back(static_cast<UChar>(c));
    } else {
      out.push_back(U16_LEAD(c));
      out.push_back(U16_TRAIL(c));
    }
  }
  return out;
}

std::string to_utf8(const UChar* s, std::int32_t length) {
  std::string out;
  out.reserve(static_cast<std::size_t>(length));
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(s, i, length, c);
    std::uint8_t buf[4];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(buf, n, 4, c, error);
    // A lone surrogate has no UTF-8 form and is dropped; U16_NEXT has already stepped past it.
    if (error) continue;
    out.append(reinterpret_cast<const char*>(buf), n);
  }
  return out;
}

template <class Fn>
std::string map_case(std::string_view text, Fn fn) {
  const auto src = to_utf16(text);
  // Mapping can lengthen text: "Straße" has 6 units, gets room for 26 and needs 7 in upper case.
  // The added 8 keeps the buffer non-empty for empty input.
  std::vector<UChar> dest(src.size() * 3 + 8);
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t n = fn(dest.data(), static_cast<std::int32_t>(dest.size()), src.data(),
                      static_cast<std::int32_t>(src.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    dest.resize(static_cast<std::size_t>(n));
    // ICU functions return at once when handed a failed status, so it must be cleared before the
    // retry with the length n just reported.
    status = U_ZERO_ERROR;
    n = fn(dest.data(), n, src.data(), static_cast<std::int32_t>(src.size()), "", &status);
  }
  // If ICU fails, the caller gets the text back unmapped.
  if (U_FAILURE(status)) return std::string(text);
  return to_utf8(dest.data(), n);
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  bool ascii = true;
  for (unsigned char ch : text) ascii = ascii && ch < 0x80;
  if (ascii) {
    std::string out(text);
    for (auto& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  return map_case(text, u_strToLower);
}

std::string unicode_upper(std::string_view text) {
  bool ascii = true;
  for (unsigned char ch : text) ascii = ascii && ch < 0x80;
  if (ascii) {
    std::string out(text);
    for (auto& ch : out)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return out;
  }
  return map_case(text, u_strToUpper);
}

bool is_unicode_whitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim_unicode_whitespace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // An ill-formed sequence counts as content and ends the trimming; begin moves just past
    // characters known to be white space.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    // Bounded by begin, the backward step cannot enter the part already trimmed. Bytes C2 A0 78 20
    // give begin 2 and end 3, leaving "x".
    U8_PREV(bytes, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Skip ASCII eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      // A set top bit marks a non-ASCII byte somewhere in the eight; the code below then steps up
      // to it singly.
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
    // C0 and C1 are left out because they could only encode values below 0x80, which take one
    // byte.
    if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(1)) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (i + 2 >= n) return false;
      const unsigned char c1 = s[i + 1];
      // The second byte carries the range limits: after E0 a lower one would be overlong, and
      // after ED a higher one would encode a surrogate.
      if (c == 0xE0 && (c1 < 0xA0 || c1 > 0xBF)) return false;
      if (c == 0xED && (c1 < 0x80 || c1 > 0x9F)) return false;
      if (!cont(1) || !cont(2)) return false;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!(i + 3 < n)) return false;
      const unsigned char c1 = s[i + 1];
      // Likewise F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay within U+10FFFF.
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

}  // namespace telemetry
