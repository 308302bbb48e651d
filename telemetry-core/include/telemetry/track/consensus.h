// The consensus centreline of several laps of one session: one lap is chosen
// as the reference and resampled into evenly spaced stations; every other lap
// is moved onto it by a small rigid shift, followed along the stations and
// sampled at each of them; a robust mean per station, gap filling, Gaussian
// smoothing and a final simplification give the line. Whether the track is a
// loop is decided from the laps. Pure; failure is an absent result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/track/shape.h"

namespace telemetry {

struct ConsensusOptions {
  double spacing_m = 0.0;                // below 0.1 (or NaN) counts as 0.1
  double simplify_tolerance_m = 0.0;     // negative or NaN counts as 0
  double smoothing_sigma_m = 0.0;        // 0, negative or NaN: no smoothing
  std::uint64_t min_points_per_lap = 0;  // below 3 counts as 3
};

struct ConsensusCenterline {
  std::vector<std::pair<double, double>>
      coordinates;  // (longitude, latitude); closed lines repeat the first
  double length_m = 0.0;
  std::uint64_t sample_count = 0;
  std::uint64_t laps_used = 0;
  std::uint64_t laps_rejected = 0;
  bool closed = false;
};

// Work bounds: the stations of the reference line, the samples gathered over
// all laps, and the multiply-adds of the smoothing. Beyond any of them the
// result is absent rather than a run without end.
inline constexpr std::uint64_t kConsensusMaxStations = 1'000'000;
inline constexpr std::uint64_t kConsensusMaxSamples = 4'000'000;
inline constexpr double kConsensusMaxSmoothingWork = 1e8;

// `laps`: each a list of (latitude, longitude) pairs in recording order.
std::optional<ConsensusCenterline> build_consensus_centerline(
    std::span<const std::vector<std::pair<double, double>>> laps, const ConsensusOptions& options);

// Component-wise median, then the mean of the points within max(g + 4.4478 h,
// 1.5 m) of it (g, h: median distance and its median absolute deviation).
// One or two points: their mean. None for no point.
std::optional<PlanarPoint> robust_centroid(std::span<const PlanarPoint> points);

// Exactly n points evenly spaced along the line (a closed line does not
// repeat its first point; an open one ends on its last).
std::vector<PlanarPoint> resample_polyline_by_count(std::span<const PlanarPoint> points,
                                                    bool closed, std::uint64_t n);

}  // namespace telemetry
