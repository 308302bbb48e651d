/*
 * Builds the wording of JSON errors. Unexpected::describe names what was found and Expecting::text
 * what was wanted, and the invalid_type and invalid_value builders join the two into one message.
 * The builders fill in only the message; Error::to_string adds line and column when the error has
 * a position. Lists of allowed names and the text of floats have their own helpers, so that
 * messages share one form.
 */
#include "telemetry/json/core.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "json/core_internal.h"
#include "util/text.h"

namespace telemetry::json {

std::string Error::to_string() const {
  if (!has_position()) return message;
  return cat(message, " at line ", line, " column ", column);
}

// Sets the kind together with the one field that belongs to it, because describe() reads only the
// field its kind selects.
Unexpected Unexpected::number(const Number& n) {
  Unexpected x;
  switch (n.kind) {
    case Number::Kind::Unsigned:
      x.kind = Kind::Unsigned;
      x.u = n.u;
      break;
    case Number::Kind::Signed:
      x.kind = Kind::Signed;
      x.i = n.i;
      break;
    case Number::Kind::Float:
      x.kind = Kind::Float;
      x.f = n.f;
      break;
  }
  return x;
}

namespace {

void append_hex_lower(std::string& out, std::uint32_t v) {
  // Eight digits hold the largest 32-bit value, ffffffff, so to_chars cannot run out of room. It
  // writes no terminator, hence the append up to r.ptr.
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  out.append(buf, r.ptr);
}

// The text in double quotes with the escapes of a debug display: quote and
// backslash escaped, \t \r \n \0, other control characters as \u{hex}.
void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test below;
    // unsigned char prevents that.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out.append("\\\"");
        // continue moves on to the next byte of the loop. A break would reach the code after the
        // switch and add the character again.
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case 0:
        out.append("\\0");
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      out.append("\\u{");
      append_hex_lower(out, c);
      out.push_back('}');
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      // The C1 control characters U+0080..U+009F.
      out.append("\\u{");
      append_hex_lower(out, static_cast<unsigned char>(s[i + 1]));
      out.push_back('}');
      // Steps over the second byte, which would otherwise be copied raw after its escape.
      ++i;
    } else {
      // Other bytes pass unchanged, so the remaining multi-byte UTF-8 characters come through
      // whole, one byte at a time.
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

}  // namespace

std::string Unexpected::describe() const {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return b ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return cat("integer `", u, "`");
    case Kind::Signed:
      return cat("integer `", i, "`");
    case Kind::Float:
      return cat("floating point `", float_text(f), "`");
    case Kind::Str: {
      std::string out = "string ";
      append_quoted(out, s);
      return out;
    }
    case Kind::Seq:
      return "sequence";
    case Kind::Map:
      return "map";
    case Kind::Bytes:
      return "byte array";
  }
  return "null";
}

std::string Expecting::text() const {
  std::string out;
  // Reserving the full length first lets both appends run without a further allocation.
  out.reserve(head.size() + name.size());
  out.append(head);
  out.append(name);
  return out;
}

Error message(std::string text) { return Error{std::move(text)}; }

Error invalid_type(const Unexpected& found, const Expecting& expected) {
  return Error{cat("invalid type: ", found.describe(), ", expected ", expected.text())};
}

Error invalid_value(const Unexpected& found, const Expecting& expected) {
  return Error{cat("invalid value: ", found.describe(), ", expected ", expected.text())};
}

Error invalid_length(std::uint64_t count, const Expecting& expected) {
  return Error{cat("invalid length ", count, ", expected ", expected.text())};
}

std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  // One name stands alone, two are joined by "or", and longer lists read "one of" with commas. An
  // empty list would leave "one of" with nothing after it, so unknown_variant and unknown_field
  // handle that case before calling.
  if (names.size() == 1) return cat("`", names[0], "`");
  if (names.size() == 2) return cat("`", names[0], "` or `", names[1], "`");
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.append(", ");
    out.push_back('`');
    out.append(names[i]);
    out.push_back('`');
  }
  return out;
}

Error unknown_variant(std::string_view text, std::span<const std::string_view> variants) {
  if (variants.empty()) return Error{cat("unknown variant `", text, "`, there are no variants")};
  return Error{cat("unknown variant `", text, "`, expected ", name_list(variants))};
}

Error unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  if (keys.empty()) return Error{cat("unknown field `", key, "`, there are no fields")};
  return Error{cat("unknown field `", key, "`, expected ", name_list(keys))};
}

Error missing_field(std::string_view key) { return Error{cat("missing field `", key, "`")}; }

Error duplicate_field(std::string_view key) { return Error{cat("duplicate field `", key, "`")}; }

std::string struct_length_text(std::string_view name, std::size_t members) {
  // Only a count of 1 takes the singular; 0 gives "0 elements".
  return cat("struct ", name, " with ", members, members == 1 ? " element" : " elements");
}

std::string float_text(double value) {
  // NaN and the infinities get fixed words and never reach format_float. The sign of a NaN is
  // dropped, that of an infinity kept.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[kMaxFloatText];
  return std::string(buf, format_float(value, buf));
}

}  // namespace telemetry::json
