// The choice of a session's reference lap: every lap's sample timing and
// distance trace are tested, the typical lap length of the set is found, a
// lap that cannot serve gets its issue, and the candidates are listed
// fastest first. Pure; every doubt about a lap ends as an issue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

enum class ReferenceIssue : std::uint8_t {
  NotValid,
  TimingMismatch,
  LengthMismatch,
  TimeGap,
  TraceUnusable,
  NotSelected
};

struct ReferenceLapPreference {
  std::uint16_t mode = 0;  // 1: put `lap_number` first when it is a candidate
  std::uint16_t lap_number = 0;
};

struct ReferenceLaps {
  std::vector<std::uint16_t> order;                   // candidates, best first
  std::vector<std::optional<ReferenceIssue>> issues;  // per lap; empty for a candidate
  std::vector<bool> length_flags;                     // per lap
  friend bool operator==(const ReferenceLaps&, const ReferenceLaps&) = default;
};

// A lap beyond the end of `valid_flags` / `selected_flags` counts as not valid
// / not selected.
ReferenceLaps select_reference_lap(std::span<const LapTelemetryData> laps,
                                   std::span<const bool> valid_flags,
                                   std::span<const bool> selected_flags,
                                   ReferenceLapPreference preference);
std::vector<std::optional<ReferenceIssue>> reference_lap_issues(
    std::span<const LapTelemetryData> laps, std::span<const bool> valid_flags,
    std::span<const bool> selected_flags);
std::vector<std::uint16_t> reference_lap_order(std::span<const LapTelemetryData> laps,
                                               std::span<const bool> valid_flags,
                                               std::span<const bool> selected_flags,
                                               ReferenceLapPreference preference);
// 0 when no lap qualifies.
double typical_lap_length(std::span<const LapTelemetryData> laps,
                          std::span<const bool> valid_flags);

// The per-lap tests.
std::optional<double> lower_quartile_sample_interval(std::span<const std::int64_t> t);
bool lap_timing_consistent(const LapTelemetryData& lap);
bool lap_has_no_time_gap(const LapTelemetryData& lap);
bool lap_trace_usable(const LapTelemetryData& lap);
// The step from sample i − 1 to sample i; absent when it cannot be tested (no
// positive, finite speed on either side).
std::optional<bool> step_distance_plausible(const LapTelemetryData& lap, std::size_t i,
                                            double slack_m);

// The largest of `start` and the present values that are positive and finite.
double larger_positive_value(double start, std::optional<double> a, std::optional<double> b);
// In an ascending list: the number of values below 0.9 × d, and the number
// of values not above d (binary searches); together the bounds of the
// cluster [0.9 × d, d].
std::size_t count_below_ninety_percent(std::span<const double> sorted, double d);
std::size_t count_up_to_value(std::span<const double> sorted, double d);

}  // namespace telemetry
