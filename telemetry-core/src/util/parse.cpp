/*
 * Converts text to numbers without keeping state between calls, giving an absent result for what
 * is refused. The integer parsers rest on from_chars and compare where it stopped with the text's
 * end. parse_double has two builds: a syntax scan followed by strtod_l, or from_chars with strtod
 * called in just the out-of-range case.
 */
#include "util/parse.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#if defined(_LIBCPP_VERSION)
#include <clocale>
#include <locale.h>
#endif

namespace telemetry {

std::optional<double> parse_double(std::string_view text) {
  if (text.empty()) return std::nullopt;
#if defined(_LIBCPP_VERSION)
  // libc++ 16 has no floating from_chars: check the from_chars syntax by hand
  // and convert with strtod_l under the C locale.
  std::size_t i = 0;
  if (text[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass while "-" and "." stop
  // here.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j, ++exp_digits;
    // An exponent without digits leaves i on the 'e', so "1e+" fails the whole-length check below.
    if (exp_digits > 0) i = j;
  }
  if (i != text.size()) return std::nullopt;
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  std::string copy(text);
  errno = 0;
  char* end = nullptr;
  double v = strtod_l(copy.c_str(), &end, c_locale);
  // ERANGE also reports underflow, so the infinite result is what marks overflow; a tiny value is
  // kept.
  if (errno == ERANGE && (v == HUGE_VAL || v == -HUGE_VAL)) return std::nullopt;
  return v;
#else
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow gives a signed zero as strtod would; overflow is refused.
    const std::string copy(text);
    const double s = std::strtod(copy.c_str(), nullptr);
    // from_chars reports both directions alike and leaves v untouched. strtod separates them:
    // 1e-400 comes back as 0 and is returned, 1e400 as HUGE_VAL and is refused.
    if (std::abs(s) < 1.0) return s;
    return std::nullopt;
  }
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
#endif
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.empty())
    return std::nullopt;
  return v;
}

// from_chars takes no minus sign for an unsigned type, so "-1" is absent rather than wrapped.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.empty())
    return std::nullopt;
  return v;
}

}  // namespace telemetry
