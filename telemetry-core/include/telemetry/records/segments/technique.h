// How the driver took one segment on one lap (`SegmentTechnique`): the record
// and its JSON form. Every member is optional and defaulted, so `{}` and `[]`
// give a technique with nothing measured. The measurement itself
// (classify_segment_technique, average_segment_technique) belongs beside it.
// The JSON schemas and codecs of these records: records/segments/technique_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace telemetry {

// `v` when the time near the minimum speed is short, `u` when it is long.
enum class CornerShape : std::uint8_t { V, U };
// Which signal said "braking".
enum class TrailBrakeInput : std::uint8_t { MeasuredBrake, InferredDeceleration };
// Which signal said "turning".
enum class TurnInInput : std::uint8_t { Steering, LateralG };

struct SegmentTechnique {
  std::optional<CornerShape> corner_shape;
  std::optional<double> near_min_speed_fraction;
  std::optional<double> min_speed_time_fraction;
  std::optional<double> braking_end_m;
  std::optional<double> release_rate_g_per_s;
  std::optional<double> braking_while_turning_ms;
  std::optional<double> min_to_accel_ms;
  std::optional<double> peak_combined_g;
  std::optional<double> turn_in_ms;
  std::optional<double> brake_off_ms;
  std::optional<double> trail_brake_ms;
  std::optional<TrailBrakeInput> trail_brake_input;
  std::optional<TurnInInput> turn_in_input;
  friend bool operator==(const SegmentTechnique&, const SegmentTechnique&) = default;
};

}  // namespace telemetry
