// GeoJSON annotation features of a stored layout (objects with `type`,
// `geometry` and `properties`): how one feature is classified, named, keyed
// and located, and the corner object a turn feature becomes. Values are read
// with script semantics (labels may be numbers, coordinates may be number
// texts); "present" means present and not null.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/json/value.h"

namespace telemetry::layout_metrics {

using CoordinatePair = std::pair<double, double>;  // GeoJSON order: longitude first

// `properties.featureType`, `properties.type` or the feature's own `type`,
// lower-cased and trimmed; empty when none is present.
std::string feature_kind_text(const json::Value& feature);
bool is_turn_feature(const json::Value& feature);         // kind "turn"
bool is_turn_marker_feature(const json::Value& feature);  // kind "turn-marker"

// The first present of `name`, `label`, `turnNumber`, `ref` as text, else
// "T" and index + 1.
std::string feature_display_name(const json::Value& feature, std::size_t index);
// "ref:" and the reference (or turn number), else "label:" and the display
// name lower-cased.
std::string feature_lookup_key(const json::Value& feature, std::size_t index);

// The first two items of an array as numbers, when both are finite.
std::optional<CoordinatePair> read_lenient_coordinate_pair(const json::Value& value);
// The pairs of the items that are arrays with a pair; other items skipped.
std::vector<CoordinatePair> read_lenient_coordinate_list(const json::Value& value);

std::vector<CoordinatePair> feature_line_coordinates(const json::Value& feature);
// The middle coordinate of a LineString, or the coordinate of a Point.
std::optional<CoordinatePair> feature_point(const json::Value& feature);
// The mean of a start/finish line's ends, or its point; none unless the kind
// names both "start" and "finish".
std::optional<CoordinatePair> start_finish_point(const json::Value& feature);
json::Value coordinate_pair_to_json(const std::optional<CoordinatePair>& pair);

// Markers of turns, keyed by `feature_lookup_key`.
using FeatureLookup = std::map<std::string, const json::Value*, std::less<>>;

// The corner object of one turn feature: its properties, its display name
// as `name` when it carries any naming member, the point of its matching
// marker (or its own) as `coordinate`, and its line's ends as
// `startCoordinate` and `endCoordinate`.
json::Value annotation_feature_properties(const json::Value& feature, std::size_t index,
                                          const FeatureLookup& markers);

}  // namespace telemetry::layout_metrics
