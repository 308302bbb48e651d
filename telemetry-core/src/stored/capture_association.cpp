/*
 * Checks a stored record that ties a lap to its capture, and rebuilds it from the members it has
 * checked. read_accepted_capture_association drives the work: it validates its own members, hands
 * the nested timing, context and binding to their readers, then compares the association with the
 * binding and the external session id with the capture digest. Each reader validates before it
 * copies, writes members in a fixed order and drops the ones it does not know. There is no partial
 * result: one bad nested part refuses the whole record.
 */
#include "stored/capture_association.h"

#include <cmath>
#include <string>
#include "math/constants.h"

namespace telemetry {

namespace {

using Map = PayloadValue::Map;
using Kind = PayloadValue::Kind;

constexpr std::string_view kTransformPolicy = "web-paired-analysis-v1";
constexpr std::string_view kProducerPolicy = "capture_analysis_full_window_v1";
// A binding with exactly this many windows is still accepted.
constexpr std::size_t kMaxWindows = 2048;

// Gives null both for a missing value and for one of another kind, so callers need a single test.
// The map belongs to v and must not outlive it.
const Map* as_object(const PayloadValue* v) {
  return v != nullptr && v->kind() == Kind::Object ? &v->as_map() : nullptr;
}

bool is_number_one(const PayloadValue* v) {
  return v != nullptr && v->kind() == Kind::Number && v->as_number() == 1.0;
}

bool is_text(const PayloadValue* v, std::string_view want) {
  return v != nullptr && v->kind() == Kind::String && v->as_string() == want;
}

// Accepts negative whole numbers too, up to kMaxWhole in magnitude; 5.5 fails because trunc gives
// 5.
bool is_whole(const PayloadValue* v) {
  if (v == nullptr || v->kind() != Kind::Number) return false;
  const double x = v->as_number();
  return std::isfinite(x) && std::trunc(x) == x && std::fabs(x) <= kMaxWhole;
}

bool is_non_negative_whole(const PayloadValue* v) { return is_whole(v) && v->as_number() >= 0.0; }

bool digest(const PayloadValue* v) { return v != nullptr && is_digest_hex(*v); }

bool text_within(const PayloadValue* v, std::size_t min, std::size_t max) {
  return v != nullptr && text_length_within(*v, min, max);
}

// Copies the source member `key` into `out` (it must exist).
void copy(const Map& src, std::string_view key, Map& out) {
  out.insert_or_replace(std::string(key), *src.find(key));
}

// Lists and objects never compare equal, even to an identical copy, so a match can rest only on
// null, boolean, number or string members. Differing kinds are not converted: the number 1 is not
// the string 1.
bool scalar_equal(const PayloadValue& a, const PayloadValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.as_bool() == b.as_bool();
    case Kind::Number:
      return a.as_number() == b.as_number();
    case Kind::String:
      return a.as_string() == b.as_string();
    default:
      return false;
  }
}

// lapNumber, lapTimeMs and valid are required. The lap number is whole and at least 1, whereas the
// time may have a fraction but must be finite and above 0.
std::optional<PayloadValue> read_accepted_timing(const PayloadValue* v) {
  const Map* m = as_object(v);
  if (m == nullptr) return std::nullopt;
  const PayloadValue* lap = m->find("lapNumber");
  if (!is_whole(lap) || lap->as_number() < 1.0) return std::nullopt;
  const PayloadValue* time = m->find("lapTimeMs");
  if (time == nullptr || time->kind() != Kind::Number || !std::isfinite(time->as_number()) ||
      !(time->as_number() > 0.0)) {
    return std::nullopt;
  }
  const PayloadValue* valid = m->find("valid");
  if (valid == nullptr || valid->kind() != Kind::Bool) return std::nullopt;
  Map out;
  copy(*m, "lapNumber", out);
  copy(*m, "lapTimeMs", out);
  copy(*m, "valid", out);
  // An optional member may be absent, but one that is present with a bad value, null included,
  // refuses the whole timing instead of being dropped.
  if (const PayloadValue* src = m->find("timingSource")) {
    if (!is_text(src, "sample_boundary") && !is_text(src, "logger_record") &&
        !is_text(src, "gps_crossing")) {
      return std::nullopt;
    }
    copy(*m, "timingSource", out);
  }
  if (const PayloadValue* res = m->find("timingResolutionMs")) {
    // Zero is an accepted resolution, unlike a zero lap time.
    if (res->kind() != Kind::Number || !std::isfinite(res->as_number()) || res->as_number() < 0.0) {
      return std::nullopt;
    }
    copy(*m, "timingResolutionMs", out);
  }
  return PayloadValue(std::move(out));
}

// The four members are required. externalSessionId may be empty here, but
// read_accepted_capture_association later demands a full digest form, so an empty one does not get
// through there.
std::optional<PayloadValue> read_capture_context(const PayloadValue* v) {
  const Map* m = as_object(v);
  if (m == nullptr) return std::nullopt;
  if (!text_within(m->find("sessionId"), 1, 256) ||
      !text_within(m->find("externalSessionId"), 0, 256) ||
      !text_within(m->find("originalFileName"), 1, 1024) ||
      !text_within(m->find("fileId"), 1, 256)) {
    return std::nullopt;
  }
  Map out;
  for (std::string_view k : {"sessionId", "externalSessionId", "originalFileName", "fileId"})
    copy(*m, k, out);
  return PayloadValue(std::move(out));
}

std::optional<PayloadValue> read_physical_window(const PayloadValue& v) {
  const Map* m = as_object(&v);
  if (m == nullptr) return std::nullopt;
  const PayloadValue* start = m->find("ordinal_start");
  const PayloadValue* end = m->find("ordinal_end_exclusive");
  // The order of the tests matters: start and end are dereferenced in the last one, after the
  // earlier ones have ruled out null and non-numbers. Equal ordinals are accepted as an empty
  // window, so 5 to 5 passes and 6 to 5 fails.
  if (!text_within(m->find("selection_key"), 1, 1024) || !is_non_negative_whole(start) ||
      !is_non_negative_whole(end) || !digest(m->find("source_identity_receipt")) ||
      !digest(m->find("occurrence_receipt")) || start->as_number() > end->as_number()) {
    return std::nullopt;
  }
  Map out;
  for (std::string_view k : {"selection_key", "source_identity_receipt", "ordinal_start",
                             "ordinal_end_exclusive", "occurrence_receipt"}) {
    copy(*m, k, out);
  }
  return PayloadValue(std::move(out));
}

}  // namespace

