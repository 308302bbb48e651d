// Records and enumerations declared once, read and written by one generic
// reader and one generic writer.
//
// A record:
//   template <> struct json::Schema<RoleAssignment> {
//     static constexpr std::string_view name = "RoleAssignment";
//     static constexpr UnknownKeys unknown = UnknownKeys::Skip;      // optional; Skip by default
//     static constexpr auto fields = field_list(
//         field<&RoleAssignment::target>("target", kRequired),
//         field<&RoleAssignment::source>("source", kRequired),
//         field<&RoleAssignment::unit>("unit", kDefaulted));
//   };
// Presence classes:
//   kRequired  - the key must be present ("missing field `{}`"); the element
//                must be present in the positional form;
//   kOptional  - the member is std::optional: absent or null gives empty, but
//                the positional form still needs the element;
//   kDefaulted - absent gives the member's value in a value-initialised record
//                (its default member initialiser); the element may be left
//                off the end of the positional form. On an std::optional
//                member this is the optional-and-defaulted class: null is
//                accepted as empty too.
// Per field: .alias("other_key"), .omit_when_empty() (the writer leaves the
// member out when it is an empty optional or an empty list), and a custom
// codec as second template argument: field<&R::m, PositiveF64>("key", ...).
// A record that reads only the object form sets
//   static constexpr bool object_only = true;
// A struct-shaped variant of an enumeration names itself differently in
// messages: static constexpr std::string_view expecting_head = "struct variant ";
// with name = "CaptureTimingV1::ExistingLayouts".
// A record that flattens another record R2 (whose keys stand among its own)
// names the member: static constexpr auto flatten = &Outer::inner;
// Keys that are not the outer record's own are buffered in text order (their
// nesting counts) and the inner record is read from that buffered object;
// such a record reads only the object form (an array gives "invalid type:
// sequence, expected struct {}"). The writer puts the inner members last.
//
// An enumeration:
//   template <> struct json::EnumSchema<LineKind> {
//     static constexpr std::string_view name = "LineKind";
//     static constexpr std::array<std::string_view, 2> texts = {"centerline", "racing_line"};
//   };
// or, in one line: TELEMETRY_JSON_ENUM(LineKind, "centerline", "racing_line");
// Variant i is the enumerator with value i. Read from a string or from a
// one-member object whose value is null; written as its text.
//
// Codec<T> gives, for every T the engine knows (f64, u8, u16, u32, usize
// (std::uint64_t), i64, bool, std::string, std::optional, std::vector,
// std::array<double, 2|3>, std::map keyed by text, json::Value, records,
// enumerations):
//   template <class Src> static Result<T> read(Src&);   // TextSource or ValueSource
//   static void write(Writer&, const T&);
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "telemetry/json/core.h"
#include "telemetry/json/text_source.h"
#include "telemetry/json/value.h"
#include "telemetry/json/value_source.h"
#include "telemetry/json/writer.h"

namespace telemetry::json {

enum class Presence : std::uint8_t { Required, Optional, Defaulted };
inline constexpr Presence kRequired = Presence::Required;
inline constexpr Presence kOptional = Presence::Optional;
inline constexpr Presence kDefaulted = Presence::Defaulted;

enum class UnknownKeys : std::uint8_t { Skip, Reject };

// Lists read from a value tree reserve room for at most this many bytes of
// elements before reading them; from text nothing is reserved.
inline constexpr std::size_t kReserveBytes = 1 << 20;

template <class T>
struct Codec;
template <class T>
struct Schema;
template <class E>
struct EnumSchema;

template <class T>
concept Record = requires {
  Schema<T>::name;
  Schema<T>::fields;
};
template <class E>
concept Enumeration = std::is_enum_v<E> && requires {
  EnumSchema<E>::name;
  EnumSchema<E>::texts;
};

// ---- Fields -------------------------------------------------------------------

namespace detail {
template <class M>
struct member_traits;
template <class R, class V>
struct member_traits<V R::*> {
  using record = R;
  using value = V;
};
}  // namespace detail

template <auto Member, class C = void>
struct Field {
  using record_type = typename detail::member_traits<decltype(Member)>::record;
  using value_type = typename detail::member_traits<decltype(Member)>::value;
  using codec = std::conditional_t<std::is_void_v<C>, Codec<value_type>, C>;
  static constexpr auto member = Member;

