/*
 * Matches recorded laps and corner centrelines against track edges in one local metre frame and
 * decides whether absolute line positions can be reported. register_segments runs the chain: edges
 * are projected and densified, each corner that passes the coverage test supplies a reference line
 * and the drift-corrected points of its laps, and a single registration is then computed over
 * those corners together. Refusal reasons go into the shared line quality as they arise,
 * acceptance only at the very end. segment_edge_record reads the returned context by segment
 * index, so it needs a successful registration first.
 */
#include "telemetry/analysis/segments/line/registration.h"

#include <algorithm>
#include <cmath>

#include "analysis/segments/line/racing_line.h"
#include "analysis/segments/line/registration_internal.h"
#include "telemetry/channels/keyed_tables.h"
#include "telemetry/track/local_metric_frame.h"
#include "telemetry/track/shape.h"

namespace telemetry {

namespace {

constexpr double kEditorUncertaintyM = 0.5;
constexpr double kReferenceUncertaintyM = 0.3;
constexpr double kMaxEdgeLengthM = 200000.0;
constexpr double kMaxCornerLengthM = 5000.0;
// Share of the window's 1 m points that each side must reach separately; good cover on one side
// does not make up for the other.
constexpr double kCoverageShare = 0.9;
constexpr double kPointSpacingM = 5.0;
// Smallest turn angle, in either direction, that counts as a turn. It serves both to accept a
// registration and to name the inside edge.
constexpr double kRealTurnDeg = 20.0;

bool finite_point(PlanePoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool finite_line(std::span<const PlanePoint> line) {
  return std::all_of(line.begin(), line.end(), finite_point);
}

std::vector<PlanePoint> xy_of(std::span<const WindowPoint> points) {
  std::vector<PlanePoint> out;
  out.reserve(points.size());
  for (const auto& p : points) out.push_back({p.x, p.y});
  return out;
}

void append_reason(LineQuality& quality, LineUnavailableReason r) { quality.reasons.push_back(r); }

std::size_t true_count(const std::vector<bool>& v) {
  return static_cast<std::size_t>(std::count(v.begin(), v.end(), true));
}

}  // namespace

LonLat unproject(const FixProjection& frame, PlanePoint p) {
  const auto [lon, lat] = unproject_from_frame(frame, p);
  return {lon, lat};
}

// The source decides the uncertainty, 0.5 m for editor and 0.3 m for reference, and a source with
// no figure is refused before anything is projected.
std::expected<PreparedEdges, LineUnavailableReason> prepare_layout_edges(
    const SegmentLayoutEdges& edges, const FixProjection& frame) {
  PreparedEdges out;
  if (edges.source == "editor") {
    out.uncertainty_m = kEditorUncertaintyM;
  } else if (edges.source == "reference") {
    out.uncertainty_m = kReferenceUncertaintyM;
  } else {
    return std::unexpected(LineUnavailableReason::EdgeSource);
  }
  std::vector<std::vector<PlanePoint>> left, right;
  double total = 0.0;
  const auto project = [&](const EdgeLines& lines, std::vector<std::vector<PlanePoint>>& into) {
    for (const auto& line : lines) {
      if (line.size() < 2) continue;
      std::vector<PlanePoint> projected;
      projected.reserve(line.size());
      // LonLat holds longitude first while project takes latitude first, hence the swapped order.
      for (const LonLat& q : line) projected.push_back(frame.project(q.second, q.first));
      // One non-finite point drops its whole line, so the line adds nothing to the total and
      // cannot turn it into NaN.
      if (!finite_line(projected)) continue;
      total += guarded_polyline_length(projected);
      into.push_back(std::move(projected));
    }
  };
  project(edges.left, left);
  project(edges.right, right);
  // Checked before densifying: the pieces then stay bounded by the length.
  if (!(total <= kMaxEdgeLengthM)) return std::unexpected(LineUnavailableReason::EdgeCoverage);
  for (auto& l : left) out.lines.left.push_back(densify_polyline(std::move(l)));
  for (auto& l : right) out.lines.right.push_back(densify_polyline(std::move(l)));
  return out;
}

std::optional<std::pair<std::vector<bool>, std::vector<bool>>> edge_coverage_masks(
    std::span<const LonLat> points, const SegmentLayoutEdges& edges) {
  return edge_coverage(points, edges.left, edges.right);
}

std::optional<RegistrationCorner> registration_corner(std::span<const PlanePoint> window_cut,
                                                      std::span<const PlanePoint> extended_cut,
                                                      const SegmentLayoutEdges& edges,
                                                      const FixProjection& frame) {
  if (window_cut.size() <= 2 || !finite_line(window_cut) || !finite_line(extended_cut))
    return std::nullopt;
  // Measured before resampling, so the 1 m step below yields about 5000 points at most.
  if (!(polyline_length(window_cut, false) <= kMaxCornerLengthM) ||
      !(polyline_length(extended_cut, false) <= kMaxCornerLengthM))
    return std::nullopt;
  const auto dense = resample_polyline(window_cut, false, 1.0);
  std::vector<LonLat> lonlat;
  lonlat.reserve(dense.size());
  // The coverage test works in longitude and latitude, the form the layout edges come in, so the
  // metre points go back through the same frame.
  for (const PlanePoint p : dense) lonlat.push_back(unproject(frame, p));
  const auto masks = edge_coverage_masks(lonlat, edges);
  if (!masks || masks->first.size() != lonlat.size()) return std::nullopt;
  // With 101 points the need is 90.9, so 91 must be covered on each side.
  const double need = kCoverageShare * static_cast<double>(lonlat.size());
  if (static_cast<double>(true_count(masks->first)) < need ||
      static_cast<double>(true_count(masks->second)) < need)
    return std::nullopt;
  RegistrationCorner corner;
  corner.window_line.assign(window_cut.begin(), window_cut.end());
  corner.extended =
      densify_polyline(std::vector<PlanePoint>(extended_cut.begin(), extended_cut.end()));
  return corner;
}

std::optional<LineRegistrationContext> register_segments(
    std::span<const SegmentResult> segments, std::span<const LineLap> laps,
    const std::unordered_map<std::string, std::size_t>& lap_index, LineQualityAnalysis& context,
    const SegmentLayoutEdges* edges) {
  // Returns before the quality is touched, so an existing NoEdges reason stays.
  if (edges == nullptr) return std::nullopt;
  LineQuality& quality = context.quality;
  // Edges were supplied, so this reason no longer holds even if a later step refuses them for
  // another one.
  std::erase(quality.reasons, LineUnavailableReason::NoEdges);
  auto prepared = prepare_layout_edges(*edges, context.projection);
  if (!prepared) {
    append_reason(quality, prepared.error());
    return std::nullopt;
  }
  if (!quality.relative_available) return std::nullopt;
  const auto base_it =
      quality.baseline_lap_id ? lap_index.find(*quality.baseline_lap_id) : lap_index.end();
  if (laps.empty() || base_it == lap_index.end() || base_it->second >= laps.size() ||
      laps[base_it->second].telemetry == nullptr) {
    append_reason(quality, LineUnavailableReason::TooFewLaps);
    return std::nullopt;
  }
  const LapTelemetryData& base_lap = *laps[base_it->second].telemetry;
  const double base_length = base_lap.lap_length();
  const auto fixes_of = [&](std::size_t k) -> const FixSeriesQuality* {
    // Points into the context's own list, so lap_fixes must not be resized while the result is in
    // use.
    return k < context.lap_fixes.size() && context.lap_fixes[k] ? &*context.lap_fixes[k] : nullptr;
  };
  const auto drift_of = [&](std::size_t k) -> std::optional<PlanePoint> {
    if (k >= context.lap_shifts.size() || !context.lap_shifts[k]) return std::nullopt;
    return *context.lap_shifts[k];
  };

  std::vector<std::pair<std::size_t, RegistrationCorner>> corners;
  std::vector<LapLinePoint> points;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const SegmentResult& seg = segments[s];
    if (seg.line_unavailable || seg.definition.window_unavailable) continue;
    const TrackTurnWindow* turn = nullptr;
    for (const auto& w : base_lap.turn_windows) {
      if (w.geometry.size() >= 3 && w.geometry_kind == LineKind::Centerline &&
          lap_number_key(w.turn_ref) == seg.definition.id) {
        turn = &w;
        break;
      }
    }
    const SegmentTraversal* baseline = nullptr;
    for (const auto& t : seg.individual) {
      // The baseline id is known to be set here, so a traversal without a lap id cannot match.
      if (t.lap_id == quality.baseline_lap_id) {
        baseline = &t;
        break;
      }
    }
    if (turn == nullptr || baseline == nullptr || !baseline->window) continue;
    const SegmentWindow win = *baseline->window;
    const auto window_cut = xy_of(window_geometry_points(
        turn->geometry, context.projection, win.start_frac, win.end_frac, base_length, 0.0, 0.0));
    const auto extended_cut =
        xy_of(window_geometry_points(turn->geometry, context.projection, win.start_frac,
                                     win.end_frac, base_length, kBeforeM, kAfterM));
    auto corner = registration_corner(window_cut, extended_cut, *edges, context.projection);
    if (!corner) continue;
    // Position this corner will take in corners, and so in the references passed to register_line.
    // No step between here and the emplace_back may skip the corner, or its points would refer to
    // the wrong reference.
    const std::size_t corner_index = corners.size();
    for (const auto& t : seg.individual) {
      if (!t.lap_id || !t.window) continue;
      const auto it = lap_index.find(*t.lap_id);
      if (it == lap_index.end() || it->second >= laps.size() ||
          laps[it->second].telemetry == nullptr)
        continue;
      const FixSeriesQuality* f = fixes_of(it->second);
      const auto drift = drift_of(it->second);
      // A lap without fixes, a jitter figure or a drift adds no points, but the corner itself is
      // still kept.
      if (f == nullptr || !f->jitter_m || !drift) continue;
      const auto kept = significant_correction({drift->x, drift->y}, quality.gps_class);
      const auto inside = window_path_points(f->points, t.window->start_frac, t.window->end_frac,
                                             laps[it->second].telemetry->lap_length(), 0.0, 0.0);
      std::optional<double> last;
      for (const auto& p : inside) {
        // Thins each traversal by distance from the last kept point: forward distances 0, 4, 6, 10
        // and 11 m keep 0, 6 and 11.
        if (last && !(p.forward_m >= *last + kPointSpacingM)) continue;
        last = p.forward_m;
        points.push_back({p.x - kept[0], p.y - kept[1], corner_index});
      }
    }
    corners.emplace_back(s, std::move(*corner));
  }
  if (corners.empty()) {
    append_reason(quality, LineUnavailableReason::EdgeCoverage);
    return std::nullopt;
  }
  std::vector<RegistrationLine> references;
  references.reserve(corners.size());
  // Built in the order of corners, which is what the corner index in each point relies on.
  for (const auto& [s, c] : corners) references.push_back(c.extended);
  const auto registration = register_line(references, prepared->lines, points);
  if (!registration) {
    append_reason(quality, registration.error());
    return std::nullopt;
  }

