// The session-level handling balance: lap screening, the steering baseline
// (with its lag search), the session yaw fit, the corner-phase balance with
// its spreads, leans and slides, the session summary, the observations and
// the per-lap balance traces. None of it fails: every shortfall is a tier,
// a reason, an exclusion or an absent value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "telemetry/analysis/balance/balance_gyro.h"
#include "telemetry/analysis/balance/balance_signals.h"
#include "telemetry/records/lap_telemetry.h"
#include "telemetry/track/gps_quality.h"

namespace telemetry {

enum class SteeringUnitState : std::uint8_t { NoDeclaredUnit, DeclaredNonAngle, VerifiedAngle };

// The steering baseline, or the failure "not_enough_cornering". Records the
// chosen lag into every lap first.
std::variant<BalanceBaseline, std::string> fit_steering_baseline(
    std::span<BalanceLapSignals* const> laps, double dt, double g_ref, SteeringUnitState unit_state,
    double unit_factor);

// The per-lap corner record of a corner for the observations.
struct PhaseWindow {
  double start = 0.0;
  double end = 0.0;
  bool start_included = true;
  bool end_included = true;
};
struct CornerLapRecord {
  const CornerCoachingOutput* row = nullptr;
  std::optional<PhaseWindow> phases[3];
  std::size_t lap_index = 0;
};

struct CornerPhaseResult {
  std::vector<CornerBalance> corners;
  std::vector<std::vector<CornerLapRecord>> records;
};

using LapNumberSet = std::set<std::uint16_t>;

void summarise_phase_spread(std::vector<BalancePhaseLap> entries, const LapNumberSet& pace_laps,
                            BalancePhaseSummary& summary);

CornerPhaseResult corner_phase_balance(std::span<BalanceLapSignals* const> laps,
                                       const BalanceBaseline* baseline, const YawCalibration* yaw,
                                       const LapNumberSet& pace_laps);

BalanceSessionSummary session_balance_summary(std::span<const CornerBalance> corners,
                                              const LapNumberSet& pace_laps);

std::vector<CoachingInsight> select_balance_observations(
    std::span<BalanceLapSignals* const> laps, std::span<const CornerBalance> corners,
    std::span<const std::vector<CornerLapRecord>> records, const BalanceBaseline* baseline,
    double g_ref, const LapNumberSet& pace_laps, std::uint8_t tier);

// What the session balance works out for one lap that its traces need
// again, kept by the lap given to the session. The fix rate and the yaw
// track do not depend on the steering channel; the corner rows do, so they
// are kept with the steering scale they were found with.
struct BalanceLapMemo {
  std::optional<std::optional<double>> fix_rate;  // measure_fix_rate
  std::optional<std::optional<YawTrack>> yaw_track;
  std::optional<std::vector<CornerCoachingOutput>> corners;
  std::optional<double> corners_steering_scale;  // absent: steering as given
  // The lap's signals as first built (before any baseline touched them),
  // with the steering scale they were built at.
  std::optional<BalanceLapSignals> signals;
  std::optional<double> signals_steering_scale;
};
using BalanceLapMemos = std::map<const LapTelemetryData*, BalanceLapMemo>;

SessionBalance session_balance(std::span<const LapTelemetryData* const> laps,
                               std::span<const std::uint16_t> invalid_lap_numbers,
                               std::optional<std::string> declared_steering_unit,
                               BalanceLapMemos* memos = nullptr);

struct SessionBalanceRequest {
  std::vector<LapTelemetryData> laps;
  std::vector<std::uint16_t> invalid_lap_numbers;
  std::optional<std::string> declared_steering_unit;
};
SessionBalance session_balance_of_laps(const SessionBalanceRequest& request);

// One point per sample: distance, balance index and sideslip.
// `memo`, when given, holds what the session found for this same lap.
std::vector<BalanceTracePoint> lap_balance_trace(const LapTelemetryData& lap,
                                                 const BalanceBaseline* baseline,
                                                 const YawFit* yaw_fit,
                                                 BalanceLapMemo* memo = nullptr);

}  // namespace telemetry
