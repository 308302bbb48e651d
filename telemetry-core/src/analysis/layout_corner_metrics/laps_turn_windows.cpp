#include "telemetry/analysis/layout_corner_metrics/laps_turn_windows.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "analysis/layout_corner_metrics/centerline_geometry_internal.h"
#include "analysis/layout_corner_metrics/coaching_windows_internal.h"
#include "analysis/layout_corner_metrics/layout_internal.h"
#include "analysis/layout_corner_metrics/stored_layout.h"
#include "telemetry/analysis/layout_corner_metrics/centerline_geometry.h"
#include "telemetry/analysis/layout_corner_metrics/coaching_windows.h"
#include "telemetry/analysis/layout_corner_metrics/turn_bounds.h"
#include "telemetry/analysis/segments/detection.h"
#include "telemetry/lap_stream/channel_streams.h"

namespace telemetry {

namespace {

using layout_metrics::LayoutAlignment;
using layout_metrics::LayoutCenterlinePoint;
using layout_metrics::LayoutTurn;
using layout_metrics::ResolvedLayout;

// Neighbouring centreline points closer than this are one point: a logger
// that writes several rows per fix would otherwise give zero-length steps.
constexpr double kMinPointSpacingM = 0.5;
// A lap's path is a usable centreline from this many distinct points on.
constexpr std::size_t kMinCenterlinePoints = 10;

layout_metrics::Lap lap_for_alignment(const LapTelemetryData& lap) {
  layout_metrics::Lap out;
  out.lap_number = lap.lap_number;
  if (lap.track_length > 0.0) out.track_length_meters = lap.track_length;
  const std::size_t n = std::min({lap.t.size(), lap.d.size(), lap.lat.size(), lap.lon.size()});
  out.points.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    layout_metrics::LapPoint p;
    p.t = static_cast<double>(lap.t[i]);
    p.d = lap.d[i];
    if (std::isfinite(lap.lat[i]) && std::isfinite(lap.lon[i])) {
      p.lat = lap.lat[i];
      p.lon = lap.lon[i];
    }
    out.points.push_back(p);
  }
  return out;
}

std::string lap_warning(const LapTelemetryData& lap, const LayoutAlignment& a) {
  const std::string which = "lap " + std::to_string(lap.lap_number) + ": no turn windows, ";
  if (!(lap.lap_length() > 0.0)) return which + "it has no length";
  if (!a.covers_layout) return which + "its positions do not cover the layout's turns";
  return which + "the layout's turns cannot be placed on it";
}

}  // namespace

std::expected<LapsTurnWindows, std::string> set_layout_turn_windows(
    std::span<LapTelemetryData> laps, const json::Value& document, LayoutForm form) {
  std::optional<ResolvedLayout> layout;
  if (form == LayoutForm::Stored) {
    auto derived = layout_metrics::derive_stored_layout(document);
    if (!derived) return std::unexpected(std::move(derived.error()));
    if (*derived) layout = std::move((*derived)->layout);
  } else {
    layout = layout_metrics::read_resolved_layout(document);
  }
  if (!layout || layout->centerline.size() < 2 || !(layout->length_meters > 0.0))
    return std::unexpected(std::string("Turn windows need a layout with a centreline"));
  if (layout->turns.empty())
    return std::unexpected(std::string("Turn windows need a layout with turns"));
  const layout_metrics::LayoutGeometry g = layout_metrics::geometry_of(*layout);
  const layout_metrics::CenterlineIndex index(layout->centerline, layout->length_meters);
  std::uint64_t budget = layout_metrics::kMaxCenterlineSamples;
  if (static_cast<double>(laps.size()) * static_cast<double>(layout->turns.size()) >
      static_cast<double>(budget))
    return std::unexpected(std::string(layout_metrics::kTooManySamplesText));

  // Every lap's windows first, so that a refusal leaves the laps unchanged.
  std::vector<std::vector<TrackTurnWindow>> windows(laps.size());
  LapsTurnWindows out;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const LapTelemetryData& lap = laps[i];
    const LayoutAlignment a = layout_metrics::align_lap(lap_for_alignment(lap), &*layout, &index);
    auto objects = layout_metrics::lap_coaching_windows(*layout, g, lap.lap_length(), a, budget);
    if (!objects) return std::unexpected(std::string(layout_metrics::kTooManySamplesText));
    auto read = read_track_turn_windows_from_value(json::Value(std::move(*objects)));
    if (read) windows[i] = std::move(*read);
    if (windows[i].empty()) {
      out.warnings.push_back(lap_warning(lap, a));
    } else {
      ++out.laps_with_windows;
    }
  }
  for (std::size_t i = 0; i < laps.size(); ++i) laps[i].turn_windows = std::move(windows[i]);
  return out;
}

std::expected<json::Value, std::string> session_layout_from_lap(const LapTelemetryData& lap) {
  std::vector<LayoutCenterlinePoint> line;
  // Each centreline point's lap distance and centreline distance.
  std::vector<std::pair<double, double>> lap_to_line;
  const std::size_t n = std::min({lap.d.size(), lap.lat.size(), lap.lon.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const double lat = lap.lat[i], lon = lap.lon[i];
    if (!layout_metrics::has_usable_position({std::nullopt, lap.d[i], lat, lon}) ||
        !std::isfinite(lap.d[i]))
      continue;
    double d = 0.0;
    if (!line.empty()) {
      if (lap.d[i] < lap_to_line.back().first) continue;
      const double step = layout_metrics::flat_distance_between(line.back().lat, line.back().lon, lat, lon);
      if (!(step >= kMinPointSpacingM)) continue;
      d = line.back().d + step;
    }
    line.push_back({lat, lon, d});
    lap_to_line.emplace_back(lap.d[i], d);
  }
  if (line.size() < kMinCenterlinePoints)
    return std::unexpected(std::string("A layout from a lap needs at least 10 distinct positions"));
  // The centreline is closed: from its last point back to its first.
  const double length =
      line.back().d + layout_metrics::flat_distance_between(line.back().lat, line.back().lon,
                                                            line.front().lat, line.front().lon);
  const double lap_length = lap.lap_length();
  json::Array turns;
  for (const SegmentDefinition& def : detect_turn_segments(lap)) {
    LayoutTurn t;
    t.ref = def.turn_number ? std::optional<double>(*def.turn_number) : std::nullopt;
    t.label = def.turn_number ? "T" + std::to_string(*def.turn_number) : def.label;
    t.provenance = layout_metrics::TurnProvenance::Span;
    t.start_distance = value_at_time(lap_to_line, def.start_frac * lap_length);
    t.distance = value_at_time(lap_to_line, def.apex_frac * lap_length);
    t.end_distance = value_at_time(lap_to_line, def.end_frac * lap_length);
    t.start_position = t.start_distance / length;
    t.position = t.distance / length;
    t.end_position = t.end_distance / length;
    turns.push_back(layout_metrics::layout_turn_to_json(t));
  }
  if (turns.empty())
    return std::unexpected(std::string("A layout from a lap needs a turn found on the lap"));
  json::Value reference{json::Object{}};
  reference.set("centerline", layout_metrics::centerline_points_to_json(line));
  reference.set("lengthMeters", length);
  json::Value doc{json::Object{}};
  doc.set("id", nullptr);
  doc.set("name", nullptr);
  doc.set("referenceLayout", std::move(reference));
  doc.set("startFinishPosition", 0.0);
  doc.set("turnCount", static_cast<std::uint64_t>(turns.size()));
  doc.set("turns", json::Value(std::move(turns)));
  return doc;
}

}  // namespace telemetry
