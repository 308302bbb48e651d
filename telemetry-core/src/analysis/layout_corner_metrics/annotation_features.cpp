/*
 * Reads GeoJSON features leniently into a kind, a name, a lookup key and coordinates, and builds a
 * turn's corner object from them. Unsuitable geometry or coordinates come back as none or an empty
 * list, which the corner object shows as null. A turn finds its marker through feature_lookup_key,
 * so the marker map must be keyed by the same function, and the features it points to must outlive
 * the call.
 */
#include "analysis/layout_corner_metrics/annotation_features.h"

#include <cmath>

#include "analysis/layout_corner_metrics/layout_internal.h"
#include "analysis/layout_corner_metrics/script_values.h"
#include "util/unicode.h"

namespace telemetry::layout_metrics {

namespace {

const json::Value* properties_of(const json::Value& feature) {
  const json::Value* p = feature.is_object() ? feature.find("properties") : nullptr;
  return p && p->is_object() ? p : nullptr;
}

const json::Value* geometry_of_type(const json::Value& feature, std::string_view type) {
  const json::Value* g = feature.is_object() ? feature.find("geometry") : nullptr;
  if (!g || !g->is_object()) return nullptr;
  const json::Value* t = g->find("type");
  return t && t->is_string() && t->as_string() == type ? g : nullptr;
}

// The order of the keys is their priority. The display name and the corner object's `name` both
// rely on this one search, so they agree on whether a feature is named.
const json::Value* first_naming_member(const json::Value& properties) {
  for (std::string_view key : {"name", "label", "turnNumber", "ref"}) {
    if (const json::Value* m = present_member(properties, key)) return m;
  }
  return nullptr;
}

std::string trimmed_text(const json::Value& v) {
  return std::string(trim_unicode_whitespace(value_to_text(v)));
}

}  // namespace

std::string feature_kind_text(const json::Value& feature) {
  const json::Value* kind = nullptr;
  if (const json::Value* p = properties_of(feature)) {
    kind = present_member(*p, "featureType");
    if (!kind) kind = present_member(*p, "type");
  }
  // A feature whose properties give no kind falls back on its own GeoJSON type, so a plain
  // "Feature" has the kind "feature" and is no turn.
  if (!kind) kind = present_member(feature, "type");
  if (!kind) return {};
  return std::string(trim_unicode_whitespace(unicode_lower(value_to_text(*kind))));
}

bool is_turn_feature(const json::Value& feature) { return feature_kind_text(feature) == "turn"; }

bool is_turn_marker_feature(const json::Value& feature) {
  return feature_kind_text(feature) == "turn-marker";
}

std::string feature_display_name(const json::Value& feature, std::size_t index) {
  if (const json::Value* p = properties_of(feature)) {
    if (const json::Value* m = first_naming_member(*p)) return value_to_text(*m);
  }
  return "T" + std::to_string(index + 1);
}

std::string feature_lookup_key(const json::Value& feature, std::size_t index) {
  if (const json::Value* p = properties_of(feature)) {
    if (const json::Value* r = present_member(*p, "ref")) return "ref:" + trimmed_text(*r);
    // The turn number shares the "ref:" prefix, so a turn with turnNumber 3 matches a marker whose
    // ref is "3". Unlike labels, references keep their case.
    if (const json::Value* t = present_member(*p, "turnNumber")) return "ref:" + trimmed_text(*t);
  }
  // With no naming member the key rests on the index: index 4 gives "label:t5".
  return "label:" +
         std::string(trim_unicode_whitespace(unicode_lower(feature_display_name(feature, index))));
}

std::optional<CoordinatePair> read_lenient_coordinate_pair(const json::Value& v) {
  if (!v.is_array()) return std::nullopt;
  // Items after the second, such as an altitude, are ignored.
  const json::Array& a = v.as_array();
  const double x = value_to_number(a.size() > 0 ? &a[0] : nullptr);
  const double y = value_to_number(a.size() > 1 ? &a[1] : nullptr);
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return CoordinatePair{x, y};
}

std::vector<CoordinatePair> read_lenient_coordinate_list(const json::Value& v) {
  std::vector<CoordinatePair> out;
  if (!v.is_array()) return out;
  for (const json::Value& item : v.as_array()) {
    // Skipping an unreadable item closes the gap, so the first, middle and last coordinates taken
    // from this list are those of the readable pairs.
    if (const auto p = read_lenient_coordinate_pair(item)) out.push_back(*p);
  }
  return out;
}

std::vector<CoordinatePair> feature_line_coordinates(const json::Value& feature) {
  const json::Value* g = geometry_of_type(feature, "LineString");
  const json::Value* c = g ? g->find("coordinates") : nullptr;
  return c ? read_lenient_coordinate_list(*c) : std::vector<CoordinatePair>{};
}

std::optional<CoordinatePair> feature_point(const json::Value& feature) {
  if (geometry_of_type(feature, "LineString")) {
    const auto list = feature_line_coordinates(feature);
    if (list.empty()) return std::nullopt;
    // An even count takes the later of the two middle pairs: index 2 of four.
    return list[list.size() / 2];
  }
  if (const json::Value* g = geometry_of_type(feature, "Point")) {
    const json::Value* c = g->find("coordinates");
    return c ? read_lenient_coordinate_pair(*c) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<CoordinatePair> start_finish_point(const json::Value& feature) {
  const std::string kind = feature_kind_text(feature);
  // Both words may stand anywhere and in either order, so "start-finish" and "finish/start" both
  // pass.
  if (kind.find("start") == std::string::npos || kind.find("finish") == std::string::npos)
    return std::nullopt;
  if (geometry_of_type(feature, "LineString")) {
    const auto list = feature_line_coordinates(feature);
    if (list.size() < 2) return std::nullopt;
    // Only the two ends count; pairs between them do not move the point. A line with fewer than
    // two readable pairs has no midpoint and gives none.
    return CoordinatePair{(list.front().first + list.back().first) / 2.0,
                          (list.front().second + list.back().second) / 2.0};
  }
  if (geometry_of_type(feature, "Point")) return feature_point(feature);
  return std::nullopt;
}

json::Value coordinate_pair_to_json(const std::optional<CoordinatePair>& pair) {
  if (!pair) return nullptr;
  return json::Value(json::Array{pair->first, pair->second});
}

json::Value annotation_feature_properties(const json::Value& feature, std::size_t index,
                                          const FeatureLookup& markers) {
  const auto match = markers.find(feature_lookup_key(feature, index));
  const json::Value* properties = properties_of(feature);
  json::Value out{json::Object{}};
  if (properties && !properties->as_object().empty()) {
    out = *properties;
    json::sort_members(out.as_object());  // members set below keep byte order
  }
  // The name is written back as text, so a feature with only a numeric label 7 gets the name "7".
  // An unnamed one gets no "T5" style name here, though its lookup key uses it.
  if (properties && first_naming_member(*properties))
    out.set("name", feature_display_name(feature, index));
  // A matching marker decides alone: if it has no readable point the coordinate is null, even when
  // the turn has a line of its own.
  out.set("coordinate", coordinate_pair_to_json(
                            feature_point(match != markers.end() ? *match->second : feature)));
  // The ends come from the turn itself, never from the marker. A line with a single readable pair
  // gives the same start and end.
  const auto line = feature_line_coordinates(feature);
  out.set("startCoordinate",
          line.empty() ? json::Value(nullptr) : coordinate_pair_to_json(line.front()));
  out.set("endCoordinate",
          line.empty() ? json::Value(nullptr) : coordinate_pair_to_json(line.back()));
  return out;
}

}  // namespace telemetry::layout_metrics
