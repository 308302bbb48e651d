/*
 * Turns layout, turn and alignment JSON into structs and back, and does the flat-metre geometry
 * used on a centerline. Reading is lenient: a required number that is missing or mistyped becomes
 * NaN instead of failing the read, so NaN can travel into the turns, the centerline points and the
 * maths built on them. The projection helpers treat the ground as flat around a reference latitude
 * and send longitude differences through one wrapping step, so a track across ±180° stays in one
 * piece. Forward and back projection agree only when given the same frame.
 */
#include "telemetry/analysis/layout_corner_metrics/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/layout_corner_metrics/layout_internal.h"
#include "analysis/layout_corner_metrics/script_values.h"
#include "math/constants.h"
#include "telemetry/gps/lap_geometry.h"
#include "util/numeric.h"

namespace telemetry::layout_metrics {

namespace {

// Number, default d: d when absent, NaN when present but not a number.
double number_or_default(const json::Value& object, std::string_view key, double d) {
  // A JSON null counts as present here, so it gives NaN and not the default.
  const json::Value* m = member(object, key);
  if (!m) return d;
  return m->is_number() ? m->as_number().as_f64() : kNaN;
}

}  // namespace

double number_or_nan(const json::Value& object, std::string_view key) {
  const json::Value* m = member(object, key);
  return m && m->is_number() ? m->as_number().as_f64() : kNaN;
}

// Order matters: distance is read first because position falls back on it, and the start and end
// fields then fall back on both.
LayoutTurn read_annotation_properties(const json::Value& t, double length) {
  LayoutTurn turn;
  turn.distance = number_or_nan(t, "distance");
  const json::Value* pos = member(t, "position");
  // Position is a fraction of the layout length: distance 500 on a length of 2000 gives 0.25. A
  // position that is present but not a number becomes NaN and is not derived from the distance.
  turn.position =
      !pos ? turn.distance / length : (pos->is_number() ? pos->as_number().as_f64() : kNaN);
  if (const json::Value* l = member(t, "label")) turn.label = value_to_text(*l);
  if (const json::Value* n = member(t, "name"); n && n->is_string()) turn.name = n->as_string();
  if (const json::Value* r = member(t, "ref"); r && r->is_number())
    turn.ref = r->as_number().as_f64();
  // A turn without a span collapses to a point, with start and end equal to its own position and
  // distance. A NaN there is carried into these defaults too.
  turn.start_position = number_or_default(t, "startPosition", turn.position);
  turn.start_distance = number_or_default(t, "startDistance", turn.distance);
  turn.end_position = number_or_default(t, "endPosition", turn.position);
  turn.end_distance = number_or_default(t, "endDistance", turn.distance);
  // Any other text leaves the struct's initial provenance untouched.
  if (const json::Value* p = member(t, "provenance"); p && p->is_string()) {
    if (p->as_string() == "span") turn.provenance = TurnProvenance::Span;
    if (p->as_string() == "marker") turn.provenance = TurnProvenance::Marker;
  }
  return turn;
}

std::vector<LayoutTurn> annotation_properties_each(std::span<const json::Value> features,
                                                   double layout_length) {
  std::vector<LayoutTurn> out;
  out.reserve(features.size());
  for (const json::Value& f : features) out.push_back(read_annotation_properties(f, layout_length));
  return out;
}

std::vector<double> annotation_distance_floor(std::span<const LayoutTurn> entries) {
  std::vector<double> out;
  out.reserve(entries.size());
  for (const LayoutTurn& e : entries) out.push_back(std::floor(e.distance));
  return out;
}

// Only an absent referenceLayout gives nullopt. One that is null or not an object still gives a
// layout, with NaN length and an empty centerline.
std::optional<ResolvedLayout> read_resolved_layout(const json::Value& v) {
  const json::Value* ref = member(v, "referenceLayout");
  if (!ref) return std::nullopt;
  ResolvedLayout layout;
  layout.length_meters = number_or_nan(*ref, "lengthMeters");
  if (const json::Value* c = member(*ref, "centerline"); c && c->is_array()) {
    // Points with missing coordinates are kept as NaN, so indices still match the source array.
    for (const json::Value& p : c->as_array()) {
      layout.centerline.push_back(
          {number_or_nan(p, "lat"), number_or_nan(p, "lon"), number_or_nan(p, "d")});
    }
  }
  // The length must already be read, since each turn may divide by it.
  if (const json::Value* t = member(v, "turns"); t && t->is_array())
    layout.turns = annotation_properties_each(t->as_array(), layout.length_meters);
  if (const json::Value* m = member(v, "id")) layout.id = *m;
  if (const json::Value* m = member(v, "name")) layout.name = *m;
  if (const json::Value* m = member(v, "turnCount")) layout.turn_count = *m;
  if (const json::Value* m = member(v, "startFinishPosition"); m && m->is_number())
    layout.start_finish_position = m->as_number().as_f64();
  // A null kind is treated as absent, whereas id, name and turnCount above keep a null as their
  // value.
  if (const json::Value* m = member(v, "centerlineKind"); m && !m->is_null())
    layout.centerline_kind = *m;
  return layout;
}

json::Value layout_turn_to_json(const LayoutTurn& t) {
  json::Value o{json::Object{}};
  o.set("distance", t.distance);
  o.set("endDistance", t.end_distance);
  o.set("endPosition", t.end_position);
  o.set("label", t.label);
  // A missing name is left out, while a missing ref is written as null below.
  if (t.name) o.set("name", *t.name);
  o.set("position", t.position);
  o.set("provenance", t.provenance == TurnProvenance::Span     ? "span"
                      : t.provenance == TurnProvenance::Marker ? "marker"
                                                               : "annotation");
  o.set("ref", t.ref ? json::Value(*t.ref) : json::Value(nullptr));
  o.set("startDistance", t.start_distance);
  o.set("startPosition", t.start_position);
  return o;
}

LayoutAlignment read_layout_alignment(const json::Value& v) {
  LayoutAlignment a;
  if (const json::Value* s = member(v, "source"); s && s->is_string())
    a.layout_sf = s->as_string() == "layout-sf";
  // Absent means 0, but a value of the wrong type gives NaN, unlike the flags here, which ignore a
  // wrong type.
  a.offset_m = number_or_default(v, "offsetM", 0.0);
  a.confidence = number_or_default(v, "confidence", 0.0);
  if (const json::Value* r = member(v, "reversed"); r && r->is_bool()) a.reversed = r->as_bool();
  if (const json::Value* an = member(v, "anchors"); an && an->is_array()) {
    // Created before the loop so that an empty array stays distinct from no array;
    // alignment_to_json then writes it back as an empty list.
    a.anchors.emplace();
    for (const json::Value& item : an->as_array()) {
      a.anchors->push_back({number_or_nan(item, "referenceM"), number_or_nan(item, "lapM")});
    }
  }
  if (const json::Value* c = member(v, "coversLayout"); c && c->is_bool() && !c->as_bool())
    a.covers_layout = false;
  return a;
}

json::Value alignment_anchors_to_json(const std::vector<Anchor>& anchors) {
  json::Array list;
  list.reserve(anchors.size());
  for (const Anchor& an : anchors) {
    json::Value o{json::Object{}};
    o.set("lapM", an.lap_m);
    o.set("referenceM", an.reference_m);
    list.push_back(std::move(o));
  }
  return json::Value(std::move(list));
}

json::Value alignment_to_json(const LayoutAlignment& a) {
  json::Value o{json::Object{}};
  if (a.anchors) o.set("anchors", alignment_anchors_to_json(*a.anchors));
  o.set("confidence", a.confidence);
  // Written only when false, matching the reader, which changes the flag only on an explicit
  // false.
  if (!a.covers_layout) o.set("coversLayout", false);
  o.set("offsetM", a.offset_m);
  o.set("reversed", a.reversed);
  o.set("source", a.layout_sf ? "layout-sf" : "logger-sf");
  return o;
}

LayoutGeometry geometry_of(const ResolvedLayout& layout) {
  return {layout.start_finish_position, layout.centerline, layout.length_meters};
}

std::vector<double> turn_numbers(const std::vector<LayoutTurn>& turns) {
  std::vector<double> out;
  out.reserve(turns.size());
  for (std::size_t i = 0; i < turns.size(); ++i)
    out.push_back(turns[i].ref ? *turns[i].ref : static_cast<double>(i + 1));
  // Sorting a copy brings equal numbers together while out keeps the layout order. Refs 1, none, 2
  // first give 1, 2, 2; the repeat makes the whole list 1, 2, 3.
  std::vector<double> sorted = out;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(i + 1);
  }
  return out;
}

