/*
 * Turns a timing configuration into a closed centre line in local metres with a finish gate, and
 * converts between positions and distances along that line. Text goes through parse_timing_config,
 * which checks its form, then through build_circuit_route, which checks the values and lays out
 * the segments. The projection functions and route_point_at then read the finished route. The
 * builder calls them itself to place the gate, so origin, segments, total length and miters must
 * be filled in before that step.
 */
#include "telemetry/track/route.h"

#include "telemetry/math/sample_math.h"
#include "track/route_internal.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <limits>

#include "math/constants.h"
#include "telemetry/gps/lap_geometry.h"
#include "telemetry/json/json.h"

namespace telemetry {

namespace {

// The configuration as it is read: coordinates are exactly two numbers each.
struct TimingConfigText {
  // Longitude first, then latitude, the reverse of the order in Finish.
  std::vector<std::array<double, 2>> coordinates;
  std::optional<double> start_finish_position;
  std::optional<Finish> start_finish;
  // Kept as raw JSON text and handed on without being interpreted here.
  std::optional<json::RawJson> coaching;
};

}  // namespace

template <>
struct json::Schema<Finish> {
  static constexpr std::string_view name = "Finish";
  static constexpr auto fields = field_list(field<&Finish::latitude>("latitude", kRequired),
                                            field<&Finish::longitude>("longitude", kRequired));
};

template <>
struct json::Schema<TimingConfigText> {
  static constexpr std::string_view name = "TimingConfig";
  // The order counts: a configuration written as an array is read by position. There the two
  // optional gates still need their place, if only as null, while coaching may be left off the
  // end.
  static constexpr auto fields = field_list(
      field<&TimingConfigText::coordinates>("coordinates", kRequired),
      field<&TimingConfigText::start_finish_position>("start_finish_position", kOptional),
      field<&TimingConfigText::start_finish>("start_finish", kOptional),
      field<&TimingConfigText::coaching>("coaching", kDefaulted));
};

namespace {

constexpr std::size_t kMaxConfigBytes = 524288;
constexpr std::size_t kMinCoordinates = 3;
constexpr std::size_t kMaxCoordinates = 4096;
constexpr double kMaxLatitude = 85.0;
constexpr double kMaxClosingGapM = 50.0;
// Serves twice: a last coordinate this near the first counts as the same point, and steps shorter
// than this make no segment.
constexpr double kRouteSamePointM = 0.01;
constexpr double kMinLengthM = 100.0;
constexpr double kMaxLengthM = 30000.0;
// Compared with twice the enclosed area, so 100 stands for 50 square metres.
constexpr double kMinShoelace = 100.0;
// Used both as the least dot product at a vertex and as a tolerance in metres at the miter lines.
constexpr double kMiterEpsilon = 0.000001;
constexpr double kCorridorM = 25.0;
constexpr double kRouteDirectionProbeM = 2.0;
constexpr double kMinDirectionM = 0.1;
constexpr double kBlendZoneM = 50.0;

TelemetryError route_error(const char* text) { return ParseError::invalid_format(text); }

double dot(RouteVector a, RouteVector b) { return a.x * b.x + a.y * b.y; }
double norm(RouteVector a) { return std::hypot(a.x, a.y); }
RouteVector sub(RouteVector a, RouteVector b) { return {a.x - b.x, a.y - b.y}; }

// fmod keeps the sign of d, so negatives are lifted by one length: -1 on an 800 m route becomes
// 799.
double wrap_distance(double d, double length) {
  double r = std::fmod(d, length);
  if (r < 0.0) r += length;
  return r;
}

}  // namespace

// Checks size and form only; ranges, counts and the choice of gate are left to
// build_circuit_route. Whatever the reader objects to, the caller gets the same text.
std::expected<TimingConfig, TelemetryError> parse_timing_config(std::string_view text) {
  if (text.size() > kMaxConfigBytes)
    return std::unexpected(route_error("Timing configuration is too large"));
  auto read = json::from_json_text<TimingConfigText>(text);
  if (!read) return std::unexpected(route_error("Invalid timing configuration"));
  TimingConfig config;
  config.coordinates.reserve(read->coordinates.size());
  for (const auto& [lon, lat] : read->coordinates) config.coordinates.emplace_back(lon, lat);
  config.start_finish_position = read->start_finish_position;
  config.start_finish = read->start_finish;
  if (read->coaching) config.coaching = std::move(read->coaching->text);
  return config;
}

// Flat projection around the route's origin, which must be set first. East-west is scaled by the
// cosine of the origin's latitude, not the point's own, so one scale holds for the whole frame.
RouteVector route_local_point(const CircuitRoute& route, double longitude, double latitude) {
  return {wrap_longitude_beyond_180(longitude - route.origin_longitude) * kRouteMetresPerDegree *
              std::cos(route.origin_latitude * kRadPerDeg),
          (latitude - route.origin_latitude) * kRouteMetresPerDegree};
}

// The checks run in a fixed order and the first failure decides the text. Later steps rely on
// earlier ones: finite coordinates, then a closed ring, then usable vertices.
std::expected<CircuitRoute, TelemetryError> build_circuit_route(const TimingConfig& config) {
  const auto& coords = config.coordinates;
  if (coords.size() < kMinCoordinates || coords.size() > kMaxCoordinates) {
    return std::unexpected(route_error("Invalid circuit coordinates"));
  }
  for (const auto& [lon, lat] : coords) {
    // NaN compares false with any limit and would slip past the range tests, hence the isfinite
    // calls.
    if (!std::isfinite(lon) || !std::isfinite(lat) || std::fabs(lon) > 180.0 ||
        std::fabs(lat) > 90.0) {
      return std::unexpected(route_error("Invalid circuit coordinates"));
    }
  }
  // Exactly one gate may be given. With both present neither flag is set, and an out-of-range
  // value clears its flag too. A position of 1.0 is refused, since it would be the same place as
  // 0.
  const bool by_position = config.start_finish_position && !config.start_finish &&
                           std::isfinite(*config.start_finish_position) &&
                           *config.start_finish_position >= 0.0 &&
                           *config.start_finish_position < 1.0;
  const bool by_point = !config.start_finish_position && config.start_finish &&
                        std::isfinite(config.start_finish->latitude) &&
                        std::fabs(config.start_finish->latitude) <= 90.0 &&
                        std::isfinite(config.start_finish->longitude) &&
                        std::fabs(config.start_finish->longitude) <= 180.0;
  if (!by_position && !by_point) {
    return std::unexpected(
        route_error("Timing configuration requires exactly one valid finish gate"));
  }
  // Only the first coordinate is tested, because its latitude sets the scale of x for the whole
  // route.
  if (std::fabs(coords[0].second) > kMaxLatitude) {
    return std::unexpected(route_error("Circuit is outside supported latitude"));
  }

  CircuitRoute route;
  route.origin_longitude = coords[0].first;
  route.origin_latitude = coords[0].second;
  std::vector<RouteVector> points;
  points.reserve(coords.size() + 1);
  for (const auto& [lon, lat] : coords) points.push_back(route_local_point(route, lon, lat));

  const double closing = haversine_distance_m(coords.front().second, coords.front().first,
                                              coords.back().second, coords.back().first);
  if (closing > kMaxClosingGapM)
    return std::unexpected(route_error("Circuit centerline is not closed"));
  // The ring must end exactly on its first point. A near-equal last point is replaced by it; a
  // wider gap, up to 50 m, is bridged by one more segment.
  if (closing < kRouteSamePointM) {
    points.back() = points.front();
  } else {
    points.push_back(points.front());
  }

  double total = 0.0;
  double shoelace = 0.0;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const RouteVector a = points[i], b = points[i + 1];
    const RouteVector delta = sub(b, a);
    const double length = norm(delta);
    // Repeated points would give a segment without direction, and the unit vectors below divide by
    // the length.
    if (length < kRouteSamePointM) continue;
    route.segments.push_back({a, delta, {}, {}, length, total});
    total += length;
    // Sums to twice the signed area: a 200 m square gives 80000, positive when run
    // counterclockwise.
    shoelace += a.x * b.y - b.x * a.y;
  }
  // The limits are written as negated conditions so that a NaN total or area is refused as well.
  if (route.segments.size() < 3 || !(total >= kMinLengthM && total <= kMaxLengthM) ||
      !(std::fabs(shoelace) >= kMinShoelace)) {
    return std::unexpected(route_error("Circuit centerline is degenerate or too large"));
  }
  route.length_m = total;
  route.orientation = shoelace > 0.0 ? 1.0 : -1.0;

