/*
 * Converts between numbers, text and JSON values by rules close to those of JavaScript. A JSON
 * string goes straight to the number parser, while an array is first turned into text, which in
 * turn uses the number formatter for its items. The parser trims white space, then tries the
 * infinities, the prefixed integers and at last the decimals. Input that is no number gives NaN
 * instead of an error, so callers have to test for it.
 */
#include "analysis/layout_corner_metrics/script_values.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "math/constants.h"
#include "util/parse.h"

namespace telemetry {

std::string format_number_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  // Catches -0.0 as well, which would otherwise get a minus sign.
  if (x == 0.0) return "0";
  char buf[64];
  // Without a precision to_chars gives the fewest digits that read back as the same double. The
  // sign is left out here and put in front later.
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars does not accept a leading plus, so it is skipped by hand; a minus is left for it to
  // read.
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  const int k = static_cast<int>(digits.size());
  // n is where the decimal point falls, counted from the first digit. 12.5 has the digits 125 and
  // exponent 1, so n is 2 and the point follows the 12.
  const int n = exponent + 1;
  std::string out = x < 0 ? "-" : "";
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (1 <= n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    // For 0.000001 the exponent is -6 and n is -5, which puts five zeros before the digit.
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    const int e = n - 1;
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += e >= 0 ? '+' : '-';
    out += std::to_string(e >= 0 ? e : -e);
  }
  return out;
}

std::string value_to_text(const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::Null:
      return "null";
    case json::Value::Kind::Bool:
      return v.as_bool() ? "true" : "false";
    case json::Value::Kind::Number:
      return format_number_text(v.as_number().as_f64());
    case json::Value::Kind::String:
      return v.as_string();
    case json::Value::Kind::Object:
      return "[object Object]";
    // Nested arrays are joined without brackets, so [[1,2],3] gives "1,2,3". A null item adds no
    // text but keeps its comma.
    case json::Value::Kind::Array: {
      std::string out;
      bool first = true;
      for (const json::Value& item : v.as_array()) {
        if (!first) out += ',';
        first = false;
        if (!item.is_null()) out += value_to_text(item);
      }
      return out;
    }
  }
  return {};
}

double value_to_number(const json::Value* v) {
  // An absent value gives NaN, while a JSON null below counts as 0.
  if (!v) return std::numeric_limits<double>::quiet_NaN();
  switch (v->kind()) {
    case json::Value::Kind::Null:
      return 0.0;
    case json::Value::Kind::Bool:
      return v->as_bool() ? 1.0 : 0.0;
    case json::Value::Kind::Number:
      return v->as_number().as_f64();
    case json::Value::Kind::String:
      return parse_number_text(v->as_string());
    case json::Value::Kind::Array:
      return parse_number_text(value_to_text(*v));
    case json::Value::Kind::Object:
      return std::numeric_limits<double>::quiet_NaN();
  }
  return std::numeric_limits<double>::quiet_NaN();
}

namespace {

// Bytes of a white-space character (Unicode White_Space, or the byte order
// mark) that `text` starts with; 0 when it starts with something else.
std::size_t leading_space_bytes(std::string_view text) {
  if (text.empty()) return 0;
  // char may be signed, so bytes are compared as unsigned; otherwise those from 0x80 up would be
  // negative.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (text.size() >= 2 && c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (text.size() < 3) return 0;
  const unsigned char c1 = b(1), c2 = b(2);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  if (c == 0xE2 && c1 == 0x80 &&
      ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  if (c == 0xEF && c1 == 0xBB && c2 == 0xBF) return 3;  // U+FEFF
  return 0;
}

// The same at the end of `text`. A UTF-8 lead byte is never a continuation
// byte, so the last one, two or three bytes are tested as whole characters.
std::size_t trailing_space_bytes(std::string_view text) {
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    const std::string_view tail = text.substr(text.size() - n);
    // The match has to cover the whole tail: in " 7" the two-byte tail starts with a space, but
    // only one byte of it matches.
    if (leading_space_bytes(tail) == n) return n;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  for (std::size_t n; (n = leading_space_bytes(text)) != 0;) text.remove_prefix(n);
  for (std::size_t n; (n = trailing_space_bytes(text)) != 0;) text.remove_suffix(n);
  return text;
}

char ascii_lower_byte(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// An unsigned integer after a 0x, 0o or 0b prefix (the prefix removed).
double prefixed_integer(std::string_view rest, unsigned base) {
  if (rest.empty()) return kNaN;
  if (rest.size() == 1 && (rest[0] == '+' || rest[0] == '-')) return kNaN;
  // A plus after the prefix is dropped, while a minus stays and fails as a digit below.
  if (rest[0] == '+') rest.remove_prefix(1);
  std::uint64_t value = 0;
  for (char raw : rest) {
    const char c = ascii_lower_byte(raw);
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return kNaN;
    }
    if (digit >= base) return kNaN;
    // Values past 64 bits give NaN; leading zeros do no harm because the value is checked, not the
    // length.
    if (__builtin_mul_overflow(value, std::uint64_t{base}, &value) ||
        __builtin_add_overflow(value, std::uint64_t{digit}, &value)) {
      return kNaN;
    }
  }
  return static_cast<double>(value);
}

}  // namespace

double parse_number_text(std::string_view text) {
  text = trim_white_space(text);
  // Empty or blank text counts as 0, not as NaN.
  if (text.empty()) return 0.0;
  if (text == "Infinity" || text == "+Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  // The prefix must come first, so "+0x1F" falls through to the character test and fails on its x.
  if (text.size() >= 2 && text[0] == '0') {
    const char p = ascii_lower_byte(text[1]);
    const unsigned base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 0;
    if (base != 0) return prefixed_integer(text.substr(2), base);
  }
  // Keeps words such as "inf" and "nan" away from the parsers below, since strtod would accept
  // them.
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      return kNaN;
  }
  std::string_view body = text;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // One sign has been removed already, so a second one, as in "--1", is refused.
  if (body.empty() || body.front() == '+' || body.front() == '-') return kNaN;
  // A decimal needs a digit before its exponent.
  const std::size_t e_at = body.find_first_of("eE");
  const std::string_view mantissa = body.substr(0, e_at);
  if (mantissa.find_first_of("0123456789") == std::string_view::npos) return kNaN;
  double value = 0.0;
  if (const auto v = parse_double(body)) {
    value = *v;
  } else {
    // Out of range: a script engine reads overflow as infinity and underflow
    // as zero; anything else that failed is not a number.
    const std::string copy(body);
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old value could be mistaken
    // for one.
    errno = 0;
    value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || errno != ERANGE) return kNaN;
  }
  // Negating at the end gives "-0" its sign and turns an overflow such as -1e400 into minus
  // infinity.
  return negative ? -value : value;
}

}  // namespace telemetry