  std::string_view key;
  Presence presence = kRequired;
  std::string_view alias_key = {};
  bool omit_empty = false;

  constexpr Field alias(std::string_view a) const {
    Field f = *this;
    f.alias_key = a;
    return f;
  }
  constexpr Field omit_when_empty() const {
    Field f = *this;
    f.omit_empty = true;
    return f;
  }
};

template <auto Member, class C = void>
constexpr Field<Member, C> field(std::string_view key, Presence presence) {
  return Field<Member, C>{key, presence};
}

// A record's fields, in declaration order. A plain aggregate rather than
// std::tuple: every record header declares one, and std::tuple's constructor
// constraints made declaring them the dearest part of compiling any file that
// includes a record.
namespace detail {
template <std::size_t I, class F>
struct FieldSlot {
  F value;
};
template <class Seq, class... F>
struct FieldSlots;
template <std::size_t... I, class... F>
struct FieldSlots<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {};
}  // namespace detail

template <class... F>
struct FieldList : detail::FieldSlots<std::index_sequence_for<F...>, F...> {
  static constexpr std::size_t size = sizeof...(F);

  template <std::size_t I, class G>
  static constexpr const G& slot(const detail::FieldSlot<I, G>& s) {
    return s.value;
  }
  template <std::size_t I>
  constexpr const auto& get() const {
    return slot<I>(*this);
  }
  // f(field...) over every field.
  template <class Fn>
  constexpr decltype(auto) apply(Fn&& f) const {
    return [&]<std::size_t... I>(std::index_sequence<I...>)->decltype(auto) {
      return std::forward<Fn>(f)(get<I>()...);
    }
    (std::index_sequence_for<F...>{});
  }
};

template <class... F>
constexpr FieldList<F...> field_list(F... f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return FieldList<F...>{{detail::FieldSlot<I, F>{f}...}};
  }
  (std::index_sequence_for<F...>{});
}

// The engine's view of a field list; a std::tuple of fields is read the same.
namespace detail {
template <class L>
struct FieldCount;
template <class... F>
struct FieldCount<FieldList<F...>> : std::integral_constant<std::size_t, sizeof...(F)> {};
template <class... F>
struct FieldCount<std::tuple<F...>> : std::integral_constant<std::size_t, sizeof...(F)> {};

template <class Fn, class... F>
constexpr decltype(auto) apply_fields(Fn&& fn, const FieldList<F...>& l) {
  return l.apply(std::forward<Fn>(fn));
}
template <class Fn, class... F>
constexpr decltype(auto) apply_fields(Fn&& fn, const std::tuple<F...>& t) {
  return std::apply(std::forward<Fn>(fn), t);
}
template <std::size_t I, class... F>
constexpr const auto& field_at(const FieldList<F...>& l) {
  return l.template get<I>();
}
template <std::size_t I, class... F>
constexpr const auto& field_at(const std::tuple<F...>& t) {
  return std::get<I>(t);
}
}  // namespace detail

// ---- Small helpers --------------------------------------------------------------

template <class T>
bool is_empty_value(const T& v) {
  if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

// ---- Numbers, booleans, text --------------------------------------------------------

template <>
struct Codec<double> {
  template <class Src>
  static Result<double> read(Src& src) {
    auto n = src.number(kExpectF64);
    if (!n) return fail(std::move(n.error()));
    return n->as_f64();
  }
  static void write(Writer& w, double v) { w.f64(v); }
};

namespace detail {
template <class I>
constexpr Expecting int_expecting() {
  if constexpr (std::is_same_v<I, std::uint8_t>)
    return kExpectU8;
  else if constexpr (std::is_same_v<I, std::uint16_t>)
    return kExpectU16;
  else if constexpr (std::is_same_v<I, std::uint32_t>)
    return kExpectU32;
  else if constexpr (std::is_same_v<I, std::uint64_t>)
    return kExpectUsize;
  else if constexpr (std::is_same_v<I, std::int64_t>)
    return kExpectI64;
  else
    static_assert(sizeof(I) == 0, "integer type without a message name");
}

template <class I>
struct IntCodec {
  static constexpr Expecting kExp = int_expecting<I>();
  template <class Src>
  static Result<I> read(Src& src) {
    auto n = src.number(kExp);
    if (!n) return fail(std::move(n.error()));
    return from_number(src, *n);
  }
  template <class Src>
  static Result<I> from_number(Src& src, const Number& n) {
    switch (n.kind) {
      case Number::Kind::Unsigned:
        if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
          return static_cast<I>(n.u);
        break;
      case Number::Kind::Signed:
        if constexpr (std::is_signed_v<I>) {
          if (n.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min()))
            return static_cast<I>(n.i);
        }
        break;
      case Number::Kind::Float:
        return fail(src.fix(invalid_type(Unexpected::number(n), kExp)));
    }
    return fail(src.fix(invalid_value(Unexpected::number(n), kExp)));
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.sint(v);
    } else {
      w.uint(v);
    }
  }
};
}  // namespace detail