  const std::size_t n = route.segments.size();
  std::vector<RouteVector> unit(n);
  for (std::size_t i = 0; i < n; ++i) {
    const RouteSegment& s = route.segments[i];
    unit[i] = {s.delta.x / s.length_m, s.delta.y / s.length_m};
  }
  for (std::size_t i = 0; i < n; ++i) {
    const RouteVector prev = unit[(i + n - 1) % n], own = unit[i], next = unit[(i + 1) % n];
    RouteSegment& s = route.segments[i];
    // The sum of two unit directions is normal to the line halving the corner. Its dot product
    // with either direction is 1 plus the cosine of the turn: 2 going straight, 1 at a right
    // angle, 0 on a full reversal. Refusing values near 0 keeps the divisions in
    // project_on_segment sound.
    s.start_miter = {prev.x + own.x, prev.y + own.y};
    s.end_miter = {own.x + next.x, own.y + next.y};
    if (dot(s.start_miter, own) < kMiterEpsilon || dot(own, s.end_miter) < kMiterEpsilon) {
      return std::unexpected(route_error("Circuit centerline doubles back at a vertex"));
    }
  }

  double finish_distance;
  if (by_position) {
    finish_distance = *config.start_finish_position * route.length_m;
  } else {
    const RouteVector p =
        route_local_point(route, config.start_finish->longitude, config.start_finish->latitude);
    // No hint, so the whole route is searched.
    const auto projection =
        project_on_route(route, p, std::nullopt, std::numeric_limits<double>::infinity());
    if (!projection || projection->lateral_m > kCorridorM) {
      return std::unexpected(route_error("Finish point is outside the circuit corridor"));
    }
    finish_distance = projection->distance_m;
  }
  route.finish_distance_m = finish_distance;
  // The gate sits on the centre line, even when the configured point lies beside it.
  route.finish_point = route_point_at(route, finish_distance);
  // A chord from 2 m before to 2 m after the gate, so a gate on a corner gets the mean direction.
  // The distances may run past either end; route_point_at wraps them.
  const RouteVector direction = sub(route_point_at(route, finish_distance + kRouteDirectionProbeM),
                                    route_point_at(route, finish_distance - kRouteDirectionProbeM));
  const double direction_length = norm(direction);
  // On a very tight bend both probes can land almost together, leaving no direction to normalise.
  if (!(direction_length >= kMinDirectionM))
    return std::unexpected(route_error("Finish direction is ambiguous"));
  route.finish_direction = {direction.x / direction_length, direction.y / direction_length};
  return route;
}

