// Why the session summary proposes its next focus, written as its text; and
// the named member writers of the coaching insight enumerations.
#pragma once

#include <cstdint>
#include <optional>

#include "json/enum_members.h"
#include "records/coaching.h"

namespace telemetry {

enum class NextFocusReason : std::uint8_t { Landed, ChangedButSlower, KeepWorking, TopOpportunity, NotMeasured };

inline void serialize_field_insight_category(json::Writer& w, InsightCategory c) {
  json::write_enum_member(w, "category", c);
}
// An insight kind as a bare string value (the caller has written the key).
inline void write_insight_kind(json::Writer& w, InsightKind k) { w.string(json::enum_text(k)); }

}  // namespace telemetry

namespace telemetry::json {

TELEMETRY_JSON_ENUM(NextFocusReason, "landed", "changed_but_slower", "keep_working", "top_opportunity",
                    "not_measured");

}  // namespace telemetry::json
