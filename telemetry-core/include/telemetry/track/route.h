// The circuit route of live timing: a closed centreline in a local metric
// frame, cut into segments with mitred joints, a finish point with its
// direction, and the projection of any position onto the route as a distance
// along it and a lateral offset. Immutable once built; every step of live
// timing measures progress along it, and the start/finish detection takes a
// stored layout's start/finish point from it.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/error/error.h"

namespace telemetry {

// The finish gate given as a point.
struct Finish {
  double latitude = 0.0;
  double longitude = 0.0;
  friend bool operator==(const Finish&, const Finish&) = default;
};

// The timing configuration of a live session.
struct TimingConfig {
  std::vector<std::pair<double, double>> coordinates;  // (longitude, latitude), degrees
  std::optional<double> start_finish_position;         // fraction of the route length, [0, 1)
  std::optional<Finish> start_finish;
  std::optional<std::string> coaching;  // the coaching block as raw JSON text
  friend bool operator==(const TimingConfig&, const TimingConfig&) = default;
};

struct RouteVector {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const RouteVector&, const RouteVector&) = default;
};

struct RouteSegment {
  RouteVector start;
  RouteVector delta;
  RouteVector start_miter;  // previous segment's unit direction + this one's
  RouteVector end_miter;    // this segment's unit direction + the next one's
  double length_m = 0.0;
  double distance_at_start_m = 0.0;
};

struct CircuitRoute {
  std::vector<RouteSegment> segments;
  double origin_longitude = 0.0;
  double origin_latitude = 0.0;
  double length_m = 0.0;
  RouteVector finish_point;      // metres east and north of the origin
  RouteVector finish_direction;  // unit vector, coordinate order
  double finish_distance_m = 0.0;
  double orientation = 1.0;  // +1 counterclockwise seen from above, -1 clockwise
};

struct RouteProjection {
  double distance_m = 0.0;  // [0, length_m)
  double lateral_m = 0.0;   // >= 0
  friend bool operator==(const RouteProjection&, const RouteProjection&) = default;
};

// Reads the timing configuration (snake_case keys `coordinates` as
// [longitude, latitude] pairs, `start_finish_position`, `start_finish`,
// `coaching`; or the positional array form). Fails with a ParseError
// "Invalid file format: {}" whose text is "Timing configuration is too large"
// (over 524,288 bytes) or "Invalid timing configuration" (any decoding error).
std::expected<TimingConfig, TelemetryError> parse_timing_config(std::string_view text);

// Metres per degree on the 6,371,000 m sphere.
inline constexpr double kRouteMetresPerDegree = 111194.92664455873;

// Fails with a ParseError "Invalid file format: {}" whose text is one of:
// "Invalid circuit coordinates", "Timing configuration requires exactly one
// valid finish gate", "Circuit is outside supported latitude", "Circuit
// centerline is not closed", "Circuit centerline is degenerate or too large",
// "Circuit centerline doubles back at a vertex", "Finish point is outside the
// circuit corridor", "Finish direction is ambiguous".
std::expected<CircuitRoute, TelemetryError> build_circuit_route(const TimingConfig& config);
// A centreline with its finish given as a fraction of the lap.
std::expected<CircuitRoute, TelemetryError> build_circuit_route(
    std::span<const std::pair<double, double>> lonlat, double start_finish_position);

// The point at a distance taken modulo the route length.
RouteVector route_point_at(const CircuitRoute& route, double distance_m);
// The best projection; with a hint, only within `window_m` of it (circularly).
std::optional<RouteProjection> project_on_route(const CircuitRoute& route, RouteVector p,
                                                std::optional<double> hint_m, double window_m);
// Every projection within 25 m of the centreline, segment by segment.
std::vector<RouteProjection> route_projections_in_corridor(const CircuitRoute& route,
                                                           RouteVector p);

// A position in the route's local frame.
RouteVector route_local_point(const CircuitRoute& route, double longitude, double latitude);

}  // namespace telemetry
