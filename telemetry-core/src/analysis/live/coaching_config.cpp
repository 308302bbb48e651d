/*
 * Passes coaching settings between JSON and typed values by handing each one to the json templates
 * for its type, with no rules added here. Reads return a json::Result, so bad input comes back as
 * an error instead of a struct.
 */
#include "telemetry/analysis/live/coaching_config_json.h"

#include "analysis/live/coaching_config_internal.h"

namespace telemetry {

json::Result<CoachingConfig> coaching_config_from_value(const json::Value& v) {
  return json::from_value<CoachingConfig>(v);
}

json::Result<CandidateInput> candidate_input_from_value(const json::Value& v) {
  return json::from_value<CandidateInput>(v);
}

// Needs an open object in the writer. An empty mode still gives a member, with null as its value.
void serialize_field_coaching_mode(json::Writer& w, std::string_view key,
                                   std::optional<CoachingMode> mode) {
  w.key(key);
  json::Codec<std::optional<CoachingMode>>::write(w, mode);
}

void serialize_field_direction_hint(json::Writer& w, std::string_view key,
                                    std::optional<DirectionHint> hint) {
  w.key(key);
  json::Codec<std::optional<DirectionHint>>::write(w, hint);
}

void serialize_field_marker_route_status(json::Writer& w, std::string_view key,
                                         MarkerRouteStatus status) {
  w.key(key);
  json::Codec<MarkerRouteStatus>::write(w, status);
}

json::Value speed_unit_value(SpeedUnit unit) { return json::Value(json::enum_text(unit)); }
json::Value direction_hint_value(DirectionHint hint) { return json::Value(json::enum_text(hint)); }

}  // namespace telemetry
