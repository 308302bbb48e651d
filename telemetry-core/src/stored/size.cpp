/*
 * Works out how long a session's JSON text would be without writing it. The exact term adds the
 * length of each number and channel name to fixed amounts and separators; the coarse term uses
 * only counts and name lengths. The estimate is the larger of the two.
 */
#include "stored/size.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "util/numeric.h"

namespace telemetry {

std::uint64_t json_number_size(double x) {
  if (!std::isfinite(x)) return 4;
  if (x == 0.0) return 1;
  // Shortest round-trip digits in scientific form: d[.ddd]e±XX.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::abs(x), std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  const auto e_pos = text.find('e');
  const std::string_view mantissa = text.substr(0, e_pos);
  // k is the number of significant digits: the mantissa's length less its dot, if it has one.
  const std::int64_t k = static_cast<std::int64_t>(mantissa.size() - (mantissa.size() > 1 ? 1 : 0));
  std::int64_t exponent = 0;
  // from_chars accepts a minus but not a plus, so a plus is stepped over.
  std::from_chars(text.data() + e_pos + (text[e_pos + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  // n is where the decimal point falls, counted from the first digit; the branches below choose
  // the notation by it.
  const std::int64_t n = exponent + 1;
  std::int64_t length;
  if (k <= n && n <= 21) {
    // A whole number padded with zeros: 100 has k = 1 and n = 3, so 3 characters.
    length = n;
  } else if (0 < n && n <= 21) {
    // The point falls among the digits: 1.5 has k = 2, so 3 characters.
    length = k + 1;
  } else if (-6 < n && n <= 0) {
    // "0." and -n zeros come before the digits: 0.001 has k = 1 and n = -2, so 2 + 2 + 1 = 5.
    length = 2 - n + k;
  } else {
    std::uint64_t e = static_cast<std::uint64_t>(std::llabs(n - 1));
    std::int64_t digits = 1;
    while (e >= 10) e /= 10, ++digits;
    // Adds "e", the sign and the exponent's digits, plus a dot when k > 1: 1.23e22 takes 3 + 3 + 2
    // = 8.
    length = (k == 1) ? 3 + digits : k + 3 + digits;
  }
  return static_cast<std::uint64_t>(length + (x < 0 ? 1 : 0));
}

std::uint64_t json_string_size(std::string_view text) {
  // Starts with the two quotes.
  std::uint64_t size = 2;
  for (unsigned char c : text) {
    switch (c) {
      case '"':
      case '\\':
      case '\b':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
        size += 2;
        break;
      default:
        // UTF-8 bytes count one each, so a character counts its UTF-8 length.
        size += c < 0x20 ? 6 : 1;
    }
  }
  return size;
}

std::uint64_t stored_json_size(const std::vector<ThinnedFix>& fixes,
                               const std::vector<StoredChannel>* channels) {
  std::uint64_t size = 16;
  for (const auto& f : fixes)
    size += json_number_size(f.latitude) + json_number_size(f.longitude) +
            json_number_size(f.timestamp_ms) + 41;
  // One comma fewer than fixes; the guard keeps the unsigned subtraction from wrapping when there
  // are none.
  if (!fixes.empty()) size += fixes.size() - 1;
  if (channels) {
    size += 14 + (channels->empty() ? 0 : channels->size() - 1);
    for (const auto& c : *channels) {
      size += json_string_size(c.name) + 3;
      for (const auto& s : c.samples)
        size += json_number_size(s.timestamp_ms) + json_number_size(s.value) + 25;
      if (!c.samples.empty()) size += c.samples.size() - 1;
    }
  }
  return size;
}

std::uint64_t coarse_stored_term(std::uint64_t fix_count,
                                 const std::vector<StoredChannel>* channels) {
  // Saturating arithmetic keeps a huge count at the maximum instead of wrapping to a small size.
  std::uint64_t size = saturating_mul<std::uint64_t>(fix_count, 60);
  if (!channels) return saturating_add<std::uint64_t>(size, 14);
  size = saturating_add<std::uint64_t>(size, 25);
  for (const auto& c : *channels) {
    size = saturating_add<std::uint64_t>(size, c.name.size());
    size = saturating_add<std::uint64_t>(size, saturating_mul<std::uint64_t>(38, c.samples.size()));
    size = saturating_add<std::uint64_t>(size, 3);
  }
  return size;
}

std::uint64_t estimate_stored_size(const std::vector<ThinnedFix>& fixes,
                                   const std::vector<StoredChannel>* channels) {
  return std::max(stored_json_size(fixes, channels),
                  saturating_add<std::uint64_t>(coarse_stored_term(fixes.size(), channels), 61));
}

}  // namespace telemetry
