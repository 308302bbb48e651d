/*
 * Writes the reference records as JSON, either as one keyed member inside an object that the
 * caller has open or as the text of a whole result. The field functions fix the key and pass the
 * value on, most through the shared helper, so the value's layout comes from its codec and not
 * from here. The caller owns the writer and must have opened the object first, since no function
 * here opens or closes one.
 */
#include "telemetry/analysis/reference/reference_records_json.h"

#include "analysis/reference/reference_records_internal.h"

namespace telemetry {
namespace {

// Writes the key before checking anything about the value, so an empty optional still gets its
// key. A caller that wants the member left out has to skip the call.
template <class T>
void member(json::Writer& w, std::string_view key, const T& value) {
  w.key(key);
  json::Codec<T>::write(w, value);
}

}  // namespace

void serialize_laps_field(json::Writer& w, const std::vector<ReferenceTurnLap>& laps) {
  member(w, "laps", laps);
}
void serialize_per_lap_field(json::Writer& w, const std::vector<ReferenceLapValue>& per_lap) {
  member(w, "per_lap", per_lap);
}
void serialize_progressions_field(json::Writer& w,
                                  const std::vector<ReferenceProgression>& progressions) {
  member(w, "progressions", progressions);
}
// Shares its key with the metric version below; the element type, and with it the type of the
// reason, is what differs.
void serialize_excluded_laps_field_of_reference_turn(
    json::Writer& w, const std::vector<ReferenceTurnExclusion>& excluded) {
  member(w, "excluded_laps", excluded);
}
void serialize_excluded_laps_field_of_reference_metric(
    json::Writer& w, const std::vector<ReferenceMetricExclusion>& excluded) {
  member(w, "excluded_laps", excluded);
}
void serialize_min_speed_value_field(json::Writer& w, const std::optional<MinSpeedValue>& value) {
  member(w, "min_speed_value", value);
}
void serialize_median_coordinate_field(json::Writer& w,
                                       const std::optional<ReferenceCoordinate>& value) {
  member(w, "median_coordinate", value);
}
void serialize_status_field_of_min_speed_value(json::Writer& w, ReferenceMetricStatus status) {
  json::write_enum_member(w, "status", status);
}
void serialize_layout_map_field(json::Writer& w, const LayoutAxisMap& map) {
  member(w, "layout_map", map);
}
void serialize_metrics_field(json::Writer& w, const ReferenceMetrics& metrics) {
  member(w, "metrics", metrics);
}
void serialize_verdict_field(json::Writer& w, const ReferenceVerdict& verdict) {
  member(w, "verdict", verdict);
}

std::string write_reference_consistency_result(const ReferenceConsistencyResult& result) {
  return json::to_json_text(result);
}

}  // namespace telemetry
