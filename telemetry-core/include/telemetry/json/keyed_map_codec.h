// The reader and writer of KeyedMap: each value by its own codec.
#pragma once

#include "telemetry/json/keyed_map.h"
#include "telemetry/json/schema.h"

namespace telemetry::json {

inline constexpr Expecting kExpectObject{"an object"};

// Reads a KeyedMap whose values are read by `Value` (a codec of T).
template <class T, class ValueCodec = Codec<T>>
struct KeyedMapCodec {
  template <class Src>
  static Result<KeyedMap<T>> read(Src& src) {
    if (auto o = src.open_map(kExpectObject); !o) return fail(std::move(o.error()));
    KeyedMap<T> out;
    for (;;) {
      auto key = src.next_key();
      if (!key) return fail(src.container_error(Form::Object, std::move(key.error())));
      if (!*key) break;
      std::string k(**key);
      if (auto s = src.member_value(); !s)
        return fail(src.container_error(Form::Object, std::move(s.error())));
      auto v = ValueCodec::read(src);
      if (!v) return fail(src.container_error(Form::Object, std::move(v.error())));
      out.insert_or_replace(std::move(k), std::move(*v));
    }
    if (auto c = src.close(Form::Object); !c) return fail(std::move(c.error()));
    return out;
  }
  static void write(Writer& w, const KeyedMap<T>& m) {
    w.begin_object();
    for (const auto& e : m) {
      w.key(e.key);
      ValueCodec::write(w, e.value);
    }
    w.end_object();
  }
};

template <class T>
struct Codec<KeyedMap<T>> : KeyedMapCodec<T> {};

// A KeyedMap from a buffered value: a map, entries in text order; anything
// else, null included, fails with "an object".
template <class T>
Result<KeyedMap<T>> keyed_table_from_buffered(const Value& v) {
  return from_buffered<KeyedMap<T>>(v);
}

}  // namespace telemetry::json
