// The vocabulary shared by every part of the JSON engine: the error value,
// numbers with their written kind, the descriptions of unexpected values,
// the expectation texts and the message builders. Every decoding message of
// the library is produced here, so each text lives in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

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

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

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
      case Kind::Unsigned: return static_cast<double>(u);
      case Kind::Signed: return static_cast<double>(i);
      case Kind::Float: return f;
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
  static Unexpected boolean(bool v) { Unexpected x; x.kind = Kind::Bool; x.b = v; return x; }
  static Unexpected number(const Number& n);
  static Unexpected str(std::string_view v) { Unexpected x; x.kind = Kind::Str; x.s = v; return x; }
  static Unexpected seq() { Unexpected x; x.kind = Kind::Seq; return x; }
  static Unexpected map() { Unexpected x; x.kind = Kind::Map; return x; }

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
std::size_t format_float(double value, char* out);
std::string float_text(double value);

}  // namespace telemetry::json
