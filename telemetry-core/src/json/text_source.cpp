#include "telemetry/json/text_source.h"

#include "telemetry/json/container_index.h"

#include "util/unicode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/parse.h"

namespace telemetry::json {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Runs of plain bytes are found eight at a time: each test below sets the
// high bit of every byte it flags. A flagged byte may carry false flags into
// the bytes after it, never into those before, so the lowest flag is exact.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

std::uint64_t load8(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
// Bytes below n (n at most 128).
std::uint64_t bytes_below(std::uint64_t x, std::uint64_t n) {
  return (x - kOnes * n) & ~x & kHighs;
}
// Bytes above n (n below 128).
std::uint64_t bytes_above(std::uint64_t x, std::uint64_t n) {
  return ((x + kOnes * (127 - n)) | x) & kHighs;
}
std::uint64_t bytes_equal(std::uint64_t x, unsigned char c) {
  return bytes_below(x ^ (kOnes * c), 1);
}
const char* first_flagged(const char* p, std::uint64_t flags) {
  return p + (std::countr_zero(flags) >> 3);
}

// The first byte from p on that is not a decimal digit, or e.
const char* digits_end(const char* p, const char* e) {
  if constexpr (kLittleEndian) {
    while (e - p >= 8) {
      const std::uint64_t x = load8(p);
      if (const std::uint64_t f = bytes_below(x, '0') | bytes_above(x, '9'))
        return first_flagged(p, f);
      p += 8;
    }
  }
  while (p < e && is_digit(*p)) ++p;
  return p;
}

// The value of eight decimal digits, the first the most significant.
std::uint64_t eight_digits(std::uint64_t x) {
  constexpr std::uint64_t kMask = 0x000000FF000000FFull;
  constexpr std::uint64_t kMul1 = 100 + (1000000ull << 32);
  constexpr std::uint64_t kMul2 = 1 + (10000ull << 32);
  x -= kOnes * '0';
  x = x * 10 + (x >> 8);
  return ((x & kMask) * kMul1 + ((x >> 16) & kMask) * kMul2) >> 32;
}

constexpr auto kPow10Whole = [] {
  std::array<std::uint64_t, 19> t{};
  t[0] = 1;
  for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
  return t;
}();

// m followed by the decimal digits [p, e); the whole must fit in 64 bits.
// m followed by the first n (1 to 7) digits of the little-endian word x:
// they are shifted to be its last digits, with zeros before them.
inline std::uint64_t append_word_head(std::uint64_t m, std::uint64_t x, int n) {
  x = (x << (8 * (8 - n))) | ((kOnes * '0') >> (8 * n));
  return m * kPow10Whole[static_cast<std::size_t>(n)] + eight_digits(x);
}

// Bytes up to `limit` (at or past e) may be read.
std::uint64_t append_digits(std::uint64_t m, const char* p, const char* e, const char* limit) {
  if constexpr (kLittleEndian) {
    for (; e - p >= 8; p += 8) m = m * 100'000'000 + eight_digits(load8(p));
    // Fewer than eight left: one word read from p.
    if (const auto n = static_cast<int>(e - p); n > 0 && limit - p >= 8) {
      return append_word_head(m, load8(p), n);
    }
  }
  for (; p < e; ++p) m = m * 10 + static_cast<std::uint64_t>(*p - '0');
  return m;
}

// The first byte from p on that ends a plain run of a string's contents (a
// quote, a backslash or a control character), or e. `high` is set when a
// byte of the run has its top bit set (the run then needs a UTF-8 check).
const char* string_run_end(const char* p, const char* e, bool& high) {
#if defined(__SSE2__)
  // Sixteen bytes a step where the processor has the instructions for it:
  // stored texts are long strings whose runs end at every escaped quote.
  {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    unsigned highs = 0;
    while (e - p >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i below_space = _mm_cmpeq_epi8(_mm_min_epu8(x, control), x);
      const auto ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)), below_space)));
      const auto tops = static_cast<unsigned>(_mm_movemask_epi8(x));
      if (ends != 0) {
        const int run = std::countr_zero(ends);
        highs |= tops & ((1u << run) - 1);
        high = high || highs != 0;
        return p + run;
      }
      highs |= tops;
      p += 16;
    }
    high = high || highs != 0;
  }
