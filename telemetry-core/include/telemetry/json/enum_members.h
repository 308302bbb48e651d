// Writers of enumeration members: the key, then the variant's text (null for
// an absent optional value), or an array of texts for a sequence. The named
// member writers of the result records are thin wrappers over these.
//
// Also the reader of objects keyed by an enumeration's texts
// (EnumKeyedMapCodec): each key must name a variant (else the
// unknown-variant message); a variant repeated in the text keeps its last
// value; entries come out in variant order.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string_view>

#include "telemetry/json/keyed_map_codec.h"
#include "telemetry/json/schema.h"

namespace telemetry::json {

template <Enumeration E>
void write_enum_member(Writer& w, std::string_view key, E e) {
  w.key(key);
  w.string(enum_text(e));
}

template <Enumeration E>
void write_enum_member(Writer& w, std::string_view key, const std::optional<E>& e) {
  w.key(key);
  if (e) {
    w.string(enum_text(*e));
  } else {
    w.null();
  }
}

template <Enumeration E>
void write_enum_sequence_member(Writer& w, std::string_view key, std::span<const E> values) {
  w.key(key);
  w.begin_array();
  for (E e : values) w.string(enum_text(e));
  w.end_array();
}

template <Enumeration E, class T>
struct EnumKeyedMapCodec {
  template <class Src>
  static Result<std::map<E, T>> read(Src& src) {
    if (auto o = src.open_map(kExpectMap); !o) return fail(std::move(o.error()));
    std::map<E, T> out;
    for (;;) {
      auto key = src.next_key();
      if (!key) return fail(src.container_error(Form::Object, std::move(key.error())));
      if (!*key) break;
      auto e = enum_from_text<E>(**key);
      if (!e) return fail(src.container_error(Form::Object, std::move(e.error())));
      if (auto s = src.member_value(); !s)
        return fail(src.container_error(Form::Object, std::move(s.error())));
      auto v = Codec<T>::read(src);
      if (!v) return fail(src.container_error(Form::Object, std::move(v.error())));
      out.insert_or_assign(*e, std::move(*v));
    }
    if (auto c = src.close(Form::Object); !c) return fail(std::move(c.error()));
    return out;
  }
  static void write(Writer& w, const std::map<E, T>& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(enum_text(k));
      Codec<T>::write(w, v);
    }
    w.end_object();
  }
};

template <Enumeration E, class T>
struct Codec<std::map<E, T>> : EnumKeyedMapCodec<E, T> {};

}  // namespace telemetry::json
