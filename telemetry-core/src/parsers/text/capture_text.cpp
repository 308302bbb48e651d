#include "parsers/text/capture_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "util/numeric.h"

namespace telemetry {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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
    const std::size_t end =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1 : text.size();
    if (!f(text.substr(pos, end - pos))) return;
    pos = end;
  }
}

}  // namespace

std::string_view strip_byte_order_mark(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == kByteOrderMark) text.remove_prefix(3);
  return text;
}

std::expected<CaptureText, ParseError> decode_capture_text(std::string_view bytes,
                                                           std::uint64_t limit) {
  if (static_cast<std::uint64_t>(bytes.size()) > limit)
    return std::unexpected(ParseError::file_too_large(bytes.size(), limit));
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
    if (total > limit) {
      too_large = true;
      return false;
    }
    return true;
  });
  if (too_large) return std::unexpected(ParseError::file_too_large(total, limit));
  return transcode_latin1_lines(bytes);
}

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
          out.push_back(static_cast<char>(0xC0 | (b >> 6)));
          out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
      }
    }
    return true;
  });
  return CaptureText::owning(std::move(out));
}

std::expected<CsvReaderInput, ParseError> guard_text_input(std::string_view text,
                                                           std::uint64_t file_size) {
  const std::uint64_t text_size = text.size();
  if (file_size > kMaxCaptureTextBytes || text_size > kMaxCaptureTextBytes)
    return std::unexpected(
        ParseError::file_too_large(std::max(file_size, text_size), kMaxCaptureTextBytes));
  return CsvReaderInput{strip_byte_order_mark(text), file_size};
}

bool sniff_vbo(std::string_view text) {
  std::size_t cut = std::min<std::size_t>(text.size(), 500);
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  const std::string_view prefix = text.substr(0, cut);
  return prefix.find("File created") != std::string_view::npos ||
         prefix.find("[header]") != std::string_view::npos ||
         prefix.find("[data]") != std::string_view::npos;
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
  // Decode from a window of at most four bytes so that offsets stay small.
  const std::size_t avail = std::min<std::size_t>(s.size() - i, 4);
  std::int32_t pos = 0;
  UChar32 c;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data() + i), pos,
          static_cast<std::int32_t>(avail), c);
  i += static_cast<std::size_t>(pos);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool is_unicode_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

namespace {

// The first index from i on (n when none) whose byte is not printable ASCII
// (0x21..0x7F): white space, a control byte or a byte of a multi-byte
// character. Only whole blocks of sixteen bytes inside the text are loaded.
std::size_t next_special_byte(const unsigned char* bytes, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  while (n - i >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    // Signed bytes above 0x20 are 0x21..0x7F; 0x80..0xFF compare as negative.
    const unsigned special =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(block, space))) & 0xFFFFu;
    if (special != 0) return i + static_cast<std::size_t>(__builtin_ctz(special));
    i += 16;
  }
#endif
  while (i < n && bytes[i] > 0x20 && bytes[i] < 0x80) ++i;
  return i;
}

}  // namespace

namespace {

// The general splitter: calls piece(begin, end) for each piece, at most
// `max_pieces` of them, and returns their number.
template <class Piece>
std::size_t split_at_unicode_whitespace(std::string_view text, std::size_t max_pieces,
                                        Piece&& piece) {
  // Byte classes: 0 ordinary ASCII, 1 ASCII white space, 2 start of a
  // multi-byte character (decoded to learn whether it is white space).
  static constexpr auto kClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0x80; c < 256; ++c) t[c] = 2;
    for (int c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20}) t[c] = 1;
    return t;
  }();
  std::size_t pieces = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  while (i < n && pieces < max_pieces) {
    // Skip white space.
    while (i < n) {
      const std::uint8_t k = kClass[bytes[i]];
      if (k == 0) break;
      if (k == 1) {
        ++i;
        continue;
      }
      std::size_t next = i;
      if (!is_unicode_whitespace(next_code_point(text, next))) break;
      i = next;
    }
    if (i >= n) break;
    // Take the piece: printable ASCII is skipped sixteen bytes at a time.
    const std::size_t start = i;
    while (i < n) {
      i = next_special_byte(bytes, i, n);
      if (i >= n) break;
      const std::uint8_t k = kClass[bytes[i]];
      if (k == 0) {
        ++i;
        continue;
      }
      if (k == 1) break;
      std::size_t next = i;
      if (is_unicode_whitespace(next_code_point(text, next))) break;
      i = next;
    }
    piece(start, i);
    ++pieces;
  }
  return pieces;
}

#if defined(__SSE2__)
// Masks of sixteen bytes: white space (tab to carriage return, space) and
// bytes above 0x7F.
struct BlockMasks {
  unsigned space;
  unsigned high;
};

inline BlockMasks block_masks(__m128i block) {
  const __m128i from_tab = _mm_sub_epi8(block, _mm_set1_epi8(0x09));
  const __m128i control_space =
      _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8(0x04)), from_tab);
  const __m128i space = _mm_or_si128(control_space, _mm_cmpeq_epi8(block, _mm_set1_epi8(0x20)));
  return {static_cast<unsigned>(_mm_movemask_epi8(space)),
          static_cast<unsigned>(_mm_movemask_epi8(block))};
}