std::string whole_metres(double m) { return std::to_string(round_to<std::int64_t>(m)) + " m"; }

std::string turn_name(const LayoutTurn& t, std::size_t number) {
  return t.label.empty() ? "turn " + std::to_string(number) : t.label;
}

// From 179 to -179 the plain difference is -358, which wraps to 2 degrees east.
double longitude_difference(double from, double to) { return wrap_longitude_beyond_180(to - from); }

double east_metres_per_degree(double lat) { return kMetresPerDegree * std::cos(lat * kRadPerDeg); }

// Takes longitude before latitude, the reverse of the other helpers here. x is east and y is
// north.
FlatPoint flat_metres_from_point(double lon, double lat, const ProjectionFrame& f) {
  return {longitude_difference(f.lon0, lon) * f.kx, (lat - f.lat0) * kMetresPerDegree};
}

FlatPoint flat_offset_between(double lat1, double lon1, double lat2, double lon2) {
  return {longitude_difference(lon1, lon2) * kMetresPerDegree *
              std::cos((lat1 + lat2) / 2.0 * kRadPerDeg),
          (lat2 - lat1) * kMetresPerDegree};
}

// Needs the frame used for the forward projection, with a non-zero kx. Latitude comes first in the
// result.
std::pair<double, double> point_from_flat(const FlatPoint& p, const ProjectionFrame& f) {
  return {f.lat0 + p.y / kMetresPerDegree, wrap_longitude_beyond_180(f.lon0 + p.x / f.kx)};
}

