// The vocabulary shared by every part of the JSON engine: the error value,
// numbers with their written kind, the descriptions of unexpected values,
// the expectation texts and the message builders. Every decoding message of
// the library is produced here, so each text lives in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace telemetry::json {

// A decoding failure: the message and, when it arose while reading JSON
// text, the line (from 1) and column (byte within the line) where the reader
// stopped. to_string() is the form every caller shows.
struct Error {
  std::string message;
  std::size_t line = 0;  // 0: no position
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  std::string to_string() const;
  friend bool operator==(const Error&, const Error&) = default;
};

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 180000
// libc++ before 18 keeps std::expected's has-value flag in the tail padding of
// T, where constructing a T with tail padding (most records) may overwrite
// it. This stand-in keeps the same interface with the flag apart (a variant).
namespace detail {
template <class U>
inline constexpr bool is_unexpected = false;
template <class G>
inline constexpr bool is_unexpected<std::unexpected<G>> = true;
}  // namespace detail

template <class T>
class Result {
 public:
  using value_type = T;
  using error_type = Error;

  Result() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
           !detail::is_unexpected<std::remove_cvref_t<U>>) Result(U&& u)
      : v_(std::in_place_index<0>, std::forward<U>(u)) {}
  template <class G>
  Result(std::unexpected<G> e) : v_(std::in_place_index<1>, std::move(e.error())) {}

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }
  T& operator*() & { return *std::get_if<0>(&v_); }
  const T& operator*() const& { return *std::get_if<0>(&v_); }
  T&& operator*() && { return std::move(*std::get_if<0>(&v_)); }
  T* operator->() { return std::get_if<0>(&v_); }
  const T* operator->() const { return std::get_if<0>(&v_); }
  T& value() & { return **this; }
  const T& value() const& { return **this; }
  T&& value() && { return std::move(**this); }
  Error& error() & { return *std::get_if<1>(&v_); }
  const Error& error() const& { return *std::get_if<1>(&v_); }
  Error&& error() && { return std::move(*std::get_if<1>(&v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class Result<void> {
 public:
  using value_type = void;
  using error_type = Error;

  Result() = default;
  template <class G>
  Result(std::unexpected<G> e) : e_(std::move(e.error())) {}

  bool has_value() const noexcept { return !e_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  void operator*() const noexcept {}
  Error& error() & { return *e_; }
  const Error& error() const& { return *e_; }
  Error&& error() && { return std::move(*e_); }

 private:
  std::optional<Error> e_;
};
#else
template <class T>
using Result = std::expected<T, Error>;
#endif
using Status = Result<void>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// A JSON number as written: a non-negative integer (Unsigned), a negative
// integer down to -2^63 (Signed), or anything else (Float: a fraction, an
// exponent, "-0", or an integer beyond the 64-bit ranges).
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;

  static Number of_unsigned(std::uint64_t v) { return {Kind::Unsigned, v, 0, 0.0}; }
  static Number of_signed(std::int64_t v) { return {Kind::Signed, 0, v, 0.0}; }
  static Number of_float(double v) { return {Kind::Float, 0, 0, v}; }
  double as_f64() const {
    switch (kind) {
      case Kind::Unsigned:
        return static_cast<double>(u);
      case Kind::Signed:
        return static_cast<double>(i);
      case Kind::Float:
        return f;
    }
    return f;
  }
  friend bool operator==(const Number&, const Number&) = default;
};

// What was found where something else was expected.
struct Unexpected {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, Str, Seq, Map, Bytes };
  Kind kind = Kind::Null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
  std::string_view s;

  static Unexpected null() { return {}; }
  static Unexpected boolean(bool v) {
    Unexpected x;
    x.kind = Kind::Bool;
    x.b = v;
    return x;
  }
  static Unexpected number(const Number& n);
  static Unexpected str(std::string_view v) {
    Unexpected x;
    x.kind = Kind::Str;
    x.s = v;
    return x;
  }
  static Unexpected seq() {
    Unexpected x;
    x.kind = Kind::Seq;
    return x;
  }
  static Unexpected map() {
    Unexpected x;
    x.kind = Kind::Map;
    return x;
  }

  // "null", "boolean `true`", "integer `5`", "floating point `2.5`",
  // "string \"a\"", "sequence", "map", "byte array".
  std::string describe() const;
};

// The decoder's expectation, quoted by messages: head followed by name
// ("struct " + "LapTelemetryData", or "f64" alone).
struct Expecting {
  std::string_view head;
  std::string_view name = {};
  std::string text() const;
};

inline constexpr Expecting kExpectF64{"f64"};
inline constexpr Expecting kExpectU8{"u8"};
inline constexpr Expecting kExpectU16{"u16"};
inline constexpr Expecting kExpectU32{"u32"};
inline constexpr Expecting kExpectUsize{"usize"};
inline constexpr Expecting kExpectI64{"i64"};
inline constexpr Expecting kExpectBool{"a boolean"};
inline constexpr Expecting kExpectString{"a string"};
inline constexpr Expecting kExpectSequence{"a sequence"};
inline constexpr Expecting kExpectMap{"a map"};
inline constexpr Expecting kExpectUnit{"unit"};

// Message builders. None of them sets a position: the reader that was
// reading text adds its own.
Error message(std::string text);
Error invalid_type(const Unexpected& found, const Expecting& expected);
Error invalid_value(const Unexpected& found, const Expecting& expected);
Error invalid_length(std::uint64_t count, const Expecting& expected);
Error unknown_variant(std::string_view text, std::span<const std::string_view> variants);
Error unknown_field(std::string_view key, std::span<const std::string_view> keys);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);

// "struct X with N elements" ("with 1 element" for one member).
std::string struct_length_text(std::string_view name, std::size_t members);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

// The writer's text of a finite float (shortest round-trip digits, ".0" on
// whole numbers, plain notation for decimal exponents -5..15, else
// "1e+16"/"1e-6"). `out` must hold kMaxFloatText bytes; returns the length.
inline constexpr std::size_t kMaxFloatText = 32;
std::string float_text(double value);

// The exact text of one JSON value, checked for well-formedness but not read
// into fields. From a value tree it is the tree's compact text.
struct RawJson {
  std::string text;
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

}  // namespace telemetry::json