template <>
struct Codec<std::uint8_t> : detail::IntCodec<std::uint8_t> {};
template <>
struct Codec<std::uint16_t> : detail::IntCodec<std::uint16_t> {};
template <>
struct Codec<std::uint32_t> : detail::IntCodec<std::uint32_t> {};
template <>
struct Codec<std::uint64_t> : detail::IntCodec<std::uint64_t> {};
template <>
struct Codec<std::int64_t> : detail::IntCodec<std::int64_t> {};

template <>
struct Codec<bool> {
  template <class Src>
  static Result<bool> read(Src& src) {
    return src.boolean();
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
  template <class Src>
  static Result<std::string> read(Src& src) {
    auto s = src.string(kExpectString);
    if (!s) return fail(std::move(s.error()));
    return std::string(*s);
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<Value> {
  template <class Src>
  static Result<Value> read(Src& src) {
    return src.value(false);
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

template <>
struct Codec<RawJson> {
  template <class Src>
  static Result<RawJson> read(Src& src) {
    if constexpr (Src::kHasPositions) {
      auto t = src.raw_value();
      if (!t) return fail(std::move(t.error()));
      return RawJson{std::string(*t)};
    } else {
      Writer w;
      w.value(src.current());
      return RawJson{w.take()};
    }
  }
  static void write(Writer& w, const RawJson& v) { w.raw(v.text); }
};

// ---- Optional, lists, arrays, maps ---------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
  template <class Src>
  static Result<std::optional<T>> read(Src& src) {
    auto null = src.take_null();
    if (!null) return fail(std::move(null.error()));
    if (*null) return std::optional<T>();
    auto v = Codec<T>::read(src);
    if (!v) return fail(std::move(v.error()));
    return std::optional<T>(std::move(*v));
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

// A list read element by element with `Element` (a codec of T).
template <class T, class Element = Codec<T>>
struct ListCodec {
  template <class Src>
  static Result<std::vector<T>> read(Src& src) {
    if (auto o = src.open_seq(kExpectSequence); !o) return fail(std::move(o.error()));
    std::vector<T> out;
    if constexpr (requires { src.open_size(); }) {
      out.reserve(std::min(src.open_size(), kReserveBytes / sizeof(T)));
    }
    for (;;) {
      auto more = src.next_element();
      if (!more) return fail(src.container_error(Form::Array, std::move(more.error())));
      if (!*more) break;
      auto v = Element::read(src);
      if (!v) return fail(src.container_error(Form::Array, std::move(v.error())));
      out.push_back(std::move(*v));
    }
    if (auto c = src.close(Form::Array); !c) return fail(std::move(c.error()));
    return out;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Element::write(w, e);
    w.end_array();
  }
};

template <class T>
struct Codec<std::vector<T>> : ListCodec<T> {};

// Two or three numbers: "an array of length 2" / "an array of length 3".
template <std::size_t N>
requires(N == 2 || N == 3) struct Codec<std::array<double, N>> {
  static constexpr Expecting kExp{N == 2 ? "an array of length 2" : "an array of length 3"};
  template <class Src>
  static Result<std::array<double, N>> read(Src& src) {
    if (auto o = src.open_seq(kExp); !o) return fail(std::move(o.error()));
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      auto more = src.next_element();
      if (!more) return fail(src.container_error(Form::Array, std::move(more.error())));
      if (!*more) return fail(src.container_error(Form::Array, invalid_length(i, kExp)));
      auto v = Codec<double>::read(src);
      if (!v) return fail(src.container_error(Form::Array, std::move(v.error())));
      out[i] = *v;
    }
    if (auto c = src.close(Form::Array); !c) return fail(std::move(c.error()));
    return out;
  }
  static void write(Writer& w, const std::array<double, N>& v) {
    w.begin_array();
    for (double x : v) w.f64(x);
    w.end_array();
  }
};

// A JSON object keyed by text: "a map"; a repeated key keeps its last value.
// Written in ascending byte order of the keys.
template <class T>
struct Codec<std::map<std::string, T>> {
  template <class Src>
  static Result<std::map<std::string, T>> read(Src& src) {
    if (auto o = src.open_map(kExpectMap); !o) return fail(std::move(o.error()));
    std::map<std::string, T> out;
    for (;;) {
      auto key = src.next_key();
      if (!key) return fail(src.container_error(Form::Object, std::move(key.error())));
      if (!*key) break;
      std::string k(**key);
      if (auto s = src.member_value(); !s)
        return fail(src.container_error(Form::Object, std::move(s.error())));
      auto v = Codec<T>::read(src);
      if (!v) return fail(src.container_error(Form::Object, std::move(v.error())));
      out.insert_or_assign(std::move(k), std::move(*v));
    }
    if (auto c = src.close(Form::Object); !c) return fail(std::move(c.error()));
    return out;
  }
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, x] : v) {
      w.key(k);
      Codec<T>::write(w, x);
    }
    w.end_object();
  }
};

// A JSON object keyed by numbers written in quotes ("7"); a key text that
// does not start like a number gives "invalid value: expected key to be a
// number in quotes".
template <class K, class T>
requires std::integral<K>
struct Codec<std::map<K, T>> {
  template <class Src>
  static Result<std::map<K, T>> read(Src& src) {
    if (auto o = src.open_map(kExpectMap); !o) return fail(std::move(o.error()));
    std::map<K, T> out;
    for (;;) {
      auto key = src.next_number_key(Codec<K>::kExp);
      if (!key) return fail(src.container_error(Form::Object, std::move(key.error())));
      if (!*key) break;
      auto k = Codec<K>::from_number(src, **key);
      if (!k) return fail(src.container_error(Form::Object, std::move(k.error())));
      if (auto s = src.member_value(); !s)
        return fail(src.container_error(Form::Object, std::move(s.error())));
      auto v = Codec<T>::read(src);
      if (!v) return fail(src.container_error(Form::Object, std::move(v.error())));
      out.insert_or_assign(*k, std::move(*v));
    }
    if (auto c = src.close(Form::Object); !c) return fail(std::move(c.error()));
    return out;
  }
  static void write(Writer& w, const std::map<K, T>& v) {
    w.begin_object();
    for (const auto& [k, x] : v) {
      w.key(std::to_string(k));
      Codec<T>::write(w, x);
    }
    w.end_object();
  }
};

// ---- Enumerations -------------------------------------------------------------------

// Declares an enumeration's texts in one line (inside namespace
// telemetry::json): TELEMETRY_JSON_ENUM(LineKind, "centerline", "racing_line");
#define TELEMETRY_JSON_ENUM(E, ...)                                                     \
  template <>                                                                           \
  struct EnumSchema<E> {                                                                \
    static constexpr std::string_view name = #E;                                        \
    static constexpr std::array texts = std::to_array<std::string_view>({__VA_ARGS__}); \
  }

template <Enumeration E>
constexpr EnumInfo enum_info() {
  return EnumInfo{EnumSchema<E>::name, EnumSchema<E>::texts};
}

template <Enumeration E>
constexpr std::string_view enum_text(E e) {
  return EnumSchema<E>::texts[static_cast<std::size_t>(e)];
}

// The variant named by `text` exactly, or the unknown-variant error.
template <Enumeration E>
Result<E> enum_from_text(std::string_view text) {
  const int i = find_name(EnumSchema<E>::texts, text);
  if (i < 0) return fail(unknown_variant(text, EnumSchema<E>::texts));
  return static_cast<E>(i);
}

template <Enumeration E>
struct Codec<E> {
  template <class Src>
  static Result<E> read(Src& src) {
    auto i = src.variant(enum_info<E>());
    if (!i) return fail(std::move(i.error()));
    return static_cast<E>(*i);
  }
  static void write(Writer& w, E e) { w.string(enum_text(e)); }
};

// ---- Records --------------------------------------------------------------------

namespace detail {

template <class R>
constexpr std::size_t field_count() {
  return FieldCount<std::remove_cvref_t<decltype(Schema<R>::fields)>>::value;
}

template <class R>
inline constexpr auto kKeys = apply_fields(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
    Schema<R>::fields);

template <class R>
inline constexpr auto kAliases = apply_fields(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.alias_key...}; },
    Schema<R>::fields);

template <class R>
inline constexpr auto kPresence =
    apply_fields([](const auto&... f) { return std::array<Presence, sizeof...(f)>{f.presence...}; },
                 Schema<R>::fields);

template <class R>
constexpr UnknownKeys unknown_keys() {
  if constexpr (requires { Schema<R>::unknown; }) {
    return Schema<R>::unknown;
  } else {
    return UnknownKeys::Skip;
  }
}

template <class R>
constexpr bool has_flatten() {
  return requires { Schema<R>::flatten; };
}

template <class R>
constexpr bool object_only() {
  if constexpr (has_flatten<R>()) {
    return true;
  } else if constexpr (requires { Schema<R>::object_only; }) {
    return Schema<R>::object_only;
  } else {
    return false;
  }
}

// The member named by `key` (or its alias), or -1. Compared whole, byte for
// byte: by length first.
template <class R>
int field_index(std::string_view key) {
  const auto& keys = kKeys<R>;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].size() == key.size() && std::memcmp(keys[i].data(), key.data(), key.size()) == 0) {
      return static_cast<int>(i);
    }
  }
  const auto& aliases = kAliases<R>;
  for (std::size_t i = 0; i < aliases.size(); ++i) {
    if (!aliases[i].empty() && aliases[i] == key) return static_cast<int>(i);
  }
  return -1;
}