std::expected<CircuitRoute, TelemetryError> build_circuit_route(
    std::span<const std::pair<double, double>> lonlat, double start_finish_position) {
  TimingConfig config;
  config.coordinates.assign(lonlat.begin(), lonlat.end());
  config.start_finish_position = start_finish_position;
  return build_circuit_route(config);
}

// Takes the first segment whose end reaches the distance, so a vertex belongs to the segment
// ending there. The last segment is the fallback if rounding leaves the distance beyond every end.
// An empty route gives the zero point.
RouteVector route_point_at(const CircuitRoute& route, double distance_m) {
  if (route.segments.empty()) return {};
  const double d = wrap_distance(distance_m, route.length_m);
  const RouteSegment* chosen = &route.segments.back();
  for (const RouteSegment& s : route.segments) {
    if (s.distance_at_start_m + s.length_m >= d) {
      chosen = &s;
      break;
    }
  }
  const double f = (d - chosen->distance_at_start_m) / chosen->length_m;
  return {chosen->start.x + chosen->delta.x * f, chosen->start.y + chosen->delta.y * f};
}

// Accepts p only between the miter lines at the two ends of the segment. s0 is how far p lies past
// the start line, measured along the segment, and e1 how far past the end line, negative before
// it. Needs miters already set and a length above zero.
std::optional<RouteProjection> project_on_segment(const CircuitRoute& route,
                                                  const RouteSegment& segment, RouteVector p) {
  const double length = segment.length_m;
  const RouteVector u{segment.delta.x / length, segment.delta.y / length};
  const RouteVector g = sub(p, segment.start);
  const double t = dot(segment.delta, g) / (length * length);
  const double s0 = dot(segment.start_miter, g) / dot(u, segment.start_miter);
  if (s0 < -kMiterEpsilon) return std::nullopt;
  const RouteVector beyond{g.x - segment.delta.x, g.y - segment.delta.y};
  const double e1 = dot(segment.end_miter, beyond) / dot(u, segment.end_miter);
  if (e1 > kMiterEpsilon) return std::nullopt;
  double a = dot(u, g);
  const double h = std::min(length / 2.0, kBlendZoneM);
  // Near an end the plain foot of the perpendicular is blended so that the miter line maps exactly
  // to the vertex, and neighbouring segments agree there. At (0,-5) outside the first corner of a
  // 200 m square, a is 0, s0 is 5 and h is 50, giving 50 * 5 / 55, about 4.5 m.
  if (a < h) {
    const double d = (h - a) + s0;
    if (d <= 0.0) return std::nullopt;
    a = h * s0 / d;
  } else if (a > length - h) {
    const double d = a + h - e1 - length;
    if (d <= 0.0) return std::nullopt;
    a = length + h * e1 / d;
  }
  RouteProjection out;
  // The end of the last segment wraps to 0, the start of the route.
  out.distance_m = wrap_distance(std::min(std::max(a, 0.0), length) + segment.distance_at_start_m,
                                 route.length_m);
  // Measured to the nearest point of the segment, not to the blended distance, so
  // route_point_at(distance_m) can lie further from p than lateral_m.
  const double tc = std::min(std::max(t, 0.0), 1.0);
  out.lateral_m = std::hypot(p.x - (segment.start.x + segment.delta.x * tc),
                             p.y - (segment.start.y + segment.delta.y * tc));
  return out;
}

