// Tying a session's GPS lines to the layout's track edges. The edges are
// projected into the line quality's local metric frame; every turn whose
// baseline window has a layout centreline covered by edges on both sides
// becomes a registration corner; the laps' fixes inside those corners are
// registered against the edges (one planar shift with its covariance). An
// accepted registration makes absolute positions available: margins to the
// edges, edge usage and centreline offsets of the line points. Every refusal
// becomes a reason in the line quality; the analysis always goes on without
// absolute positions.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "telemetry/analysis/segments/comparison_records.h"
#include "telemetry/records/lap_telemetry.h"
#include "telemetry/track/borders.h"
#include "telemetry/track/gps_quality.h"
#include "telemetry/track/line_registration.h"

namespace telemetry {

// The track's edge lines as a host gives them: each line (longitude,
// latitude) degrees; `left` is the first list (measured on the left of the
// direction of travel), `right` the second. `source` names where they come
// from: "editor" or "reference".
struct SegmentLayoutEdges {
  EdgeLines left;
  EdgeLines right;
  std::string source;
  friend bool operator==(const SegmentLayoutEdges&, const SegmentLayoutEdges&) = default;
};

// The edges in the line context's frame, densified for the grid searches,
// with the uncertainty of the edge model itself (m).
struct PreparedEdges {
  EdgeReferences lines;
  double uncertainty_m = 0.0;
};

// The source must be "editor" (0.5 m) or "reference" (0.3 m), else
// `edge_source`; lines of fewer than 2 points or with a non-finite point are
// dropped; more than 200 km of edges (steps over 5000 m on an axis left
// out) gives `edge_coverage`.
std::expected<PreparedEdges, LineUnavailableReason> prepare_layout_edges(
    const SegmentLayoutEdges& edges, const FixProjection& frame);

// The inverse of the frame's projection: (longitude, latitude) degrees.
LonLat unproject(const FixProjection& frame, PlanePoint p);

// One turn's layout centreline cut to the baseline traversal's window, and
// the same cut with 40 m before and 60 m after, densified for registration.
struct RegistrationCorner {
  std::vector<PlanePoint> window_line;
  RegistrationLine extended;
};

// An accepted registration with the corners that registered, by segment index.
struct LineRegistrationContext {
  LineRegistration registration;
  PreparedEdges edges;
  std::unordered_map<std::size_t, RegistrationCorner> corners;
};

// What one segment's line points may measure against the edges.
struct SegmentEdgeRecord {
  const RegistrationCorner* corner = nullptr;
  const PreparedEdges* edges = nullptr;
  LineRegistration registration;
  std::optional<EdgeSide> inside;  // none for a kink
  bool usable = false;             // the registration holds within 1 m across the corner
};

// Whatever the segment comparison knows of its laps that the line needs.
struct LineLap {
  std::string lap_id;
  const LapTelemetryData* telemetry = nullptr;
};

}  // namespace telemetry