#endif
  if constexpr (kLittleEndian) {
    std::uint64_t seen = 0;
    while (e - p >= 8) {
      const std::uint64_t x = load8(p);
      if (const std::uint64_t f =
              bytes_equal(x, '"') | bytes_equal(x, '\\') | bytes_below(x, 0x20)) {
        // Only the bytes before the first flag belong to the run.
        const int run = std::countr_zero(f) >> 3;
        seen |= x & ((std::uint64_t{1} << (8 * run)) - 1);
        high = high || (seen & kHighs) != 0;
        return p + run;
      }
      seen |= x;
      p += 8;
    }
    high = high || (seen & kHighs) != 0;
  }
  while (p < e) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) break;
    high = high || c >= 0x80;
    ++p;
  }
  return p;
}

const char* string_run_end(const char* p, const char* e) {
  bool high = false;
  return string_run_end(p, e, high);
}

// What a one-letter escape stands for, or 0 for any other letter (\u is
// read apart, the rest are errors).
constexpr auto kOneLetterEscape = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr double kPow10Double[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// m / 10^k rounded to the nearest double, ties to even, for 2^53 < m < 2^64
// and k from 1 to 18: the 16- and 17-digit fractions that round-trip texts
// are full of, which the exact float step above cannot take. The quotient of
// m * 2^64 by 10^k keeps at least 57 bits (m / 10^18 > 2^53 / 2^60), so the
// bits below the 53 kept, with the remainder for anything under them, round
// exactly; the result is a normal double, which ldexp scales exactly.
double scaled_down_exactly(std::uint64_t m, int k) {
  using u128 = unsigned __int128;
  const u128 ten_k = kPow10Whole[static_cast<std::size_t>(k)];
  const u128 num = static_cast<u128>(m) << 64;
  const u128 q = num / ten_k;
  const bool below = q * ten_k != num;
  const auto high_word = static_cast<std::uint64_t>(q >> 64);
  const int bits = high_word != 0 ? 128 - std::countl_zero(high_word)
                                  : 64 - std::countl_zero(static_cast<std::uint64_t>(q));
  const int drop = bits - 53;
  auto kept = static_cast<std::uint64_t>(q >> drop);
  const u128 rest = q & ((static_cast<u128>(1) << drop) - 1);
  const u128 half = static_cast<u128>(1) << (drop - 1);
  if (rest > half || (rest == half && (below || (kept & 1) != 0))) ++kept;  // 2^53 stays exact
  // Times 2^(drop - 64), a power of two well inside the normal range: exact.
  const auto scale = std::bit_cast<double>(static_cast<std::uint64_t>(1023 + drop - 64) << 52);
  return static_cast<double>(kept) * scale;
}

// The value of the decimal digits m (up to 19 of them) with `frac_digits`
// of them after the point, when one exact step gives the nearest double:
// m and the power of ten both exact, or m past 2^53 with 1 to 18 decimals.
[[gnu::always_inline]] inline bool exact_decimal(std::uint64_t m, std::size_t frac_digits,
                                                 bool negative, double& out) {
  double v;
  if (m <= (std::uint64_t{1} << 53) && frac_digits <= 22) {
    v = static_cast<double>(m) / kPow10Double[frac_digits];
  } else if (m > (std::uint64_t{1} << 53) && frac_digits >= 1 && frac_digits <= 18) {
    v = scaled_down_exactly(m, static_cast<int>(frac_digits));
  } else {
    return false;
  }
  out = negative ? -v : v;
  return true;
}

// Appends the decimal digits from p on to m, eight at a time, and counts
// them; stops at the first other byte. Past 19 digits in all m is no
// longer exact, which the caller checks through the count.
[[gnu::always_inline]] inline const char* take_digits(const char* p, const char* e,
                                                      std::uint64_t& m, std::size_t& count) {
  if constexpr (kLittleEndian) {
    while (e - p >= 8) {
      const std::uint64_t x = load8(p);
      const std::uint64_t f = bytes_below(x, '0') | bytes_above(x, '9');
      if (f == 0) {
        m = m * 100'000'000 + eight_digits(x);
        p += 8;
        count += 8;
        continue;
      }
      // The digits before the first other byte.
      const int n = std::countr_zero(f) >> 3;
      if (n == 0) return p;
      m = append_word_head(m, x, n);
      count += static_cast<std::size_t>(n);
      return p + n;
    }
  }
  for (; p < e && is_digit(*p); ++p, ++count) m = m * 10 + static_cast<std::uint64_t>(*p - '0');
  return p;
}

// A number in the plain form -?(0|[1-9][0-9]*)(.[0-9]+)? of at most 19
// digits, without exponent, whose value exact_decimal gives: its end, or
// null for anything else (read then by the general step, which also
// reports errors). The digits are read and valued in one pass.
const char* plain_decimal(const char* p, const char* e, double& out) {
  const bool negative = *p == '-';
  if (negative) ++p;
  if (p == e || !is_digit(*p)) return nullptr;
  std::uint64_t m = 0;
  std::size_t digits = 0;
  const char* const int_start = p;
  p = take_digits(p, e, m, digits);
  // A leading zero before more digits is an error the general read reports
  // (tested without a branch per part: both vary from number to number).
  if (static_cast<int>(*int_start == '0') & static_cast<int>(digits > 1)) return nullptr;
  std::size_t frac_digits = 0;
  if (p < e && *p == '.') {
    const std::size_t int_digits = digits;
    p = take_digits(p + 1, e, m, digits);
    frac_digits = digits - int_digits;
    if (frac_digits == 0) return nullptr;
  }
  if (digits > 19 || (p < e && (*p == '.' || *p == 'e' || *p == 'E'))) return nullptr;
  return exact_decimal(m, frac_digits, negative, out) ? p : nullptr;
}

}  // namespace