// The smallest lateral distance wins; equal ones go to the candidate nearer the hint, or nearer
// distance 0 without one. The window applies only when there is a hint.
std::optional<RouteProjection> project_on_route(const CircuitRoute& route, RouteVector p,
                                                std::optional<double> hint_m, double window_m) {
  if (route.segments.empty()) return std::nullopt;
  const double half = route.length_m / 2.0;
  // Signed shortest way round: on 800 m, from 10 to 790 is -20, not 780.
  auto circular = [&](double d, double r) {
    return wrap_distance(d - r + half, route.length_m) - half;
  };
  const double reference = hint_m.value_or(0.0);
  std::optional<RouteProjection> best;
  for (const RouteSegment& segment : route.segments) {
    const auto candidate = project_on_segment(route, segment, p);
    if (!candidate) continue;
    if (hint_m && !(std::fabs(circular(candidate->distance_m, *hint_m)) <= window_m)) continue;
    if (!best || candidate->lateral_m < best->lateral_m ||
        (candidate->lateral_m == best->lateral_m &&
         std::fabs(circular(candidate->distance_m, reference)) <
             std::fabs(circular(best->distance_m, reference)))) {
      best = candidate;
    }
  }
  return best;
}

// One entry per accepting segment, in segment order, so a point between two nearby stretches
// yields several.
std::vector<RouteProjection> route_projections_in_corridor(const CircuitRoute& route,
                                                           RouteVector p) {
  std::vector<RouteProjection> out;
  for (const RouteSegment& segment : route.segments) {
    const auto projection = project_on_segment(route, segment, p);
    if (projection && projection->lateral_m <= kCorridorM) out.push_back(*projection);
  }
  return out;
}

}  // namespace telemetry