// The white space of the 64 bytes from `begin` as bits (bytes past `end`
// count as white space), read inside the text [text, end); false when one of
// them is above 0x7F.
inline bool ascii_space_mask(const char* text, const char* begin, const char* end,
                             std::uint64_t& space) {
  space = 0;
  unsigned high = 0;
  for (int b = 0; b < 4; ++b) {
    const char* p = begin + 16 * b;
    BlockMasks m;
    if (end - p >= 16) {
      m = block_masks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    } else if (p < end) {
      const auto rest = static_cast<unsigned>(end - p);
      if (end - text >= 16) {
        // The last sixteen bytes of the text, their masks moved down to p's
        // byte; the bits above the end count as white space.
        m = block_masks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16)));
        m.space = (m.space >> (16 - rest)) | (0xFFFFu << rest & 0xFFFFu);
        m.high >>= 16 - rest;
      } else {
        alignas(16) char tail[16];
        std::memset(tail, ' ', sizeof tail);
        std::memcpy(tail, p, rest);
        m = block_masks(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
      }
    } else {
      m = {0xFFFFu, 0};
    }
    space |= static_cast<std::uint64_t>(m.space) << (16 * b);
    high |= m.high;
  }
  return high == 0;
}

// The splitter for text of ASCII bytes alone, reading white space as bit
// masks 64 bytes at a time. Returns false when the text holds a byte above
// 0x7F, which the general splitter must decode; the pieces given before it
// was met are then to be dropped.
template <class Piece>
bool split_ascii_at_whitespace(std::string_view text, std::size_t max_pieces, Piece&& piece,
                               std::size_t& pieces) {
  const char* const data = text.data();
  const char* const end = data + text.size();
  pieces = 0;
  std::uint64_t before = 1;  // the byte before the chunk is white space
  std::size_t start = 0;
  bool open = false;  // a piece from `start` runs on into the chunk
  for (std::size_t base = 0; base < text.size() && pieces < max_pieces; base += 64) {
    std::uint64_t space;
    if (!ascii_space_mask(data, data + base, end, space)) return false;
    const std::uint64_t previous = (space << 1) | before;
    // A piece begins at a byte after white space and ends at white space
    // after a piece byte; the two alternate, so once a piece open from the
    // chunk before is closed, each end closes the lowest start left.
    std::uint64_t starts = ~space & previous;
    std::uint64_t ends = space & ~previous;
    before = space >> 63;
    if (open) {
      if (ends == 0) continue;
      piece(start, base + static_cast<std::size_t>(__builtin_ctzll(ends)));
      ends &= ends - 1;
      open = false;
      if (++pieces == max_pieces) break;
    }
    while (ends != 0) {
      const std::size_t first = base + static_cast<std::size_t>(__builtin_ctzll(starts));
      piece(first, base + static_cast<std::size_t>(__builtin_ctzll(ends)));
      starts &= starts - 1;
      ends &= ends - 1;
      if (++pieces == max_pieces) break;
    }
    if (pieces == max_pieces) break;
    if (starts != 0) {
      start = base + static_cast<std::size_t>(__builtin_ctzll(starts));
      open = true;
    }
  }
  // Stopping early leaves bytes unread: they may not be ASCII, which the
  // general splitter ignores as well.
  if (pieces < max_pieces && open) {
    // A piece running to the very end of a text of whole chunks.
    piece(start, text.size());
    ++pieces;
  }
  return true;
}

// The number of pieces (at most `max_pieces`) of a text of ASCII bytes
// alone; false when it holds a byte above 0x7F.
bool count_ascii_pieces(std::string_view text, std::size_t max_pieces, std::size_t& pieces) {
  const char* const data = text.data();
  const char* const end = data + text.size();
  std::size_t count = 0;
  std::uint64_t before = 1;
  for (std::size_t base = 0; base < text.size(); base += 64) {
    std::uint64_t space;
    if (!ascii_space_mask(data, data + base, end, space)) return false;
    count += static_cast<std::size_t>(__builtin_popcountll(~space & ((space << 1) | before)));
    before = space >> 63;
  }
  pieces = std::min(count, max_pieces);
  return true;
}
#endif

}  // namespace

std::size_t split_unicode_whitespace(std::string_view text, std::size_t max_pieces,
                                     std::vector<std::string_view>& out) {
  const auto add = [&](std::size_t begin, std::size_t end) {
    out.emplace_back(text.data() + begin, end - begin);
  };
#if defined(__SSE2__)
  const std::size_t before = out.size();
  if (std::size_t pieces = 0; split_ascii_at_whitespace(text, max_pieces, add, pieces))
    return pieces;
  out.resize(before);
#endif
  return split_at_unicode_whitespace(text, max_pieces, add);
}

std::size_t count_unicode_whitespace_pieces(std::string_view text, std::size_t max_pieces) {
#if defined(__SSE2__)
  if (std::size_t pieces = 0; count_ascii_pieces(text, max_pieces, pieces)) return pieces;
#endif
  return split_at_unicode_whitespace(text, max_pieces, [](std::size_t, std::size_t) {});
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> out;
  split_unicode_whitespace(text, std::numeric_limits<std::size_t>::max(), out);
  return out;
}

}  // namespace telemetry