// Uppercase digits are refused, so two digests can be compared as plain strings without folding
// case.
bool is_digest_hex(const PayloadValue& v) {
  if (v.kind() != Kind::String || v.as_string().size() != 64) return false;
  for (char c : v.as_string()) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. An é stored
// as the bytes C3 A9 therefore counts as 1, not 2. Both limits are inclusive.
bool text_length_within(const PayloadValue& v, std::size_t min, std::size_t max) {
  if (v.kind() != Kind::String) return false;
  std::size_t n = 0;
  for (unsigned char c : v.as_string()) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n >= min && n <= max;
}

// Compares the members the two records share under different spellings. A pair missing on both
// sides passes, and a pair present on one side fails. A binding that is not an object counts as
// lacking them all, so this check alone does not prove that the members exist.
bool association_matches_binding(const Map& association, const PayloadValue& binding) {
  static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
      {"captureSha256", "capture_sha256"},
      {"producerLapToken", "producer_lap_token"},
      {"timingContextReceipt", "timing_context_receipt"},
      {"originMs", "origin_ms"},
      {"endMs", "end_ms"}};
  const Map* b = as_object(&binding);
  for (const auto& [ka, kb] : kPairs) {
    const PayloadValue* x = association.find(ka);
    const PayloadValue* y = b != nullptr ? b->find(kb) : nullptr;
    if (x == nullptr && y == nullptr) continue;
    if (x == nullptr || y == nullptr || !scalar_equal(*x, *y)) return false;
  }
  return true;
}