int find_name(std::span<const std::string_view> names, std::string_view text) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].size() == text.size() && names[i] == text) return static_cast<int>(i);
  }
  return -1;
}

Error TextSource::positioned(Error e, std::size_t index, const char* begin) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < index; ++k) {
    if (begin[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  e.line = line;
  e.column = index - line_start;
  return e;
}

Error TextSource::peek_error(std::string_view msg) const {
  const std::size_t len = static_cast<std::size_t>(end_ - begin_);
  const std::size_t index = offset() + 1 < len ? offset() + 1 : len;
  return positioned(Error{std::string(msg)}, index);
}

Status TextSource::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (cur_ == end_) return fail(error(kEofValue));
    const char c = *cur_++;
    if (c != expected) return fail(error(kExpectedIdent));
  }
  return {};
}

// What stands where another kind of value was expected: the invalid-type
// message describing it (the value is read to describe it), "expected value"
// for a byte that starts no value, or the end of the text.
Error TextSource::value_kind_error(int c, const Expecting& exp) {
  Error e;
  switch (c) {
    case -1:
      return peek_error(kEofValue);
    case 'n':
      eat();
      if (auto s = parse_ident("ull"); !s) return s.error();
      e = invalid_type(Unexpected::null(), exp);
      break;
    case 't':
      eat();
      if (auto s = parse_ident("rue"); !s) return s.error();
      e = invalid_type(Unexpected::boolean(true), exp);
      break;
    case 'f':
      eat();
      if (auto s = parse_ident("alse"); !s) return s.error();
      e = invalid_type(Unexpected::boolean(false), exp);
      break;
    case '"': {
      eat();
      auto s = parse_str();
      if (!s) return s.error();
      e = invalid_type(Unexpected::str(*s), exp);
      break;
    }
    case '[':
      e = invalid_type(Unexpected::seq(), exp);
      break;
    case '{':
      e = invalid_type(Unexpected::map(), exp);
      break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        auto n = scan_number();
        if (!n) return n.error();
        e = invalid_type(Unexpected::number(*n), exp);
        break;
      }
      return peek_error(kExpectedValue);
  }
  return fix(std::move(e));
}

