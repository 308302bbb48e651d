// The JSON form of the records in technique.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/json/schema.h"
#include "telemetry/records/segments/technique.h"

namespace telemetry::json {

// Gives the segment technique record its JSON keys and its three enums their texts, matched by
// position to the enumerators in technique.h. The record nests no other record, and the enum texts
// appear as the values of corner_shape, trail_brake_input and turn_in_input.
TELEMETRY_JSON_ENUM(CornerShape, "v", "u");
TELEMETRY_JSON_ENUM(TrailBrakeInput, "measured_brake", "inferred_deceleration");
TELEMETRY_JSON_ENUM(TurnInInput, "steering", "lateral_g");

template <>
struct Schema<SegmentTechnique> {
  using R = SegmentTechnique;
  static constexpr std::string_view name = "SegmentTechnique";
  // Each of the thirteen members is an optional, so a missing key means not measured:
  // {"trail_brake_ms":0} records a measured zero, {} records nothing. A new member should stay
  // kDefaulted, or {} would no longer read.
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

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_RECORDS_SEGMENTS_TECHNIQUE_JSON_RECORDS(X) X(SegmentTechnique)
// The list has a single entry; the enums above are complete without one.
TELEMETRY_RECORDS_SEGMENTS_TECHNIQUE_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
