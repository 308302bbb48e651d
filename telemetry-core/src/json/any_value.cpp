/*
 * Copies a Value tree into an AnyValue tree, writes an AnyValue through a Writer, and reads
 * AnyValue and keyed maps from a TextSource. Both tree walks call themselves for each nested
 * container, so stack use grows with the depth of the data. The readers leave parsing to a codec
 * and pass a failure through the source before returning it.
 */
#include "telemetry/json/any_value_codec.h"

#include "json/keyed_map_codec_internal.h"

namespace telemetry::json {

AnyValue any_value_of(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return AnyValue();
    case Value::Kind::Bool:
      return AnyValue(v.as_bool());
    case Value::Kind::Number:
      // Integers become floating point here too, so beyond 2^53 neighbours can merge:
      // 9007199254740993 turns into 9007199254740992.
      return AnyValue(v.as_number().as_f64());
    case Value::Kind::String:
      return AnyValue(v.as_string());
    case Value::Kind::Array: {
      AnyValue::List out;
      out.reserve(v.as_array().size());
      for (const Value& e : v.as_array()) out.push_back(any_value_of(e));
      return AnyValue(std::move(out));
    }
    case Value::Kind::Object: {
      AnyValue::Map out;
      for (const Member& m : v.as_object()) out.insert_or_replace(m.key, any_value_of(m.value));
      return AnyValue(std::move(out));
    }
  }
  // Every case above returns, so only a kind without a case gets here, and it becomes null.
  return AnyValue();
}

void write_any_value(Writer& w, const AnyValue& v) {
  switch (v.kind()) {
    case AnyValue::Kind::Null:
      w.null();
      return;
    case AnyValue::Kind::Bool:
      w.boolean(v.as_bool());
      return;
    case AnyValue::Kind::Number:
      w.f64(v.as_number());
      return;
    case AnyValue::Kind::String:
      w.string(v.as_string());
      return;
    case AnyValue::Kind::List:
      w.begin_array();
      for (const AnyValue& e : v.as_list()) write_any_value(w, e);
      w.end_array();
      return;
    case AnyValue::Kind::Object:
      w.begin_object();
      for (const auto& e : v.as_map()) {
        w.key(e.key);
        write_any_value(w, e.value);
      }
      w.end_object();
      return;
  }
}

}  // namespace telemetry::json

namespace telemetry::json {

Result<AnyValue> deserialize_any_value(TextSource& src) {
  auto v = Codec<AnyValue>::read(src);
  // The error is moved out of v, and the caller receives what src.fix returns instead of the
  // codec's own error.
  if (!v) return fail(src.fix(std::move(v.error())));
  return v;
}

namespace {
// The shared body of the five map readers below, which differ only in T. It is local to this file,
// so a further value type needs its own exported wrapper.
template <class T>
Result<KeyedMap<T>> read_map(TextSource& src) {
  auto m = KeyedMapCodec<T>::read(src);
  if (!m) return fail(src.fix(std::move(m.error())));
  return m;
}
}  // namespace

Result<KeyedMap<std::optional<std::string>>> deserialize_optional_text_map(TextSource& src) {
  return read_map<std::optional<std::string>>(src);
}
Result<KeyedMap<std::string>> deserialize_text_map(TextSource& src) {
  return read_map<std::string>(src);
}
Result<KeyedMap<std::optional<double>>> deserialize_optional_number_map(TextSource& src) {
  return read_map<std::optional<double>>(src);
}
Result<KeyedMap<RawJson>> deserialize_raw_value_map(TextSource& src) {
  return read_map<RawJson>(src);
}
Result<KeyedMap<Value>> deserialize_string_keyed_map(TextSource& src) {
  return read_map<Value>(src);
}

}  // namespace telemetry::json