Result<Number> TextSource::scan_number() {
  const char* p = cur_;
  const char* const e = end_;
  const char* const start = p;
  const bool negative = (*p == '-');
  if (negative) ++p;
  if (p == e) {
    cur_ = p;
    return fail(error(kEofValue));
  }
  const char* const int_start = p;
  const char first = *p++;
  if (first == '0') {
    if (p < e && is_digit(*p)) {
      cur_ = p;
      return fail(peek_error(kInvalidNumber));
    }
  } else if (first >= '1' && first <= '9') {
    p = digits_end(p, e);
  } else {
    cur_ = p;
    return fail(error(kInvalidNumber));
  }
  const char* const int_end = p;
  const char* frac_start = p;
  const char* frac_end = p;
  bool is_float = false;
  if (p < e && *p == '.') {
    ++p;
    if (p == e) {
      cur_ = p;
      return fail(peek_error(kEofValue));
    }
    if (!is_digit(*p)) {
      cur_ = p;
      return fail(peek_error(kInvalidNumber));
    }
    frac_start = p;
    p = digits_end(p, e);
    frac_end = p;
    is_float = true;
  }
  int exp10 = 0;
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    bool exp_negative = false;
    if (p < e && (*p == '+' || *p == '-')) exp_negative = (*p++ == '-');
    if (p == e) {
      cur_ = p;
      return fail(error(kEofValue));
    }
    const char d0 = *p++;
    if (!is_digit(d0)) {
      cur_ = p;
      return fail(error(kInvalidNumber));
    }
    exp10 = d0 - '0';
    while (p < e && is_digit(*p)) {
      if (exp10 < 100000) exp10 = exp10 * 10 + (*p - '0');
      ++p;
    }
    if (exp_negative) exp10 = -exp10;
    is_float = true;
  }
  cur_ = p;
  const std::size_t int_digits = static_cast<std::size_t>(int_end - int_start);
  const std::size_t frac_digits = static_cast<std::size_t>(frac_end - frac_start);
  if (!is_float) {
    // A plain integer: exact while it fits in 64 bits, else a float.
    std::uint64_t v = 0;
    bool overflow = false;
    if (int_digits <= 19) {
      for (const char* q = int_start; q < int_end; ++q)
        v = v * 10 + static_cast<std::uint64_t>(*q - '0');
    } else {
      for (const char* q = int_start; q < int_end && !overflow; ++q) {
        overflow = __builtin_mul_overflow(v, 10u, &v) ||
                   __builtin_add_overflow(v, static_cast<std::uint64_t>(*q - '0'), &v);
      }
    }
    if (!overflow) {
      if (!negative) return Number::of_unsigned(v);
      if (v == 0) return Number::of_float(-0.0);
      if (v <= (std::uint64_t{1} << 63)) return Number::of_signed(static_cast<std::int64_t>(0 - v));
      return Number::of_float(-static_cast<double>(v));
    }
  } else if (int_digits + frac_digits <= 19) {
    // Exact when the digits fit in 53 bits and the power of ten is exact.
    const std::uint64_t m =
        append_digits(append_digits(0, int_start, int_end, e), frac_start, frac_end, e);
    if (m == 0) return Number::of_float(negative ? -0.0 : 0.0);
    const int e10 = exp10 - static_cast<int>(frac_digits);
    if (m <= (std::uint64_t{1} << 53) && e10 > 0 && e10 <= 22)
      return Number::of_float((negative ? -1.0 : 1.0) *
                              (static_cast<double>(m) * kPow10Double[e10]));
    double v;
    if (e10 <= 0 && exact_decimal(m, static_cast<std::size_t>(-e10), negative, v))
      return Number::of_float(v);
  }
  const auto v = parse_double(std::string_view(start, static_cast<std::size_t>(p - start)));
  if (!v) return fail(error("number out of range"));
  return Number::of_float(*v);
}

bool TextSource::take_f64(double& out) {
  const char* const at = cur_;
  if (at == end_ || !(*at == '-' || (*at >= '0' && *at <= '9'))) return false;
  if (const char* const next = plain_decimal(at, end_, out)) {
    cur_ = next;
    return true;
  }
  auto n = scan_number();
  if (!n) {
    cur_ = at;
    return false;
  }
  out = n->as_f64();
  return true;
}

Result<bool> TextSource::boolean() {
  const int c = parse_whitespace();
  if (c == 't') {
    eat();
    if (auto s = parse_ident("rue"); !s) return fail(std::move(s.error()));
    return true;
  }
  if (c == 'f') {
    eat();
    if (auto s = parse_ident("alse"); !s) return fail(std::move(s.error()));
    return false;
  }
  return fail(value_kind_error(c, kExpectBool));
}

Result<std::string_view> TextSource::string(const Expecting& exp) {
  const int c = parse_whitespace();
  if (c == '"') {
    eat();
    return parse_str();
  }
  return fail(value_kind_error(c, exp));
}

Result<std::string> TextSource::owned_string(const Expecting& exp) {
  auto s = string(exp);
  if (!s) return fail(std::move(s.error()));
  if (s->data() != scratch_.data()) return std::string(*s);
  // Unescaped into the scratch text: handed over whole, with room made for
  // a next text of about its size (stored texts come in chunks of one size).
  std::string out = std::move(scratch_);
  scratch_ = std::string();
  scratch_.reserve(out.size() + out.size() / 8 + 64);
  return out;
}

Result<bool> TextSource::take_null() {
  if (parse_whitespace() != 'n') return false;
  eat();
  if (auto s = parse_ident("ull"); !s) return fail(std::move(s.error()));
  return true;
}

Result<std::string_view> TextSource::parse_str() {
  const char* const start = cur_;
  bool high = false;
  const char* const p = string_run_end(cur_, end_, high);
  if (p == end_) {
    cur_ = end_;
    return fail(error(kEofString));
  }
  if (*p == '"') {
    const std::string_view out(start, static_cast<std::size_t>(p - start));
    cur_ = p + 1;
    if (high && !is_valid_utf8(out)) return fail(error("invalid unicode code point"));
    return out;
  }
  if (*p == '\\') return parse_escaped_str(start, p, high);
  cur_ = p + 1;
  return fail(error(kControlCharacter));
}

