/*
 * Gives callers plain functions for reading and writing balance-lap JSON, so the codec work stays
 * in this one place. A whole lap is read from a text source, the smaller pieces from values
 * already parsed, and failures come back in the result.
 */
#include "telemetry/analysis/balance/balance_lap_json.h"
#include "analysis/balance/balance_lap_internal.h"
#include "telemetry/json/any_value_codec.h"

namespace telemetry {

json::Result<BalanceLap> deserialize_balance_lap(json::TextSource& src) {
  auto r = json::Codec<BalanceLap>::read(src);
  // The error goes through the source it was read from before it is returned; the value-based
  // readers have no source and return theirs unchanged.
  if (!r) return json::fail(src.fix(std::move(r.error())));
  return r;
}

json::Result<MappingLap> mapping_lap_from_buffered(const json::Value& pairs) {
  return json::from_buffered<MappingLap>(pairs);
}

json::Result<MappingPoint> mapping_point_from_buffered(const json::Value& v) {
  return json::from_buffered<MappingPoint>(v);
}

json::Result<FullRateAttachmentInfo> full_rate_attachment_info_from_buffered(const json::Value& v) {
  return json::from_buffered<FullRateAttachmentInfo>(v);
}

json::Value steering_unit_provenance_to_value(const SteeringUnitProvenance& p) {
  json::Value v{json::Object{}};
  v.set("declared_unit", json::Value(p.declared_unit));
  v.set("source", json::Value(p.source));
  return v;
}

json::Result<SteeringUnitProvenance> steering_unit_provenance_from_value(const json::Value& v) {
  return json::from_value<SteeringUnitProvenance>(v);
}

}  // namespace telemetry