template <class F, class R, class Src>
Status read_one(Src& src, R& r) {
  auto v = F::codec::read(src);
  if (!v) return fail(std::move(v.error()));
  r.*F::member = std::move(*v);
  return {};
}

template <class R, class Src, std::size_t... I>
Status read_field_at(std::size_t index, Src& src, R& r, std::index_sequence<I...>) {
  Status st;
  (void)((index == I
              ? (st = read_one<std::remove_cvref_t<decltype(field_at<I>(Schema<R>::fields))>>(src,
                                                                                              r),
                 true)
              : false) ||
         ...);
  return st;
}

template <class R, class Src>
Status read_members(Src& src, R& r) {
  constexpr std::size_t n = field_count<R>();
  std::array<bool, n> seen{};
  [[maybe_unused]] Object rest;  // the flattened record's members, in text order
  for (;;) {
    auto key = src.next_key();
    if (!key) return fail(std::move(key.error()));
    if (!*key) break;
    const int index = field_index<R>(**key);
    if (index < 0) {
      if constexpr (has_flatten<R>()) {
        std::string k(**key);
        if (auto s = src.member_value(); !s) return s;
        auto v = src.value(true);
        if (!v) return fail(std::move(v.error()));
        rest.push_back(Member{std::move(k), std::move(*v)});
        continue;
      } else if constexpr (unknown_keys<R>() == UnknownKeys::Reject) {
        return fail(unknown_field(**key, kKeys<R>));
      } else {
        if (auto s = src.skip_member_value(); !s) return s;
        continue;
      }
    }
    if (seen[index]) return fail(duplicate_field(kKeys<R>[index]));
    seen[index] = true;
    if (auto s = src.member_value(); !s) return s;
    if (auto s =
            read_field_at(static_cast<std::size_t>(index), src, r, std::make_index_sequence<n>{});
        !s) {
      return s;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!seen[i] && kPresence<R>[i] == kRequired) return fail(missing_field(kKeys<R>[i]));
  }
  if constexpr (has_flatten<R>()) {
    using F = typename member_traits<std::remove_cv_t<decltype(Schema<R>::flatten)>>::value;
    const Value buffered(std::move(rest));
    ValueSource inner(buffered, ValueSource::Mode::Buffered);
    auto f = Codec<F>::read(inner);
    if (!f) return fail(std::move(f.error()));
    r.*Schema<R>::flatten = std::move(*f);
  }
  return {};
}

