#include "telemetry/json/writer.h"

#include <array>
#include <charconv>
#include <cstring>
#include <cmath>

#include "json/core_internal.h"
#include "telemetry/util/sha256.h"
#include "util/large_pages.h"
#include "util/text.h"

namespace telemetry::json {

namespace {
// From this size on, room is made fresh in large pages where the system
// offers them: a large text touches every page of its room once, and
// faulting in 4 KiB pages one by one costs more than writing the numbers.
constexpr std::size_t kLargeRoom = std::size_t{4} << 20;
}  // namespace

void Writer::enlarge(std::size_t n) {
  // At least twice the room, so that a long text moves a bounded number of
  // times; the room beyond len_ is written before it is read, so it is not
  // cleared. A large room is made fresh and advised before the text is
  // copied in, so that the copy already faults in large pages.
  const std::size_t size = std::max({buf_.size() * 2, len_ + n, std::size_t{256}});
  if (size < kLargeRoom) {
    buf_.resize_and_overwrite(size, [](char*, std::size_t count) { return count; });
    return;
  }
  std::string fresh;
  fresh.resize_and_overwrite(size, [&](char* p, std::size_t count) {
    advise_large_pages(p, count);
    std::memcpy(p, buf_.data(), len_);
    return count;
  });
  buf_ = std::move(fresh);
}

void Writer::uint(std::uint64_t v) {
  separate();
  char* p = grow(24);
  len_ += static_cast<std::size_t>(std::to_chars(p, p + 24, v).ptr - p);
}

void Writer::sint(std::int64_t v) {
  separate();
  char* p = grow(24);
  len_ += static_cast<std::size_t>(std::to_chars(p, p + 24, v).ptr - p);
}

char* put_f64(char* p, double v) {
  if (!std::isfinite(v)) return put_text(p, "null");
  return p + format_float(v, p);
}

void Writer::f64(double v) {
  separate();
  char* const p = grow(kMaxFloatText);
  len_ += static_cast<std::size_t>(put_f64(p, v) - p);
}

namespace {
// Bytes written as an escape: below 0x20, the quote and the backslash.
constexpr auto kEscaped = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();
}  // namespace

void Writer::append_string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The common text has nothing to escape and is copied whole.
  std::size_t clean = 0;
  while (clean < s.size() && !kEscaped[static_cast<unsigned char>(s[clean])]) ++clean;
  if (clean == s.size()) {
    char* p = grow(s.size() + 2);
    *p++ = '"';
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '"';
    len_ += s.size() + 2;
    return;
  }
  // At most six bytes per input byte, and the quotes.
  char* const start = grow(s.size() * 6 + 2);
  char* p = start;
  *p++ = '"';
  std::memcpy(p, s.data(), clean);
  p += clean;
  for (const char ch : s.substr(clean)) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != '"' && c != '\\') {
      *p++ = ch;
      continue;
    }
    *p++ = '\\';
    switch (c) {
      case '"':
        *p++ = '"';
        break;
      case '\\':
        *p++ = '\\';
        break;
      case 0x08:
        *p++ = 'b';
        break;
      case 0x09:
        *p++ = 't';
        break;
      case 0x0A:
        *p++ = 'n';
        break;
      case 0x0C:
        *p++ = 'f';
        break;
      case 0x0D:
        *p++ = 'r';
        break;
      default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 0xF];
    }
  }
  *p++ = '"';
  len_ += static_cast<std::size_t>(p - start);
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      null();
      return;
    case Value::Kind::Bool:
      boolean(v.as_bool());
      return;
    case Value::Kind::Number: {
      const Number& n = v.as_number();
      switch (n.kind) {
        case Number::Kind::Unsigned:
          uint(n.u);
          return;
        case Number::Kind::Signed:
          sint(n.i);
          return;
        case Number::Kind::Float:
          f64(n.f);
          return;
      }
      return;
    }
    case Value::Kind::String:
      string(v.as_string());
      return;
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

namespace detail {
namespace {
// Room kept between texts; a larger text's room goes back after it.
constexpr std::size_t kKeptScratchRoom = std::size_t{64} << 20;
thread_local Writer scratch_writer;
thread_local bool scratch_lent = false;
}  // namespace

Writer* borrow_scratch_writer() {
  if (scratch_lent) return nullptr;
  scratch_lent = true;
  scratch_writer.clear();
  return &scratch_writer;
}

void return_scratch_writer(Writer* w) {
  if (w != &scratch_writer) return;
  if (w->room() > kKeptScratchRoom) {
    w->release();
  } else {
    w->clear();
  }
  scratch_lent = false;
}
}  // namespace detail

std::string sha256_hex(std::string_view text) {
  const auto digest = sha256(text);
  return hex_lower(digest.data(), digest.size());
}

}  // namespace telemetry::json
