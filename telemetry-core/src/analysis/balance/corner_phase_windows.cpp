#include "analysis/balance/corner_phase_windows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/balance/balance_gyro_internal.h"
#include "telemetry/analysis/balance/balance_gyro.h"
#include "telemetry/math/units.h"

namespace telemetry {

namespace {

// The lateral-G gate is this share of the session's reference lateral G, but
// never below the floor (g).
constexpr double kLatGGateShareOfReference = 0.25;
constexpr double kMinLatGGate = 0.2;
// The steering resolution (as a percentage scale) of a channel in verified
// degrees, and per unit of steering scale when the unit is not verified.
constexpr double kVerifiedSteeringResolution = 300.0;
constexpr double kSteeringResolutionPerScale = 7.5;

// The mid phase reaches the distance covered in this time at apex speed on
// each side of the apex, within [kMinMidHalfWidthM, kMaxMidHalfWidthM]; a
// corner with less room than the minimum on either side is too short to cut.
constexpr double kMidHalfWidthSeconds = 0.4;
constexpr double kMinMidHalfWidthM = 8.0;
constexpr double kMaxMidHalfWidthM = 25.0;

double phase_window_start(const CornerCoachingOutput& row, bool turn_in_trusted) {
  return turn_in_trusted && row.turn_in ? row.turn_in->turn_in_distance : row.entry_distance;
}

// The row of the lap whose apex comes next after this row's apex (the first
// such row on equal apexes).
const CornerCoachingOutput* next_corner(std::span<const CornerCoachingOutput> lap_rows,
                                        const CornerCoachingOutput& row) {
  const CornerCoachingOutput* next = nullptr;
  for (const CornerCoachingOutput& other : lap_rows) {
    if (other.apex_distance > row.apex_distance &&
        (!next || other.apex_distance < next->apex_distance))
      next = &other;
  }
  return next;
}

}  // namespace

CornerPhaseSettings corner_phase_settings(const BalanceBaseline* baseline) {
  CornerPhaseSettings out;
  if (!baseline) return out;
  out.lat_g_gate = std::max(kLatGGateShareOfReference * baseline->g_ref, kMinLatGGate);
  out.turn_in_trusted = baseline->units_verified;
  out.steering_resolution = baseline->units_verified
                                ? kVerifiedSteeringResolution
                                : kSteeringResolutionPerScale * baseline->steering_scale;
  return out;
}

std::optional<CornerPhaseCut> cut_corner_phases(std::span<const CornerCoachingOutput> lap_rows,
                                                const CornerCoachingOutput& row,
                                                bool turn_in_trusted) {
  CornerPhaseCut cut;
  cut.start = phase_window_start(row, turn_in_trusted);
  const CornerCoachingOutput* next = next_corner(lap_rows, row);
  double end = row.exit_distance;
  if (next && !std::isnan(phase_window_start(*next, turn_in_trusted)))
    end = std::min(row.exit_distance, phase_window_start(*next, turn_in_trusted));
  if (row.entry_distance > row.exit_distance) return std::nullopt;

  const double start = cut.start;
  if (!(start < row.apex_distance && row.apex_distance < end)) {
    cut.unavailable = "apex_outside_window";
    return cut;
  }
  double w_in = row.apex_distance - start;
  double w_out = end - row.apex_distance;
  if (!std::isnan(row.apex_speed)) {
    const double w = std::clamp(kMidHalfWidthSeconds * row.apex_speed * kMpsPerMph,
                                kMinMidHalfWidthM, kMaxMidHalfWidthM);
    w_in = std::min(w, w_in);
    w_out = std::min(w, w_out);
  }
  if (w_in < kMinMidHalfWidthM || w_out < kMinMidHalfWidthM) {
    cut.unavailable = "corner_too_short";
    return cut;
  }
  const double mid_start = row.apex_distance - w_in;
  const double mid_end = row.apex_distance + w_out;
  if (start < mid_start) cut.phases[0] = PhaseWindow{start, mid_start, true, false};
  if (mid_end > mid_start) cut.phases[1] = PhaseWindow{mid_start, mid_end, true, true};
  if (end > mid_end) cut.phases[2] = PhaseWindow{mid_end, end, false, true};
  return cut;
}

std::optional<double> corner_course_direction(const BalanceLapSignals& s,
                                              std::span<const std::optional<PhaseWindow>> phases) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const auto& p : phases) {
    if (p) {
      lo = std::min(lo, p->start);
      hi = std::max(hi, p->end);
    }
  }
  if (!(lo <= hi)) return std::nullopt;
  return course_direction_in_window(s, lo, hi);
}

}  // namespace telemetry
