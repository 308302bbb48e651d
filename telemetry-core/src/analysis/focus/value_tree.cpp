/*
 * Turns focus distributions and their nested blocks into JSON value trees.
 * metric_distribution_tree is the root: it builds one object, calls the lap, final-five and
 * deviation builders for the nested parts, and puts members in through the small setters. The
 * setters share two rules: an absent optional becomes null, and so does a number that is not
 * finite. Only a lap entry leaves members out instead.
 */
#include "telemetry/analysis/focus/value_tree.h"

#include <cmath>
#include <utility>

#include "telemetry/analysis/focus/focus_enums_json.h"
#include "analysis/focus/value_tree_internal.h"
#include "telemetry/analysis/reference/reference_enums_json.h"
#include "telemetry/json/schema.h"

namespace telemetry {

namespace {

// JSON has no text for NaN or infinity, so both become null here and each double set in this file
// passes through this check.
json::Value float_value(double v) {
  return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
}

// The text comes from the enum's JSON names, so a tree and the enum codec spell a value from one
// table.
template <class E>
json::Value enum_value(const std::optional<E>& e) {
  return e ? json::Value(json::enum_text(*e)) : json::Value(nullptr);
}

}  // namespace

void value_map_field_f64(json::Value& tree, std::string key, double v) {
  tree.set(std::move(key), float_value(v));
}
// A reader of the tree cannot tell an absent number from a non-finite one, since both end as null.
void value_map_field_option_f64(json::Value& tree, std::string key, std::optional<double> v) {
  tree.set(std::move(key), v ? float_value(*v) : json::Value(nullptr));
}
// The narrow integer is widened first, so the value is built from the same 64-bit unsigned type as
// the u16 and u64 setters use.
void value_map_field_u8(json::Value& tree, std::string key, std::uint8_t v) {
  tree.set(std::move(key), json::Value(static_cast<std::uint64_t>(v)));
}
void value_map_field_u16(json::Value& tree, std::string key, std::uint16_t v) {
  tree.set(std::move(key), json::Value(static_cast<std::uint64_t>(v)));
}
void value_map_field_u64(json::Value& tree, std::string key, std::uint64_t v) {
  tree.set(std::move(key), json::Value(v));
}
void value_map_field_bool(json::Value& tree, std::string key, bool v) {
  tree.set(std::move(key), json::Value(v));
}
void value_map_field_option_offset_frame(json::Value& tree, std::string key,
                                         std::optional<OffsetFrame> v) {
  tree.set(std::move(key), enum_value(v));
}
void value_map_field_option_not_measurable(json::Value& tree, std::string key,
                                           std::optional<FocusLapReason> v) {
  tree.set(std::move(key), enum_value(v));
}
void value_map_field_focus_metric(json::Value& tree, std::string key, FocusMetric v) {
  tree.set(std::move(key), json::Value(json::enum_text(v)));
}
void value_map_field_focus_quality(json::Value& tree, std::string key, FocusQuality v) {
  tree.set(std::move(key), json::Value(json::enum_text(v)));
}
void value_map_field_focus_unit(json::Value& tree, std::string key, FocusUnit v) {
  tree.set(std::move(key), json::Value(json::enum_text(v)));
}
// A missing block is a single null, not an object whose members are null.
void value_map_field_distribution(json::Value& tree, std::string key,
                                  const std::optional<FinalFive>& v) {
  tree.set(std::move(key), v ? final_five_tree(*v) : json::Value(nullptr));
}
void value_map_field_abs_deviation(json::Value& tree, std::string key,
                                   const std::optional<AbsDeviation>& v) {
  tree.set(std::move(key), v ? abs_deviation_tree(*v) : json::Value(nullptr));
}

json::Value focus_lap_value_tree(const FocusLapValue& v) {
  json::Value t{json::Object{}};
  value_map_field_u16(t, "lap_number", v.lap_number);
  // Like the direct form, a lap entry leaves out an absent reason and resolution.
  if (v.reason) value_map_field_option_not_measurable(t, "reason", v.reason);
  if (v.resolution) value_map_field_option_f64(t, "resolution", v.resolution);
  // Unlike the two members above, the value is set even when absent, so a lap without a
  // measurement still shows a null here.
  value_map_field_option_f64(t, "value", v.value);
  return t;
}

json::Value final_five_tree(const FinalFive& v) {
  json::Value t{json::Object{}};
  value_map_field_option_f64(t, "median", v.median);
  value_map_field_u64(t, "n", v.n);
  value_map_field_option_f64(t, "resolution", v.resolution);
  value_map_field_option_f64(t, "spread", v.spread);
  return t;
}

// Both figures are plain doubles, so null in this object means a non-finite figure and not a
// missing one.
json::Value abs_deviation_tree(const AbsDeviation& v) {
  json::Value t{json::Object{}};
  value_map_field_f64(t, "mean", v.mean);
  value_map_field_f64(t, "variance", v.variance);
  return t;
}

// Each member is set whatever the distribution holds, so the set of keys does not depend on the
// data. For example, a distribution without a target still has a "target" member, holding null.
json::Value metric_distribution_tree(const MetricDistribution& d) {
  json::Value t{json::Object{}};
  value_map_field_focus_metric(t, "metric", d.metric);
  value_map_field_focus_unit(t, "unit", d.unit);
  json::Array laps;
  laps.reserve(d.per_lap.size());
  // Lap entries keep the order of per_lap, and an empty list gives an empty array.
  for (const FocusLapValue& v : d.per_lap) laps.push_back(focus_lap_value_tree(v));
  // write_baseline_metric skips this member by its name, so renaming the key here would let the
  // laps into the baseline output.
  t.set("per_lap", json::Value(std::move(laps)));
  value_map_field_u64(t, "n", d.n);
  value_map_field_option_f64(t, "median", d.median);
  value_map_field_option_f64(t, "spread", d.spread);
  value_map_field_option_f64(t, "resolution", d.resolution);
  value_map_field_option_f64(t, "target", d.target);
  value_map_field_option_f64(t, "effective_spread", d.effective_spread);
  t.set("input", enum_value(d.input));
  t.set("g_source", enum_value(d.g_source));
  value_map_field_focus_quality(t, "quality", d.quality);
  t.set("unavailable_reason", enum_value(d.unavailable_reason));
  t.set("status", enum_value(d.status));
  value_map_field_bool(t, "progressing", d.progressing);
  value_map_field_option_f64(t, "slope_per_lap", d.slope_per_lap);
  value_map_field_option_offset_frame(t, "offset_frame", d.offset_frame);
  value_map_field_distribution(t, "final5", d.final5);
  value_map_field_abs_deviation(t, "abs_dev", d.abs_dev);
  return t;
}

}  // namespace telemetry
