// The per-sample rules that the balance applies inside its loops: one
// sample of a channel read as a number or NaN, the centred steering, the
// flags of samples near a sign change, the yaw speed gate, the usable
// positions of a lap, the times and distances of a snapshot lap's points
// with their gaps filled, and laps with their steering rescaled. Each is a
// pure function of the values it names.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "telemetry/analysis/balance/balance_signals.h"
#include "telemetry/analysis/balance/session_balance.h"
#include "telemetry/analysis/balance/snapshot_records.h"
#include "telemetry/analysis/corners/corners.h"
#include "telemetry/records/coaching/corners.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

// Below this speed (m/s) the car is not cornering: a sample says nothing
// about the balance, the baseline or the yaw.
inline constexpr double kMinCorneringSpeedMps = 12.0;

// Whether lap distance d lies in the corner's range from entry to exit, ends
// included; a range whose entry lies past its exit runs across the start line.
bool in_corner_range(const CornerCoachingOutput& corner, double d);

// speed[i] × 0.44704 (mph to m/s); NaN past the list or for a value that
// is not finite.
double balance_speed_mps(std::span<const double> speed, std::size_t i);
// values[i]; NaN past the list or for a value that is not finite.
double balance_finite_sample(std::span<const double> values, std::size_t i);
// steering[i] as it is (a non-finite value passes); NaN past the list.
double balance_raw_sample(std::span<const double> steering, std::size_t i);
// (steering[i] − centre) × sign; NaN past the list or for a value that is
// not finite.
double balance_centred_steering(std::span<const double> steering, const SteeringCentre& reference,
                                std::size_t i);
// One flag per time: some change time lies less than 500 ms away. The
// change times may come in any order.
std::vector<bool> near_sign_change(std::span<const double> times_ms,
                                   std::span<const double> change_times_ms);
// The times at which a signal changes sign, skipping values that are not
// finite or below 0.1 in magnitude; the first such value only sets the sign.
std::vector<double> sign_change_times(std::span<const double> values,
                                      std::span<const double> times_ms);
// The lap's track length when finite and above 0, else its last distance
// (0 without distances); it may still be NaN or not above 0.
double usable_lap_length(const LapTelemetryData& lap);
// Some lap has a usable length: its track length when finite and above 0,
// else its last distance.
bool lap_has_track_length(std::span<const LapTelemetryData* const> laps);
// At or above 12 m/s; NaN fails.
inline bool yaw_speed_gate(double speed_mps) { return speed_mps >= 12.0; }
// The present, finite yaw rate at i; NaN otherwise.
double yaw_rate_sample(std::span<const std::optional<double>> yaw_rate, std::size_t i);
// One flag per index of [from, to): a finite fix within ±90°, ±180° that
// is not (0, 0); an index past either list is false.
std::vector<bool> valid_position_mask(std::span<const double> lat, std::span<const double> lon,
                                      std::size_t from, std::size_t to);
// floor(x) + 1 when the fraction is at least one half, else floor(x).
double round_half_up(double x);
// The first point's time that rounds to a finite value; 0 when none does.
double first_snapshot_time(std::span<const SnapshotPoint> points);
// Each point's rounded time; a missing or non-finite one takes the previous
// point's, the first point the first usable time.
std::vector<double> snapshot_times_filled(std::span<const SnapshotPoint> points);
// Each point's distance; a missing or non-finite one takes the previous
// point's, the first point the first finite distance (0 when none).
std::vector<double> snapshot_distances_filled(std::span<const SnapshotPoint> points);
// A copy of the lap with every steering sample multiplied by the factor.
LapTelemetryData lap_with_scaled_steering(const LapTelemetryData& lap, double factor);
std::vector<LapTelemetryData> scale_lap_steering(std::span<const LapTelemetryData* const> laps,
                                                 double factor);

// One trace point per sample of [from, to): the lap's distance with the two
// lists' entries at that sample (both lists cover the range).
std::vector<BalanceTracePoint> balance_trace_points(const LapTelemetryData& lap,
                                                    std::span<const std::optional<double>> index,
                                                    std::span<const std::optional<double>> sideslip,
                                                    std::size_t from, std::size_t to);

// One end of a distance window along a lap (m), with or without the value.
struct DistanceBound {
  double value = 0.0;
  bool inclusive = true;
};
// The samples of [from, to) whose distance lies within both bounds, in
// order; a NaN distance never does.
std::vector<std::size_t> samples_in_distance_bounds(const LapTelemetryData& lap, std::size_t from,
                                                    std::size_t to, DistanceBound lower,
                                                    DistanceBound upper);
// The same between a phase window's start and end.
std::vector<std::size_t> samples_in_phase_window(const LapTelemetryData& lap, std::size_t from,
                                                 std::size_t to, const PhaseWindow& window);

// The records' lap numbers, each once, ascending.
template <class Record>
LapNumberSet lap_number_set(std::span<const Record> records) {
  LapNumberSet out;
  for (const Record& r : records) out.insert(r.lap_number);
  return out;
}
// The present corner keys of the records (read through `key`), each once,
// in key order.
template <class Record>
std::set<CornerKey> corner_key_set(std::span<const Record> records,
                                   std::optional<CornerKey> Record::*key) {
  std::set<CornerKey> out;
  for (const Record& r : records) {
    if (r.*key) out.insert(*(r.*key));
  }
  return out;
}
// The phase summary of a corner by index: 0 entry, 1 mid, 2 exit.
const BalancePhaseSummary& phase_summary(const CornerBalance& corner, int phase);
// For each corner in order, the median index of the phase when present.
std::vector<double> phase_values(std::span<const CornerBalance* const> corners, int phase);
// value − reference for each row of a lap in the set whose value is
// present, in order.
std::vector<double> lap_value_offsets(std::span<const BalancePhaseLap> rows,
                                      const LapNumberSet& laps, double reference);

// |smoothed lateral G| of the samples in [from, to) taken at 12 m/s or more
// with a finite lateral G, in order.
std::vector<double> cornering_abs_lat_g(const BalanceLapSignals& signals, std::size_t from,
                                        std::size_t to);
// The same over every sample of every lap, laps in order.
std::vector<double> session_cornering_abs_lat_g(std::span<BalanceLapSignals* const> laps);
// |steering| of every sample at 12 m/s or more with present steering and a
// finite lateral G of at least the floor in magnitude, laps in order.
std::vector<double> cornering_abs_steering(std::span<BalanceLapSignals* const> laps,
                                           double min_abs_lat_g);
// The 0.95 quantile of the lap's own cornering lateral G reaches 0.9 of the
// session's; a lap without a lateral G channel always does.
bool lap_reaches_cornering_level(const BalanceLapSignals& signals, double g_ref);
// The laps no slower than 1.07 × the median lap time (when there is one)
// that reach the session's cornering level.
LapNumberSet representative_lap_numbers(std::span<BalanceLapSignals* const> laps,
                                        const std::optional<double>& median_lap_time_ms,
                                        double g_ref);

}  // namespace telemetry
