/*
 * Turns a stored track layout into a resolved layout and the JSON document the caller keeps.
 * `derive_stored_layout` drives it all: it measures the centreline, indexes it, then takes the
 * turns either from an annotation document (given or built from marker features) or from stored
 * corners. Positions are fractions of the lap, and distances are those fractions times the length,
 * so the length must be settled before a turn is read. Stored corners are read one by one, sorted,
 * thinned and labelled, in that order. The start/finish and the turn count each come from the
 * first source that has one. Densifying comes last, because projections use the original points.
 */
#include "analysis/layout_corner_metrics/stored_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "analysis/layout_corner_metrics/annotation_features.h"
#include "analysis/layout_corner_metrics/layout_internal.h"
#include "analysis/layout_corner_metrics/script_values.h"
#include "math/constants.h"
#include "telemetry/analysis/layout_corner_metrics/turn_bounds.h"
#include "telemetry/track/layout_annotations.h"
#include "util/unicode.h"

namespace telemetry::layout_metrics {

namespace {

// Largest gap between the last and the first point that still counts as part of the lap. A wider
// gap leaves the line open and adds nothing to the length.
constexpr double kClosingGapM = 50.0;
constexpr double kStartFinishWithinM = 25.0;
// A fraction of the lap, not metres: on a 5000 m lap it spans 40 m.
constexpr double kDuplicatePosition = 0.008;
constexpr double kDensifySpacingM = 3.0;

bool is_string_equal(const json::Value* v, std::string_view text) {
  return v && v->is_string() && v->as_string() == text;
}

// Finite numbers are clamped into [0, 1] (-0 becomes 0).
std::optional<double> unit_position(const json::Value* v) {
  // No value reads as NaN and gives none. Texts are accepted, so "0.25" gives 0.25 and an empty
  // text gives 0. An infinity gives none rather than being clamped to 1.
  const double p = value_to_number(v);
  if (!std::isfinite(p)) return std::nullopt;
  if (!(p > 0.0)) return 0.0;
  return std::min(p, 1.0);
}

std::optional<double> projected_fraction(const CenterlineIndex& centerline, double lon,
                                         double lat) {
  const auto proj = centerline.project(lon, lat);
  // The second item is the offset from the line, the first the lap fraction. A NaN offset means
  // the point could not be placed.
  if (!proj || std::isnan(proj->second)) return std::nullopt;
  return proj->first;
}

// `startPosition` by the number rule, else `startCoordinate` projected.
std::optional<double> window_end(const json::Value& corner, std::string_view position_key,
                                 std::string_view coordinate_key,
                                 const CenterlineIndex& centerline) {
  // A finite position wins over the coordinate even when it lies out of range: 1.2 becomes 1.0 and
  // the coordinate is not read.
  if (const auto p = unit_position(member(corner, position_key))) return p;
  const json::Value* c = member(corner, coordinate_key);
  if (!c || !c->is_array()) return std::nullopt;
  const auto pair = read_lenient_coordinate_pair(*c);
  if (!pair) return std::nullopt;
  return projected_fraction(centerline, pair->first, pair->second);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "t3a exit" -> "T3A": a t, digits and at most one letter at the start.
std::optional<std::string> turn_token(std::string_view text) {
  if (text.empty() || (text[0] != 't' && text[0] != 'T')) return std::nullopt;
  std::size_t n = 1;
  while (n < text.size() && is_ascii_digit(text[n])) ++n;
  // At least one digit must follow the t, so "turn 5" gives none. "T12bc" gives "T12B": one letter
  // is taken and the rest is dropped.
  if (n == 1) return std::nullopt;
  if (n < text.size() && is_ascii_letter(text[n])) ++n;
  std::string token(text.substr(0, n));
  for (char& c : token) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return token;
}

// The empty check matters because `all_of` is true for an empty range, which would turn an empty
// text into the label "T".
bool all_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

// ---- Centreline -----------------------------------------------------------------------

std::vector<CoordinatePair> line_string_coordinates(const json::Value& object) {
  const json::Value* c = member(object, "coordinates");
  return c ? read_lenient_coordinate_list(*c) : std::vector<CoordinatePair>{};
}

bool is_line_string(const json::Value* geometry) {
  return geometry && geometry->is_object() && is_string_equal(geometry->find("type"), "LineString");
}

// Takes either a bare array of features or an object with a `features` array. The pointers refer
// into `v`, which must outlive the result.
std::vector<json::Value const*> geojson_features(const json::Value* v) {
  std::vector<const json::Value*> out;
  if (!v) return out;
  const json::Value* list = v->is_array() ? v : member(*v, "features");
  if (!list || !list->is_array()) return out;
  for (const json::Value& f : list->as_array()) out.push_back(&f);
  return out;
}

// In a collection the first LineString ends the search, even if its coordinates turn out to be
// empty. The caller treats an empty list like none, since it needs two points.
std::optional<std::vector<CoordinatePair>> centerline_coordinates(const json::Value* geojson) {
  if (!geojson || !geojson->is_object()) return std::nullopt;
  const json::Value* type = geojson->find("type");
  if (!type || !type->is_string()) return std::nullopt;
  const std::string& t = type->as_string();
  if (t == "LineString") return line_string_coordinates(*geojson);
  if (t == "Feature") {
    const json::Value* g = geojson->find("geometry");
    if (!is_line_string(g)) return std::nullopt;
    return line_string_coordinates(*g);
  }
  if (t == "FeatureCollection") {
    const json::Value* features = geojson->find("features");
    if (!features || !features->is_array()) return std::nullopt;
    for (const json::Value& f : features->as_array()) {
      const json::Value* g = member(f, "geometry");
      if (is_line_string(g)) return line_string_coordinates(*g);
    }
  }
  return std::nullopt;
}

// Latitude comes first here, whereas coordinate pairs and `projected_fraction` put longitude
// first.
double flat_step(double lat1, double lon1, double lat2, double lon2) {
  return flat_distance_between(lat1, lon1, lat2, lon2);
}

// ---- Annotations -------------------------------------------------------------------------

bool has_marker_feature(const json::Value* track_segments) {
  if (!track_segments || !track_segments->is_object()) return false;
  const json::Value* features = track_segments->find("features");
  if (!features || !features->is_array()) return false;
  for (const json::Value& f : features->as_array()) {
    if (!f.is_object()) continue;
    if (is_corner_feature(f)) {
      // Only the presence of a key counts, not its value. A corner feature without any of these
      // keys does not stop the search.
      for (std::string_view key : {"startP", "apexP", "apex2P", "exitP"}) {
        if (f.find(key)) return true;
      }
    } else if (is_start_finish_feature(f) && f.find("pos")) {
      return true;
    }
  }
  return false;
}

struct Synthesised {
  json::Value document;
  std::size_t turn_count = 0;
};

std::optional<Synthesised> synthesise_document(const json::Value& stored) {
  const json::Value* segments = member(stored, "trackSegments");
  if (!has_marker_feature(segments)) return std::nullopt;
  const json::Value* line = member(stored, "centerlineGeoJson");
  const json::Value null_value;
  // `segments` can be dereferenced here because `has_marker_feature` has already returned false
  // for a null pointer.
  const auto resolved = annotation_line_features(line ? *line : null_value, *segments);
  if (!resolved) return std::nullopt;
  const auto lines = annotation_corner_lines(*resolved);
  json::Array corners;
  corners.reserve(lines.size());
  std::set<double> refs;
  for (const AnnotationCornerLine& l : lines) {
    json::Value c{json::Object{}};
    c.set("endPosition", l.end_position);
    c.set("label", l.label);
    c.set("name", l.name ? json::Value(*l.name) : json::Value(nullptr));
    c.set("position", l.position);
    c.set("ref", l.ref);
    c.set("startPosition", l.start_position);
    corners.push_back(std::move(c));
    // Parts of one turn share a whole number, so refs 3.1, 3.2 and 4 count as two turns.
    refs.insert(std::floor(l.ref));
  }
  json::Value doc{json::Object{}};
  doc.set("corners", json::Value(std::move(corners)));
  // An explicit null is not a number, so `derive_stored_layout` goes on to the other start/finish
  // sources.
  doc.set("startFinishPosition", resolved->start_finish_fraction
                                     ? json::Value(*resolved->start_finish_fraction)
                                     : json::Value(nullptr));
  doc.set("version", static_cast<std::uint64_t>(1));
  return Synthesised{std::move(doc), refs.size()};
}

// The corner objects of `trackSegments` when no annotation document exists.
std::vector<json::Value> stored_corner_objects(const json::Value* segments) {
  std::vector<json::Value> out;
  if (!segments) return out;
  // A plain `corners` array is used if it holds at least one object; otherwise the features are
  // searched. Other items are dropped, so later indexes count objects only.
  if (const json::Value* corners = member(*segments, "corners"); corners && corners->is_array()) {
    for (const json::Value& c : corners->as_array()) {
      if (c.is_object()) out.push_back(c);
    }
    if (!out.empty()) return out;
  }
  std::vector<const json::Value*> turns, markers;
  for (const json::Value* f : geojson_features(segments)) {
    if (!f->is_object()) continue;
    const std::string kind = feature_kind_text(*f);
    if (kind == "turn") turns.push_back(f);
    if (kind == "turn-marker") markers.push_back(f);
  }
  FeatureLookup lookup;
  // A later marker with the same key replaces an earlier one. The lookup is filled before any
  // properties are built, so a turn can refer to a marker that comes after it.
  for (std::size_t i = 0; i < markers.size(); ++i)
    lookup.insert_or_assign(feature_lookup_key(*markers[i], i), markers[i]);
  // Markers become corners themselves only when there are no turn features; otherwise they serve
  // just as the lookup for the turns.
  const auto& chosen = turns.empty() ? markers : turns;
  out.reserve(chosen.size());
  for (std::size_t i = 0; i < chosen.size(); ++i)
    out.push_back(annotation_feature_properties(*chosen[i], i, lookup));
  return out;
}

// "T" and a turn number.
std::string numbered_turn_label(double number) { return "T" + format_number_text(number); }

}  // namespace

// ---- Turns -------------------------------------------------------------------------------

std::optional<TurnCandidate> read_stored_corner(const json::Value& c, std::size_t index,
                                                const CenterlineIndex& centerline, double length) {
  std::optional<double> position = unit_position(member(c, "position"));
  if (!position) {
    std::optional<CoordinatePair> coordinate;
    if (const json::Value* co = member(c, "coordinate"); co && co->is_array())
      coordinate = read_lenient_coordinate_pair(*co);
    if (!coordinate) {
      // Each axis falls back on its own, so `lon` together with `latitude` still makes a
      // coordinate. A missing axis becomes NaN below and gives none.
      const json::Value* lon = present_member(c, "lon");
      if (!lon) lon = member(c, "longitude");
      const json::Value* lat = present_member(c, "lat");
      if (!lat) lat = member(c, "latitude");
      const double x = value_to_number(lon), y = value_to_number(lat);
      if (std::isfinite(x) && std::isfinite(y)) coordinate = CoordinatePair{x, y};
    }
    if (!coordinate) return std::nullopt;
    // No limit is put on the offset from the line here, unlike the start/finish, which must lie
    // within 25 m.
    position = projected_fraction(centerline, coordinate->first, coordinate->second);
    if (!position) return std::nullopt;
  }
  TurnCandidate out;
  LayoutTurn& t = out.turn;
  t.position = *position;
  const auto start = window_end(c, "startPosition", "startCoordinate", centerline);
  const auto end = window_end(c, "endPosition", "endCoordinate", centerline);
  // A missing end collapses onto the position, so a corner with only a start runs from there to
  // its own position.
  t.start_position = start.value_or(t.position);
  t.end_position = end.value_or(t.position);
  t.distance = t.position * length;
  t.start_distance = t.start_position * length;
  t.end_distance = t.end_position * length;
  // One known end is enough for a span; a marker has neither.
  t.provenance = start || end ? TurnProvenance::Span : TurnProvenance::Marker;

  const json::Value* source = nullptr;
  for (std::string_view key : {"name", "label", "turnNumber", "ref"}) {
    if ((source = present_member(c, key))) break;
  }
  out.auto_named = source == nullptr;
  // With no naming member the text is the index plus one: index 4 gives "5" and then "T5". That
  // label is provisional, as `finish_stored_turns` replaces it for auto-named corners.
  const std::string raw = source ? value_to_text(*source) : format_number_text(double(index) + 1.0);
  const std::string text(trim_unicode_whitespace(raw));
  const auto token = turn_token(text);

  const json::Value* ref_value = present_member(c, "ref");
  const double r = value_to_number(ref_value ? ref_value : member(c, "turnNumber"));
  if (std::isfinite(r) && r > 0.0) t.ref = r;
  // A whole ref decides the label over any name: ref 3 with name "Hairpin" gives label "T3" and
  // keeps "Hairpin" as the name.
  if (t.ref && std::floor(r) == r) {
    t.label = numbered_turn_label(r);
  } else if (t.ref) {
    if (token) {
      t.label = *token;
    } else {
      t.label = numbered_turn_label(std::floor(r));
      // The first decimal picks the letter: 7.2 gives 2 and "T7B". Adding 0.5 rounds instead of
      // truncating, which is needed because 7.3 leaves slightly less than 0.3 and would otherwise
      // give B instead of C. 7.04 rounds to 0 and stays "T7".
      const double n = std::floor(std::fmod(r, 1.0) * 10.0 + 0.5);
      if (n >= 1.0 && n <= 26.0) t.label.push_back(static_cast<char>('A' + int(n) - 1));
    }
  } else if (token) {
    t.label = *token;
  } else if (all_ascii_digits(text)) {
    t.label = "T" + text;
  } else {
    t.label = text;
  }
  if (const json::Value* n = member(c, "name"); n && n->is_string()) {
    const std::string_view name = trim_unicode_whitespace(n->as_string());
    // A name equal to the label adds nothing and is left out.
    if (!name.empty() && name != t.label) t.name = std::string(name);
  }
  return out;
}

// Expects candidates sorted by position, since only neighbours in the list are compared. The last
// and the first are not compared across the start of the lap.
std::vector<LayoutTurn> finish_stored_turns(std::vector<TurnCandidate> candidates) {
  std::vector<TurnCandidate> kept;
  kept.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // The comparison is with the previous candidate even if that one was dropped: 0.100, 0.106 and
    // 0.112 leave only 0.100. The previous element may already have been moved from, so this
    // relies on its numeric position surviving the move.
    if (i > 0 && std::fabs(candidates[i].turn.position - candidates[i - 1].turn.position) <=
                     kDuplicatePosition)
      continue;
    kept.push_back(std::move(candidates[i]));
  }
  std::vector<LayoutTurn> turns;
  turns.reserve(kept.size());
  for (TurnCandidate& c : kept) turns.push_back(std::move(c.turn));
  // Numbers are worked out after the thinning, so they cover the surviving turns only. `kept` and
  // `turns` have the same order, which lets one index serve both.
  const std::vector<double> numbers = turn_numbers(turns);
  for (std::size_t i = 0; i < turns.size(); ++i) {
    if (kept[i].auto_named) turns[i].label = numbered_turn_label(numbers[i]);
  }
  return turns;
}

// Unlike `read_stored_corner`, this neither clamps positions nor fills in missing ends. A NaN
// position carries through to its distance.
LayoutTurn read_position_entry_turn(const json::Value& e, double length) {
  LayoutTurn t;
  t.position = number_or_nan(e, "position");
  t.start_position = number_or_nan(e, "startPosition");
  t.end_position = number_or_nan(e, "endPosition");
  if (const json::Value* l = member(e, "label")) t.label = value_to_text(*l);
  if (const json::Value* n = member(e, "name"); n && n->is_string()) t.name = n->as_string();
  // Only a real number is taken as the ref; the text "3" leaves it unset, though
  // `read_stored_corner` would accept it.
  if (const json::Value* r = member(e, "ref"); r && r->is_number()) t.ref = r->as_number().as_f64();
  t.provenance = TurnProvenance::Annotation;
  t.distance = t.position * length;
  t.start_distance = t.start_position * length;
  t.end_distance = t.end_position * length;
  return t;
}

// ---- Densification ----------------------------------------------------------------------

std::optional<std::vector<LayoutCenterlinePoint>> densify_centerline(
    const std::vector<LayoutCenterlinePoint>& pts, double length) {
  const std::size_t n = pts.size();
  if (n < 2) return pts;
  // The caller adds the closing gap to `length`, so a length beyond the last point's distance
  // means one more segment leads back to the first point.
  const bool closed = length > pts.back().d;
  const std::size_t segments = closed ? n : n - 1;
  const auto chord = [&](std::size_t i) {
    return i + 1 < n ? pts[i + 1].d - pts[i].d : length - pts[i].d;
  };
  // Count first: a chord of 1e9 m would otherwise ask for 3e8 points.
  double total = static_cast<double>(n);
  for (std::size_t i = 0; i < segments; ++i) {
    // A 10 m chord needs ceil(10 / 3) = 4 pieces, hence 3 new points 2.5 m apart. A chord of 3 m
    // or less gets none. The insertion loop below must use the same formula, or the bound would
    // not hold.
    const double m = std::ceil(chord(i) / kDensifySpacingM);
    if (m >= 2.0) total += m - 1.0;
    // Checked on every segment so that a refusal comes before anything is reserved; an infinite
    // chord is refused here too.
    if (!(total <= kMaxDensifiedPoints)) return std::nullopt;
  }
  const double lat0 = pts[0].lat, lon0 = pts[0].lon;
  // The curve is worked out in flat metres around the first point. The same origin and scale must
  // be used to convert the new points back to degrees.
  const double east_scale = east_metres_per_degree(lat0);
  const std::vector<FlatPoint> local = project_to_local_frame(pts, lat0, lon0, east_scale);
  const auto at = [&](std::ptrdiff_t i) { return centerline_point_at_index(local, i, closed); };
  const auto dist = [](FlatPoint a, FlatPoint b) { return std::hypot(b.x - a.x, b.y - a.y); };

  std::vector<LayoutCenterlinePoint> out;
  out.reserve(static_cast<std::size_t>(total));
  for (std::size_t i = 0; i < segments; ++i) {
    out.push_back(pts[i]);
    const double c = chord(i);
    const double m = std::ceil(c / kDensifySpacingM);
    if (!(m >= 2.0)) continue;
    // Signed, because the neighbour before the first segment has index -1. `at` passes on `closed`
    // for neighbours beyond either end.
    const auto si = static_cast<std::ptrdiff_t>(i);
    const FlatPoint p0 = at(si - 1), p1 = at(si), p2 = at(si + 1), p3 = at(si + 2);
    const double c01 = dist(p0, p1), c12 = dist(p1, p2), c23 = dist(p2, p3);
    // Centripetal spacing: the parameter step between two points is the square root of their
    // distance.
    const double t01 = std::sqrt(c01), t12 = std::sqrt(c12), t23 = std::sqrt(c23);
    // The full tangent at p1 is t12 * ((p1 - p0) / t01 - (p2 - p0) / (t01 + t12) + (p2 - p1) /
    // t12). Its last term reduces to p2 - p1, which is the starting value here; the blocks below
    // add the rest.
    FlatPoint t1{p2.x - p1.x, p2.y - p1.y}, t2 = t1;
    // When the neighbour coincides with p1, t01 is zero and would be divided by, so the tangent
    // stays the plain chord. The same holds for p3 and p2 below.
    if (c01 > 0.0) {
      t1.x += t12 * ((p1.x - p0.x) / t01 - (p2.x - p0.x) / (t01 + t12));
      t1.y += t12 * ((p1.y - p0.y) / t01 - (p2.y - p0.y) / (t01 + t12));
    }
    if (c23 > 0.0) {
      t2.x += t12 * ((p3.x - p2.x) / t23 - (p3.x - p1.x) / (t12 + t23));
      t2.y += t12 * ((p3.y - p2.y) / t23 - (p3.y - p1.y) / (t12 + t23));
    }
    // The tangents become the inner control points of a cubic Bezier curve, each a third of a
    // tangent from its end.
    const FlatPoint b1{p1.x + t1.x / 3.0, p1.y + t1.y / 3.0};
    const FlatPoint b2{p2.x - t2.x / 3.0, p2.y - t2.y / 3.0};
    // Both ends are skipped: p1 has just been added from `pts`, and p2 is added by the next
    // segment or after the loop. With m = 4, t runs through 0.25, 0.5 and 0.75.
    for (double k = 1.0; k < m; k += 1.0) {
      const double t = k / m, s = 1.0 - t;
      const double w0 = s * s * s, w1 = 3.0 * s * s * t, w2 = 3.0 * s * t * t, w3 = t * t * t;
      const double east = w0 * p1.x + w1 * b1.x + w2 * b2.x + w3 * p2.x;
      const double north = w0 * p1.y + w1 * b1.y + w2 * b2.y + w3 * p2.y;
      const auto [lat, lon] = point_from_flat({east, north}, {lon0, lat0, east_scale});
      // Distance is shared out evenly along the chord, not measured along the curve. The given
      // points thus keep their distances and the lap length stays valid for the turn positions.
      out.push_back({lat, lon, pts[i].d + t * c});
    }
  }
  // The loop adds only the start of each segment, so an open line still lacks its last point. A
  // closed one ends before `length` and does not repeat the first point.
  if (!closed) out.push_back(pts.back());
  return out;
}

json::Value centerline_points_to_json(const std::vector<LayoutCenterlinePoint>& points) {
  json::Array list;
  list.reserve(points.size());
  for (const LayoutCenterlinePoint& p : points) {
    json::Value o{json::Object{}};
    o.set("d", p.d);
    o.set("lat", p.lat);
    o.set("lon", p.lon);
    list.push_back(std::move(o));
  }
  return json::Value(std::move(list));
}

// ---- Derivation ----------------------------------------------------------------------------

std::expected<std::optional<DerivedLayout>, std::string> derive_stored_layout(
    const json::Value& stored) {
  const auto pairs = centerline_coordinates(member(stored, "centerlineGeoJson"));
  // No usable centreline is a success without a value; the error side is kept for the refused
  // point count.
  if (!pairs || pairs->size() < 2) return std::optional<DerivedLayout>{};

  ResolvedLayout layout;
  std::vector<LayoutCenterlinePoint>& line = layout.centerline;
  line.reserve(pairs->size());
  for (const auto& [lon, lat] : *pairs) {
    const double d =
        line.empty() ? 0.0 : line.back().d + flat_step(line.back().lat, line.back().lon, lat, lon);
    line.push_back({lat, lon, d});
  }
  double length = line.back().d;
  // Two points are never closed, as the way back would double the length.
  if (line.size() >= 3) {
    const double closing =
        flat_step(line.back().lat, line.back().lon, line.front().lat, line.front().lon);
    // With the last point at 4980 m and a gap of 20 m the lap is 5000 m, which
    // `densify_centerline` reads as closed. If the last point repeats the first, the gap is 0 and
    // the length equals its distance, so no extra segment is made.
    if (closing <= kClosingGapM) length += closing;
  }
  layout.length_meters = length;
  const CenterlineIndex index(line, length);

  // The annotation document: given, or synthesised from marker features.
  std::optional<json::Value> document;
  std::optional<std::size_t> fallback_count;
  // A given document wins even without corners; the stored corners are then not consulted.
  // `fallback_count` is set only for a synthesised one.
  if (const json::Value* given = present_member(stored, "coachingAnnotations")) {
    document = *given;
  } else if (auto synthesised = synthesise_document(stored)) {
    document = std::move(synthesised->document);
    fallback_count = synthesised->turn_count;
  }

  const json::Value* segments = member(stored, "trackSegments");
  if (document) {
    if (const json::Value* corners = member(*document, "corners"); corners && corners->is_array()) {
      for (const json::Value& e : corners->as_array())
        layout.turns.push_back(read_position_entry_turn(e, length));
    }
  } else {
    const std::vector<json::Value> corners = stored_corner_objects(segments);
    std::vector<TurnCandidate> candidates;
    for (std::size_t i = 0; i < corners.size(); ++i) {
      if (auto c = read_stored_corner(corners[i], i, index, length))
        candidates.push_back(std::move(*c));
    }
    // `finish_stored_turns` needs this order. The sort is stable so that, of corners at the same
    // position, the one stored first is kept.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TurnCandidate& a, const TurnCandidate& b) {
                       return a.turn.position < b.turn.position;
                     });
    layout.turns = finish_stored_turns(std::move(candidates));
  }

  // The start/finish: the first source that gives a value.
  const auto within = [&](double lon, double lat) -> std::optional<double> {
    const auto proj = index.project(lon, lat);
    // Written as a negated comparison so that a NaN offset is refused as well.
    if (!proj || !(proj->second <= kStartFinishWithinM)) return std::nullopt;
    return proj->first;
  };
  // The document's number is used as it stands, while the one from `trackSegments` goes through
  // `unit_position` and is clamped.
  if (const json::Value* s = document ? member(*document, "startFinishPosition") : nullptr;
      s && s->is_number()) {
    layout.start_finish_position = s->as_number().as_f64();
  } else if (const json::Value* sp = segments ? member(*segments, "startFinishPosition") : nullptr;
             sp && unit_position(sp)) {
    layout.start_finish_position = unit_position(sp);
  } else {
    for (const json::Value* f : geojson_features(segments)) {
      const std::string kind = feature_kind_text(*f);
      if (kind.find("start") == std::string::npos || kind.find("finish") == std::string::npos)
        continue;
      if (const auto p = start_finish_point(*f))
        layout.start_finish_position = within(p->first, p->second);
      // The first feature whose kind contains both words ends the search, even if it has no point
      // or lies too far from the line. `startFinishPoint` is then tried.
      break;
    }
    if (!layout.start_finish_position) {
      if (const json::Value* p = member(stored, "startFinishPoint")) {
        const double lat = value_to_number(member(*p, "latitude"));
        const double lon = value_to_number(member(*p, "longitude"));
        if (std::isfinite(lat) && std::isfinite(lon))
          layout.start_finish_position = within(lon, lat);
      }
    }
  }

  // Stored counts are copied as JSON values without conversion. A synthesised document's count
  // comes before the stored `turns`, and the number of turns actually read is the last resort.
  if (const json::Value* t = present_member(stored, "officialTurns")) {
    layout.turn_count = *t;
  } else if (fallback_count) {
    layout.turn_count = static_cast<std::uint64_t>(*fallback_count);
  } else if (const json::Value* t2 = present_member(stored, "turns")) {
    layout.turn_count = *t2;
  } else {
    layout.turn_count = static_cast<std::uint64_t>(layout.turns.size());
  }
  if (const json::Value* id = member(stored, "id")) layout.id = *id;
  if (const json::Value* name = member(stored, "name")) layout.name = *name;
  if (const json::Value* kind = present_member(stored, "centerlineKind"))
    layout.centerline_kind = *kind;

  auto dense = densify_centerline(line, length);
  if (!dense) return std::unexpected(std::string(kTooManyPointsText));
  // `line` refers to this same vector, so from here on it holds the dense points. The projections
  // above had to be finished first.
  layout.centerline = std::move(*dense);

  json::Value doc{json::Object{}};
  // An absent kind leaves its key out, whereas an absent start/finish is written as null.
  if (layout.centerline_kind) doc.set("centerlineKind", *layout.centerline_kind);
  doc.set("id", layout.id);
  doc.set("name", layout.name);
  json::Value reference{json::Object{}};
  reference.set("centerline", centerline_points_to_json(layout.centerline));
  reference.set("layoutName", layout.name);
  reference.set("lengthMeters", length);
  reference.set("trackName", layout.name);
  doc.set("referenceLayout", std::move(reference));
  doc.set("startFinishPosition", layout.start_finish_position
                                     ? json::Value(*layout.start_finish_position)
                                     : json::Value(nullptr));
  doc.set("turnCount", layout.turn_count);
  json::Value provenance(nullptr);
  if (!layout.turns.empty()) {
    const auto any = [&](TurnProvenance p) {
      return std::any_of(layout.turns.begin(), layout.turns.end(),
                         [p](const LayoutTurn& t) { return t.provenance == p; });
    };
    // One value describes the whole list, and a single marker outweighs the rest: nine spans and
    // one marker give "marker". Without turns it stays null.
    provenance = any(TurnProvenance::Marker) ? "marker"
                 : any(TurnProvenance::Span) ? "span"
                                             : "annotation";
  }
  doc.set("turnProvenance", std::move(provenance));
  json::Array turns;
  turns.reserve(layout.turns.size());
  for (const LayoutTurn& t : layout.turns) turns.push_back(layout_turn_to_json(t));
  doc.set("turns", json::Value(std::move(turns)));
  // The document has to be complete before this point, since `layout` is moved away here.
  return DerivedLayout{std::move(layout), std::move(doc)};
}

}  // namespace telemetry::layout_metrics