Result<std::string_view> TextSource::parse_escaped_str(const char* start, const char* s,
                                                       bool high) {
  // Stored texts are whole JSON documents inside a string: an escaped quote
  // every few bytes. The plain runs between escapes are copied a block at
  // a time into room made ahead (the copy may run past the run; the bytes
  // past it are overwritten or cut off), and each one-letter escape becomes
  // its byte in place, so that an escape costs a few steps rather than a
  // search and an append.
  char* d = nullptr;
  char* room_end = nullptr;
  // Room for `more` bytes from d on, keeping the bytes before it.
  const auto make_room = [&](std::size_t more) {
    const std::size_t used = d == nullptr ? 0 : static_cast<std::size_t>(d - scratch_.data());
    if (d != nullptr && static_cast<std::size_t>(room_end - d) >= more) return;
    const std::size_t size = std::max({scratch_.capacity(), 2 * used, used + more + 64});
    scratch_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
    d = scratch_.data() + used;
    room_end = scratch_.data() + scratch_.size();
  };
  const auto run = static_cast<std::size_t>(s - start);
  make_room(run + 32);
  std::memcpy(d, start, run);
  d += run;
  for (;;) {
    // s stands at a backslash.
    const char c = end_ - s >= 2 ? kOneLetterEscape[static_cast<unsigned char>(s[1])] : 0;
    if (c != 0) {
      *d++ = c;
      s += 2;
    } else {
      // \u escapes, and the errors, are read by the general step.
      scratch_.resize(static_cast<std::size_t>(d - scratch_.data()));
      cur_ = s + 1;
      if (auto st = parse_escape(scratch_); !st) return fail(std::move(st.error()));
      s = cur_;
      d = scratch_.data() + scratch_.size();
      room_end = d;
    }
    // The plain run after it, up to a quote, a backslash or a control byte.
    for (;;) {
      make_room(32);
#if defined(__SSE2__)
      // 32 bytes a step: the runs between the escapes of a stored text
      // (a key, or a number with its separators) nearly all end within
      // them, so that whether a step ends the run is well predicted.
      if (end_ - s >= 32) {
        const auto stops = [](__m128i x) {
          const __m128i below_space = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
          return static_cast<unsigned>(
              _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')),
                                                          _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
                                             below_space)));
        };
        const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), x0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), x1);
        const unsigned ends = stops(x0) | (stops(x1) << 16);
        const unsigned tops = static_cast<unsigned>(_mm_movemask_epi8(x0)) |
                              (static_cast<unsigned>(_mm_movemask_epi8(x1)) << 16);
        if (ends == 0) {
          high = high || tops != 0;
          s += 32;
          d += 32;
          continue;
        }
        const int n = std::countr_zero(ends);
        high = high || (tops & ((1u << n) - 1)) != 0;
        s += n;
        d += n;
        break;
      }
#endif
      const char* const e = string_run_end(s, end_, high);
      const auto n = static_cast<std::size_t>(e - s);
      make_room(n);
      std::memcpy(d, s, n);
      s = e;
      d += n;
      break;
    }
    if (s == end_) {
      cur_ = end_;
      return fail(error(kEofString));
    }
    if (*s == '"') {
      scratch_.resize(static_cast<std::size_t>(d - scratch_.data()));
      cur_ = s + 1;
      const std::string_view out = scratch_;
      if (high && !is_valid_utf8(out)) return fail(error("invalid unicode code point"));
      return out;
    }
    if (*s != '\\') {
      cur_ = s + 1;
      return fail(error(kControlCharacter));
    }
  }
}

Status TextSource::hex4(std::uint16_t& out) {
  if (end_ - cur_ < 4) {
    cur_ = end_;
    return fail(error(kEofString));
  }
  std::uint32_t v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(cur_[k]);
    if (h < 0) ok = false;
    v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
  }
  cur_ += 4;
  if (!ok) return fail(error(kInvalidEscape));
  out = static_cast<std::uint16_t>(v);
  return {};
}

