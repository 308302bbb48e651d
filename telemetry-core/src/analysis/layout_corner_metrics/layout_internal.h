// The module's own helpers behind telemetry/analysis/layout_corner_metrics/layout.h: no host calls
// them, so they are declared here rather than in the public header.
#pragma once

#include <string>
#include <string_view>

#include "telemetry/analysis/layout_corner_metrics/layout.h"
#include "telemetry/json/value.h"

namespace telemetry::layout_metrics {

std::optional<ResolvedLayout> read_resolved_layout(const json::Value& v);

LayoutTurn read_annotation_properties(const json::Value& turn, double layout_length);

json::Value layout_turn_to_json(const LayoutTurn& turn);

LayoutAlignment read_layout_alignment(const json::Value& v);

json::Value alignment_to_json(const LayoutAlignment& a);

json::Value alignment_anchors_to_json(const std::vector<Anchor>& anchors);

LayoutGeometry geometry_of(const ResolvedLayout& layout);

// A turn's reference number, else its 1-based position; all 1..N when any
// two are equal.
std::vector<double> turn_numbers(const std::vector<LayoutTurn>& turns);

// The centreline's points in a frame about (lat0, lon0), in order.
std::vector<FlatPoint> project_to_local_frame(const std::vector<LayoutCenterlinePoint>& points,
                                              double lat0, double lon0, double east_scale);

double scaled_hypot(double a, double b);

// The flat metres of the module, in one place. A longitude difference is
// taken the short way round (a line across ±180° stays whole); within ±180
// it is the plain difference, to the bit.
double longitude_difference(double from, double to);
// East metres per degree of longitude at a latitude.
double east_metres_per_degree(double lat);
// The (east, north) metres from the first position to the second, east
// scaled at their mean latitude.
FlatPoint flat_offset_between(double lat1, double lon1, double lat2, double lon2);
// The (lat, lon) at a point of the frame, its longitude brought within
// ±180: the way back from flat_metres_from_point.
std::pair<double, double> point_from_flat(const FlatPoint& p, const ProjectionFrame& frame);

double flat_distance_between(double lat1, double lon1, double lat2, double lon2);

// A length in whole metres, as messages give it: "12 m".
std::string whole_metres(double m);

// A turn's name in a message: its label, else its number (from 1) in the layout.
std::string turn_name(const LayoutTurn& t, std::size_t number);

// A member as a number: NaN when absent or not a number.
double number_or_nan(const json::Value& object, std::string_view key);

// How far from the centreline a fix may lie and still be projected onto it.
inline constexpr double kProjectWithinM = 25.0;
// How near the layout's start a lap's first fix must lie.
inline constexpr double kStartSearchM = 60.0;

// The member `key` of an object, or null (also when `v` is not an object).
inline const json::Value* member(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.find(key) : nullptr;
}

// The member `key` of an object when it is there and not null, else null.
inline const json::Value* present_member(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m && !m->is_null() ? m : nullptr;
}

}  // namespace telemetry::layout_metrics
