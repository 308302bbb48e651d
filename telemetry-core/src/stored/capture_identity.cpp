#include "stored/capture_identity.h"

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

bool scalar_equal(const json::Value& a, const json::Value& b) {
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

// The member of an object, or null; a value that is no object has none.
const json::Value* member(const json::Value* v, std::string_view key) {
  if (v == nullptr || !v->is_object()) return nullptr;
  return v->find(key);
}

bool agree(const json::Value* x, std::string_view kx, const json::Value* y, std::string_view ky) {
  const json::Value* a = member(x, kx);
  const json::Value* b = member(y, ky);
  if (a == nullptr && b == nullptr) return true;
  if (a == nullptr || b == nullptr) return false;
  return scalar_equal(*a, *b);
}

bool agree(const json::Value* x, const json::Value* y, std::string_view key) {
  return agree(x, key, y, key);
}

}  // namespace

bool same_capture_context(const json::Value* x, const json::Value* y) {
  if (x == nullptr || y == nullptr || !x->is_object() || !y->is_object()) return false;
  for (std::string_view k : kContextKeys) {
    if (!agree(x, y, k)) return false;
  }
  return true;
}

bool same_accepted_timing(const json::Value* x, const json::Value* y) {
  if (x == nullptr || y == nullptr) return false;
  if (!y->is_object()) {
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

bool same_capture_identity(const json::Value* a, const json::Value* b, const json::Value* payload,
                           const json::Value* context) {
  if (a == nullptr || b == nullptr || a->is_null() || b->is_null()) return false;
  if (!same_capture_context(member(a, "captureContext"), member(b, "captureContext"))) return false;
  if (!b->is_object()) return false;
  if (!same_accepted_timing(member(a, "acceptedTiming"), member(b, "acceptedTiming"))) return false;
  for (std::string_view k : kBindingKeys) {
    if (!agree(a, b, k)) return false;
  }
  if (payload != nullptr && payload->is_object()) {
    if (!agree(a, payload, "lapId") || !agree(a, payload, "revision") ||
        !agree(a, "generationId", payload, "payloadGenerationId")) {
      return false;
    }
  } else if (member(a, "lapId") || member(a, "revision") || member(a, "generationId")) {
    return false;
  }
  if (!same_capture_context(member(a, "captureContext"), context)) return false;
  return same_accepted_timing(member(a, "acceptedTiming"), payload);
}

}  // namespace telemetry
