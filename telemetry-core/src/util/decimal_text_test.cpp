#include "util/decimal_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace telemetry {
namespace {

// Every value's text is std::to_chars' text, and nothing is stored beyond
// the slack: the buffer is filled with a marker that must survive there.
TEST(DecimalText, MatchesToCharsAndStaysWithinTheSlack) {
  const auto check = [](std::int64_t v, bool as_unsigned) {
    char want[32];
    char got[48];
    std::memset(got, '#', sizeof got);
    const std::uint64_t u = static_cast<std::uint64_t>(v);
    const char* want_end =
        as_unsigned ? std::to_chars(want, want + 32, u).ptr : std::to_chars(want, want + 32, v).ptr;
    char* got_end = as_unsigned ? put_decimal(got, u) : put_signed_decimal(got, v);
    const std::string w(static_cast<const char*>(want), want_end);
    ASSERT_EQ(std::string(got, got_end), w) << w;
    for (std::size_t i = w.size() + kDecimalSlack; i < sizeof got; ++i)
      ASSERT_EQ(got[i], '#') << w << " byte " << i;
  };
  // Every digit count and its edges, both signs, and the extremes.
  std::uint64_t p = 1;
  for (int digits = 1; digits <= 19; ++digits) {
    p *= 10;
    for (const std::uint64_t u : {p / 10, p - 1, p, p + 1, p / 10 * 5}) {
      check(static_cast<std::int64_t>(u), true);
      check(static_cast<std::int64_t>(u), false);
      check(-static_cast<std::int64_t>(u), false);
    }
  }
  check(0, false);
  check(0, true);
  check(-1, true);  // 2^64 - 1
  check(std::numeric_limits<std::int64_t>::min(), false);
  check(std::numeric_limits<std::int64_t>::max(), false);
  std::mt19937_64 rng(14);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t r = rng();
    const std::int64_t v = static_cast<std::int64_t>(r >> (rng() % 64));
    check(v, false);
    check(-v, false);
    check(v, true);
  }
}

}  // namespace
}  // namespace telemetry