Status TextSource::parse_escape(std::string& out) {
  if (cur_ == end_) return fail(error(kEofString));
  const char c = *cur_++;
  switch (c) {
    case '"':
      out.push_back('"');
      return {};
    case '\\':
      out.push_back('\\');
      return {};
    case '/':
      out.push_back('/');
      return {};
    case 'b':
      out.push_back('\b');
      return {};
    case 'f':
      out.push_back('\f');
      return {};
    case 'n':
      out.push_back('\n');
      return {};
    case 'r':
      out.push_back('\r');
      return {};
    case 't':
      out.push_back('\t');
      return {};
    case 'u':
      break;
    default:
      return fail(error(kInvalidEscape));
  }
  std::uint16_t n1 = 0;
  if (auto s = hex4(n1); !s) return s;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    push_utf8(out, n1);
    return {};
  }
  if (cur_ == end_) return fail(error(kEofString));
  if (*cur_++ != '\\') return fail(error("unexpected end of hex escape"));
  if (cur_ == end_) return fail(error(kEofString));
  if (*cur_++ != 'u') return fail(error("unexpected end of hex escape"));
  std::uint16_t n2 = 0;
  if (auto s = hex4(n2); !s) return s;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
  const std::uint32_t cp =
      ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
  push_utf8(out, cp);
  return {};
}

Status TextSource::ignore_str() {
  for (;;) {
    cur_ = string_run_end(cur_, end_);
    if (cur_ == end_) return fail(error(kEofString));
    if (*cur_ == '"') {
      ++cur_;
      return {};
    }
    if (*cur_ == '\\') {
      ++cur_;
      if (cur_ == end_) return fail(error(kEofString));
      const char c = *cur_++;
      switch (c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u': {
          std::uint16_t ignored = 0;
          if (auto s = hex4(ignored); !s) return s;
          break;
        }
        default:
          return fail(error(kInvalidEscape));
      }
      continue;
    }
    return fail(error(kControlCharacter));
  }
}

Status TextSource::ignore_number() {
  if (peek() == '-') eat();
  const char c = cur_ < end_ ? *cur_ : '\0';
  if (cur_ < end_) ++cur_;
  if (c == '0') {
    if (cur_ < end_ && is_digit(*cur_)) return fail(peek_error(kInvalidNumber));
  } else if (c >= '1' && c <= '9') {
    cur_ = digits_end(cur_, end_);
  } else {
    return fail(error(kInvalidNumber));
  }
  if (cur_ < end_ && *cur_ == '.') {
    ++cur_;
    const char* const digits = cur_;
    cur_ = digits_end(cur_, end_);
    if (cur_ == digits) return fail(peek_error(kInvalidNumber));
  }
  if (cur_ < end_ && (*cur_ == 'e' || *cur_ == 'E')) {
    ++cur_;
    if (cur_ < end_ && (*cur_ == '+' || *cur_ == '-')) ++cur_;
    const char d = cur_ < end_ ? *cur_ : '\0';
    if (cur_ < end_) ++cur_;
    if (!is_digit(d)) return fail(error(kInvalidNumber));
    while (cur_ < end_ && is_digit(*cur_)) ++cur_;
  }
  return {};
}

Status TextSource::skip_value() {
  if (index_ != nullptr) {
    const int c = parse_whitespace();
    if (c == '[' || c == '{') {
      if (const ContainerSpan* s = index_->find(cur_)) {
        cur_ = s->end;
        return {};
      }
    }
  }
  if (recording_ != nullptr) return skip_walk<true>();
  return skip_walk<false>();
}

