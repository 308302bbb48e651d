// Building message texts. GCC 12 has no <format>: messages are put together
// with cat(), which appends texts, characters and integers (decimal).
// Floats are not accepted here on purpose: each float text has its own rule
// (the JSON writer's form, a fixed number of decimals) and must say which.
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace telemetry {

namespace text_detail {
inline void append(std::string& out, std::string_view s) { out.append(s); }
inline void append(std::string& out, const char* s) { out.append(s); }
inline void append(std::string& out, const std::string& s) { out.append(s); }
inline void append(std::string& out, char c) { out.push_back(c); }
template <std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, bool>) void append(std::string& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
}  // namespace text_detail

template <class... Args>
std::string cat(const Args&... args) {
  std::string out;
  (text_detail::append(out, args), ...);
  return out;
}

// The float with exactly `decimals` digits after the point, rounding the
// exact binary value half to even (printf's "%.Nf" without the locale).
std::string fixed_decimals(double value, int decimals);

// Lowercase hexadecimal of bytes.
std::string hex_lower(const unsigned char* data, std::size_t size);

// ASCII letters A-Z lowered; every other byte (UTF-8 included) kept as it is.
std::string ascii_lower(std::string_view s);

// True when `text` lowered as ascii_lower does equals `lower`.
bool equals_ascii_lowercase(std::string_view text, std::string_view lower);

// The text without leading and trailing spaces and tabs.
std::string_view trim_blanks(std::string_view text);

// An internal invariant broke: the text goes to standard error and the
// process aborts. Never for outside input, which gets an error value.
[[noreturn]] void fatal_stop(const char* text);

}  // namespace telemetry
