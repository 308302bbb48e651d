// The JSON form of the records in reference_enums.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/json/enum_members.h"
#include "telemetry/analysis/reference/reference_enums.h"
#include "telemetry/json/schema.h"

namespace telemetry::json {

// The macro is given texts only, so each text belongs to the enumerator at the same position:
// MinSpeed is 3 and takes the fourth text, "min_speed". A new or moved enumerator needs its text
// at the same place, since no name here would reveal a swap.
TELEMETRY_JSON_ENUM(ReferenceMetricKey, "brake_on", "turn_in", "brake_off", "min_speed",
                    "throttle_on");
// The texts at positions 1, 3 and 6 are the inputs for which input_from_acceleration returns true.
TELEMETRY_JSON_ENUM(ReferenceMetricInput, "measured_brake", "inferred_decel", "steering",
                    "lateral_g", "speed", "measured_throttle", "inferred_drive");
TELEMETRY_JSON_ENUM(ReferenceMetricStatus, "not_resolvable", "absent", "mixed", "insufficient_laps",
                    "broad", "resolution_limited", "measured");
// Reasons that rule out a lap. MetricExclusion below has its own texts, and both enums appear
// under the keys "exclusion" and "reason", so the record being read decides which list applies.
TELEMETRY_JSON_ENUM(LapExclusion, "invalid_lap", "off_shared_axis", "not_selected",
                    "window_unresolved", "telemetry_gap");
TELEMETRY_JSON_ENUM(OffsetFrame, "layout", "linear");
TELEMETRY_JSON_ENUM(MetricExclusion, "input_mismatch", "no_channel_coverage", "search_edge",
                    "lap_not_resolvable");
TELEMETRY_JSON_ENUM(MarkerUnavailableReason, "layout_unmatched");
// "mixed" is also a ReferenceMetricStatus text; a text has its meaning only together with its
// enum.
TELEMETRY_JSON_ENUM(GSource, "measured", "derived_speed", "derived_gps", "mixed");
TELEMETRY_JSON_ENUM(ReferenceAnchor, "official_apex", "window_midpoint", "reference_apex");
TELEMETRY_JSON_ENUM(ReferenceVerdictKind, "firm_up", "repeatable", "insufficient");
TELEMETRY_JSON_ENUM(ReferenceTurnProvenance, "explicit", "detected");

}  // namespace telemetry::json

namespace telemetry {

// Takes the text from the same table as the JSON codec, so a label shown by a host and the stored
// JSON cannot drift apart.
inline constexpr std::string_view reference_metric_status_text(ReferenceMetricStatus s) {
  return json::enum_text(s);
}
inline constexpr std::string_view g_source_text(GSource g) { return json::enum_text(g); }
inline constexpr std::string_view offset_frame_text(OffsetFrame f) { return json::enum_text(f); }
// Writes a bare string value with no member name, unlike the helpers below; the caller has to have
// placed the writer where a value may stand.
inline void serialize_reference_metric_key(json::Writer& w, ReferenceMetricKey k) {
  w.string(json::enum_text(k));
}

// The value is a MetricExclusion, so the texts are those of a metric's exclusion and not those of
// LapExclusion.
inline void serialize_field_option_lap_exclusion(json::Writer& w,
                                                 std::optional<MetricExclusion> e) {
  json::write_enum_member(w, "exclusion", e);
}
inline void serialize_field_lap_exclusion_reason(json::Writer& w, MetricExclusion e) {
  json::write_enum_member(w, "reason", e);
}
inline void serialize_field_g_source(json::Writer& w, std::optional<GSource> g) {
  json::write_enum_member(w, "g_source", g);
}
// Forwards to serialize_field_g_source, so a change of key there reaches both names.
inline void serialize_g_source_field(json::Writer& w, std::optional<GSource> g) {
  serialize_field_g_source(w, g);
}
inline void serialize_field_repeatability_kind(json::Writer& w, ReferenceVerdictKind k) {
  json::write_enum_member(w, "kind", k);
}
inline void serialize_field_turn_provenance(json::Writer& w, ReferenceTurnProvenance p) {
  json::write_enum_member(w, "provenance", p);
}
inline void serialize_anchor_field(json::Writer& w, ReferenceAnchor a) {
  json::write_enum_member(w, "anchor", a);
}
inline void serialize_offset_frame_field_of_reference_turn(json::Writer& w, OffsetFrame f) {
  json::write_enum_member(w, "offset_frame", f);
}
// Same key as the turn's writer above, but the frame may be empty here; what is written then is
// decided in write_enum_member.
inline void serialize_offset_frame_field_of_metric_distribution(json::Writer& w,
                                                                std::optional<OffsetFrame> f) {
  json::write_enum_member(w, "offset_frame", f);
}
inline void serialize_status_field_of_metric_distribution(json::Writer& w,
                                                          std::optional<ReferenceMetricStatus> s) {
  json::write_enum_member(w, "status", s);
}
inline void serialize_marker_unavailable_reason_field(json::Writer& w,
                                                      std::optional<MarkerUnavailableReason> r) {
  json::write_enum_member(w, "marker_unavailable_reason", r);
}

}  // namespace telemetry
