// AnyValue: the loose JSON value tree that hosts hand in where the library
// keeps a value without reading it into a record (channel descriptors of a
// lap, selection members). Every number is held as a 64-bit float; objects
// are KeyedMaps of AnyValue (first-seen order, a repeated key keeping its
// first place and its last value). Its expected text is "any value".
//
// Read from JSON text (nesting counts against the reader's budget), a parsed
// value or a buffered value (json/any_value_codec.h); reading a well-formed
// value never fails.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "telemetry/json/core.h"
#include "telemetry/json/keyed_map.h"
#include "telemetry/json/text_source.h"
#include "telemetry/json/value.h"
#include "telemetry/json/writer.h"

namespace telemetry::json {

class AnyValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, List, Object };
  using List = std::vector<AnyValue>;
  using Map = KeyedMap<AnyValue>;

  AnyValue() = default;
  AnyValue(std::nullptr_t) {}
  AnyValue(bool b) : data_(b) {}
  AnyValue(double f) : data_(f) {}
  AnyValue(int i) : data_(static_cast<double>(i)) {}
  AnyValue(std::string s) : data_(std::move(s)) {}
  AnyValue(const char* s) : data_(std::string(s)) {}
  AnyValue(List l) : data_(std::move(l)) {}
  AnyValue(Map m) : data_(std::move(m)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool as_bool() const { return std::get<bool>(data_); }
  double as_number() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const List& as_list() const { return std::get<List>(data_); }
  const Map& as_map() const { return std::get<Map>(data_); }

  friend bool operator==(const AnyValue&, const AnyValue&) = default;

 private:
  std::variant<std::monostate, bool, double, std::string, List, Map> data_;
};

// The AnyValue of a value tree (parsed or buffered): numbers become floats,
// object members are inserted in the tree's order by the KeyedMap rule.
AnyValue any_value_of(const Value& v);
void write_any_value(Writer& w, const AnyValue& v);
// The same, named for the buffered readers: a buffered value never fails.
inline AnyValue any_value_from_buffered(const Value& v) { return any_value_of(v); }

}  // namespace telemetry::json
