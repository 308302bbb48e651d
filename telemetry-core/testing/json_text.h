// A record read from JSON text through its value tree, for tests of the
// record codecs, and the error text a refused text gives.
#pragma once

#include <string>
#include <string_view>

#include "telemetry/json/schema.h"

namespace telemetry::testing {

template <class T>
json::Result<T> from_text(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return json::fail(v.error());
  return json::from_value<T>(*v);
}

// "<ok>" when the text reads.
template <class T>
std::string error_of(std::string_view text) {
  auto r = from_text<T>(text);
  return r ? "<ok>" : r.error().to_string();
}

}  // namespace telemetry::testing
