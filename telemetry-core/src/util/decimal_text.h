// Decimal text of integers written eight digits at a time, for writers of
// large texts (the binding's lap points, receipts' occurrences, float text):
// the text is the one std::to_chars writes, but every call may store up to
// kDecimalSlack bytes past the text's end, which the caller must hold as
// room and overwrite or ignore.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace telemetry {

inline constexpr std::size_t kDecimalSlack = 8;

// The eight decimal digits of x < 10^8, zero padded, as the bytes of a
// little-endian word (first digit lowest): the halves, then their digit
// pairs, then the digits, are split in parallel lanes of one register, each
// division a multiplication by a reciprocal exact over its lane's range.
inline std::uint64_t eight_digits(std::uint32_t x) {
  static_assert(std::endian::native == std::endian::little);
  std::uint64_t v = (x / 10000) | (std::uint64_t{x % 10000} << 32);
  const std::uint64_t hundreds = ((v * 10486) >> 20) & 0x0000007F0000007FULL;
  v = hundreds | ((v - hundreds * 100) << 16);
  const std::uint64_t tens = ((v * 103) >> 10) & 0x000F000F000F000FULL;
  v = tens | ((v - tens * 10) << 8);
  return v + 0x3030303030303030ULL;
}

// The decimal text of x < 10^8 without leading zeros at p; 8 bytes are
// stored whatever the length.
inline char* put_short_decimal(char* p, std::uint32_t x) {
  const std::uint64_t digits = eight_digits(x);
  // Leading zeros are the low bytes equal to '0'; "0" keeps its one digit.
  const int zeros = x == 0 ? 7 : std::countr_zero(digits ^ 0x3030303030303030ULL) / 8;
  const std::uint64_t shifted = digits >> (8 * zeros);
  std::memcpy(p, &shifted, 8);
  return p + (8 - zeros);
}

// The decimal text of v at p; stores up to kDecimalSlack bytes past it.
inline char* put_decimal(char* p, std::uint64_t v) {
  constexpr std::uint64_t k8 = 100'000'000;
  if (v < k8) return put_short_decimal(p, static_cast<std::uint32_t>(v));
  std::uint64_t low;
  if (v < k8 * k8) {
    p = put_short_decimal(p, static_cast<std::uint32_t>(v / k8));
    low = v % k8;
  } else {
    const std::uint64_t high = v / (k8 * k8);
    const std::uint64_t rest = v % (k8 * k8);
    p = put_short_decimal(p, static_cast<std::uint32_t>(high));
    const std::uint64_t middle = eight_digits(static_cast<std::uint32_t>(rest / k8));
    std::memcpy(p, &middle, 8);
    p += 8;
    low = rest % k8;
  }
  const std::uint64_t last = eight_digits(static_cast<std::uint32_t>(low));
  std::memcpy(p, &last, 8);
  return p + 8;
}

inline char* put_signed_decimal(char* p, std::int64_t v) {
  if (v >= 0) return put_decimal(p, static_cast<std::uint64_t>(v));
  *p++ = '-';
  return put_decimal(p, std::uint64_t{0} - static_cast<std::uint64_t>(v));
}

}  // namespace telemetry