std::vector<FlatPoint> project_to_local_frame(const std::vector<LayoutCenterlinePoint>& points,
                                              double lat0, double lon0, double east_scale) {
  const ProjectionFrame frame{lon0, lat0, east_scale};
  std::vector<FlatPoint> out;
  out.reserve(points.size());
  for (const LayoutCenterlinePoint& p : points)
    out.push_back(flat_metres_from_point(p.lon, p.lat, frame));
  return out;
}

// Points must not be empty. A closed line wraps and an open one clamps: with 5 points, index -1
// gives 4 when closed and 0 when open. The second modulo is needed because % keeps the sign of a
// negative index.
FlatPoint centerline_point_at_index(const std::vector<FlatPoint>& points, std::ptrdiff_t i,
                                    bool closed) {
  const auto n = static_cast<std::ptrdiff_t>(points.size());
  if (closed) return points[static_cast<std::size_t>(((i % n) + n) % n)];
  return points[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, n - 1))];
}

// Dividing by the larger side keeps the squares from overflowing or underflowing: 3 and 4 become
// 0.75 and 1, whose root 1.25 times 4 is 5. An infinite side wins over a NaN one.
double scaled_hypot(double a, double b) {
  if (std::isinf(a) || std::isinf(b)) return std::numeric_limits<double>::infinity();
  if (std::isnan(a) || std::isnan(b)) return kNaN;
  const double m = std::max(std::fabs(a), std::fabs(b));
  // Two zero sides would otherwise divide 0 by 0.
  if (m == 0.0) return 0.0;
  const double x = a / m, y = b / m;
  return m * std::sqrt(x * x + y * y);
}

double flat_distance_between(double lat1, double lon1, double lat2, double lon2) {
  const FlatPoint f = flat_offset_between(lat1, lon1, lat2, lon2);
  return scaled_hypot(f.y, f.x);
}

// The line's d values must ascend for the search to work. An x beyond either end is held there,
// not wrapped round the lap.
std::optional<std::pair<double, double>> point_at_centerline_distance(
    const std::vector<LayoutCenterlinePoint>& line, double length, double x) {
  if (line.empty()) return std::nullopt;
  const LayoutCenterlinePoint& first = line.front();
  const LayoutCenterlinePoint& last = line.back();
  // Negated so that a NaN x also lands on the first point.
  if (!(x > first.d)) return std::pair{first.lat, first.lon};
  if (x >= last.d) {
    // The stretch from the last point to the length leads back to the first point. With last.d 990
    // and length 1000, x 995 lies halfway between them.
    if (!(length - last.d > 0.0)) return std::pair{last.lat, last.lon};
    double e = (x - last.d) / (length - last.d);
    if (e > 1.0) e = 1.0;
    return std::pair{last.lat + e * (first.lat - last.lat),
                     wrap_longitude_beyond_180(last.lon +
                                               e * longitude_difference(last.lon, first.lon))};
  }
  // Here x lies between the first and last d. Each step keeps line[lo].d at or below x, until lo
  // and hi are neighbours around it.
  std::size_t lo = 0, hi = line.size() - 1;
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    if (x >= line[mid].d) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const LayoutCenterlinePoint& a = line[lo];
  const LayoutCenterlinePoint& b = line[hi];
  // Also catches a NaN d at b, which makes the comparison false, and answers with a's position.
  if (!(b.d - a.d > 0.0)) return std::pair{a.lat, a.lon};
  const double f = (x - a.d) / (b.d - a.d);
  // Interpolating the wrapped difference keeps the point on the short side: from 179.9 to -179.9
  // with f 0.75, 180.05 wraps to -179.95.
  return std::pair{a.lat + f * (b.lat - a.lat),
                   wrap_longitude_beyond_180(a.lon + f * longitude_difference(a.lon, b.lon))};
}

}  // namespace telemetry::layout_metrics
