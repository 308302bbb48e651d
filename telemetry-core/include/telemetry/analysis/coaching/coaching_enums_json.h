// The JSON form of the coaching enumerations: the next-focus reason's texts,
// and the named member writers of the coaching insight enumerations.
#pragma once

#include "telemetry/json/enum_members.h"
#include "telemetry/analysis/coaching/coaching_enums.h"
#include "telemetry/json/schema.h"
#include "telemetry/records/coaching_json.h"

namespace telemetry::json {

TELEMETRY_JSON_ENUM(NextFocusReason, "landed", "changed_but_slower", "keep_working",
                    "top_opportunity", "not_measured");

}  // namespace telemetry::json

namespace telemetry {

inline void serialize_field_insight_category(json::Writer& w, InsightCategory c) {
  json::write_enum_member(w, "category", c);
}
// One insight as an element of a sequence the caller has opened.
inline void serialize_coaching_insight(json::Writer& w, const CoachingInsight& insight) {
  json::Codec<CoachingInsight>::write(w, insight);
}
// The member "optimal_ms": the optimal lap time, or null.
inline void serialize_field_optimal_ms(json::Writer& w, std::optional<std::int64_t> ms) {
  w.key("optimal_ms");
  if (ms) {
    w.sint(*ms);
  } else {
    w.null();
  }
}
// An insight kind as a bare string value (the caller has written the key).
inline void write_insight_kind(json::Writer& w, InsightKind k) { w.string(json::enum_text(k)); }

}  // namespace telemetry
