// How the driver took one segment on one lap (`SegmentTechnique`): the record
// and its JSON form. Every member is optional and defaulted, so `{}` and `[]`
// give a technique with nothing measured. The measurement itself
// (classify_segment_technique, average_segment_technique) belongs beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/schema.h"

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

namespace telemetry::json {

TELEMETRY_JSON_ENUM(CornerShape, "v", "u");
TELEMETRY_JSON_ENUM(TrailBrakeInput, "measured_brake", "inferred_deceleration");
TELEMETRY_JSON_ENUM(TurnInInput, "steering", "lateral_g");

template <>
struct Schema<SegmentTechnique> {
  using R = SegmentTechnique;
  static constexpr std::string_view name = "SegmentTechnique";
  static constexpr auto fields =
      field_list(field<&R::corner_shape>("corner_shape", kDefaulted),
                      field<&R::near_min_speed_fraction>("near_min_speed_fraction", kDefaulted),
                      field<&R::min_speed_time_fraction>("min_speed_time_fraction", kDefaulted),
                      field<&R::braking_end_m>("braking_end_m", kDefaulted),
                      field<&R::release_rate_g_per_s>("release_rate_g_per_s", kDefaulted),
                      field<&R::braking_while_turning_ms>("braking_while_turning_ms", kDefaulted),
                      field<&R::min_to_accel_ms>("min_to_accel_ms", kDefaulted),
                      field<&R::peak_combined_g>("peak_combined_g", kDefaulted),
                      field<&R::turn_in_ms>("turn_in_ms", kDefaulted),
                      field<&R::brake_off_ms>("brake_off_ms", kDefaulted),
                      field<&R::trail_brake_ms>("trail_brake_ms", kDefaulted),
                      field<&R::trail_brake_input>("trail_brake_input", kDefaulted),
                      field<&R::turn_in_input>("turn_in_input", kDefaulted));
};

}  // namespace telemetry::json