// Iterative: the stack of open brackets lives in skip_stack_, so any depth
// is walked without recursion. When recording, the container of the current
// frame has depth_index() + skip_stack_.size() containers round it.
template <bool kRecord>
Status TextSource::skip_walk() {
  skip_stack_.clear();
  if constexpr (kRecord) recording_->begin();
  const std::size_t base = depth_index();
  char enclosing = 0;
  for (;;) {
    const int c = parse_whitespace();
    char frame = 0;
    switch (c) {
      case -1:
        return fail(peek_error(kEofValue));
      case 'n':
        eat();
        if (auto s = parse_ident("ull"); !s) return s;
        break;
      case 't':
        eat();
        if (auto s = parse_ident("rue"); !s) return s;
        break;
      case 'f':
        eat();
        if (auto s = parse_ident("alse"); !s) return s;
        break;
      case '"':
        eat();
        if (auto s = ignore_str(); !s) return s;
        break;
      case '[':
      case '{':
        if (enclosing) skip_stack_.push_back(enclosing);
        enclosing = 0;
        if constexpr (kRecord) recording_->opened(cur_, base + skip_stack_.size());
        eat();
        frame = static_cast<char>(c);
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (auto s = ignore_number(); !s) return s;
          break;
        }
        return fail(peek_error(kExpectedValue));
    }
    bool accept_comma;
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      frame = enclosing;
      enclosing = 0;
      accept_comma = true;
      if constexpr (kRecord) recording_->completed(base + skip_stack_.size());
    } else if (!skip_stack_.empty()) {
      frame = skip_stack_.back();
      skip_stack_.pop_back();
      accept_comma = true;
      if constexpr (kRecord) recording_->completed(base + skip_stack_.size());
    } else {
      return {};
    }
    for (;;) {
      const int d = parse_whitespace();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        eat();
        if constexpr (kRecord) recording_->closed(cur_, base + skip_stack_.size());
        if (skip_stack_.empty()) return {};
        frame = skip_stack_.back();
        skip_stack_.pop_back();
        accept_comma = true;
        if constexpr (kRecord) recording_->completed(base + skip_stack_.size());
        continue;
      }
      if (d < 0) return fail(peek_error(frame == '[' ? kEofList : kEofObject));
      if (accept_comma)
        return fail(peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      break;
    }
    if (frame == '{') {
      const int k = parse_whitespace();
      if (k == '"') {
        eat();
      } else if (k < 0) {
        return fail(peek_error(kEofObject));
      } else {
        return fail(peek_error(kKeyMustBeString));
      }
      if (auto s = ignore_str(); !s) return s;
      const int colon = parse_whitespace();
      if (colon == ':') {
        eat();
      } else if (colon < 0) {
        return fail(peek_error(kEofObject));
      } else {
        return fail(peek_error("expected `:`"));
      }
    }
    enclosing = frame;
  }
}

Result<std::string_view> TextSource::raw_value() {
  parse_whitespace();
  const char* start = cur_;
  if (auto s = skip_value(); !s) return fail(std::move(s.error()));
  return std::string_view(start, static_cast<std::size_t>(cur_ - start));
}

Result<Value> TextSource::value(bool buffered) { return value_at_depth(buffered); }

Result<Value> TextSource::value_at_depth(bool buffered) {
  const int c = parse_whitespace();
  switch (c) {
    case -1:
      return fail(peek_error(kEofValue));
    case 'n':
      eat();
      if (auto s = parse_ident("ull"); !s) return fail(std::move(s.error()));
      return Value();
    case 't':
      eat();
      if (auto s = parse_ident("rue"); !s) return fail(std::move(s.error()));
      return Value(true);
    case 'f':
      eat();
      if (auto s = parse_ident("alse"); !s) return fail(std::move(s.error()));
      return Value(false);
    case '"': {
      eat();
      auto s = parse_str();
      if (!s) return fail(std::move(s.error()));
      return Value(std::string(*s));
    }
    case '[': {
      if (auto o = open(kExpectSequence, false, true); !o) return fail(std::move(o.error()));
      Array items;
      for (;;) {
        auto more = next_element();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        auto v = value_at_depth(buffered);
        if (!v) return fail(std::move(v.error()));
        items.push_back(std::move(*v));
      }
      if (auto s = close(Form::Array); !s) return fail(std::move(s.error()));
      return Value(std::move(items));
    }
    case '{': {
      if (auto o = open(kExpectMap, true, false); !o) return fail(std::move(o.error()));
      Object members;
      for (;;) {
        auto key = next_key();
        if (!key) return fail(std::move(key.error()));
        if (!*key) break;
        std::string k(**key);
        if (auto s = member_value(); !s) return fail(std::move(s.error()));
        auto v = value_at_depth(buffered);
        if (!v) return fail(std::move(v.error()));
        members.push_back(Member{std::move(k), std::move(*v)});
      }
      if (auto s = close(Form::Object); !s) return fail(std::move(s.error()));
      if (!buffered) sort_members(members);
      return Value(std::move(members));
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        auto n = scan_number();
        if (!n) return fail(std::move(n.error()));
        return Value(*n);
      }
      return fail(peek_error(kExpectedValue));
  }
}