template <class R, class Src>
Status read_positional(Src& src, R& r) {
  constexpr std::size_t n = field_count<R>();
  for (std::size_t i = 0; i < n; ++i) {
    auto more = src.next_element();
    if (!more) return fail(std::move(more.error()));
    if (!*more) {
      if (kPresence<R>[i] == kDefaulted) continue;
      std::string text = struct_length_text(Schema<R>::name, n);
      if constexpr (requires { Schema<R>::expecting_head; }) {
        text = std::string(Schema<R>::expecting_head) + text.substr(7);  // "struct " replaced
      }
      return fail(invalid_length(i, Expecting{text}));
    }
    if (auto s = read_field_at(i, src, r, std::make_index_sequence<n>{}); !s) return s;
  }
  return {};
}

template <class F, class R>
void write_one(Writer& w, const R& r, const F& f) {
  const auto& v = r.*F::member;
  if (f.omit_empty && is_empty_value(v)) return;
  w.key(f.key);
  F::codec::write(w, v);
}

}  // namespace detail

// A record's field identifier: the member that `key` (or an alias) names,
// in declaration order, or absent for a key the record does not list.
template <Record R>
std::optional<std::size_t> field_index(std::string_view key) {
  const int i = detail::field_index<R>(key);
  if (i < 0) return std::nullopt;
  return static_cast<std::size_t>(i);
}

