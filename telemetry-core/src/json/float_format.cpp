// The writer's text of a finite float: the shortest decimal digits that read
// back to the same value, laid out in the system's notation.
//
// Most values a recording holds (|v| from about 1.5e-5 up to 2^53) get their
// digits from exact integer arithmetic here rather than from std::to_chars,
// which is several times slower: whole numbers below 2^53 are their own
// shortest digits, and for the others v * 10^k is held exactly in 128 bits
// together with the bounds of the interval of reals that read back to v, so
// the shortest digits, and among them the nearest to v, are found by integer
// steps. Everything else (subnormals, tiny and huge magnitudes, whole numbers
// from 2^53 up) takes std::to_chars' shortest round-trip digits.
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "json/core_internal.h"
#include "telemetry/json/core.h"
#include "util/decimal_text.h"

namespace telemetry::json {

// The fast paths below store whole words and runs of 16 bytes past a text's
// end, within the bytes `out` holds.
static_assert(kMaxFloatText >= 32);

namespace {

using u128 = unsigned __int128;

// Writes the digits d[0..n) (n >= 1, no trailing zero) of a value
// d1.d2...dn x 10^g: plain notation for g in -5..15, else "de[+-]x".
char* lay_out(char* p, const char* d, int n, int g) {
  if (g >= -5 && g <= 15) {
    if (g < 0) {
      *p++ = '0';
      *p++ = '.';
      for (int k = 0; k < -g - 1; ++k) *p++ = '0';
      std::memcpy(p, d, static_cast<std::size_t>(n));
      return p + n;
    }
    if (g < n - 1) {
      std::memcpy(p, d, static_cast<std::size_t>(g + 1));
      p += g + 1;
      *p++ = '.';
      std::memcpy(p, d + g + 1, static_cast<std::size_t>(n - g - 1));
      return p + (n - g - 1);
    }
    std::memcpy(p, d, static_cast<std::size_t>(n));
    p += n;
    for (int k = 0; k < g - n + 1; ++k) *p++ = '0';
    *p++ = '.';
    *p++ = '0';
    return p;
  }
  *p++ = d[0];
  if (n > 1) {
    *p++ = '.';
    std::memcpy(p, d + 1, static_cast<std::size_t>(n - 1));
    p += n - 1;
  }
  *p++ = 'e';
  *p++ = g < 0 ? '-' : '+';
  return std::to_chars(p, p + 4, g < 0 ? -g : g).ptr;
}

// Any positive finite value through std::to_chars' shortest scientific form.
char* digits_from_to_chars(char* p, double v) {
  char sci[kMaxFloatText];
  const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  char digits[24];
  int n = 0;
  const char* s = sci;
  while (s < end && *s != 'e') {
    if (*s != '.') digits[n++] = *s;
    ++s;
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  int g = 0;
  if (s < end) {
    ++s;
    const bool neg = *s == '-';
    if (*s == '+' || *s == '-') ++s;
    while (s < end) g = g * 10 + (*s++ - '0');
    if (neg) g = -g;
  }
  return lay_out(p, digits, n, g);
}

constexpr auto kPow10 = [] {
  std::array<u128, 22> t{};
  u128 x = 1;
  for (auto& e : t) {
    e = x;
    x *= 10;
  }
  return t;
}();

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the `count` lowest decimal digits of v, zero padded, to end each
// at `end`, a pair at a time from the right; returns v without them. Only
// stores: reading back bytes just written a pair at a time would stall on
// the wider load.
inline std::uint64_t put_digits_back(char* end, std::uint64_t v, int count) {
  // Eight digits at a time as two halves of four, whose pairs do not wait
  // on one another.
  while (count >= 8) {
    const auto eight = static_cast<std::uint32_t>(v % 100000000);
    v /= 100000000;
    const std::uint32_t high = eight / 10000;
    const std::uint32_t low = eight % 10000;
    std::memcpy(end - 8, kPairs + 2 * (high / 100), 2);
    std::memcpy(end - 6, kPairs + 2 * (high % 100), 2);
    std::memcpy(end - 4, kPairs + 2 * (low / 100), 2);
    std::memcpy(end - 2, kPairs + 2 * (low % 100), 2);
    end -= 8;
    count -= 8;
  }
  while (count >= 2) {
    end -= 2;
    std::memcpy(end, kPairs + 2 * (v % 100), 2);
    v /= 100;
    count -= 2;
  }
  if (count != 0) {
    end[-1] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return v;
}

// The n digits of c (c < 10^24) end at the 24th byte of `tmp`, which holds
// 40 bytes: the last 16 are zeros, so that 16 bytes may be read from any
// digit on.
inline const char* digits_of(std::uint64_t c, int n, char* tmp) {
  std::memset(tmp + 24, 0, 16);
  const std::uint64_t low = eight_digits(static_cast<std::uint32_t>(c % 100000000));
  std::memcpy(tmp + 16, &low, 8);
  if (n > 8) {
    c /= 100000000;
    const std::uint64_t mid = eight_digits(static_cast<std::uint32_t>(c % 100000000));
    std::memcpy(tmp + 8, &mid, 8);
    if (n > 16) {
      const std::uint64_t high = eight_digits(static_cast<std::uint32_t>(c / 100000000));
      std::memcpy(tmp, &high, 8);
    }
  }
  return tmp + 24 - n;
}

constexpr std::uint64_t kPow10u[] = {1,
                                     10,
                                     100,
                                     1000,
                                     10000,
                                     100000,
                                     1000000,
                                     10000000,
                                     100000000,
                                     1000000000,
                                     10000000000,
                                     100000000000,
                                     1000000000000,
                                     10000000000000,
                                     100000000000000,
                                     1000000000000000,
                                     10000000000000000,
                                     100000000000000000,
                                     1000000000000000000};

// One step of dropping `Step` digits: taken when some multiple of 10^Step
// (at the current scale) lies in [lo, hi]. `dropped` collects the digits
// taken off c (below 10^j), for rounding.
template <int Step>
inline void drop_digits(std::uint64_t& c, std::uint64_t& lo, std::uint64_t& hi,
                        std::uint64_t& dropped, int& j) {
  constexpr std::uint64_t p = kPow10u[Step];
  // The largest multiple of p up to hi is in range when it reaches lo; the
  // lower bound is divided only when the step is taken.
  const std::uint64_t hi2 = hi / p;
  if (hi2 * p < lo) return;
  dropped += (c % p) * kPow10u[j];
  c /= p;
  hi = hi2;
  lo = (lo + p - 1) / p;
  j += Step;
}

// The shortest digits of a positive value that is not whole, with binary
// exponent E in -16..51: the digits as the integer c, their count n and the
// decimal exponent g; false when the value is left to std::to_chars (never
// within that range, but the checks stay).
bool exact_shortest(std::uint64_t bits, std::uint64_t& digits, int& n, int& g) {
  const int E = static_cast<int>(bits >> 52) - 1023;
  const std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t m = frac | (std::uint64_t{1} << 52);  // v = m * 2^(E-52)
  // floor(log10(2^E)); v * 10^k then lies in [1e16, 2e17).
  const int est = (E * 78913) >> 18;
  const int k = 16 - est;
  if (k < 1 || k > 21) return false;
  const u128 pk = kPow10[static_cast<std::size_t>(k)];
  // Scaled by 2^s with s = 54 - E, so that the value (4m), its lower bound
  // (a quarter ulp below for a power of two, else half an ulp) and its upper
  // bound (half an ulp above) are integers; 4m+2 < 2^55 and 10^21 < 2^70.
  const int s = 54 - E;
  const u128 nv = static_cast<u128>(4 * m) * pk;
  const u128 nlo = nv - (frac == 0 ? pk : 2 * pk);
  const u128 nhi = nv + 2 * pk;
  const u128 mask = (static_cast<u128>(1) << s) - 1;
  // Reals between the bounds read back to v; the bounds themselves do when
  // the significand is even (ties go to even).
  const bool closed = (m & 1) == 0;
  std::uint64_t lo = static_cast<std::uint64_t>(nlo >> s);
  if ((nlo & mask) != 0 || !closed) ++lo;
  std::uint64_t hi = static_cast<std::uint64_t>(nhi >> s);
  if ((nhi & mask) == 0 && !closed) --hi;
  if (lo > hi) return false;
  std::uint64_t c = static_cast<std::uint64_t>(nv >> s);
  const u128 rem = nv & mask;
  // Drop as many trailing digits as the range allows: whether a multiple of
  // 10^j lies in range only grows harder with j, so the largest j is found
  // by steps of 16, 8, 4, 2 and 1.
  std::uint64_t dropped = 0;
  int j = 0;
  drop_digits<16>(c, lo, hi, dropped, j);
  drop_digits<8>(c, lo, hi, dropped, j);
  drop_digits<4>(c, lo, hi, dropped, j);
  drop_digits<2>(c, lo, hi, dropped, j);
  drop_digits<1>(c, lo, hi, dropped, j);
  // The nearest candidate to v, ties to even, kept within range.
  bool up;
  if (j == 0) {
    const u128 half = static_cast<u128>(1) << (s - 1);
    up = rem > half || (rem == half && (c & 1) != 0);
  } else {
    const std::uint64_t half = kPow10u[j] / 2;
    up = dropped > half || (dropped == half && (rem != 0 || (c & 1) != 0));
  }
  if (up) ++c;
  if (c < lo) c = lo;
  if (c > hi) c = hi;
  // The digit count: floor(log10(2^bit_width)) or one more.
  const int t = (std::bit_width(c) * 1233) >> 12;
  n = t + (c >= kPow10u[t] ? 1 : 0);
  digits = c;
  g = j + n - 1 - k;
  return true;
}

// The shortest digits of a positive value that is not whole and not a
// power of two, with binary exponent E in -16..51 (see exact_shortest for
// the outputs). The value is scaled by 10^q, q >= 1 chosen so that one ulp
// spans from 1 to 10 units: the interval of reals that read back to v then
// holds at most one multiple of ten and at least one whole number. That
// multiple, when there is one, is the shortest (any shorter candidate would
// be a multiple of it), stripped of its trailing zeros; else the shortest
// are whole numbers, and the nearest to v is taken (ties to even), kept in
// range.
inline void shortest_in_one_step(std::uint64_t bits, std::uint64_t& digits, int& n, int& g) {
  const int e2 = static_cast<int>(bits >> 52) - 1075;  // v = m * 2^e2, e2 in -68..-1
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  // 2^e2 * 10^q in [1, 10): floor(-e2 * log10(2)) + 1, never exact.
  const int q = ((-e2 * 78913) >> 18) + 1;
  const u128 pk = kPow10[static_cast<std::size_t>(q)];
  // In units of 2^-s with s = 1 - e2: v * 10^q is 2m * 10^q and half an
  // ulp is 10^q; 2m * 10^q < 2^54 * 2^70.
  const int s = 1 - e2;
  const u128 nv = static_cast<u128>(2 * m) * pk;
  // Reals between the bounds read back to v; the bounds themselves do when
  // the significand is even (ties go to even). The least whole number in
  // range is ceil(nlo / 2^s) when nlo may be taken, else floor(nlo / 2^s) + 1;
  // the greatest is floor(nhi / 2^s), else floor((nhi - 1) / 2^s).
  const bool closed = (m & 1) == 0;
  const u128 unit = static_cast<u128>(1) << s;
  const auto lo = static_cast<std::uint64_t>((nv - pk + unit - (closed ? 1 : 0)) >> s);
  const auto hi = static_cast<std::uint64_t>((nv + pk - (closed ? 0 : 1)) >> s);
  std::uint64_t c;
  int j = 0;
  const std::uint64_t tens = hi / 10;
  if (tens * 10 >= lo) {
    c = tens;
    j = 1;
    while (c % 100000000 == 0) {
      c /= 100000000;
      j += 8;
    }
    if (c % 10000 == 0) {
      c /= 10000;
      j += 4;
    }
    if (c % 100 == 0) {
      c /= 100;
      j += 2;
    }
    if (c % 10 == 0) {
      c /= 10;
      j += 1;
    }
  } else {
    // The nearest whole number, ties to even: a tie rounds up to odd,
    // which is then one too many.
    const u128 half = unit >> 1;
    const u128 up = nv + half;
    c = static_cast<std::uint64_t>(up >> s);
    if ((c & 1) != 0 && (up & (unit - 1)) == 0) --c;
    if (c < lo) c = lo;
    if (c > hi) c = hi;
  }
  const int t = (std::bit_width(c) * 1233) >> 12;
  n = t + (c >= kPow10u[t] ? 1 : 0);
  digits = c;
  g = j + n - 1 - q;
}

}  // namespace

std::size_t format_float(double value, char* out) {
  char* p = out;
  if (std::signbit(value)) {
    *p++ = '-';
    value = -value;
  }
  if (value == 0.0) {
    std::memcpy(p, "0.0", 3);
    return static_cast<std::size_t>(p + 3 - out);
  }
  // A whole number below 2^53 is its own shortest digits: every shorter
  // candidate is a multiple of ten away, beyond the half ulp (at most 0.5).
  if (value < 0x1p53) {
    const double whole = static_cast<double>(static_cast<std::int64_t>(value));
    if (whole == value) {
      // At most 16 digits and the slack: within the 32 bytes `out` holds.
      p = put_decimal(p, static_cast<std::uint64_t>(value));
      *p++ = '.';
      *p++ = '0';
      return static_cast<std::size_t>(p - out);
    }
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    std::uint64_t c = 0;
    int n = 0;
    int g = 0;
    const int exponent = static_cast<int>(bits >> 52) - 1023;
    const bool power_of_two = (bits & ((std::uint64_t{1} << 52) - 1)) == 0;
    if (exponent >= -16 && !power_of_two) shortest_in_one_step(bits, c, n, g);
    if (exponent >= -16 && (!power_of_two || exact_shortest(bits, c, n, g))) {
      // Not whole, so the point falls inside the digits or before them (g
      // is -5..15 here). Up to 16 digits on either side of the point are
      // copied 16 bytes at a time from their text, as long as the copies
      // stay within the bytes `out` holds; the bytes beyond the text are
      // room the caller does not read.
      alignas(8) char tmp[40];
      if (g >= 0 && g <= 13 && n <= 17) {
        const char* d = digits_of(c, n, tmp);
        std::memcpy(p, d, 16);
        p[g + 1] = '.';
        std::memcpy(p + g + 2, d + g + 1, 16);
        return static_cast<std::size_t>(p + n + 1 - out);
      }
      if (g < 0 && n <= 16) {
        const char* d = digits_of(c, n, tmp);
        std::memcpy(p, "0.00000", 8);
        std::memcpy(p + 1 - g, d, 16);
        return static_cast<std::size_t>(p + 1 - g + n - out);
      }
      // Else the digits are written from the right straight to their
      // places: the fraction's, the point, then the whole part's.
      if (g >= 0) {
        char* const end = p + n + 1;
        c = put_digits_back(end, c, n - g - 1);
        end[-(n - g)] = '.';
        put_digits_back(end - (n - g), c, g + 1);
        return static_cast<std::size_t>(end - out);
      }
      std::memcpy(p, "0.00000", 8);
      char* const end = p + 1 - g + n;
      put_digits_back(end, c, n);
      return static_cast<std::size_t>(end - out);
    }
  }
  p = digits_from_to_chars(p, value);
  return static_cast<std::size_t>(p - out);
}

}  // namespace telemetry::json
