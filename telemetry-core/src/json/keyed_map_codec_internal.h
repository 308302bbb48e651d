// The module's own helpers behind telemetry/json/keyed_map_codec.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include "telemetry/json/keyed_map_codec.h"

namespace telemetry::json {

// The KeyedMap drivers on the JSON reader, one per value type. Each accepts
// only an object ("an object") and reads every value by its type's rule.
Result<KeyedMap<std::optional<std::string>>> deserialize_optional_text_map(TextSource& src);

Result<KeyedMap<std::string>> deserialize_text_map(TextSource& src);

Result<KeyedMap<std::optional<double>>> deserialize_optional_number_map(TextSource& src);

Result<KeyedMap<RawJson>> deserialize_raw_value_map(TextSource& src);

Result<KeyedMap<Value>> deserialize_string_keyed_map(TextSource& src);

}  // namespace telemetry::json
