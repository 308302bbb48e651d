// The correction of a lap's line against the track edges: one planar shift
// such that the shifted lap points keep a minimum clearance from the nearer
// edge while the shift stays small, with its covariance; or the reason why no
// trustworthy shift exists. The GPS line quality carries a registration
// (always absent from its own measurement); the racing-line analysis builds
// reference and edge lines around each turn and registers the lap points.
//
// Every question of a point against a line goes through the line's grid of
// 5 m cells with a 30 m search radius.
// The JSON schemas and codecs of these records: track/line_registration_json.h.
#pragma once

#include <array>
#include <cstdint>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "telemetry/records/line_unavailable_reason.h"
#include "telemetry/track/shape.h"

namespace telemetry {

enum class GpsClass : std::uint8_t;  // gps/gps_quality.h

struct LineRegistration {
  std::array<double, 2> correction_m{};   // (x, y): registered point = point - correction
  std::array<double, 3> covariance_m2{};  // (xx, xy, yy)
  friend bool operator==(const LineRegistration&, const LineRegistration&) = default;
};

struct SegmentFrame {
  bool valid = false;  // length above 1e-9 m
  double length_m = 0.0;
  PlanarPoint normal;  // (dy, -dx) / length: to the right of travel
};

// A densified open line (no piece longer than 5 m unless its segment was at
// most 20 m long, or longer than 5000 m on an axis), its frames and its grid.
struct RegistrationLine {
  std::vector<PlanarPoint> points;
  std::vector<SegmentFrame> frames;
  PolylineGrid grid;
};

struct EdgeReferences {
  std::vector<RegistrationLine> left;
  std::vector<RegistrationLine> right;
};

struct LapLinePoint {
  double x = 0.0;
  double y = 0.0;
  std::size_t reference = 0;  // index into the reference list
};

struct EdgeOffset {
  double distance_m = 0.0;
  double offset_m = 0.0;  // positive when the edge lies ahead in the searched direction
  PlanarPoint normal;
};

struct SideOffset {
  double offset_m = 0.0;
  PlanarPoint normal;
};

struct EdgeClearance {
  double clearance_m = 0.0;  // offset to the nearer edge minus 0.9 m
  PlanarPoint normal;
};

enum class EdgeSide { Left, Right };

// Appends A + (B − A)·j/pieces for j in [first, end): with [0, pieces) the
// start of A–B and its inner points, spaced length/pieces apart.
void densify_segment_points(PlanarPoint a, PlanarPoint b, std::uint64_t pieces, std::uint64_t first,
                            std::uint64_t end, std::vector<PlanarPoint>& out);
RegistrationLine densify_polyline(std::vector<PlanarPoint> points);
std::optional<SideOffset> nearest_edge_offset(const EdgeReferences& edges, PlanarPoint p,
                                              PlanarPoint normal, EdgeSide side,
                                              VisitedSegments& visited);
std::optional<SideOffset> signed_offset_from_line(const RegistrationLine& line, PlanarPoint p,
                                                  VisitedSegments& visited);
std::optional<EdgeClearance> edge_clearance_on_side(const RegistrationLine& reference,
                                                    const EdgeReferences& edges, PlanarPoint p,
                                                    EdgeSide side, VisitedSegments& visited);
std::optional<EdgeClearance> edge_clearance(const RegistrationLine& reference,
                                            const EdgeReferences& edges, PlanarPoint p,
                                            VisitedSegments& visited);
std::expected<LineRegistration, LineUnavailableReason> register_line(
    std::span<const RegistrationLine> references, const EdgeReferences& edges,
    std::span<const LapLinePoint> lap);
double registration_sigma_across(std::span<const PlanarPoint> polyline,
                                 const LineRegistration& registration);
// Whether the registration's spread across every segment of the polyline
// (its largest sigma_across) stays within 1 m; a line without segments passes.
bool registration_within_one_metre(std::span<const PlanarPoint> polyline,
                                   const LineRegistration& registration);
std::array<double, 2> significant_correction(std::array<double, 2> v, GpsClass gps_class);
double guarded_polyline_length(std::span<const PlanarPoint> polyline);

}  // namespace telemetry
