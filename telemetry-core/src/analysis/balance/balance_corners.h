// Corners as the handling balance sees them: the
// identity of a corner across laps (turn reference, or a cluster of
// layoutless corners), the session's corner set hash, and the test that a
// lap is sampled densely enough inside its corners.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "telemetry/analysis/balance/balance_signals.h"
#include "telemetry/analysis/corners/alignment.h"
#include "telemetry/records/coaching.h"
#include "telemetry/records/lap_telemetry.h"
#include "telemetry/track/gps_quality.h"

namespace telemetry {

// The session lap length: the median of the laps' usable lengths
// (track_length when finite and positive, else the last distance), 0 when
// none.
double session_lap_length(std::span<const LapTelemetryData* const> laps);

// A cluster of layoutless corners being gathered across laps: its first
// position, the sum of its members' offsets from it and their count.
struct LayoutlessCluster {
  double base = 0.0;
  double sum = 0.0;
  std::uint32_t count = 0;
};

// The rows of [from, to) without a finite turn reference, in order.
std::vector<std::size_t> layoutless_corner_indices(std::span<const CornerCoachingOutput> rows,
                                                   std::size_t from, std::size_t to);
// The clusters of [from, to) with at least one member, in order.
std::vector<std::size_t> occupied_cluster_indices(std::span<const LayoutlessCluster> clusters,
                                                  std::size_t from, std::size_t to);
// One clustering entry per listed row: no turn reference, the apex distance.
std::vector<CornerSequenceKey> corner_lap_positions(std::span<const CornerCoachingOutput> rows,
                                                    std::span<const std::size_t> indices);
// One key per row, up to the shorter of rows and assignments: the rounded
// turn reference when finite, else the identifier of the row's cluster
// (every row without a finite turn reference has one).
std::vector<CornerKey> corner_keys_for_lap(std::span<const CornerCoachingOutput> rows,
                                           std::span<const std::optional<std::size_t>> assignments,
                                           std::span<const std::int64_t> cluster_ids);

// One key list per lap, one key per row; layoutless rows are clustered by
// apex position across laps.
std::vector<std::vector<CornerKey>> assign_corner_keys(
    std::span<const std::vector<CornerCoachingOutput>* const> rows,
    std::span<const std::uint16_t> lap_numbers, double lap_length);
void assign_session_corner_keys(std::span<BalanceLapSignals* const> laps);

struct CornerSetEntry {
  std::optional<double> position;
  std::uint32_t number = 0;
};
// 16 lowercase hex digits of the FNV-1a hash of the set's canonical text.
std::string corner_set_hash(std::span<const CornerSetEntry> entries);
std::string session_corner_set_hash(std::span<const LapTelemetryData* const> laps,
                                    std::span<const std::vector<CornerCoachingOutput>* const> rows,
                                    std::span<const std::vector<CornerKey>* const> keys);

// Native coverage inside every corner for the listed channels (codes 0 speed,
// 1 brake, 2 throttle, 3 steering, 4 lateral G, 5 longitudinal G, 6 yaw rate).
bool corner_sampling_ok(const LapTelemetryData& lap, double interval_ms,
                        std::span<const CornerCoachingOutput> rows, std::span<const int> channels);
// The same with the lap's fix rate measured once by the caller: `fix_rate`
// gives measure_fix_rate(lap), called only when the interval passes.
bool corner_sampling_ok(const LapTelemetryData& lap, double interval_ms,
                        std::span<const CornerCoachingOutput> rows, std::span<const int> channels,
                        const std::function<std::optional<double>()>& fix_rate);
bool speed_coverage_ok(const LapTelemetryData& lap, std::int64_t t0, std::int64_t t1);

// Median and largest native interval within [t0, t1] at most 105 and 150 ms.
bool native_coverage_good(std::span<const std::int64_t> times, std::int64_t t0, std::int64_t t1);

}  // namespace telemetry
