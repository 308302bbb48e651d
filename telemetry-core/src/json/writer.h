// The compact JSON writer. Its output is exact, byte for byte, because
// receipts digest it: no whitespace; strings escaped byte by byte (quote and
// backslash, \b \t \n \f \r, other bytes below 0x20 as \u00xx with lowercase
// hex, everything else copied, including '/', 0x7F and UTF-8); integers in
// plain decimal; floats in the shortest round-trip digits, always with a
// fraction or an exponent (3.0, 1000000000000000.0, 1e+16, 1e-6, -0.0), and
// NaN or infinities as null.
//
// Commas are placed by the writer itself: call key() before each member
// value, and write values one after another inside arrays.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace telemetry::json {

class Writer {
 public:
  Writer() = default;

  void null() { separate(); out_.append("null"); }
  void boolean(bool b) { separate(); out_.append(b ? "true" : "false"); }
  void uint(std::uint64_t v);
  void sint(std::int64_t v);
  void f64(double v);
  void string(std::string_view s) {
    separate();
    append_string(s);
  }

  void begin_object() { separate(); out_.push_back('{'); }
  void end_object() { out_.push_back('}'); }
  void begin_array() { separate(); out_.push_back('['); }
  void end_array() { out_.push_back(']'); }
  // A member key; the member's value is written next.
  void key(std::string_view k) {
    if (!out_.empty() && out_.back() != '{') out_.push_back(',');
    append_string(k);
    out_.push_back(':');
  }

  // A value tree: objects in the order they hold (parsed and sorted trees
  // are in byte order of their keys), numbers by their kind.
  void value(const Value& v);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }
  void reserve(std::size_t n) { out_.reserve(n); }

 private:
  void separate() {
    if (out_.empty()) return;
    const char c = out_.back();
    if (c != '[' && c != '{' && c != ':') out_.push_back(',');
  }
  void append_string(std::string_view s);

  std::string out_;
};

// Lowercase hexadecimal SHA-256 of the exact bytes: the receipt of a text.
std::string sha256_hex(std::string_view text);

}  // namespace telemetry::json
