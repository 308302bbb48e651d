// Points and traces on a lap: positions, brake, G-force and steering traces, the turn-in of a
// corner and its geometry (curve phases and shape). Part of the coaching records
// (records/coaching.h); their JSON form is in records/coaching_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace telemetry {

struct GeoPoint {
  double lat = 0.0;
  double lon = 0.0;
  std::int64_t timestamp_ms = 0;
  double distance = 0.0;
  friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

struct BrakeTracePoint {
  double distance = 0.0;
  double pressure = 0.0;
  friend bool operator==(const BrakeTracePoint&, const BrakeTracePoint&) = default;
};

struct GForceTracePoint {
  double distance = 0.0;
  double lateral_g = 0.0;
  double longitudinal_g = 0.0;
  friend bool operator==(const GForceTracePoint&, const GForceTracePoint&) = default;
};

struct SteeringTracePoint {
  double distance = 0.0;
  double steering_angle = 0.0;
  double brake_pressure = 0.0;
  friend bool operator==(const SteeringTracePoint&, const SteeringTracePoint&) = default;
};

struct TurnInAnalysis {
  double turn_in_distance = 0.0;
  double turn_in_steering_angle = 0.0;
  double turn_in_speed = 0.0;
  double peak_steering_angle = 0.0;
  double peak_steering_distance = 0.0;
  double steering_rate = 0.0;
  bool has_steering_data = false;
  std::uint64_t turn_in_index = 0;
  friend bool operator==(const TurnInAnalysis&, const TurnInAnalysis&) = default;
};

enum class CurveShape : std::uint8_t { Tightening, Opening, Constant, Compound };

struct CurvePhase {
  CurveShape kind = CurveShape::Tightening;
  double start_distance = 0.0;
  double end_distance = 0.0;
  friend bool operator==(const CurvePhase&, const CurvePhase&) = default;
};

struct CornerGeometry {
  CurveShape shape = CurveShape::Tightening;
  std::vector<CurvePhase> phases;
  double peak_curvature_distance = 0.0;
  std::optional<double> official_apex_distance;
  friend bool operator==(const CornerGeometry&, const CornerGeometry&) = default;
};

}  // namespace telemetry