// Returns a rebuilt binding or nullopt. The windows keep their given order, an empty list is
// accepted, and one window that fails read_physical_window refuses the binding.
std::optional<PayloadValue> read_capture_binding(const PayloadValue& v) {
  const Map* m = as_object(&v);
  if (m == nullptr || !is_number_one(m->find("version")) ||
      !is_text(m->find("producer_policy"), kProducerPolicy)) {
    return std::nullopt;
  }
  if (!digest(m->find("capture_sha256")) || !digest(m->find("timing_context_receipt")) ||
      !digest(m->find("producer_lap_token"))) {
    return std::nullopt;
  }
  const PayloadValue* origin = m->find("origin_ms");
  const PayloadValue* end = m->find("end_ms");
  if (!is_whole(origin) || !is_whole(end)) return std::nullopt;
  const PayloadValue* windows = m->find("physical_windows");
  if (windows == nullptr || windows->kind() != Kind::List ||
      windows->as_list().size() > kMaxWindows) {
    return std::nullopt;
  }
  PayloadValue::List normalized;
  normalized.reserve(windows->as_list().size());
  for (const auto& w : windows->as_list()) {
    auto n = read_physical_window(w);
    if (!n) return std::nullopt;
    normalized.push_back(std::move(*n));
  }
  // Both are whole numbers of magnitude at most 2^53 - 1, so the difference
  // is exact in a double.
  const double span = end->as_number() - origin->as_number();
  // The end must lie after the origin, which may be negative: -5 to 10 spans 15. The upper bound
  // is needed because two values within range can still lie up to twice kMaxWhole apart.
  if (!(span > 0.0) || span > kMaxWhole) return std::nullopt;
  Map out;
  for (std::string_view k :
       {"version", "producer_policy", "capture_sha256", "timing_context_receipt",
        "producer_lap_token", "origin_ms", "end_ms"}) {
    copy(*m, k, out);
  }
  out.insert_or_replace("physical_windows", PayloadValue(std::move(normalized)));
  return PayloadValue(std::move(out));
}

// Every refusal returns the value built from nullptr, without saying which check failed. Both the
// association and its nested binding are validated before they are compared, so the shared members
// are known to be present on both sides by then.
PayloadValue read_accepted_capture_association(const PayloadValue& v) {
  const Map* m = as_object(&v);
  if (m == nullptr || m->empty()) return nullptr;
  if (!is_number_one(m->find("version")) ||
      !is_text(m->find("transformPolicy"), kTransformPolicy) ||
      !is_text(m->find("producerPolicy"), kProducerPolicy)) {
    return nullptr;
  }
  if (!digest(m->find("captureSha256")) || !digest(m->find("timingContextReceipt")) ||
      !digest(m->find("producerLapToken")) || !is_whole(m->find("originMs")) ||
      !is_whole(m->find("endMs"))) {
    return nullptr;
  }
  auto timing = read_accepted_timing(m->find("acceptedTiming"));
  if (!timing) return nullptr;
  auto context = read_capture_context(m->find("captureContext"));
  if (!context) return nullptr;
  if (!text_within(m->find("lapId"), 1, 256) || !text_within(m->find("generationId"), 1, 256) ||
      !is_non_negative_whole(m->find("revision"))) {
    return nullptr;
  }
  const PayloadValue* binding_in = m->find("captureBinding");
  if (binding_in == nullptr) return nullptr;
  auto binding = read_capture_binding(*binding_in);
  if (!binding) return nullptr;
  const Map* options = as_object(m->find("producerOptions"));
  if (options == nullptr || !is_number_one(options->find("version"))) return nullptr;
  const Map* timing_options = as_object(options->find("timing"));
  if (timing_options == nullptr || !is_text(timing_options->find("kind"), "parsed")) return nullptr;
  if (!association_matches_binding(*m, *binding)) return nullptr;
  // captureSha256 passed the digest check above, so find cannot return null here. The external
  // session id must be exactly this prefix followed by the 64 digits, which ties the context to
  // the same capture.
  const std::string expected_external = "sha256:" + m->find("captureSha256")->as_string();
  if (context->as_map().find("externalSessionId")->as_string() != expected_external) return nullptr;

  // Output starts only after the last check. The nested parts are moved in, so any further check
  // on timing, context or binding belongs above this point.
  Map out;
  for (std::string_view k : {"version", "transformPolicy", "producerPolicy", "captureSha256",
                             "timingContextReceipt", "producerLapToken", "originMs", "endMs"}) {
    copy(*m, k, out);
  }
  out.insert_or_replace("acceptedTiming", std::move(*timing));
  out.insert_or_replace("captureContext", std::move(*context));
  copy(*m, "lapId", out);
  copy(*m, "revision", out);
  copy(*m, "generationId", out);
  out.insert_or_replace("captureBinding", std::move(*binding));
  // The producer options are written anew from the two values required above instead of being
  // copied, so other members stored beside version or kind do not reach the result.
  Map fixed_timing;
  fixed_timing.insert_or_replace("kind", PayloadValue("parsed"));
  Map fixed_options;
  fixed_options.insert_or_replace("version", PayloadValue(1.0));
  fixed_options.insert_or_replace("timing", PayloadValue(std::move(fixed_timing)));
  out.insert_or_replace("producerOptions", PayloadValue(std::move(fixed_options)));
  return PayloadValue(std::move(out));
}

}  // namespace telemetry
