// A track centreline read from GeoJSON (a LineString, a MultiLineString, or a
// Feature or FeatureCollection that holds one), with distances along the line
// and bearings, and the questions asked of it: the point and segment at a
// distance, the projection of a GPS position (progress and signed offset), a
// sideways-shifted point, and the direction in which a path runs. All
// distances are great-circle distances on a sphere of 6,371,000 m.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/json/value.h"
#include "telemetry/track/shape.h"

namespace telemetry {

struct CenterlinePoint {
  std::pair<double, double> lon_lat;  // as given, GeoJSON order
  double distance_along_m = 0.0;
  double bearing_deg = 0.0;  // towards the next point; the last repeats the one before
};

struct TrackCenterline {
  std::vector<CenterlinePoint> points;  // at least 2
  double total_length_m = 0.0;          // the closing segment is never included
  bool closed = false;
  // A planar copy of the points on a grid, so that projections look only at
  // the segments near the query (absent for lines too wide for one frame).
  std::shared_ptr<const PolylineGrid> grid;
  LocalProjection frame;
};

struct CenterlineProjection {
  double progress_m = 0.0;
  double offset_m = 0.0;  // positive right of the direction of travel
  double distance_to_line_m = 0.0;
};

struct CenterlineOffsetPosition {
  double latitude = 0.0;
  double longitude = 0.0;
  double bearing_deg = 0.0;
};

std::expected<TrackCenterline, std::string> centerline_from_geojson(std::string_view geojson);
std::optional<TrackCenterline> build_centerline(std::span<const std::pair<double, double>> lonlat);
CenterlineProjection nearest_centerline_point(const TrackCenterline& line, double latitude,
                                              double longitude);
CenterlinePoint centerline_position_at(const TrackCenterline& line, double distance_m);
std::size_t centerline_segment_index_at(const TrackCenterline& line, double distance_m);
CenterlineOffsetPosition centerline_offset_position(const TrackCenterline& line, double distance_m,
                                                    double offset_m);
// `path`: (latitude, longitude) pairs.
bool centerline_runs_forward(const TrackCenterline& line,
                             std::span<const std::pair<double, double>> path);
// A GeoJSON Feature holding the line as a LineString of [longitude,
// latitude] positions (RFC 7946 order). Pairs with a non-finite number are
// left out, since GeoJSON has no text for them; `properties` is an empty
// object.
std::string centerline_to_geojson(std::span<const std::pair<double, double>> lonlat);

std::optional<TrackCenterline> centerline_from_points(
    std::span<const std::pair<double, double>> lonlat, double closing_tolerance_m);

}  // namespace telemetry