// The members of a record, written into an object the caller has opened.
template <Record R>
void write_members(Writer& w, const R& r) {
  detail::apply_fields([&](const auto&... f) { (detail::write_one(w, r, f), ...); },
                       Schema<R>::fields);
}

namespace detail {

template <class R>
constexpr std::string_view record_head() {
  if constexpr (requires { Schema<R>::expecting_head; }) {
    return Schema<R>::expecting_head;
  } else {
    return "struct ";
  }
}

template <class R, class Src>
Result<R> read_record(Src& src) {
  const Expecting exp{record_head<R>(), Schema<R>::name};
  Result<Form> form = Form::Object;
  if constexpr (object_only<R>()) {
    if (auto o = src.open_map(exp); !o) return fail(std::move(o.error()));
  } else {
    form = src.open_record(exp);
    if (!form) return fail(std::move(form.error()));
  }
  R r{};
  Status st = *form == Form::Object ? read_members(src, r) : read_positional(src, r);
  if (!st) return fail(src.container_error(*form, std::move(st.error())));
  if (auto c = src.close(*form); !c) return fail(std::move(c.error()));
  return r;
}

template <class R>
void write_record(Writer& w, const R& r) {
  w.begin_object();
  write_members(w, r);
  if constexpr (has_flatten<R>()) write_members(w, r.*Schema<R>::flatten);
  w.end_object();
}

}  // namespace detail

template <Record R>
struct Codec<R> {
  template <class Src>
  static Result<R> read(Src& src) {
    return detail::read_record<R>(src);
  }
  static void write(Writer& w, const R& r) { detail::write_record(w, r); }
};

// A record read and written in many files is compiled once, in the library:
// its header declares it with TELEMETRY_JSON_EXTERN_RECORD, inside namespace
// telemetry::json after its schema, and one library source defines it with
// TELEMETRY_JSON_INSTANTIATE_RECORD. Every other file calls that one copy
// rather than compiling the record's whole reader and writer again. Reading
// from a value tree is rarer and stays compiled where it is used.
#define TELEMETRY_JSON_EXTERN_RECORD(R)                                      \
  extern template Result<R> detail::read_record<R, TextSource>(TextSource&); \
  extern template void detail::write_record<R>(Writer&, const R&);
#define TELEMETRY_JSON_INSTANTIATE_RECORD(R)                          \
  template Result<R> detail::read_record<R, TextSource>(TextSource&); \
  template void detail::write_record<R>(Writer&, const R&);

