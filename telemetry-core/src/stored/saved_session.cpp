/*
 * Turns saved session text into a typed record and reads its loosely typed JSON values as a script
 * would. A lookup goes through payload_member, which answers nullptr for an absent key; the truth,
 * number and text readers accept that nullptr, so a lookup can be passed straight on without a
 * check. Absent and null stay distinct: absent reads as NaN and "undefined", null as 0 and "null".
 * The row predicates at the end combine these readers, so "2" or true can pass as a positive
 * number.
 */
#include "telemetry/stored/saved_session_json.h"

#include "util/parse.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <cstdlib>
#include <string>

namespace telemetry {

using Kind = PayloadValue::Kind;

json::Result<SavedSession> saved_session_from_text(std::string_view text) {
  return json::from_json_text<SavedSession>(text);
}

// A value that is not an object gives the same nullptr as a missing key, so callers cannot tell
// the two apart.
const PayloadValue* payload_member(const PayloadValue* v, std::string_view key) {
  if (v == nullptr || v->kind() != Kind::Object) return nullptr;
  return v->as_map().find(key);
}

bool payload_truthy(const PayloadValue* v) {
  if (v == nullptr) return false;
  switch (v->kind()) {
    case Kind::Null:
      return false;
    case Kind::Bool:
      return v->as_bool();
    case Kind::Number:
      // Both zeros and NaN are false; -0.0 == 0.0 holds, so negative zero needs no case of its
      // own.
      return !(v->as_number() == 0.0) && !std::isnan(v->as_number());
    case Kind::String:
      return !v->as_string().empty();
    // Lists and objects are true even when empty.
    default:
      return true;
  }
}

namespace {

// The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return. The
// unsigned parameter keeps bytes of 0x80 and above from comparing as negative.
bool is_blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A decimal number as a script reads it from trimmed text: an optional sign,
// digits with an optional fraction, an optional exponent, or "Infinity".
double decimal_text_number(std::string_view s) {
  while (!s.empty() && is_blank(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_blank(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  // Empty or blank text is 0, not NaN, so this must come before the digit check below, which would
  // refuse it.
  if (s.empty()) return 0.0;
  std::string_view body = s;
  bool negative = false;
  // The sign is taken off once and put back on the result, so a second sign, as in "--5", fails
  // the digit check.
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body == "Infinity") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // Only digits, one dot and an exponent: from_chars would also take "inf",
  // "nan" and hexadecimal forms.
  std::size_t i = 0;
  // Counts digits on both sides of the dot together, so "5." and ".5" pass while a lone "." is
  // NaN.
  std::size_t digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::numeric_limits<double>::quiet_NaN();
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    // An exponent mark needs at least one digit: "1e" and "1e+" are NaN.
    if (exp_digits == 0) return std::numeric_limits<double>::quiet_NaN();
  }
  // Leftover characters refuse the whole text. In "0x10" the scan stops at 'x' with i = 1 of 4,
  // hence NaN.
  if (i != body.size()) return std::numeric_limits<double>::quiet_NaN();
  // The text is well formed here, so the only refusal left is overflow,
  // which reads as infinity as strtod gives it.
  const auto parsed = parse_double(body);
  const double v = parsed ? *parsed : std::numeric_limits<double>::infinity();
  return negative ? -v : v;
}

}  // namespace

double payload_number(const PayloadValue* v) {
  if (v == nullptr) return std::numeric_limits<double>::quiet_NaN();
  switch (v->kind()) {
    case Kind::Null:
      return 0.0;
    case Kind::Bool:
      return v->as_bool() ? 1.0 : 0.0;
    case Kind::Number:
      return v->as_number();
    case Kind::String:
      return decimal_text_number(v->as_string());
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

std::string payload_display_text(const PayloadValue* v) {
  if (v == nullptr) return "undefined";
  switch (v->kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return v->as_bool() ? "true" : "false";
    case Kind::Number: {
      const double x = v->as_number();
      if (std::isnan(x)) return "NaN";
      if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
      // Negative zero would otherwise be written with its sign.
      if (x == 0.0) return "0";
      // Fixed notation is long at the extremes: about 309 digits near 1.8e308 and some 326
      // characters near 5e-324, so a much smaller buffer would not hold every double.
      char buf[512];
      const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
      return std::string(buf, r.ptr);
    }
    case Kind::String:
      return v->as_string();
    default:
      return "[object Object]";
  }
}

// Only absent and null take the fallback; false, 0 and empty text are kept as they are.
PayloadValue payload_value_or(const PayloadValue* v, const PayloadValue& fallback) {
  if (v == nullptr || v->is_null()) return fallback;
  return *v;
}

// Compares without conversion, so the number 7 and the text "7" differ. NaN equals NaN here, while
// two lists or two objects are never equal, even with the same content.
bool lap_numbers_equal(const PayloadValue& a, const PayloadValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.as_bool() == b.as_bool();
    case Kind::Number:
      return a.as_number() == b.as_number() ||
             (std::isnan(a.as_number()) && std::isnan(b.as_number()));
    case Kind::String:
      return a.as_string() == b.as_string();
    default:
      return false;
  }
}

// Casting an out-of-range double to an integer is undefined, so NaN and both ends are settled
// first. The upper test uses >= because 2^63 itself is one above the largest int64. 91234.5 gives
// 91234.
std::int64_t lap_time_key(double ms) {
  if (std::isnan(ms)) return 0;
  if (ms >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);  // toward zero
}

// NaN > 0 is false, so an absent or unreadable number is refused without a separate check.
bool json_lap_number(const PayloadValue& row) {
  if (row.kind() != Kind::Object) return false;
  return payload_number(payload_member(&row, "lapNumber")) > 0.0 &&
         payload_number(payload_member(&row, "lapTimeMs")) > 0.0;
}

bool is_valid_telemetry_row(const PayloadValue& row) {
  return row.kind() == Kind::Object && payload_truthy(payload_member(&row, "hasTelemetry")) &&
         payload_truthy(payload_member(&row, "valid")) && json_lap_number(row);
}

}  // namespace telemetry
