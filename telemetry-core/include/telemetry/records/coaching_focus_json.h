// The JSON form of the records in coaching_focus.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/records/segments/line_json.h"
#include "telemetry/records/segments/technique_json.h"
#include "telemetry/json/schema.h"
#include "telemetry/records/coaching_focus.h"

namespace telemetry::json {

// Maps the coaching focus answer and its request to JSON. The macro receives only the type and the
// texts, so texts and enumerators pair by position: LaterApex has the value 4 and takes the fifth
// text, "later_apex". The schemas run from the inside out, metrics, then side, then request, and
// the list at the end hands each of them to the extern macro.
TELEMETRY_JSON_ENUM(CoachingFocusKind, "throttle_sooner", "progressive_release",
                    "carry_minimum_speed", "use_exit_road", "later_apex", "wider_entry",
                    "repeat_reference");

// The members are std::optional, so a metric that was not measured stays distinct from a measured
// 0.
template <>
struct Schema<CoachingFocusMetrics> {
  using R = CoachingFocusMetrics;
  static constexpr std::string_view name = "CoachingFocusMetrics";
  static constexpr auto fields = field_list(field<&R::min_speed_mph>("min_speed_mph", kDefaulted),
                                            field<&R::exit_speed_mph>("exit_speed_mph", kDefaulted),
                                            field<&R::time_ms>("time_ms", kDefaulted));
};

template <>
struct Schema<CoachingFocusSide> {
  using R = CoachingFocusSide;
  static constexpr std::string_view name = "CoachingFocusSide";
  // Unlike line, technique is not a std::optional, so a side has no separate state for a technique
  // that was not given.
  static constexpr auto fields = field_list(field<&R::metrics>("metrics", kDefaulted),
                                            field<&R::technique>("technique", kDefaulted),
                                            field<&R::line>("line", kDefaulted));
};

template <>
struct Schema<CoachingFocusRequest> {
  using R = CoachingFocusRequest;
  static constexpr std::string_view name = "CoachingFocusRequest";
  // Only the two sides are kRequired; thresholds and priority may be missing from a request.
  static constexpr auto fields =
      field_list(field<&R::a>("a", kRequired), field<&R::b>("b", kRequired),
                 field<&R::segment>("segment", kDefaulted),
                 field<&R::corner_priority>("corner_priority", kDefaulted));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_RECORDS_COACHING_FOCUS_JSON_RECORDS(X) \
  X(CoachingFocusMetrics)                                \
  X(CoachingFocusSide)                                   \
  X(CoachingFocusRequest)
TELEMETRY_RECORDS_COACHING_FOCUS_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
