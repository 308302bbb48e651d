// The JSON form of the handling-balance result: the session balance with its
// baseline, yaw fit, lap exclusions, corners, phase summaries, slides and
// session summary, and the trace series. The analysis computes the values;
// these declarations only fix members, order and kinds. Absent values are
// null, except a corner's `lap_windows`, which is left out when empty.
// The JSON schemas and codecs of these records: analysis/balance/balance_result_json.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/analysis/balance/balance_enums.h"
#include "telemetry/json/keyed_map.h"
#include "telemetry/records/coaching.h"

namespace telemetry {

// Holds the finished balance result as plain values, with no behaviour beyond defaulted equality.
// The records nest: a SessionBalance owns the baseline, the yaw fit and the corners, each corner
// owns three phase summaries, and each summary owns its laps and slides. The JSON keys are taken
// from the member names, so renaming a member changes the output, and a new member stays out of
// the JSON until its schema lists it. Equality compares doubles exactly, so a NaN anywhere makes a
// record unequal even to its own copy.
struct BalanceBin {
  double lat_g_from = 0.0;
  double speed_from_mps = 0.0;
  double median_steering = 0.0;
  std::uint32_t samples = 0;
  friend bool operator==(const BalanceBin&, const BalanceBin&) = default;
};

// Later stages take this record as input: expected_steering_deg and steering_residual_at both work
// from it, so a change to a coefficient's meaning reaches every residual. Members that may have no
// value are optional; the rest hold their defaults until set.
struct BalanceBaseline {
  std::string model;
  std::optional<double> a_deg_m;
  std::optional<double> b_deg_per_g;
  std::optional<double> r2;
  std::uint32_t samples = 0;
  std::uint32_t laps = 0;
  std::uint32_t corners = 0;
  double g_ref = 0.0;
  double steering_scale = 0.0;
  std::optional<double> steer_lag_ms;
  std::optional<std::array<double, 2>> speed_range_mps;  // (low, high)
  std::optional<double> yaw_lag_ms;
  std::optional<double> yaw_bias_dps;
  // Nothing in the type ties this flag to units_unverified_reason, so code that sets one has to
  // keep the other in step.
  bool units_verified = false;
  std::optional<std::string> units_unverified_reason;
  std::optional<double> steering_unit_factor;
  std::optional<double> offset_drift_deg;
  double effective_window_ms = 0.0;
  std::vector<BalanceBin> bins;
  friend bool operator==(const BalanceBaseline&, const BalanceBaseline&) = default;
};

struct GlitchDrops {
  std::uint32_t course_jump = 0;
  std::uint32_t path_residual = 0;
  std::uint32_t lat_g_mismatch = 0;
  std::uint32_t lat_g_unchecked_laps = 0;
  friend bool operator==(const GlitchDrops&, const GlitchDrops&) = default;
};

// Unlike the baseline, where the yaw lag and bias are optional, a fit has both as plain numbers; a
// missing fit is expressed by leaving out the whole YawFit.
struct YawFit {
  // Signed, so that −1 can be held; the default 1 leaves a rate unchanged when multiplied by it.
  std::int8_t yaw_sign = 1;
  double yaw_lag_ms = 0.0;
  double yaw_bias_dps = 0.0;
  std::optional<double> yaw_course_rms_ratio;
  std::uint32_t turning_samples = 0;
  std::optional<std::string> lat_g_provenance;
  std::optional<GlitchDrops> glitch_drops;
  friend bool operator==(const YawFit&, const YawFit&) = default;
};

struct BalanceLapExclusion {
  std::uint16_t lap_number = 0;
  std::string reason;
  friend bool operator==(const BalanceLapExclusion&, const BalanceLapExclusion&) = default;
};

// By the rule of fraction_in_window, a window whose end lies before its start crosses the start
// line. A window from 0.97 to 0.02 holds 0.99 and 0.01 but not 0.5, so do not sort the bounds or
// reject start_frac > end_frac.
struct BalanceLapWindow {
  std::uint16_t lap_number = 0;
  double start_frac = 0.0;
  double apex_frac = 0.0;
  double end_frac = 0.0;
  friend bool operator==(const BalanceLapWindow&, const BalanceLapWindow&) = default;
};

struct BalancePhaseLap {
  std::uint16_t lap_number = 0;
  std::optional<double> index_pct;
  std::optional<double> peak_pct;
  std::optional<double> residual_rel;
  std::optional<double> residual_deg;
  std::optional<double> yaw_gain;
  bool countersteer = false;
  std::uint32_t samples = 0;
  bool flagged = false;
  std::optional<double> throttle_pickup_m;
  std::optional<double> full_throttle_m;
  std::optional<std::string> phase_unavailable;
  std::optional<double> sideslip_peak_deg;
  friend bool operator==(const BalancePhaseLap&, const BalancePhaseLap&) = default;
};

struct SlideEvent {
  std::uint16_t lap_number = 0;
  BalancePhase phase = BalancePhase::Entry;
  double distance_m = 0.0;
  std::optional<double> start_distance_m;
  double peak_sideslip_deg = 0.0;
  double duration_s = 0.0;
  std::string caught_by;
  friend bool operator==(const SlideEvent&, const SlideEvent&) = default;
};

// The phase defaults to Entry wherever it appears in these records, so a summary for another phase
// must set it explicitly.
struct BalancePhaseSummary {
  BalancePhase phase = BalancePhase::Entry;
  std::optional<BalanceLean> lean;
  std::optional<double> median_pct;
  std::optional<double> noise_pct;
  std::vector<BalancePhaseLap> laps;
  std::vector<SlideEvent> slides;
  friend bool operator==(const BalancePhaseSummary&, const BalancePhaseSummary&) = default;
};

// Which summary is which is recorded twice, by the member's name and by its own phase. A
// default-built corner has Entry in all three, so mid and exit need their phase filled in.
struct CornerBalance {
  std::uint32_t corner_number = 0;
  std::vector<BalanceLapWindow> lap_windows;  // left out when empty
  std::optional<double> turn_ref;
  std::optional<std::string> turn_label;
  BalancePhaseSummary entry;
  BalancePhaseSummary mid;
  BalancePhaseSummary exit;
  friend bool operator==(const CornerBalance&, const CornerBalance&) = default;
};

// Repeats the corner's turn reference and label, so a reader can name the place without looking
// the corner up in SessionBalance::corners.
struct BalancePhaseRef {
  std::uint32_t corner_number = 0;
  std::optional<double> turn_ref;
  std::optional<std::string> turn_label;
  BalancePhase phase = BalancePhase::Entry;
  friend bool operator==(const BalancePhaseRef&, const BalancePhaseRef&) = default;
};

// Derived from the corners by session_balance_summary, so it goes stale if the corners are changed
// afterwards.
struct BalanceSessionSummary {
  std::vector<BalancePhaseRef> understeer_phases;
  std::vector<BalancePhaseRef> oversteer_phases;
  std::vector<BalancePhaseRef> slide_corners;
  friend bool operator==(const BalanceSessionSummary&, const BalanceSessionSummary&) = default;
};

// A default-built value is a valid empty result: tier None, no baseline or yaw fit, and empty
// lists.
struct SessionBalance {
  BalanceTier tier = BalanceTier::None;
  std::optional<std::string> unavailable_reason;
  std::optional<std::string> yaw_rejected;
  std::optional<std::string> steering_unavailable_reason;
  std::optional<BalanceBaseline> baseline;
  std::optional<YawFit> yaw_fit;
  std::vector<BalanceLapExclusion> excluded_laps;
  std::vector<CornerBalance> corners;
  BalanceSessionSummary summary;
  std::vector<CoachingInsight> observations;
  std::string corner_set_hash;
  friend bool operator==(const SessionBalance&, const SessionBalance&) = default;
};

struct BalanceTracePoint {
  double d = 0.0;
  std::optional<double> index_pct;
  std::optional<double> sideslip_deg;
  friend bool operator==(const BalanceTracePoint&, const BalanceTracePoint&) = default;
};

// Trace series in the order the analysis holds them.
using BalanceTraces = json::KeyedMap<std::vector<BalanceTracePoint>>;

}  // namespace telemetry
