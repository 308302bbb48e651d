/*
 * Decides whether two capture bindings name the same capture and lap, and whether they also fit
 * the payload and the context given with them. The check looks only at fixed lists of keys and
 * compares scalars, so members of another name do not matter. One set of templates serves both
 * kinds of value tree; only the overloads of is_object, is_null, same_scalar and member know the
 * value type. The functions outside the unnamed namespace just forward to these templates.
 */
#include "telemetry/stored/capture_identity.h"

#include "stored/capture_identity_internal.h"

#include <string_view>

namespace telemetry {

namespace {

constexpr std::string_view kBindingKeys[] = {"version",
                                             "transformPolicy",
                                             "producerPolicy",
                                             "captureSha256",
                                             "timingContextReceipt",
                                             "producerLapToken",
                                             "originMs",
                                             "endMs",
                                             "lapId",
                                             "revision",
                                             "generationId"};
constexpr std::string_view kContextKeys[] = {"sessionId", "fileId", "externalSessionId",
                                             "originalFileName"};
constexpr std::string_view kTimingKeys[] = {"lapNumber", "lapTimeMs", "valid", "timingSource",
                                            "timingResolutionMs"};

// The two value trees this check meets: parsed JSON values and payload
// values. Both compare scalars alike.
bool is_object(const json::Value* v) { return v != nullptr && v->is_object(); }
bool is_object(const json::AnyValue* v) {
  return v != nullptr && v->kind() == json::AnyValue::Kind::Object;
}
bool is_null(const json::Value* v) { return v->is_null(); }
bool is_null(const json::AnyValue* v) { return v->is_null(); }

// Numbers compare by value, so 1000 equals 1000.0, while NaN differs even from itself. Arrays and
// objects count as unequal even when their contents match, and so do values of different kinds,
// such as 1 and "1".
bool same_scalar(const json::Value& a, const json::Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::Value::Kind::Null:
      return true;
    case json::Value::Kind::Bool:
      return a.as_bool() == b.as_bool();
    case json::Value::Kind::Number:
      return a.as_number().as_f64() == b.as_number().as_f64();
    case json::Value::Kind::String:
      return a.as_string() == b.as_string();
    default:
      return false;
  }
}

bool same_scalar(const json::AnyValue& a, const json::AnyValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::AnyValue::Kind::Null:
      return true;
    case json::AnyValue::Kind::Bool:
      return a.as_bool() == b.as_bool();
    case json::AnyValue::Kind::Number:
      return a.as_number() == b.as_number();
    case json::AnyValue::Kind::String:
      return a.as_string() == b.as_string();
    default:
      return false;
  }
}

// The member of an object, or null; a value that is no object has none.
const json::Value* member(const json::Value* v, std::string_view key) {
  if (v == nullptr || !v->is_object()) return nullptr;
  return v->find(key);
}
const json::AnyValue* member(const json::AnyValue* v, std::string_view key) {
  if (!is_object(v)) return nullptr;
  return v->as_map().find(key);
}

// Two absent members agree, but an absent member and one holding null do not. The keys are given
// separately because a binding's generationId is matched with the payload's payloadGenerationId.
template <class V>
bool agree(const V* x, std::string_view kx, const V* y, std::string_view ky) {
  const V* a = member(x, kx);
  const V* b = member(y, ky);
  if (a == nullptr && b == nullptr) return true;
  if (a == nullptr || b == nullptr) return false;
  return same_scalar(*a, *b);
}

template <class V>
bool agree(const V* x, const V* y, std::string_view key) {
  return agree(x, key, y, key);
}

// Both sides must be objects, yet two empty objects agree, since each listed key is then absent on
// both.
template <class V>
bool context_agrees(const V* x, const V* y) {
  if (!is_object(x) || !is_object(y)) return false;
  for (std::string_view k : kContextKeys) {
    if (!agree(x, y, k)) return false;
  }
  return true;
}

// The two sides are not treated alike. A null pointer on either side fails, but when y is a value
// other than an object, x passes as long as it holds none of the timing keys: {"other":1} as x
// agrees with the text "x" as y.
template <class V>
bool timing_agrees(const V* x, const V* y) {
  if (x == nullptr || y == nullptr) return false;
  if (!is_object(y)) {
    for (std::string_view k : kTimingKeys) {
      if (member(x, k) != nullptr) return false;
    }
    return true;
  }
  for (std::string_view k : kTimingKeys) {
    if (!agree(x, y, k)) return false;
  }
  return true;
}

// Comparing only a with the payload and the context is enough, because by then b has been found to
// agree with a on the same keys.
template <class V>
bool identity_agrees(const V* a, const V* b, const V* payload, const V* context) {
  if (a == nullptr || b == nullptr || is_null(a) || is_null(b)) return false;
  if (!context_agrees(member(a, "captureContext"), member(b, "captureContext"))) return false;
  if (!is_object(b)) return false;
  if (!timing_agrees(member(a, "acceptedTiming"), member(b, "acceptedTiming"))) return false;
  for (std::string_view k : kBindingKeys) {
    if (!agree(a, b, k)) return false;
  }
  // Without a payload object the binding may hold no lapId, revision or generationId, not even as
  // null. A null payload pointer can get past this step but is refused by the timing check at the
  // end.
  if (is_object(payload)) {
    if (!agree(a, payload, "lapId") || !agree(a, payload, "revision") ||
        !agree(a, "generationId", payload, "payloadGenerationId")) {
      return false;
    }
  } else if (member(a, "lapId") || member(a, "revision") || member(a, "generationId")) {
    return false;
  }
  if (!context_agrees(member(a, "captureContext"), context)) return false;
  // The payload carries the timing keys at its own top level, so it takes the place of an
  // acceptedTiming object here.
  return timing_agrees(member(a, "acceptedTiming"), payload);
}

}  // namespace

bool same_capture_context(const json::Value* x, const json::Value* y) {
  return context_agrees(x, y);
}
bool same_accepted_timing(const json::Value* x, const json::Value* y) {
  return timing_agrees(x, y);
}
bool same_capture_identity(const json::Value* a, const json::Value* b, const json::Value* payload,
                           const json::Value* context) {
  return identity_agrees(a, b, payload, context);
}
bool same_capture_identity(const json::AnyValue* a, const json::AnyValue* b,
                           const json::AnyValue* payload, const json::AnyValue* context) {
  return identity_agrees(a, b, payload, context);
}

}  // namespace telemetry
