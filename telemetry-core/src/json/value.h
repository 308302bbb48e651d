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

#include "json/core.h"

namespace telemetry::json {

class Value;

struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(Number n) : data_(n) {}
  Value(double f) : data_(Number::of_float(f)) {}
  Value(std::int64_t i) : data_(i < 0 ? Number::of_signed(i) : Number::of_unsigned(static_cast<std::uint64_t>(i))) {}
  Value(std::uint64_t u) : data_(Number::of_unsigned(u)) {}
  Value(int i) : Value(static_cast<std::int64_t>(i)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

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

// Puts an object's members in ascending byte order of their keys, a repeated
// key keeping the value of its last occurrence.
void sort_members(Object& members);

}  // namespace telemetry::json
