#include "json/writer.h"

#include <openssl/evp.h>

#include <charconv>
#include <cmath>

#include "util/text.h"

namespace telemetry::json {

void Writer::uint(std::uint64_t v) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::sint(std::int64_t v) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::f64(double v) {
  separate();
  if (!std::isfinite(v)) {
    out_.append("null");
    return;
  }
  char buf[kMaxFloatText];
  out_.append(buf, format_float(v, buf));
}

void Writer::append_string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_.push_back('"');
  std::size_t run = 0;  // start of the bytes copied unchanged
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out_.append("\\\""); break;
      case '\\': out_.append("\\\\"); break;
      case 0x08: out_.append("\\b"); break;
      case 0x09: out_.append("\\t"); break;
      case 0x0A: out_.append("\\n"); break;
      case 0x0C: out_.append("\\f"); break;
      case 0x0D: out_.append("\\r"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out_.append(esc, 6);
      }
    }
  }
  out_.append(s.data() + run, s.size() - run);
  out_.push_back('"');
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: null(); return;
    case Value::Kind::Bool: boolean(v.as_bool()); return;
    case Value::Kind::Number: {
      const Number& n = v.as_number();
      switch (n.kind) {
        case Number::Kind::Unsigned: uint(n.u); return;
        case Number::Kind::Signed: sint(n.i); return;
        case Number::Kind::Float: f64(n.f); return;
      }
      return;
    }
    case Value::Kind::String: string(v.as_string()); return;
    case Value::Kind::Array:
      begin_array();
      for (const Value& e : v.as_array()) value(e);
      end_array();
      return;
    case Value::Kind::Object:
      begin_object();
      for (const Member& m : v.as_object()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      return;
  }
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return hex_lower(digest, len);
}

}  // namespace telemetry::json
