/*
 * Turns GeoJSON or lon/lat points into a centreline with a distance and bearing at every point,
 * and answers position questions about it. Both sources end in build_centerline, whose distances
 * never decrease; the binary search in locate relies on that. Lookups run both ways: latitude and
 * longitude to progress and signed offset, and distance plus offset back to a position, with
 * positive offsets on the right of travel in both. A planar grid attached at build time narrows
 * the nearest-segment search, and without one every segment is measured. The line stores pairs as
 * (lon, lat), while queries take latitude first.
 */
#include "telemetry/track/centerline.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "telemetry/json/json.h"
#include "telemetry/track/metric_frame_origin.h"
#include "track/centerline_internal.h"
#include "track/stitch.h"

namespace telemetry {

namespace {

constexpr double kClosedM = 50.0;
// Segments shorter than this count as a point, so that nothing is divided by a length near zero.
constexpr double kDegenerateM = 0.001;
// Lines wider than this get no planar grid (one flat frame would distort
// them); their projections visit every segment.
constexpr double kGridSpanM = 200'000.0;

// Takes (lon, lat) pairs in degrees and gives the initial great-circle bearing, clockwise from
// north. atan2 yields -180 to 180; adding 360 before the modulo brings west from -90 to 270 and
// leaves east at 90.
double bearing(std::pair<double, double> a, std::pair<double, double> b) {
  const double p1 = a.second * kRadiansPerDegree, p2 = b.second * kRadiansPerDegree;
  const double dl = (b.first - a.first) * kRadiansPerDegree;
  const double y = std::sin(dl) * std::cos(p2);
  const double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
  return std::fmod(std::atan2(y, x) * kDegreesPerRadian + 360.0, 360.0);
}

// Gives the short way between two bearings: 350 becomes -10. Both 180 and -180 stay as they are.
double to_pm180(double d) {
  while (d > 180.0) d -= 360.0;
  while (d < -180.0) d += 360.0;
  return d;
}

struct CentrelineCandidate {
  double distance = std::numeric_limits<double>::max();
  double progress = 0.0;
  double offset = 0.0;
};

// The spec'd measure of segment i against the query (lat, lon).
CentrelineCandidate measure(const TrackCenterline& line, std::size_t i, double lat, double lon) {
  const CenterlinePoint& a = line.points[i];
  const CenterlinePoint& b = line.points[i + 1];
  CentrelineCandidate c;
  // A point-like segment has no direction, so it reports no side: the offset is 0 even when the
  // distance is not.
  if (b.distance_along_m - a.distance_along_m < kDegenerateM) {
    c.distance = haversine_between({lon, lat}, a.lon_lat);
    c.progress = a.distance_along_m;
    c.offset = 0.0;
    return c;
  }
  // Longitudes the short way round: a segment across ±180° is a short one.
  const double dl = wrap_longitude_beyond_180(b.lon_lat.first - a.lon_lat.first),
               dp = b.lon_lat.second - a.lon_lat.second;
  // The foot is found in degrees, as a fraction t of the segment, and the clamp keeps it between
  // the two ends. The divisor is not zero here, since segments without length have returned above.
  // The distance to the foot is then measured on the sphere, in metres.
  double t = (wrap_longitude_beyond_180(lon - a.lon_lat.first) * dl +
              (lat - a.lon_lat.second) * dp) /
             (dl * dl + dp * dp);
  t = std::clamp(t, 0.0, 1.0);
  const std::pair<double, double> foot{a.lon_lat.first + t * dl, a.lon_lat.second + t * dp};
  c.distance = haversine_between({lon, lat}, foot);
  c.progress = a.distance_along_m + t * (b.distance_along_m - a.distance_along_m);
  // The side follows from the bearing foot to query against that of the segment. On a segment
  // heading 90, a query to the south has bearing 180, so diff is 90 and the offset positive; one
  // to the north gives -90 and a negative offset. Folding matters near north: bearing 10 against
  // 350 is -340, which becomes 20, still right.
  const double diff = to_pm180(bearing(foot, {lon, lat}) - a.bearing_deg);
  c.offset = (diff > 0.0 && diff < 180.0) ? c.distance : -c.distance;
  return c;
}

// Needs at least one point. The frame is set in any case, but the grid stays empty for a line that
// is too wide or starts beyond 80° of latitude, and nearest_centerline_point then visits every
// segment.
void attach_grid(TrackCenterline& line) {
  double min_lat = 90, max_lat = -90;
  for (const CenterlinePoint& p : line.points) {
    min_lat = std::min(min_lat, p.lon_lat.second);
    max_lat = std::max(max_lat, p.lon_lat.second);
  }
  const auto& first = line.points[0].lon_lat;
  line.frame = LocalProjection::at(first.second, first.first);
  std::vector<PlanarPoint> planar;
  planar.reserve(line.points.size());
  double span = (max_lat - min_lat) * 111'320.0;
  for (const CenterlinePoint& p : line.points) {
    // Longitudes are taken relative to the first point and wrapped, so a line across ±180° stays
    // in one piece. nearest_centerline_point projects its query with the same formula; the two
    // must change together.
    const PlanarPoint q{wrap_longitude_degrees(p.lon_lat.first - first.first) *
                            line.frame.metres_per_degree_longitude,
                        (p.lon_lat.second - first.second) * line.frame.metres_per_degree_latitude};
    span = std::max(span, std::fabs(q.x));
    planar.push_back(q);
  }
  // Written as a negation so that a NaN span gets no grid either.
  if (!(span <= kGridSpanM) || std::fabs(first.second) > 80.0) return;
  double extent = 0.0;
  for (std::size_t i = 0; i + 1 < planar.size(); ++i) {
    extent = std::max({extent, std::fabs(planar[i].x - planar[i + 1].x),
                       std::fabs(planar[i].y - planar[i + 1].y)});
  }
  // The cell grows with the largest extent of one segment along an axis, so that no segment
  // stretches over more than about 500 cells each way: 8000 m gives 16 m cells, and anything up to
  // 5000 m the minimum of 10 m.
  line.grid = std::make_shared<const PolylineGrid>(
      build_boxed_polyline_grid(planar, false, std::max(10.0, extent / 500.0)));
}

}  // namespace

// One bad position fails the whole list. Values after the first two, such as an altitude, are
// ignored.
std::expected<std::vector<std::pair<double, double>>, std::string> read_geojson_positions(
    std::span<const json::Value> positions) {
  std::vector<std::pair<double, double>> out;
  out.reserve(positions.size());
  for (const json::Value& v : positions) {
    if (!v.is_array()) return std::unexpected(std::string("Invalid coordinate"));
    const json::Array& a = v.as_array();
    if (a.empty() || !a[0].is_number()) return std::unexpected(std::string("Invalid lon"));
    if (a.size() < 2 || !a[1].is_number()) return std::unexpected(std::string("Invalid lat"));
    out.emplace_back(a[0].as_number().as_f64(), a[1].as_number().as_f64());
  }
  return out;
}

std::expected<TrackCenterline, std::string> centerline_from_geojson(std::string_view geojson) {
  auto parsed = json::parse(geojson);
  if (!parsed) return std::unexpected("Invalid JSON: " + parsed.error().to_string());
  // v points into parsed, which has to stay alive until the positions are read.
  const json::Value* v = &*parsed;
  // A FeatureCollection leads to its first feature, a feature to its
  // geometry. Each step goes one level down, so the walk ends.
  while (v->is_object()) {
    const json::Value* features = v->find("features");
    // An empty features array does not count, and the walk goes on to look for a geometry.
    if (features && features->is_array() && !features->as_array().empty()) {
      v = &features->as_array()[0];
      continue;
    }
    if (const json::Value* g = v->find("geometry")) {
      v = g;
      continue;
    }
    break;
  }
  // The walk can end on something other than an object, for example a null geometry; both pointers
  // are then null and the input is refused below.
  const json::Value* type = v->is_object() ? v->find("type") : nullptr;
  const json::Value* coords = v->is_object() ? v->find("coordinates") : nullptr;
  const bool line_type =
      type && type->is_string() &&
      (type->as_string() == "LineString" || type->as_string() == "MultiLineString");
  if (!line_type || !coords || !coords->is_array() || coords->as_array().empty() ||
      !coords->as_array()[0].is_array())
    return std::unexpected(std::string("Unsupported GeoJSON format"));
  const json::Array& all = coords->as_array();
  const json::Array& first = all[0].as_array();
  // The nesting decides, not the type name: in [[7,50],[8,51]] the first element starts with a
  // number, so the outer array is the line. One level deeper, the first line is read and any
  // others are left out.
  const bool flat = !first.empty() && first[0].is_number();
  auto positions = read_geojson_positions(flat ? std::span<const json::Value>(all)
                                               : std::span<const json::Value>(first));
  if (!positions) return std::unexpected(positions.error());
  auto line = build_centerline(*positions);
  if (!line) return std::unexpected(std::string("Not enough coordinates"));
  return std::move(*line);
}

// Non-finite points are dropped first, and fewer than two left give no line. Each point stores the
// length before it: three points 10 m apart get 0, 10 and 20, and the total is 20.
std::optional<TrackCenterline> build_centerline(std::span<const std::pair<double, double>> lonlat) {
  std::vector<std::pair<double, double>> kept;
  for (const auto& p : lonlat) {
    if (std::isfinite(p.first) && std::isfinite(p.second)) kept.push_back(p);
  }
  if (kept.size() < 2) return std::nullopt;
  TrackCenterline line;
  line.points.reserve(kept.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    CenterlinePoint p;
    p.lon_lat = kept[i];
    p.distance_along_m = sum;
    // The last point starts no segment and repeats the bearing before it. At least two points were
    // kept, so back() has an element by then.
    p.bearing_deg =
        i + 1 < kept.size() ? bearing(kept[i], kept[i + 1]) : line.points.back().bearing_deg;
    line.points.push_back(p);
    if (i + 1 < kept.size()) sum += haversine_between(kept[i], kept[i + 1]);
  }
  line.total_length_m = sum;
  // Ends within 50 m of each other make the line closed, but the gap between them is not added to
  // the total length.
  line.closed = haversine_between(kept.front(), kept.back()) <= kClosedM;
  attach_grid(line);
  return line;
}

CenterlineProjection nearest_centerline_point(const TrackCenterline& line, double latitude,
                                              double longitude) {
  if (line.points.size() < 2) return {0.0, 0.0, std::numeric_limits<double>::max()};
  CentrelineCandidate best;
  bool have = false;
  auto visit = [&](std::size_t i) {
    const CentrelineCandidate c = measure(line, i, latitude, longitude);
    // The first candidate is taken whatever its distance; after that a strict comparison keeps the
    // earlier of two equally near segments.
    if (!have || c.distance < best.distance) {
      best = c;
      have = true;
    }
  };
  std::optional<std::vector<std::size_t>> near;
  if (line.grid && std::isfinite(latitude) && std::isfinite(longitude)) {
    const auto& first = line.points[0].lon_lat;
    const PlanarPoint q{
        wrap_longitude_degrees(longitude - first.first) * line.frame.metres_per_degree_longitude,
        (latitude - first.second) * line.frame.metres_per_degree_latitude};
    const PolylineGrid& grid = *line.grid;
    // The planar nearest segment bounds the search; the exact measure then
    // runs over every segment within that distance and a margin for the
    // difference between the flat frame and the sphere.
    for (double radius = 4.0 * grid.cell_size; radius < 1e8; radius *= 8.0) {
      const auto ring = ring_search_for(grid, q, radius);
      if (!ring) break;
      if (const auto hit = grid_nearest_segment(grid, q, radius, *ring, nullptr)) {
        near = grid_candidates(grid, q, hit->distance_m * 1.02 + 2.0 + grid.cell_size);
        break;
      }
    }
  }
  if (near && !near->empty()) {
    for (std::size_t i : *near) visit(i);
  } else {
    for (std::size_t i = 0; i + 1 < line.points.size(); ++i) visit(i);
  }
  return {best.progress, best.offset, best.distance};
}

namespace {

// Steps 1-3 of the position rules: the distance used and the index found.
std::pair<double, std::size_t> locate(const TrackCenterline& line, double d) {
  // std::clamp and the search need an ordered value, so NaN becomes the start of the line.
  if (std::isnan(d)) d = 0.0;
  const double total = line.total_length_m;
  // Distances past the end go round a closed line: 2300 on a 1000 m lap becomes 300. Exactly 1000
  // stays at the end, negative distances stop at 0 even on a closed line, and infinities go to the
  // nearer end through the clamp.
  if (line.closed && std::isfinite(d) && d > total && total > 0.0) {
    d = std::fmod(d, total);
  } else {
    d = std::clamp(d, 0.0, total);
  }
  // Finds the last point at or below d. With distances 0, 10, 10, 20 and d = 10 this is index 2,
  // the later of the two equal points. At the full length it is the last point, which starts no
  // segment, so callers must check before reading i + 1.
  const auto it =
      std::upper_bound(line.points.begin(), line.points.end(), d,
                       [](double v, const CenterlinePoint& p) { return v < p.distance_along_m; });
  const std::size_t idx =
      it == line.points.begin() ? 0 : static_cast<std::size_t>(it - line.points.begin()) - 1;
  return {d, idx};
}

}  // namespace

CenterlinePoint centerline_position_at(const TrackCenterline& line, double distance_m) {
  if (line.points.empty()) return {};
  const auto [d, i] = locate(line, distance_m);
  const CenterlinePoint& a = line.points[i];
  // The last point, and one followed by a point-like segment, are returned as stored, with their
  // own distance rather than d.
  if (i + 1 < line.points.size() &&
      line.points[i + 1].distance_along_m - a.distance_along_m >= kDegenerateM) {
    const CenterlinePoint& b = line.points[i + 1];
    const double f = (d - a.distance_along_m) / (b.distance_along_m - a.distance_along_m);
    CenterlinePoint p;
    // Both longitude and bearing take the short way: from 179.9 to -179.9 is a step of 0.2, and
    // from bearing 350 to 10 a turn of 20, not -340.
    p.lon_lat = {wrap_longitude_beyond_180(
                     a.lon_lat.first + f * wrap_longitude_beyond_180(b.lon_lat.first - a.lon_lat.first)),
                 a.lon_lat.second + f * (b.lon_lat.second - a.lon_lat.second)};
    p.distance_along_m = d;
    p.bearing_deg = a.bearing_deg + f * to_pm180(b.bearing_deg - a.bearing_deg);
    return p;
  }
  return a;
}

// The result can be the last point's index, when the distance reaches the end of the line.
std::size_t centerline_segment_index_at(const TrackCenterline& line, double distance_m) {
  if (line.points.size() < 2) return 0;
  return locate(line, distance_m).second;
}

CenterlineOffsetPosition centerline_offset_position(const TrackCenterline& line, double distance_m,
                                                    double offset_m) {
  const CenterlinePoint p = centerline_position_at(line, distance_m);
  double lon = p.lon_lat.first, lat = p.lon_lat.second;
  if (std::isfinite(offset_m) && offset_m != 0.0) {
    const double theta = p.bearing_deg * kRadiansPerDegree;
    // A positive offset goes right: heading north it adds to the longitude, heading east it lowers
    // the latitude. Longitude comes first because its scale needs the latitude of the centreline
    // point, which the next line changes.
    lon += std::cos(theta) * offset_m / metres_per_degree_longitude(lat);
    lat -= std::sin(theta) * offset_m / metres_per_degree_latitude(lat);
  }
  return {lat, lon, p.bearing_deg};
}

// Path pairs are (latitude, longitude), the reverse of the pairs stored in the line. The first 50
// points at most vote by their progress along the line; a tie, or a path of fewer than two points,
// counts as forward.
bool centerline_runs_forward(const TrackCenterline& line,
                             std::span<const std::pair<double, double>> path) {
  if (path.size() < 2) return true;
  const std::size_t n = std::min<std::size_t>(path.size(), 50);
  std::size_t forward = 0, backward = 0;
  double previous = nearest_centerline_point(line, path[0].first, path[0].second).progress_m;
  for (std::size_t i = 1; i < n; ++i) {
    const double progress =
        nearest_centerline_point(line, path[i].first, path[i].second).progress_m;
    double delta = progress - previous;
    previous = progress;
    if (line.closed) {
      // A step over the start line looks like a jump back: on a 1000 m lap, 990 to 5 gives -985.
      // One lap added makes it 15, and the smaller size wins, so it votes forward.
      const double adjusted =
          delta > 0.0 ? delta - line.total_length_m : delta + line.total_length_m;
      if (std::fabs(adjusted) <= std::fabs(delta)) delta = adjusted;
    }
    // Steps of 1 m or less cast no vote, which keeps position jitter on a standing car from
    // deciding the direction.
    if (delta > 1.0) ++forward;
    if (delta < -1.0) ++backward;
  }
  return forward >= backward;
}

std::string centerline_to_geojson(std::span<const std::pair<double, double>> lonlat) {
  json::Writer w;
  w.begin_object();
  w.key("type");
  w.string("Feature");
  w.key("properties");
  w.begin_object();
  w.end_object();
  w.key("geometry");
  w.begin_object();
  w.key("type");
  w.string("LineString");
  w.key("coordinates");
  w.begin_array();
  for (const auto& [lon, lat] : lonlat) {
    // JSON has no NaN or infinity, so such points are left out; the coordinates array can end up
    // empty.
    if (!std::isfinite(lon) || !std::isfinite(lat)) continue;
    w.begin_array();
    w.f64(lon);
    w.f64(lat);
    w.end_array();
  }
  w.end_array();
  w.end_object();
  w.end_object();
  return w.take();
}

std::optional<TrackCenterline> centerline_from_points(
    std::span<const std::pair<double, double>> lonlat, double closing_tolerance_m) {
  std::vector<std::pair<double, double>> kept;
  for (const auto& p : lonlat) {
    // Distance is taken from the last point kept, not from the previous input. Steps of 0.15 m
    // therefore still leave a point each 0.3 m instead of vanishing altogether.
    if (kept.empty() || haversine_between(kept.back(), p) >= 0.2) kept.push_back(p);
  }
  const bool loop =
      kept.size() >= 3 && haversine_between(kept.front(), kept.back()) <= closing_tolerance_m;
  if (loop) {
    // An end almost on top of the start is replaced by an exact copy of it. A larger gap within
    // the tolerance keeps its end point and gains a closing segment, so the total length covers
    // the full lap.
    if (haversine_between(kept.front(), kept.back()) < 0.2) kept.pop_back();
    kept.push_back(kept.front());
  }
  auto line = build_centerline(kept);
  if (!line) return std::nullopt;
  // Overrides the 50 m rule of build_centerline, so that the caller's tolerance decides.
  line->closed = loop;
  return line;
}

}  // namespace telemetry
