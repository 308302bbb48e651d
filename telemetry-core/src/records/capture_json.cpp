#include "records/capture_json.h"

namespace telemetry {

CaptureTelemetry copy_public_capture(const CaptureTelemetry& capture, bool keep_fixes) {
  return capture.public_copy(keep_fixes);
}

std::string serialize_capture_telemetry(const CaptureTelemetry& capture) {
  return json::to_json_text(capture);
}

void serialize_capture_lap(json::Writer& w, const CaptureLap& lap) { json::write_members(w, lap); }

std::string serialize_role_assignment(const RoleAssignment& assignment) {
  return json::to_json_text(assignment);
}

std::optional<LapTimingSource> deserialize_lap_timing_source(const json::Value& value) {
  return *json::from_value<std::optional<LapTimingSource>, json::LenientEnum<LapTimingSource>>(
      value);
}

json::Result<std::optional<double>> positive_number_from_value(const json::Value& value) {
  return json::from_value<std::optional<double>, json::PositiveF64>(value);
}

}  // namespace telemetry