// ---- Member codecs with a rule of their own -----------------------------------------

// A 64-bit float where null stands for NaN (never empty).
struct NullAsNan {
  template <class Src>
  static Result<double> read(Src& src) {
    auto null = src.take_null();
    if (!null) return fail(std::move(null.error()));
    if (*null) return std::numeric_limits<double>::quiet_NaN();
    return Codec<double>::read(src);
  }
  static void write(Writer& w, double v) { w.f64(v); }
};

// An optional float kept only when finite and greater than zero: null, zero
// and negative numbers give empty without an error; a non-number fails with
// "expected f64".
struct PositiveF64 {
  template <class Src>
  static Result<std::optional<double>> read(Src& src) {
    auto null = src.take_null();
    if (!null) return fail(std::move(null.error()));
    if (*null) return std::optional<double>();
    auto v = Codec<double>::read(src);
    if (!v) return fail(std::move(v.error()));
    if (std::isfinite(*v) && *v > 0.0) return std::optional<double>(*v);
    return std::optional<double>();
  }
  static void write(Writer& w, const std::optional<double>& v) {
    Codec<std::optional<double>>::write(w, v);
  }
};

// An optional enumeration read without failing on content: any well-formed
// value is read; only a string equal to one of the texts gives a value.
template <Enumeration E>
struct LenientEnum {
  template <class Src>
  static Result<std::optional<E>> read(Src& src) {
    if constexpr (Src::kHasPositions) {
      if (src.parse_whitespace() == '"') {
        auto s = src.string();
        if (!s) return fail(std::move(s.error()));
        const int i = find_name(EnumSchema<E>::texts, *s);
        if (i < 0) return std::optional<E>();
        return std::optional<E>(static_cast<E>(i));
      }
      if (auto s = src.skip_value(); !s) return fail(std::move(s.error()));
      return std::optional<E>();
    } else {
      const Value& v = src.current();
      if (!v.is_string()) return std::optional<E>();
      const int i = find_name(EnumSchema<E>::texts, v.as_string());
      if (i < 0) return std::optional<E>();
      return std::optional<E>(static_cast<E>(i));
    }
  }
  static void write(Writer& w, const std::optional<E>& v) { Codec<std::optional<E>>::write(w, v); }
};

// ---- Whole texts and trees ---------------------------------------------------------

// Reads one T from a whole JSON text: whitespace may surround the value,
// anything else after it gives "trailing characters".
template <class T, class C = Codec<T>>
Result<T> from_json_text(std::string_view text) {
  TextSource src(text);
  auto r = C::read(src);
  if (!r) return fail(src.fix(std::move(r.error())));
  if (auto e = src.end(); !e) return fail(std::move(e.error()));
  return r;
}

// Reads one T from a parsed value tree (messages without position); a codec
// of its own may be named (from_value<std::optional<double>, PositiveF64>).
template <class T, class C = Codec<T>>
Result<T> from_value(const Value& v) {
  ValueSource src(v, ValueSource::Mode::Parsed);
  return C::read(src);
}

// Reads one T from a buffered value (members in text order).
template <class T, class C = Codec<T>>
Result<T> from_buffered(const Value& v) {
  ValueSource src(v, ValueSource::Mode::Buffered);
  return C::read(src);
}

// Parses a whole JSON text into a value tree (parsed: members sorted, the
// last repeated key winning; buffered: text order).
Result<Value> parse(std::string_view text, bool buffered = false);

// The compact JSON text of a value.
template <class T>
std::string to_json_text(const T& v) {
  if (Writer* scratch = detail::borrow_scratch_writer()) {
    struct Giveback {
      Writer* w;
      ~Giveback() { detail::return_scratch_writer(w); }
    } giveback{scratch};
    Codec<T>::write(*scratch, v);
    return std::string(scratch->str());
  }
  Writer w;
  Codec<T>::write(w, v);
  return w.take();
}

// The receipt of a value: SHA-256 of its compact JSON text, lowercase hex.
template <class T>
std::string receipt(const T& v) {
  return sha256_hex(to_json_text(v));
}

}  // namespace telemetry::json
