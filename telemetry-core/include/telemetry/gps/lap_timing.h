// Lap boundaries and timing resolution. A lap's start and end are placed on a
// sampled time axis, so its lap time is only known to within the sample
// interval around each boundary; these are the shared pieces that work out
// that resolution and build Lap records from boundary pairs found by GPS
// crossings. Used by the VBO reader's laps from gates, the XRK reader's logger
// lap timing and the start/finish lap detection.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "telemetry/records/capture.h"

namespace telemetry {

// How far the true boundary may lie from its time, as a fraction of the local
// sample interval.
enum class BoundaryPlacement : std::uint8_t {
  Unresolved,    // no resolution can be given
  WithinHalf,    // -1/2 .. +1/2 interval
  UpToOneAfter,  // 0 .. +1 interval
  WithinOne,     // -1 .. +1 interval
};

struct LapBoundary {
  double at_ms = 0.0;
  BoundaryPlacement placement = BoundaryPlacement::Unresolved;
  double interval_ms = 0.0;  // meaningful only when placement is not Unresolved
};

// One lap found from gate crossings.
struct CrossingPair {
  double start_ms = 0.0;
  double end_ms = 0.0;
  std::uint16_t number = 0;
  bool valid = false;
  std::optional<std::string> invalid_reason;  // why not valid: the rule and its figure
  friend bool operator==(const CrossingPair&, const CrossingPair&) = default;
};

// The sample times of one recording window; the bounds may be infinite.
struct SampleSpan {
  double span_start_ms = 0.0;
  double span_end_ms = 0.0;
  std::vector<double> sample_times;  // ascending, no duplicates
};

// The interval answer for a boundary time: defined only when t is finite and
// lies strictly between the first and the last time. The caller accepts the
// interval only when it is positive and finite.
struct InteriorBoundary {
  bool defined = false;
  double interval_ms = 0.0;
};

// The timestamps of the usable fixes (|lat| <= 90, |lon| <= 180, not both 0,
// not marked fix 0), as floats, ascending, exact duplicates removed.
std::vector<double> sorted_unique_times(std::span<const GPSPoint> fixes);

// The length of the time step that contains t or, when t equals a listed
// time, the larger of the two steps beside it; see InteriorBoundary.
InteriorBoundary is_interior_boundary_time(std::span<const double> sorted_times, double t);

// The local sample interval at t, when t is an interior time and the interval
// is positive and finite.
std::optional<double> boundary_sample_interval(std::span<const double> sorted_times, double t);

// A WithinHalf boundary at t with its interval, or an Unresolved one.
LapBoundary lap_boundary_at(std::span<const double> sorted_times, double t);

// Writes timing_source and timing_resolution_ms (the largest possible
// absolute error of the lap time; absent when either boundary is unresolved or
// its interval is not positive and finite).
void set_lap_timing(Lap& lap, LapTimingSource source, BoundaryPlacement start_placement,
                    double start_interval_ms, BoundaryPlacement end_placement,
                    double end_interval_ms);

// One Lap per pair, in pair order, timed as GPS crossings placed within half
// a sample interval of the span that contains each boundary.
std::vector<Lap> laps_from_crossing_pairs(std::span<const CrossingPair> pairs,
                                          std::span<const SampleSpan> spans);

}  // namespace telemetry
