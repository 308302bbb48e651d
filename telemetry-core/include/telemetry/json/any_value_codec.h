// The reader and writer of AnyValue for the JSON engine.
#pragma once

#include "telemetry/json/any_value.h"
#include "telemetry/json/keyed_map_codec.h"
#include "telemetry/json/schema.h"

namespace telemetry::json {

template <>
struct Codec<AnyValue> {
  template <class Src>
  static Result<AnyValue> read(Src& src) {
    if constexpr (Src::kHasPositions) {
      auto v = src.value(true);
      if (!v) return fail(std::move(v.error()));
      return any_value_of(*v);
    } else {
      return any_value_of(src.current());
    }
  }
  static void write(Writer& w, const AnyValue& v) { write_any_value(w, v); }
};

// Reads one AnyValue from the reader (any well-formed value).
Result<AnyValue> deserialize_any_value(TextSource& src);

}  // namespace telemetry::json