Result<std::size_t> TextSource::variant(const EnumInfo& info) {
  int c = parse_whitespace();
  if (c < 0) return fail(peek_error(kEofValue));
  if (c == '"') {
    eat();
    auto s = parse_str();
    if (!s) return fail(std::move(s.error()));
    const int i = find_name(info.texts, *s);
    if (i < 0) return fail(fix(unknown_variant(*s, info.texts)));
    return static_cast<std::size_t>(i);
  }
  if (c != '{') return fail(peek_error(kExpectedValue));
  if (--remaining_depth_ == 0) return fail(peek_error(kRecursionLimit));
  eat();
  c = parse_whitespace();
  int index = -1;
  if (c == '"') {
    eat();
    auto s = parse_str();
    if (!s) return fail(std::move(s.error()));
    index = find_name(info.texts, *s);
    if (index < 0) return fail(fix(unknown_variant(*s, info.texts)));
  } else if (c == '}') {
    return fail(peek_error(kExpectedValue));
  } else if (c < 0) {
    return fail(peek_error(kEofObject));
  } else {
    return fail(peek_error(kKeyMustBeString));
  }
  if (auto s = member_value(); !s) return fail(std::move(s.error()));
  c = parse_whitespace();
  if (c == 'n') {
    eat();
    if (auto s = parse_ident("ull"); !s) return fail(std::move(s.error()));
  } else {
    return fail(value_kind_error(c, kExpectUnit));
  }
  c = parse_whitespace();
  if (c == '}') {
    eat();
    ++remaining_depth_;
    return static_cast<std::size_t>(index);
  }
  if (c < 0) return fail(error(kEofObject));
  return fail(error(kExpectedValue));
}

Result<Form> TextSource::open(const Expecting& exp, bool object, bool array) {
  const int c = parse_whitespace();
  if ((object && c == '{') || (array && c == '[')) {
    if (--remaining_depth_ == 0) return fail(peek_error(kRecursionLimit));
    eat();
    first_[depth_index()] = 1;
    return c == '{' ? Form::Object : Form::Array;
  }
  return fail(value_kind_error(c, exp));
}

Result<bool> TextSource::after_comma() {
  eat();
  const int c = parse_whitespace();
  if (c == ']') return fail(peek_error(kTrailingComma));
  if (c < 0) return fail(peek_error(kEofValue));
  return true;
}

Result<bool> TextSource::member_key_start() {
  int c = parse_whitespace();
  if (c == '}') return false;
  std::uint8_t& first = first_[depth_index()];
  if (c == ',' && !first) {
    eat();
    c = parse_whitespace();
  } else if (c < 0) {
    return fail(peek_error(kEofObject));
  } else if (first) {
    first = 0;
  } else {
    return fail(peek_error("expected `,` or `}`"));
  }
  if (c == '"') return true;
  if (c == '}') return fail(peek_error(kTrailingComma));
  if (c < 0) return fail(peek_error(kEofValue));
  return fail(peek_error(kKeyMustBeString));
}

Result<std::optional<std::string_view>> TextSource::next_key() {
  auto more = member_key_start();
  if (!more) return fail(std::move(more.error()));
  if (!*more) return std::nullopt;
  eat();
  auto s = parse_str();
  if (!s) return fail(std::move(s.error()));
  return std::optional<std::string_view>(*s);
}

Result<std::optional<Number>> TextSource::next_number_key(const Expecting& exp) {
  auto more = member_key_start();
  if (!more) return fail(std::move(more.error()));
  if (!*more) return std::nullopt;
  eat();
  const int d = peek();
  if (d != '-' && !(d >= '0' && d <= '9')) {
    return fail(peek_error("invalid value: expected key to be a number in quotes"));
  }
  auto n = number(exp);
  if (!n) return fail(std::move(n.error()));
  if (peek() != '"') return fail(peek_error("expected `\"`"));
  eat();
  return std::optional<Number>(*n);
}

Status TextSource::member_value() {
  const int c = parse_whitespace();
  if (c == ':') {
    eat();
    return {};
  }
  if (c < 0) return fail(peek_error(kEofObject));
  return fail(peek_error("expected `:`"));
}

Status TextSource::close(Form form) {
  const int c = parse_whitespace();
  if (form == Form::Array) {
    if (c == ']') {
      eat();
      ++remaining_depth_;
      return {};
    }
    if (c == ',') {
      eat();
      if (parse_whitespace() == ']') return fail(peek_error(kTrailingComma));
      return fail(peek_error(kTrailingCharacters));
    }
    if (c < 0) return fail(peek_error(kEofList));
    return fail(peek_error(kTrailingCharacters));
  }
  if (c == '}') {
    eat();
    ++remaining_depth_;
    return {};
  }
  if (c == ',') return fail(peek_error(kTrailingComma));
  if (c < 0) return fail(peek_error(kEofObject));
  return fail(peek_error(kTrailingCharacters));
}

Error TextSource::container_error(Form form, Error e) {
  if (e.has_position()) return e;
  (void)close(form);
  return fix(std::move(e));
}

Status TextSource::end() {
  if (parse_whitespace() >= 0) return fail(peek_error(kTrailingCharacters));
  return {};
}

}  // namespace telemetry::json
