// The working records of the layout analyses, read from the free-form JSON
// values of their requests (resolved layouts, turns, lap alignments), and the
// small flat-frame geometry shared by them. The readers never fail: a missing
// or ill-typed member takes a fixed default (NaN, empty, absent).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/json/value.h"

namespace telemetry::layout_metrics {

inline constexpr double kMetresPerDegree = 111320.0;

struct LayoutCenterlinePoint {
  double lat = 0.0;
  double lon = 0.0;
  double d = 0.0;  // metres from the first point
};

enum class TurnProvenance { Annotation, Span, Marker };

struct LayoutTurn {
  std::optional<double> ref;
  std::string label;
  std::optional<std::string> name;
  TurnProvenance provenance = TurnProvenance::Annotation;
  double position = 0.0;  // fraction of the layout length
  double distance = 0.0;  // metres
  double start_position = 0.0, start_distance = 0.0;
  double end_position = 0.0, end_distance = 0.0;
};

struct ResolvedLayout {
  std::optional<double> start_finish_position;
  std::vector<LayoutCenterlinePoint> centerline;
  std::vector<LayoutTurn> turns;
  json::Value id, name, turn_count;
  std::optional<json::Value> centerline_kind;
  double length_meters = 0.0;
};

// What the distance maps take of a layout.
struct LayoutGeometry {
  std::optional<double> start_finish_position;
  std::vector<LayoutCenterlinePoint> centerline;
  double length_meters = 0.0;
};

struct Anchor {
  double reference_m = 0.0;
  double lap_m = 0.0;
};

struct LayoutAlignment {
  std::optional<std::vector<Anchor>> anchors;
  double offset_m = 0.0;
  double confidence = 0.0;
  bool layout_sf = false;
  bool reversed = false;
  bool covers_layout = true;
};

// One turn per annotation feature, in feature order.
std::vector<LayoutTurn> annotation_properties_each(std::span<const json::Value> features,
                                                   double layout_length);
// Each annotation's distance along the layout in whole metres, rounded down
// (-0.5 gives -1); sorted and made distinct by the caller, these are the
// annotations' distinct whole-metre positions.
std::vector<double> annotation_distance_floor(std::span<const LayoutTurn> entries);

// Flat-frame helpers.

// A flat frame about a reference position: east metres per degree of
// longitude `kx` (111320 × cos of a latitude the caller chooses); north
// metres per degree of latitude are always 111320.
struct ProjectionFrame {
  double lon0 = 0.0;
  double lat0 = 0.0;
  double kx = kMetresPerDegree;
};
struct FlatPoint {
  double x = 0.0;  // east
  double y = 0.0;  // north
};
// (east, north) metres of a position in the frame, its longitude taken the
// short way round from the frame's.
FlatPoint flat_metres_from_point(double lon, double lat, const ProjectionFrame& frame);

// Point i of a list, wrapped round a closed list and clamped to an open one;
// the list is not empty.
FlatPoint centerline_point_at_index(const std::vector<FlatPoint>& points, std::ptrdiff_t i,
                                    bool closed);

// (lat, lon) at distance x along the closed centreline of length `length`.
std::optional<std::pair<double, double>> point_at_centerline_distance(
    const std::vector<LayoutCenterlinePoint>& line, double length, double x);

}  // namespace telemetry::layout_metrics
