// JSON value trees. One type serves two roles:
//  - a parsed value: objects hold each key once, in ascending byte order of
//    the keys, a repeated key keeping its last value (Value::Order::Sorted);
//  - a buffered value: the reader's copy of a value as written, members in
//    text order with repeated keys kept (Value::Order::Text).
// Numbers keep their written kind (json::Number). Records are read out of a
// tree with json::from_value / json::from_buffered (json/read.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "telemetry/json/core.h"

namespace telemetry::json {

class Value;

struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

  // Constructors are defined after Member, which must be complete first.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(Number n);
  Value(double f);
  Value(std::int64_t i);
  Value(std::uint64_t u);
  Value(int i);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The member of an object under `key` (the last one for a buffered value
  // with repeated keys), or null when absent or when this is no object.
  const Value* find(std::string_view key) const;

  // Sets `key` in a sorted object (a value tree built by code), keeping the
  // members in ascending byte order of their keys.
  void set(std::string key, Value value);

  // What this value is when a message must describe it.
  Unexpected unexpected() const;

  friend bool operator==(const Value&, const Value&);

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
inline Value::Value(Number n) : data_(n) {}
inline Value::Value(double f) : data_(Number::of_float(f)) {}
inline Value::Value(std::int64_t i)
    : data_(i < 0 ? Number::of_signed(i) : Number::of_unsigned(static_cast<std::uint64_t>(i))) {}
inline Value::Value(std::uint64_t u) : data_(Number::of_unsigned(u)) {}
inline Value::Value(int i) : Value(static_cast<std::int64_t>(i)) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(Array a) : data_(std::move(a)) {}
inline Value::Value(Object o) : data_(std::move(o)) {}
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

// Puts an object's members in ascending byte order of their keys, a repeated
// key keeping the value of its last occurrence.
void sort_members(Object& members);

}  // namespace telemetry::json
