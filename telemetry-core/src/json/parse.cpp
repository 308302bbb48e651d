/*
 * Reads a whole text into one Value tree, stopping at the first error.
 */
#include "telemetry/json/schema.h"

namespace telemetry::json {

Result<Value> parse(std::string_view text, bool buffered) {
  TextSource src(text);
  auto v = src.value(buffered);
  if (!v) return fail(std::move(v.error()));
  // value() stops after one value, so `1 2` fails only here.
  if (auto e = src.end(); !e) return fail(std::move(e.error()));
  return v;
}

}  // namespace telemetry::json
