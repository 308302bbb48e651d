/*
 * Small predicates that sort a corner phase's lap rows into groups, plus helpers for
 * speed-dependent lengths, laps with slides and the outer bounds of phase windows.
 */
#include "analysis/balance/observation_elements.h"

#include <algorithm>
#include <cmath>

namespace telemetry {

bool lap_listed(std::span<const std::uint16_t> laps, std::uint16_t lap_number) {
  return std::find(laps.begin(), laps.end(), lap_number) != laps.end();
}

// A countersteer or a listed lap decides at once; `exclude_low` only shuts out rows that would
// enter through a flagged index strictly below the reference.
bool row_in_first_group(const BalancePhaseLap& row, std::span<const std::uint16_t> laps,
                        bool exclude_low, const std::optional<double>& reference) {
  if (row.countersteer || lap_listed(laps, row.lap_number)) return true;
  return !exclude_low && row.flagged && row.index_pct && reference && *row.index_pct < *reference;
}

// With the same `laps` no row is in both groups, but a flagged row at or above the reference can
// be in neither.
bool row_in_second_group(const BalancePhaseLap& row, std::span<const std::uint16_t> laps) {
  return !row.countersteer && !lap_listed(laps, row.lap_number) && !row.flagged;
}

bool row_unmarked(const BalancePhaseLap& row) { return !row.flagged; }

bool row_marked_above(const BalancePhaseLap& row, double bound) {
  return row.flagged && row.index_pct && *row.index_pct > bound;
}

// The distance covered in 0.2 s, capped at 10 m: 60 mph gives about 5.4 m, and the cap applies
// from about 112 mph or without a speed.
double extent_threshold_for_speed(const std::optional<double>& speed_mph) {
  return speed_mph ? std::min(0.2 * *speed_mph * 0.44704, 10.0) : 10.0;
}

bool extent_long_enough_for_speed(double extent_m, const std::optional<double>& speed_mph) {
  return extent_m >= extent_threshold_for_speed(speed_mph);
}

LapNumberSet lap_number_set_of(std::span<const SlideEvent> slides, const LapNumberSet& within) {
  LapNumberSet out;
  for (const SlideEvent& e : slides) {
    if (within.contains(e.lap_number)) out.insert(e.lap_number);
  }
  return out;
}

// A NaN `x` means no bound yet, so the result stays NaN when no window has a usable start.
double earliest_interval_start(std::span<const std::optional<PhaseWindow>> windows, double x) {
  for (const auto& w : windows) {
    if (w && !std::isnan(w->start) && (std::isnan(x) || w->start < x)) x = w->start;
  }
  return x;
}

double latest_interval_end(std::span<const std::optional<PhaseWindow>> windows, double x) {
  for (const auto& w : windows) {
    if (w && !std::isnan(w->end) && (std::isnan(x) || w->end > x)) x = w->end;
  }
  return x;
}

}  // namespace telemetry
