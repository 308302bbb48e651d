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

#include "analysis/balance/balance_signals.h"
#include "geo/gps_quality.h"
#include "records/coaching.h"
#include "records/lap_telemetry.h"

namespace telemetry {

// The session lap length: the median of the laps' usable lengths
// (track_length when finite and positive, else the last distance), 0 when
// none.
double session_lap_length(std::span<const LapTelemetryData* const> laps);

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
// The same with the lap's fix quality measured once by the caller: `quality`
// gives measure_fix_quality(lap), called only when the interval passes.
bool corner_sampling_ok(const LapTelemetryData& lap, double interval_ms,
                        std::span<const CornerCoachingOutput> rows, std::span<const int> channels,
                        const std::function<std::optional<FixQualitySummary>()>& quality);
bool speed_coverage_ok(const LapTelemetryData& lap, std::int64_t t0, std::int64_t t1);

// Median and largest native interval within [t0, t1] at most 105 and 150 ms.
bool native_coverage_good(std::span<const std::int64_t> times, std::int64_t t0, std::int64_t t1);

}  // namespace telemetry
