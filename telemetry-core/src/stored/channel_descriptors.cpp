/*
 * Rebuilds a channel descriptor from a payload object by running one copier per member, each of
 * which checks its member and adds it to a new map. The order of those calls is the order of the
 * result, and the first refusal ends the run. Two members, unit and measurementCode, may be
 * absent.
 */
#include "stored/channel_descriptors.h"

#include <cmath>
#include <string_view>
#include "math/constants.h"

namespace telemetry {

namespace {

bool is_number(const PayloadValue* v) {
  return v != nullptr && v->kind() == PayloadValue::Kind::Number;
}

// A finite whole number of magnitude at most 2^53 - 1, sign free.
bool is_signed_whole(const PayloadValue* v) {
  if (!is_number(v)) return false;
  const double x = v->as_number();
  // Dropping the fraction turns 12.5 into 12, which differs and is refused. Up to 2^53 - 1 each
  // whole number has a double of its own.
  return std::isfinite(x) && std::trunc(x) == x && std::fabs(x) <= kMaxWhole;
}

// Stores the number read_whole_number returns rather than the source value, so -0.0 goes out as
// 0.0; the other number copiers pass the source value on.
bool copy_whole(const PayloadValue::Map& src, std::string_view key, PayloadValue::Map& out) {
  const PayloadValue* v = src.find(key);
  if (v == nullptr) return false;
  auto n = read_whole_number(*v);
  if (!n) return false;
  out.insert_or_replace(std::string(key), PayloadValue(*n));
  return true;
}

}  // namespace

std::optional<double> read_whole_number(const PayloadValue& v) {
  if (!is_signed_whole(&v)) return std::nullopt;
  const double x = v.as_number();
  // Negative zero is not below 0.0, so it gets past this test to the next line.
  if (x < 0.0) return std::nullopt;
  return x == 0.0 ? 0.0 : x;  // negative zero counts as 0
}

bool copy_descriptor_text(const PayloadValue::Map& src, std::string_view key,
                          PayloadValue::Map& out) {
  const PayloadValue* v = src.find(key);
  if (v == nullptr || v->kind() != PayloadValue::Kind::String) return false;
  out.insert_or_replace(std::string(key), *v);
  return true;
}

bool copy_descriptor_unit(const PayloadValue::Map& src, PayloadValue::Map& out) {
  const PayloadValue* v = src.find("unit");
  // An absent unit succeeds and adds nothing, whereas a null unit is copied as null.
  if (v == nullptr) return true;
  if (!v->is_null() && v->kind() != PayloadValue::Kind::String) return false;
  out.insert_or_replace("unit", *v);
  return true;
}

bool copy_descriptor_sample_period(const PayloadValue::Map& src, PayloadValue::Map& out) {
  const PayloadValue* v = src.find("samplePeriodUs");
  // Fractions such as 12.5 are allowed here, and so is 0.
  if (!is_number(v) || !std::isfinite(v->as_number()) || v->as_number() < 0.0) return false;
  out.insert_or_replace("samplePeriodUs", *v);
  return true;
}

bool copy_descriptor_decoder_type(const PayloadValue::Map& src, PayloadValue::Map& out) {
  const PayloadValue* v = src.find("decoderType");
  if (!is_signed_whole(v)) return false;
  out.insert_or_replace("decoderType", *v);
  return true;
}

bool copy_descriptor_measurement_code(const PayloadValue::Map& src, PayloadValue::Map& out) {
  const PayloadValue* v = src.find("measurementCode");
  if (v == nullptr) return true;
  // A null is refused here, unlike for unit, because is_signed_whole accepts numbers only.
  if (!is_signed_whole(v)) return false;
  out.insert_or_replace("measurementCode", *v);
  return true;
}

bool copy_descriptor_interpolation(const PayloadValue::Map& src, PayloadValue::Map& out) {
  const PayloadValue* v = src.find("interpolation");
  if (v == nullptr || v->kind() != PayloadValue::Kind::String) return false;
  const std::string& s = v->as_string();
  if (s != "linear" && s != "step" && s != "unsupported") return false;
  out.insert_or_replace("interpolation", *v);
  return true;
}

std::optional<PayloadValue> normalize_channel_descriptor(const PayloadValue& v) {
  if (v.kind() != PayloadValue::Kind::Object) return std::nullopt;
  const PayloadValue::Map& src = v.as_map();
  PayloadValue::Map out;
  // Evaluation stops at the first false, which leaves the new map partly filled; it is then
  // discarded and no caller sees it. Swapping two calls would change the member order of the
  // result.
  const bool ok =
      copy_descriptor_text(src, "key", out) && copy_whole(src, "index", out) &&
      copy_whole(src, "sourceId", out) && copy_descriptor_text(src, "shortName", out) &&
      copy_descriptor_text(src, "longName", out) && copy_descriptor_unit(src, out) &&
      copy_descriptor_sample_period(src, out) && copy_descriptor_decoder_type(src, out) &&
      copy_descriptor_measurement_code(src, out) && copy_descriptor_interpolation(src, out);
  if (!ok) return std::nullopt;
  return PayloadValue(std::move(out));
}

}  // namespace telemetry
