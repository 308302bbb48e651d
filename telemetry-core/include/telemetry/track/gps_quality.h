// GPS quality: how far a lap's GPS track can be trusted before lines are
// compared metre by metre. Per lap: real position updates per second while
// moving, the 95th percentile of moving intervals, cross-track scatter on
// straights (jitter) and whether the intervals show evenly dropped samples;
// series that carry k logged samples per real fix are measured on their real
// fixes. Per session (`line_quality`): the medians of those figures, the
// drift of whole laps against a baseline lap measured on its long straights,
// the GPS class and the reasons why lines cannot be compared.
//
// Pure functions; missing data narrows the answer instead of failing.
#pragma once

#include "telemetry/records/line_unavailable_reason.h"
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/gps/lap_geometry.h"
#include "telemetry/math/statistics.h"
#include "telemetry/records/lap_telemetry.h"
#include "telemetry/track/line_registration.h"
#include "telemetry/track/metric_frame_origin.h"

namespace telemetry {

struct SegmentProjection {
  double signed_distance = 0.0;  // negative when p lies left of a -> b
  double t = 0.0;                // [0, 1]
  double distance = 0.0;
};
SegmentProjection project_onto_segment(PlanePoint p, PlanePoint a, PlanePoint b);

// Turning angle at p1 in radians, positive when turning left.
double turn_angle_at(PlanePoint p0, PlanePoint p1, PlanePoint p2);

// A local flat frame that wraps longitudes across +-180.
// A local metric frame whose longitudes are unwrapped around
// `wrap_longitude` before they are measured from the origin.
struct FixProjection : FrameOrigin {
  double wrap_longitude = 0.0;
  PlanePoint project(double latitude, double longitude) const;
  friend bool operator==(const FixProjection&, const FixProjection&) = default;
};
FixProjection fix_projection_at(double latitude, double longitude);

struct FixPoint {
  double x = 0.0;
  double y = 0.0;
  double time_ms = 0.0;
  double distance = 0.0;
  friend bool operator==(const FixPoint&, const FixPoint&) = default;
};

struct FixSeriesQuality {
  std::optional<std::size_t> interpolation_step;
  std::optional<double> jitter_m;
  double effective_fix_rate_hz = 0.0;
  double gap_p95_ms = 0.0;
  std::size_t point_count = 0;
  bool thinned = false;
  std::vector<FixPoint> points;
  std::vector<PlanePoint> smoothed;
  std::vector<bool> straight;
};

struct FixQualitySummary {
  std::optional<std::size_t> interpolation_step;
  std::optional<double> jitter_m;
  double effective_fix_rate_hz = 0.0;
  double gap_p95_ms = 0.0;
  std::size_t point_count = 0;
  bool thinned = false;
  friend bool operator==(const FixQualitySummary&, const FixQualitySummary&) = default;
};

// The jitter correction fits over at most this many offsets either side of a
// point (the fit window is 60 m of straight either side, or 12 m on a lap
// without such straights; a tiny median step would ask for an unbounded grid).
inline constexpr std::int64_t kMaxJitterHalfWindow = 600;

// Absent when fewer than 20 points remain or under 5 s of moving time.
std::optional<FixSeriesQuality> fix_rate_and_jitter(const LapTelemetryData& lap,
                                                    const FixProjection& projection);
// The same in a frame at the lap's first usable fix, summary only.
std::optional<FixQualitySummary> measure_fix_quality(const LapTelemetryData& lap);
// Only the effective fix rate of measure_fix_quality, the same value and
// absent in the same cases, without the smoothing and jitter work.
std::optional<double> measure_fix_rate(const LapTelemetryData& lap);

enum class GpsClass : std::uint8_t { Low, Standard, High };

// The JSON texts of the two enumerations.
std::string_view gps_class_text(GpsClass c);
std::string_view line_unavailable_reason_text(LineUnavailableReason r);
GpsClass gps_class_for_rate(double effective_fix_rate_hz);

struct LineQuality {
  double effective_fix_rate_hz = 0.0;
  double gap_p95_ms = 0.0;
  bool thinned = false;
  GpsClass gps_class = GpsClass::Low;
  std::optional<double> jitter_m;
  std::optional<double> drift_m;
  bool relative_available = false;
  bool absolute_available = false;
  std::optional<LineRegistration> registration;
  std::vector<LineUnavailableReason> reasons;
  std::optional<std::string> baseline_lap_id;
  friend bool operator==(const LineQuality&, const LineQuality&) = default;
};

// One lap of a session for line_quality; the caller keeps the lap alive
// for the call (none reads as a lap without fixes).
struct LineQualityLap {
  std::string lap_id;
  const LapTelemetryData* lap = nullptr;
  bool included = true;
};

using LapShift = PlanePoint;

struct LineQualityAnalysis {
  LineQuality quality;
  std::vector<std::optional<FixSeriesQuality>> lap_fixes;
  std::vector<std::optional<LapShift>> lap_shifts;
  FixProjection projection;
};

// Absent for an empty input or when no included lap can be measured.
std::optional<LineQualityAnalysis> line_quality(std::span<const LineQualityLap> laps,
                                                std::optional<std::string_view> baseline_lap_id);

// a x X + b x Y = c, (a, b) a unit normal.
struct ShiftConstraint {
  double a = 0.0;
  double b = 0.0;
  double c = 0.0;
};
std::optional<double> projected_spread(std::span<const LapShift> shifts, int direction);

}  // namespace telemetry
