/*
 * Looks up, sets, compares and sorts the members of JSON value trees, and turns whole floats into
 * integers. An object is a flat vector of members, so key order is a convention: sort_members()
 * establishes it, and set() needs it for its binary search. find() assumes no order, so it also
 * works on members left in text order.
 */
#include "telemetry/json/value.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "json/canonical_numbers.h"

namespace telemetry::json {

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  // Scanning from the back lets the last of several equal keys win, which agrees with what
  // sort_members() keeps.
  for (auto it = o.rbegin(); it != o.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

void Value::set(std::string key, Value value) {
  // Any other kind of value is discarded and becomes an empty object first.
  if (!is_object()) data_ = Object{};
  Object& o = as_object();
  auto it = std::lower_bound(o.begin(), o.end(), key,
                             [](const Member& m, const std::string& k) { return m.key < k; });
  if (it != o.end() && it->key == key) {
    it->value = std::move(value);
  } else {
    o.insert(it, Member{std::move(key), std::move(value)});
  }
}

Unexpected Value::unexpected() const {
  switch (kind()) {
    case Kind::Null:
      return Unexpected::null();
    case Kind::Bool:
      return Unexpected::boolean(as_bool());
    case Kind::Number:
      return Unexpected::number(as_number());
    case Kind::String:
      return Unexpected::str(as_string());
    case Kind::Array:
      return Unexpected::seq();
    case Kind::Object:
      return Unexpected::map();
  }
  return Unexpected::null();
}

bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

void sort_members(Object& members) {
  // Stable sort keeps repeated keys in text order; the last one wins.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.key < b.key; });
  std::size_t out = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    // When nothing has been dropped yet the slots coincide, and moving a member onto itself could
    // lose its contents.
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.resize(out);
}

Value canonical_json_numbers(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Number: {
      const Number& n = v.as_number();
      constexpr double kLimit = 9007199254740992.0;  // 2^53
      // Whole doubles below this limit convert exactly. NaN fails the trunc test and infinity the
      // limit, so both stay floats, as does 2.5, while 3.0 becomes unsigned 3.
      if (n.kind != Number::Kind::Float || n.f != std::trunc(n.f) || !(std::fabs(n.f) < kLimit))
        return v;
      if (n.f < 0.0) return Value(Number::of_signed(static_cast<std::int64_t>(n.f)));
      return Value(Number::of_unsigned(static_cast<std::uint64_t>(n.f)));
    }
    case Value::Kind::Array: {
      Array out;
      out.reserve(v.as_array().size());
      for (const Value& e : v.as_array()) out.push_back(canonical_json_numbers(e));
      return Value(std::move(out));
    }
    case Value::Kind::Object: {
      Object out;
      out.reserve(v.as_object().size());
      for (const Member& m : v.as_object())
        out.push_back(Member{m.key, canonical_json_numbers(m.value)});
      return Value(std::move(out));
    }
    default:
      return v;
  }
}

}  // namespace telemetry::json
