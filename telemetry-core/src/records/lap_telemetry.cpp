/*
 * Reads lap telemetry and turn windows from an already parsed JSON value.
 */
#include "telemetry/records/lap_telemetry_json.h"

namespace telemetry {

json::Result<LapTelemetryData> read_lap_telemetry_data_from_value(const json::Value& value) {
  return json::from_value<LapTelemetryData>(value);
}

// Refuses an array before the general reader sees it, because from_value would read one by
// position; [1,2] fails here as a sequence, not for its length.
json::Result<LapTelemetryData> read_lap_telemetry_object_from_value(const json::Value& value) {
  if (!value.is_object()) {
    return json::fail(
        json::invalid_type(value.unexpected(), json::Expecting{"struct ", "LapTelemetryData"}));
  }
  return json::from_value<LapTelemetryData>(value);
}

json::Result<std::vector<TrackTurnWindow>> read_track_turn_windows_from_value(
    const json::Value& value) {
  return json::from_value<std::vector<TrackTurnWindow>>(value);
}

}  // namespace telemetry
