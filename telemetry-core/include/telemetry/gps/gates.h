// Gates: short directed lines across the track (a timing line, a split line,
// reference gates laid along a lap). Finds where and when a fix series crosses
// a gate in the accepted direction, keeps the trustworthy crossings (vehicle
// moving, crossing close to the gate's centre), lays gates across the track,
// and puts a lap's fixes on a reference lap's distance axis through the
// crossings of reference gates.
//
// No crossing, no gate and no alignment are ordinary results, never errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/gps/lap_geometry.h"
#include "telemetry/records/capture.h"

namespace telemetry {

// A directed gate from end A to end B: a crossing counts only when the
// vehicle travels with A on its left and B on its right.
struct Gate {
  double a_latitude = 0.0;
  double a_longitude = 0.0;
  double b_latitude = 0.0;
  double b_longitude = 0.0;
  Gate swapped() const { return {b_latitude, b_longitude, a_latitude, a_longitude}; }
  friend bool operator==(const Gate&, const Gate&) = default;
};

struct GateCrossing {
  double time_ms = 0.0;          // interpolated crossing time
  std::uint64_t step_index = 0;  // the crossing lies on the step from fix j to j+1
  double step_fraction = 0.0;    // 0 at fix j, 1 at fix j+1
  double miss_m = 0.0;           // distance from the gate's centre along the gate
  friend bool operator==(const GateCrossing&, const GateCrossing&) = default;
};

struct ReferenceGate {
  Gate gate;
  double distance_m = 0.0;  // where the gate stands along the reference path
};

// A reference lap's projected path with the gates laid along it.
struct ReferenceLapPath {
  ProjectedPath path;
  std::vector<ReferenceGate> gates;
};

// (time ms, reference distance m), one per fix of a lap window.
using LapAlignment = std::vector<std::pair<double, double>>;

// Every crossing in the accepted direction, in step order; a crossing closer
// than `min_separation_ms` to the previous recorded one is dropped. Steps that
// look like jumps (over 1.5 s and 50 m, or over 120 m/s) are ignored.
std::vector<GateCrossing> find_gate_crossings(std::span<const TimedPosition> points,
                                              const Gate& gate, double min_separation_ms);

// The crossings made while moving, within max(3 x lower-quartile miss, 12 m)
// of the gate's centre, at least `min_separation_ms` apart.
std::vector<GateCrossing> filter_gate_crossings(std::span<const TimedPosition> points,
                                                const Gate& gate, double min_separation_ms);

bool moving_at_time(std::span<const TimedPosition> points, double t);
bool moving_near(std::span<const TimedPosition> points, double t);

// A gate of `width_m` centred on the given point, across the direction in
// which the moving vehicle passes it; none when no moving step exists.
std::optional<Gate> gate_across_track_at(std::span<const TimedPosition> points,
                                         double centre_latitude, double centre_longitude,
                                         double width_m);

// The gates at distances i x spacing_m for i = 1..last_index, each of
// `width_m` across the path's heading there and keeping its distance; none
// for last_index 0.
std::vector<ReferenceGate> build_reference_gates(const ProjectedPath& path, double spacing_m,
                                                 std::size_t last_index, double width_m);

// Gates every ~500 m along a path (at most 200), none on paths up to 500 m:
// m = min(floor(L / 500), 200) gates, L / (m + 1) apart.
std::vector<ReferenceGate> gates_along_path(const ProjectedPath& path, double width_m);

LapAlignment gate_crossings_along_lap(std::span<const TimedPosition> points, double t0, double t1,
                                      const ReferenceLapPath& reference);

// The anchors of a lap on a reference path: (lap distance, reference
// distance) pairs rising in both, (0, 0) first, then at most one crossing per
// reference gate in order, then (the window's length, the reference length)
// when the lap runs on past the last crossing. `window_cumulative` holds the
// lap window's cumulative distances as the crossing search measured them, one
// per point of `fix_window` (points, t0, t1). None unless `valid`, the lap's
// own length is within 10 % of the reference's and there are 2 anchors or more.
struct GateAnchors {
  std::vector<std::pair<double, double>> pairs;
  std::vector<double> window_cumulative;
};
std::optional<GateAnchors> gate_alignment(std::span<const TimedPosition> points, double t0,
                                          double t1, const ReferenceLapPath& reference, bool valid);
// The same for a valid lap, over its window already cut (fix_window (points,
// t0, t1)) and its own length between t0 and t1 (distance_between_times).
std::optional<GateAnchors> gate_alignment_of_window(std::span<const TimedPosition> window,
                                                    double own_length_m,
                                                    const ReferenceLapPath& reference);

// The alignment of a lap whose own length is within 10 % of the reference.
std::optional<LapAlignment> aligned_lap_distances(const ReferenceLapPath& reference,
                                                  std::span<const TimedPosition> points, double t0,
                                                  double t1, bool align);

// One lap of a lap stream: its record, its GPS fixes and its timed points.
struct LapGeometryInput {
  const Lap* lap = nullptr;
  std::span<const GPSPoint> fixes;
  std::span<const TimedPosition> timed_points;
};
struct LapDistanceAxis {
  std::vector<GPSPoint> fixes;
  std::vector<double> distances_m;
};
LapDistanceAxis lap_distance_axis(const LapGeometryInput& lap, const ReferenceLapPath* reference);

std::vector<std::pair<double, double>> crossing_time_pairs(std::span<const GateCrossing> crossings);

// --- The forms the XRK reader's GPS lap detection uses. ---

// The gate across the track at a track record's start/finish point (the
// fixes near the point within half the width decide its direction).
std::optional<Gate> gate_points_near_line(std::span<const TimedPosition> points,
                                          double centre_latitude, double centre_longitude,
                                          double width_m);

// A crossing with the placement of its time on the sampled axis: kind 0 means
// the true crossing lies within half an interval either side; the interval is
// that of the fixes around the crossing (NaN when there is none).
struct TimedGateCrossing {
  double time_ms = 0.0;
  int timing_kind = 0;
  double timing_interval_ms = 0.0;
  friend bool operator==(const TimedGateCrossing&, const TimedGateCrossing&) = default;
};
std::vector<TimedGateCrossing> filter_gate_crossings(const Gate& gate,
                                                     std::span<const TimedPosition> points,
                                                     double min_lap_time_ms);

}  // namespace telemetry
