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

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "telemetry/json/value.h"

namespace telemetry::json {

class Writer {
 public:
  Writer() = default;

  void null() { append("null"); }
  void boolean(bool b) { append(b ? "true" : "false"); }
  void uint(std::uint64_t v);
  void sint(std::int64_t v);
  void f64(double v);
  void string(std::string_view s) {
    separate();
    append_string(s);
  }

  void begin_object() { append("{"); }
  void end_object() { put('}'); }
  void begin_array() { append("["); }
  void end_array() { put(']'); }
  // A member key; the member's value is written next.
  void key(std::string_view k) {
    if (len_ > 0 && buf_[len_ - 1] != '{') put(',');
    append_string(k);
    put(':');
  }

  // A JSON text written as it is (already well-formed JSON).
  void raw(std::string_view text) { append(text); }
  // Room for up to n bytes of JSON text that the caller writes straight
  // after the text, placing its own separators; `commit_raw` then keeps the
  // bytes up to `end`. The room moves when the text grows.
  char* raw_room(std::size_t n) { return grow(n); }
  void commit_raw(const char* end) { len_ = static_cast<std::size_t>(end - buf_.data()); }
  // As raw_room, for one value of up to n bytes: its separator is placed
  // first, as before any value.
  char* value_room(std::size_t n) {
    separate();
    return grow(n);
  }

  // A value tree: objects in the order they hold (parsed and sorted trees
  // are in byte order of their keys), numbers by their kind.
  void value(const Value& v);

  std::string_view str() const { return std::string_view(buf_.data(), len_); }
  // Starts a new text, keeping the room already allocated.
  void clear() { len_ = 0; }
  // Bytes of room held, and giving it all back.
  std::size_t room() const { return buf_.size(); }
  // Room for a text of `bytes` in all, made at once: a text whose size is
  // known ahead is then written without moving. A large room is advised for
  // large pages, as when the text grows into it.
  void reserve(std::size_t bytes) {
    if (bytes > buf_.size()) enlarge(bytes - len_);
  }
  void release() {
    buf_ = std::string();
    len_ = 0;
  }
  std::string take() {
    buf_.resize(len_);
    len_ = 0;
    return std::move(buf_);
  }

 private:
  // Room for n more bytes at the end; returns where they go.
  char* grow(std::size_t n) {
    if (len_ + n > buf_.size()) enlarge(n);
    return buf_.data() + len_;
  }
  void put(char c) {
    *grow(1) = c;
    ++len_;
  }
  // A value's separator: a comma unless it opens a container or follows a key.
  void separate() {
    if (len_ == 0) return;
    const char c = buf_[len_ - 1];
    if (c != '[' && c != '{' && c != ':') put(',');
  }
  void append(std::string_view s) {
    separate();
    char* p = grow(s.size());
    for (char c : s) *p++ = c;
    len_ += s.size();
  }
  void append_string(std::string_view s);
  void enlarge(std::size_t n);

  std::string buf_;  // bytes [0, len_) are the text; the rest is room
  std::size_t len_ = 0;
};

namespace detail {
// This thread's reusable writer, or null while it is lent out (a codec that
// writes a nested text while the outer one is being written). Writing into
// room that is already there and then copying the text once into memory of
// its exact size is several times faster than growing a fresh buffer: the
// growth touches about three times the text's size in new pages and copies
// it on every doubling.
Writer* borrow_scratch_writer();
// Takes the writer back; room beyond a limit is given back to the system.
void return_scratch_writer(Writer* w);
}  // namespace detail

// The writer's text of a float (null when not finite) at p, which has room
// for kMaxFloatText bytes; returns its end. For runs of members written
// straight into raw room.
char* put_f64(char* p, double v);

// A literal text at p; returns its end.
template <std::size_t N>
char* put_text(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + (N - 1);
}

// Lowercase hexadecimal SHA-256 of the exact bytes: the receipt of a text.
std::string sha256_hex(std::string_view text);

}  // namespace telemetry::json
