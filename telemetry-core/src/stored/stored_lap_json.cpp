#include "stored/stored_lap_json.h"

namespace telemetry {

json::Result<StoredLapJson> stored_lap_from_value(const json::Value& v) {
  return json::from_value<StoredLapJson>(v);
}

json::Result<Preparation> preparation_from_value(const json::Value& v) {
  return json::from_value<Preparation>(v);
}

json::Result<StoredBrakeLap> stored_brake_lap_from_value(const json::Value& v) {
  return json::from_value<StoredBrakeLap>(v);
}

}  // namespace telemetry
