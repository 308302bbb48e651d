// The module's own helpers behind telemetry/analysis/focus/value_tree.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/focus/value_tree.h"

namespace telemetry {

// Adds one member to `tree`, which has to hold an object; NaN and infinity are stored as null.
void value_map_field_f64(json::Value& tree, std::string key, double v);

void value_map_field_option_f64(json::Value& tree, std::string key, std::optional<double> v);

void value_map_field_u8(json::Value& tree, std::string key, std::uint8_t v);

void value_map_field_u16(json::Value& tree, std::string key, std::uint16_t v);

void value_map_field_u64(json::Value& tree, std::string key, std::uint64_t v);

void value_map_field_bool(json::Value& tree, std::string key, bool v);

void value_map_field_option_offset_frame(json::Value& tree, std::string key,
                                         std::optional<OffsetFrame> v);

// Stores null for an absent reason. A caller that wants the member left out must test for it
// first, as focus_lap_value_tree does.
void value_map_field_option_not_measurable(json::Value& tree, std::string key,
                                           std::optional<FocusLapReason> v);

void value_map_field_focus_metric(json::Value& tree, std::string key, FocusMetric v);

void value_map_field_focus_quality(json::Value& tree, std::string key, FocusQuality v);

void value_map_field_focus_unit(json::Value& tree, std::string key, FocusUnit v);

// Stores the tree of final_five_tree, or one null when there is no block.
void value_map_field_distribution(json::Value& tree, std::string key,
                                  const std::optional<FinalFive>& v);

void value_map_field_abs_deviation(json::Value& tree, std::string key,
                                   const std::optional<AbsDeviation>& v);

// The "reason" and "resolution" members exist only when set, while "lap_number" and "value" are
// there for each lap.
json::Value focus_lap_value_tree(const FocusLapValue& v);

json::Value final_five_tree(const FinalFive& v);

// Takes the block itself, so an absent one has to be handled before the call, as
// value_map_field_abs_deviation does.
json::Value abs_deviation_tree(const AbsDeviation& v);

}  // namespace telemetry
