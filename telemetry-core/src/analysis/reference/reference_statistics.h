// Statistics of a reference event table: which laps take part, and per turn
// how repeatable each of the five reference points is (median, robust
// spread, target, status, outliers, drift from lap to lap), where the median
// lies against the layout's official marker, a verdict per turn and the
// loosest turns. Pure; every gap in the data ends as an absent value, an
// empty list, an exclusion or a status.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "telemetry/analysis/reference/reference_records.h"

namespace telemetry {

ReferenceConsistencyResult reference_statistics(
    const ReferenceEventTable& table, const std::optional<std::vector<std::uint16_t>>& lap_numbers,
    std::span<const TurnMarkerTargets> targets);

// The minimum-speed summary of the given turn laps.
MinSpeedValue summarize_min_speed(std::span<const ReferenceTurnLap* const> laps);

// Ranks from 1 of the values in ascending total order; tied values share the
// mean of their ranks.
std::vector<double> average_ranks(std::span<const double> values);

// Up to three turn references of the firm_up turns, loosest first.
std::vector<double> pick_loosest_turns(std::span<const ReferenceTurn> turns);

// Conversions through the table's layout map (none when the map is not
// matched, has fewer than 2 points, L ≤ 0 or the input is not finite).
std::optional<double> layout_fraction_to_axis(const LayoutAxisMap& map, double axis_length_m,
                                              double fraction);
std::optional<double> axis_to_layout_fraction(const LayoutAxisMap& map, double axis_length_m,
                                              double position_m);

// The position among a turn's laps of the first lap without a lap
// exclusion, or none.
std::optional<std::size_t> first_turn_without_code(std::span<const ReferenceTurnLap* const> laps);

// One turn lap's measurement of a metric, with the lap's position among the
// turn's laps.
struct TurnLapMeasurement {
  std::size_t position = 0;
  const ReferenceTurnLap* lap = nullptr;
  const ReferenceLapMetric* metric = nullptr;
};
struct PositionedMetricExclusion {
  std::size_t position = 0;
  ReferenceMetricExclusion exclusion;
};
// Walks the measurements in order while each one's resolution (the event's
// when there is one, else the search's) is finite and above 15 m, adding the
// resolution to `values` and a not-resolvable exclusion to `rows`; returns
// the index of the first measurement that stops the walk, or none.
std::optional<std::size_t> collect_values_above_15(std::span<const TurnLapMeasurement> laps,
                                                   std::vector<double>& values,
                                                   std::vector<PositionedMetricExclusion>& rows);

// The offset of a point from an anchor on a closed lap of length len > 0,
// given their plain difference: wrapped into the lap, and one lap back when
// that puts it more than half a lap ahead, so that a point just before the
// anchor is told as lying behind it.
double offset_around_anchor(double offset, double len);

// A trace point's axis position measured forward from an origin on the
// closed axis of length L: wrap_to_period(position - origin, L).
double offset_from_origin_wrapped(const ReferenceTracePoint& point, double origin_m,
                                  double axis_length_m);

}  // namespace telemetry
