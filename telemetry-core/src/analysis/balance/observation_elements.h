// The small predicates the balance observations pick laps with: the two
// comparison groups of a corner phase (evidence and comparison laps) and
// the extent of a corner from its phase windows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/balance/balance_result.h"
#include "analysis/balance/session_balance.h"

namespace telemetry {

// The row's lap number occurs in the list (exact comparison, any order).
bool codes_contain(std::span<const std::uint16_t> laps, const BalancePhaseLap& row);
// The same test read from the row's side.
bool row_lap_listed(const BalancePhaseLap& row, std::span<const std::uint16_t> laps);
// Some countersteered row belongs to a lap of the set.
bool flagged_row_lap_listed(std::span<const BalancePhaseLap> rows, const LapNumberSet& laps);
// The evidence group of a slide comparison: a countersteer, a lap in the
// given list, or, unless `exclude_low` is set, a flagged lap whose index
// is present and below the present reference.
bool row_in_first_group(const BalancePhaseLap& row, std::span<const std::uint16_t> laps,
                        bool exclude_low, const std::optional<double>& reference);
// The comparison group of a slide comparison: no countersteer, not in the
// list, not flagged.
bool row_in_second_group(const BalancePhaseLap& row, std::span<const std::uint16_t> laps);
// Not flagged.
bool row_unmarked(const BalancePhaseLap& row);
// Flagged with a present index above the bound (NaN never passes).
bool row_marked_above(const BalancePhaseLap& row, double bound);
// The distance covered in 0.2 s at the speed in mph, capped at 10 m; 10 m
// when the speed is unknown.
double extent_threshold_for_speed(const std::optional<double>& speed_mph);
// The extent reaches that threshold (NaN never does).
bool extent_long_enough_for_speed(double extent_m, const std::optional<double>& speed_mph);
// The lap numbers of the slides that lie in the given set, as a set.
LapNumberSet lap_number_set_of(std::span<const SlideEvent> slides, const LapNumberSet& within);
// The lap numbers of the phase rows that lie in the given set, as a set.
LapNumberSet lap_number_set_of_entries(std::span<const BalancePhaseLap* const> rows,
                                       const LapNumberSet& within);
// A lap's value (an extent in metres or a pedal reading) paired with its lap.
using ExtentPair = std::pair<std::uint16_t, double>;
// The value reaches the bound (NaN never does).
bool extent_at_least_bound(const ExtentPair& pair, double bound);
bool extent_at_least_20(const ExtentPair& pair);
bool extent_at_least_50(const ExtentPair& pair);
// The samples of [first, end) whose distance lies in [from, to].
std::vector<std::size_t> samples_in_distance_window(const LapTelemetryData& lap, std::size_t first,
                                                    std::size_t end, double from, double to);
// The same with the window opened 150 m before `from`: the approach.
std::vector<std::size_t> samples_in_approach_window(const LapTelemetryData& lap, std::size_t first,
                                                    std::size_t end, double from, double to);
// The pairs whose value reaches the threshold (NaN never does), in order.
std::vector<ExtentPair> laps_with_value_at_least(std::span<const ExtentPair> pairs,
                                                 double threshold);
std::vector<ExtentPair> laps_with_value_at_least_20(std::span<const ExtentPair> pairs);
std::vector<ExtentPair> laps_with_value_at_least_50(std::span<const ExtentPair> pairs);
// The position in the list of the first index whose smoothed longitudinal
// G is finite.
std::optional<std::size_t> first_finite_longitudinal_g(std::span<const std::size_t> samples,
                                                       const BalanceLapSignals& signals);
// The largest of the start value and the finite smoothed longitudinal G at
// the indices.
double max_finite_longitudinal_g(std::span<const std::size_t> samples,
                                 const BalanceLapSignals& signals, double start);
// The smallest start of the present windows that is not NaN, beginning
// from x (a NaN x takes the first such start).
double earliest_interval_start(std::span<const std::optional<PhaseWindow>> windows, double x);
// The largest end of the present windows that is not NaN, beginning from x.
double latest_interval_end(std::span<const std::optional<PhaseWindow>> windows, double x);

}  // namespace telemetry