  LineRegistrationContext out;
  out.registration = *registration;
  bool any_registered = false, accepted = false;
  for (auto& [s, c] : corners) {
    // The registration is shared, but its error is judged per corner, so one corner can be left
    // out while others stay.
    if (!registration_within_one_metre(c.window_line, *registration)) continue;
    any_registered = true;
    // One registered corner with a real turn is enough for all: with angles of 12 and -25 degrees
    // the second accepts, and both corners are kept.
    if (!accepted && std::fabs(polyline_turn_angle_deg(c.window_line)) >= kRealTurnDeg)
      accepted = true;
    // Keyed by the index in segments, not the position in corners, because skipped segments make
    // the two differ.
    out.corners.emplace(s, std::move(c));
  }
  if (!any_registered) {
    append_reason(quality, LineUnavailableReason::Registration);
    return std::nullopt;
  }
  if (!accepted) {
    append_reason(quality, LineUnavailableReason::EdgeCoverage);
    return std::nullopt;
  }
  // Moved only now, since register_line needed the lines. The quality is marked after the last
  // refusal, so a failed attempt never sets absolute_available.
  out.edges = std::move(*prepared);
  quality.registration = *registration;
  quality.absolute_available = true;
  return out;
}

std::optional<SegmentEdgeRecord> segment_edge_record(const LineRegistrationContext& context,
                                                     std::size_t segment) {
  const auto it = context.corners.find(segment);
  if (it == context.corners.end()) return std::nullopt;
  SegmentEdgeRecord record;
  // Both pointers refer into the context, so the record must not outlive it.
  record.corner = &it->second;
  record.edges = &context.edges;
  record.registration = context.registration;
  record.usable = registration_within_one_metre(it->second.window_line, context.registration);
  const double angle = polyline_turn_angle_deg(it->second.window_line);
  // A positive angle puts the inside on the left: 35 degrees gives Left, -35 gives Right, and 12
  // leaves the side as the record initialised it.
  if (std::fabs(angle) >= kRealTurnDeg)
    record.inside = angle > 0.0 ? EdgeSide::Left : EdgeSide::Right;
  return record;
}

}  // namespace telemetry
