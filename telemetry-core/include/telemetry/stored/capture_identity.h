// Whether two stored capture bindings denote the same capture and the same
// lap, and still agree with the lap payload and the session's capture
// context. Works member by member on parsed values: scalars compare by kind
// and value (numbers by value, NaN equal to nothing), arrays and objects are
// never equal, and a key agrees when it is absent from both sides or present
// in both with equal scalars. Nothing is parsed, converted or repaired.
#pragma once

#include "telemetry/json/any_value.h"
#include "telemetry/json/value.h"

namespace telemetry {

// Each argument may be absent (null pointer).
bool same_capture_identity(const json::Value* a, const json::Value* b, const json::Value* payload,
                           const json::Value* context);
// The same check on payload values (a saved lap's association, page header,
// row and the session's capture context).
bool same_capture_identity(const json::AnyValue* a, const json::AnyValue* b,
                           const json::AnyValue* payload, const json::AnyValue* context);

}  // namespace telemetry
