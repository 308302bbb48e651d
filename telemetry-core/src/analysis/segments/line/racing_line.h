// The racing line of every traversal of a turn segment. The baseline lap's
// GPS path around the turn becomes the segment's reference line (one point
// per metre with right-hand normals); every traversal is placed on it, its
// turn-in, apex and track-out are located as reference indices and measured
// against the baseline's along and across the track, with the thresholds
// under which GPS noise, drift and fix spacing could fake a difference.
// Everything happens in the session's local metric frame of the GPS line
// quality. Nothing fails: problems become a segment's `line_unavailable` or
// a traversal's unavailable line.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/segments/apex_timing.h"
#include "telemetry/analysis/segments/comparison_records.h"
#include "telemetry/analysis/segments/line/compare.h"
#include "telemetry/analysis/segments/line/registration.h"
#include "telemetry/analysis/segments/traversal.h"
#include "telemetry/records/segments/line.h"
#include "telemetry/track/gps_quality.h"

namespace telemetry {

// The smallest positive forward lap-fraction gap from each present fraction
// to any other present one (differences wrapped into [0, 1)).
std::vector<std::optional<double>> forward_fraction_gap(
    std::span<const std::optional<double>> fractions);

// How far each segment's track-out may run: the forward lap-fraction gap from
// its baseline window's start to the next baseline window's start.
std::vector<std::optional<double>> exit_limit_fractions(std::span<const SegmentResult> segments,
                                                        const LineQuality& quality);

// A GPS fix or geometry point picked inside a window: position, forward
// distance from the window's start less the margin before, and its time.
struct WindowPoint {
  double x = 0.0;
  double y = 0.0;
  double forward_m = 0.0;
  double time_ms = 0.0;
};

// The lap's path points whose lap distance, measured forward from
// start × L − before and wrapped by L, is at most span × L + before + after;
// ordered by that distance. Nothing for a lap length that is not positive.
std::vector<WindowPoint> window_path_points(std::span<const FixPoint> path, double start_frac,
                                            double end_frac, double lap_length, double before_m,
                                            double after_m);
// For geometry points `time_ms` holds the index of the geometry point.
std::vector<WindowPoint> window_geometry_points(std::span<const TrackGeometryPoint> geometry,
                                                const FixProjection& frame, double start_frac,
                                                double end_frac, double lap_length, double before_m,
                                                double after_m);

// Sum of the wrapped heading changes along a polyline, in degrees, positive
// to the left; steps of 1e-9 m or less are passed over.
double polyline_turn_angle_deg(std::span<const PlanePoint> points);

struct ReferenceLine {
  std::vector<PlanePoint> points;   // 1 m apart along the baseline path
  std::vector<PlanePoint> normals;  // unit, to the right of travel
  std::size_t first = 0;            // the segment window on the line
  std::size_t last = 0;
  std::size_t exit_limit = 0;  // the last index a track-out may lie at
};

// Right-hand unit normals of the chords over ±2 points; (0, −1) for a chord
// of 1e-9 m or less.
std::vector<PlanePoint> reference_normals(std::span<const PlanePoint> points);

// One optional curvature (1/m, positive turning left) per index: chords of
// 12 indices either side, then the mean over ±3 indices.
std::vector<std::optional<double>> smoothed_curvature(
    std::span<const std::optional<PlanePoint>> positions);

struct ApexPlateau {
  std::size_t index = 0;
  bool held = false;
};
std::optional<ApexPlateau> locate_apex_plateau(std::span<const std::optional<double>> values,
                                               std::size_t first, std::size_t last,
                                               double threshold);
std::optional<ApexPlateau> locate_centreline_apex(std::span<const std::optional<double>> values,
                                                  std::size_t first, std::size_t last);

enum class CentrelineMode : std::uint8_t { Offsets, CurvatureOnly, NoApexMethod };

// The turn window's centreline around the segment, in the local frame.
struct CentrelineData {
  std::vector<PlanePoint> points;
};

struct CentrelineOffset {
  double offset_m = 0.0;  // negative to the left of the centreline's direction
  PlanePoint normal;
};
std::optional<CentrelineOffset> centreline_offset(const CentrelineData& data, PlanePoint p);

// The traversal placed on the reference line: the three points as reference
// indices with their sources, and the per-index lists the measurement reads.
struct LocatedPoints {
  std::optional<std::size_t> turn_in;
  std::optional<std::size_t> apex;
  std::optional<std::size_t> track_out;
  std::optional<LinePointSource> turn_in_source;
  std::optional<LinePointSource> apex_source;
  bool apex_held = false;
  std::vector<std::optional<double>> across;          // outside positive
  std::vector<std::optional<PlanePoint>> matched;     // crossing of each normal
  std::vector<std::optional<double>> inside_offsets;  // empty without centreline data
  std::vector<std::optional<PlanePoint>> inside_directions;
  std::vector<std::optional<double>> outside_offsets;
  std::vector<std::optional<double>> curvature;  // magnitude, 1/m
};

// A traversal's own path: the lap's fixes from 70 m before the window to 90 m
// after it, with one gap flag per interval (cadence gaps above 250 ms).
struct TraversalPath {
  std::vector<WindowPoint> points;
  std::vector<bool> gaps;
};
TraversalPath traversal_path(std::span<const FixPoint> fixes, const SegmentWindow& window,
                             double lap_length);

// A path moved by minus an offset, with its cumulative length and the running
// count of gaps per point (neighbours with equal counts share a stretch).
struct ShiftedPath {
  std::vector<std::array<double, 4>> match;  // (x, y, cumulative distance, 0)
  std::vector<std::size_t> gap_count;
};
ShiftedPath shift_path(const TraversalPath& path, PlanePoint offset);

// Where the path crosses a reference point's normal, signed along it.
struct Crossing {
  PlanePoint foot;
  double signed_distance = 0.0;
};
// Reference indices 0 … min(upto, n − 1) are matched on the path in order;
// those before `record_from` only advance along the path.
std::vector<std::optional<Crossing>> match_reference_onto_path(const ReferenceLine& ref,
                                                               const ShiftedPath& path,
                                                               std::size_t upto,
                                                               std::size_t record_from);

std::optional<LocatedPoints> locate_line_points(const ReferenceLine& ref, int dir,
                                                CentrelineMode mode, const CentrelineData* centre,
                                                std::span<const FixPoint> fixes, PlanePoint drift,
                                                const SegmentTraversal& traversal,
                                                double lap_length, const FixProjection& frame);

// What the measurement of one line point shares across the segment.
struct BaselineContext {
  std::size_t half_window = 3;  // the match step, in reference indices
  double floor_m = 0.8;         // the threshold floor of the session's GPS class
  double baseline_jitter_m = 0.0;
  double segment_drift_m = 0.0;
  double fallback_curvature = 0.0;
  bool centreline_offsets = false;
  // The edges of a registered segment; without them no margin is measured.
  const SegmentEdgeRecord* edges = nullptr;
  std::optional<double> session_drift_m;
  GpsClass gps_class = GpsClass::Standard;
};

struct LapFigures {
  double jitter_m = 0.0;
  double gap_s = 0.0;
  double rate_hz = 0.0;
  PlanePoint drift;
  std::span<const FixPoint> path;
};

std::optional<LinePoint> measure_line_point(LinePointKind kind, const LocatedPoints& own,
                                            const LocatedPoints& base, const BaselineContext& ctx,
                                            const LapFigures& lap,
                                            const SegmentTraversal& traversal,
                                            const FixProjection& frame);

// Speed (m/s) of a GPS path at point c over its two neighbouring steps; none
// at the last point, for a step without time, or a speed that is not positive.
std::optional<double> path_speed_at(std::span<const FixPoint> path, std::size_t c);

// Where a lap's registered line starts from: the session's registration
// correction plus the lap's drift where that drift counts for the GPS class.
PlanePoint registration_origin(const std::array<double, 2>& correction_m, PlanePoint drift,
                               GpsClass gps_class);

// Margin to the edge, its uncertainty, the edge usage and the centreline
// offset of a measured point at reference index `i`, ridden at `v` m/s; the
// fields stay absent when any of it cannot be measured or the uncertainty
// exceeds 1.2 m.
void measure_edge_margin(LinePoint& point, LinePointKind kind, std::size_t i,
                         const LocatedPoints& own, const BaselineContext& ctx,
                         const LapFigures& lap, double v);

// The usage of the track width by a margin m with uncertainty u, given the
// sagitta term of the uncertainty; nothing when u exceeds 1.2 m.
std::optional<EdgeUsage> edge_usage(double m, double u, double sagitta_m);

std::optional<double> window_median(std::span<const std::optional<double>> values,
                                    std::size_t index, std::size_t w);

// Per trace point, the signed offset from the reference line (drift removed).
std::vector<std::optional<double>> trace_lateral_offsets(const ReferenceLine& ref,
                                                         const SegmentTraversal& traversal,
                                                         const FixProjection& frame,
                                                         PlanePoint drift);

// The traversal's centreline apex with the lists it was found on.
struct CentrelineApexRecord {
  std::optional<std::size_t> apex;
  bool held = false;
  std::vector<std::optional<PlanePoint>> matched;
  std::vector<std::optional<double>> inside_offsets;
  std::vector<std::optional<PlanePoint>> inside_directions;
};
CentrelineApexRecord centreline_apex_record(const LocatedPoints& located);
// The record on the traversal's own path moved by minus `origin`; nothing
// when under 60 % of the segment window is crossed or no apex is found.
std::optional<CentrelineApexRecord> recompute_centreline_apex(const ReferenceLine& ref,
                                                              const CentrelineData& centre, int dir,
                                                              const TraversalPath& own,
                                                              PlanePoint origin);

// `mid` within the tolerance of the turn's middle, else by the fraction of
// the heading change: below 0.4 `early`, above 0.6 `late`.
ApexClass apex_class_of(const ApexProjection& at, double tolerance_m);
// True when moving the traversal by its position error in one of eight
// directions loses the apex or changes its class.
bool apex_stability(const ApexLineProfile& centre, const ReferenceLine& ref,
                    const CentrelineApexRecord& record, ApexClass unmoved, double tolerance_m,
                    const std::optional<std::array<double, 3>>& covariance);
// The timing of the record's apex on the segment's curve reference.
std::optional<ApexTiming> apex_timing_for_traversal(
    const ApexLineProfile& centre, const ReferenceLine& ref, const CentrelineApexRecord& record,
    std::optional<double> tolerance_m, const std::optional<std::array<double, 3>>& covariance);

// The apex-timing frame that matches the line context's projection.
LocalMetricFrame apex_frame_of(const FixProjection& frame);

// Fills each turn segment's line figures and its traversals' lines; with
// layout edges it first registers the laps on them, which changes the line
// quality's reasons, registration and absolute availability.
void analyze_segment_lines(std::vector<SegmentResult>& segments, std::span<const LineLap> laps,
                           LineQualityAnalysis& context, const SegmentLayoutEdges* edges = nullptr);

}  // namespace telemetry
