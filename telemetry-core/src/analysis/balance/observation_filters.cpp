/*
 * Selects laps, samples and phase rows for the balance observations and decides the order of the
 * resulting candidates. Predicates on a single row or pair hold the rules, and the list functions
 * apply them in a loop that keeps the input order. For the speed-dependent extent,
 * laps_beyond_speed_distance gets a speed from corner_entry_speed, which finds the corner start
 * with earliest_interval_start, and then compares the extent with the resulting threshold. Nothing
 * is stored between calls, and returned pointers refer to the caller's rows, records and signals,
 * which must outlive them.
 */
#include "analysis/balance/observation_filters.h"

#include "analysis/balance/sample_rules.h"
#include "telemetry/math/units.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace telemetry {

bool codes_contain(std::span<const std::uint16_t> laps, const BalancePhaseLap& row) {
  return std::find(laps.begin(), laps.end(), row.lap_number) != laps.end();
}

bool row_lap_listed(const BalancePhaseLap& row, std::span<const std::uint16_t> laps) {
  return codes_contain(laps, row);
}

bool flagged_row_lap_listed(std::span<const BalancePhaseLap> rows, const LapNumberSet& laps) {
  return std::any_of(rows.begin(), rows.end(), [&](const BalancePhaseLap& row) {
    return row.countersteer && laps.contains(row.lap_number);
  });
}

bool row_in_first_group(const BalancePhaseLap& row, std::span<const std::uint16_t> laps,
                        bool exclude_low, const std::optional<double>& reference) {
  // Decided before exclude_low is looked at, so that switch removes only rows that would enter by
  // a low index.
  if (row.countersteer || codes_contain(laps, row)) return true;
  // Both optionals are tested before they are dereferenced. The comparison is strict and false for
  // NaN, so an index equal to the reference stays out.
  return !exclude_low && row.flagged && row.index_pct && reference && *row.index_pct < *reference;
}

bool row_in_second_group(const BalancePhaseLap& row, std::span<const std::uint16_t> laps) {
  // Negates the first two conditions of row_in_first_group and also bars each flagged row, so no
  // row can be in both groups.
  return !row.countersteer && !codes_contain(laps, row) && !row.flagged;
}

bool row_unmarked(const BalancePhaseLap& row) { return !row.flagged; }

bool row_marked_above(const BalancePhaseLap& row, double bound) {
  return row.flagged && row.index_pct && *row.index_pct > bound;
}

double extent_threshold_for_speed(const std::optional<double>& speed_mph) {
  // The cap takes over at about 112 mph, where 0.2 s covers 10 m.
  return speed_mph ? std::min(0.2 * *speed_mph * kMpsPerMph, 10.0) : 10.0;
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

LapNumberSet lap_number_set_of_entries(std::span<const BalancePhaseLap* const> rows,
                                       const LapNumberSet& within) {
  LapNumberSet out;
  for (const BalancePhaseLap* row : rows) {
    if (within.contains(row->lap_number)) out.insert(row->lap_number);
  }
  return out;
}

bool extent_at_least_bound(const ExtentPair& pair, double bound) { return pair.second >= bound; }

bool extent_at_least_20(const ExtentPair& pair) { return extent_at_least_bound(pair, 20.0); }

bool extent_at_least_50(const ExtentPair& pair) { return extent_at_least_bound(pair, 50.0); }

double earliest_interval_start(std::span<const std::optional<PhaseWindow>> windows, double x) {
  for (const auto& w : windows) {
    // The isnan(x) test is needed because a comparison with NaN is false, so a NaN starting value
    // would otherwise never be replaced.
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

std::vector<std::size_t> samples_in_distance_window(const LapTelemetryData& lap, std::size_t first,
                                                    std::size_t end, double from, double to) {
  // The true in each bound makes that end inclusive.
  return samples_in_distance_bounds(lap, first, end, {from, true}, {to, true});
}

std::vector<std::size_t> samples_in_approach_window(const LapTelemetryData& lap, std::size_t first,
                                                    std::size_t end, double from, double to) {
  // A corner from 200 m to 260 m is thus searched from 50 m to 260 m.
  return samples_in_distance_window(lap, first, end, from - 150.0, to);
}

std::vector<ExtentPair> laps_with_value_at_least(std::span<const ExtentPair> pairs,
                                                 double threshold) {
  std::vector<ExtentPair> out;
  for (const ExtentPair& p : pairs) {
    if (extent_at_least_bound(p, threshold)) out.push_back(p);
  }
  return out;
}

std::vector<ExtentPair> laps_with_value_at_least_20(std::span<const ExtentPair> pairs) {
  return laps_with_value_at_least(pairs, 20.0);
}

std::vector<ExtentPair> laps_with_value_at_least_50(std::span<const ExtentPair> pairs) {
  return laps_with_value_at_least(pairs, 50.0);
}

std::optional<std::size_t> first_finite_longitudinal_g(std::span<const std::size_t> samples,
                                                       const BalanceLapSignals& signals) {
  for (std::size_t k = 0; k < samples.size(); ++k) {
    // Returns the position k within samples, not the sample index samples[k]; a caller needs one
    // more lookup to reach the sample. The indices are not checked against the length of
    // lon_g_smooth.
    if (std::isfinite(signals.lon_g_smooth[samples[k]])) return k;
  }
  return std::nullopt;
}

double max_finite_longitudinal_g(std::span<const std::size_t> samples,
                                 const BalanceLapSignals& signals, double start) {
  double out = start;
  for (std::size_t i : samples) {
    const double v = signals.lon_g_smooth[i];
    // The result never falls below start, which also comes back when no finite value exceeds it.
    if (std::isfinite(v) && v > out) out = v;
  }
  return out;
}

std::vector<TimedValue> values_before_time(const BalanceLapSignals& signals, std::size_t from,
                                           std::size_t to, double t_ms, bool longitudinal_g) {
  const LapTelemetryData& lap = *signals.lap;
  std::vector<TimedValue> out;
  for (std::size_t i = from; i < to; ++i) {
    const double t = static_cast<double>(lap.t[i]);
    // With t_ms at 2000 this keeps times from 1500 to 2000, both included. The negated form also
    // drops everything when t_ms is NaN, and continuing instead of stopping means the times need
    // not be sorted.
    if (!(t >= t_ms - 500.0 && t <= t_ms)) continue;
    double v;
    if (longitudinal_g) {
      v = signals.lon_g_smooth[i];
    } else {
      // Only the throttle list is allowed to be shorter than the range; the times and the smoothed
      // G must reach up to to.
      if (i >= lap.throttle.size()) continue;
      v = lap.throttle[i];
    }
    if (std::isfinite(v)) out.emplace_back(lap.t[i], v);
  }
  return out;
}

std::vector<double> corner_start_distances(const LapRecordMap& records, const LapNumberSet& laps) {
  std::vector<double> out;
  for (const auto& [lap, record] : records) {
    if (!laps.contains(lap)) continue;
    // Separates a record without windows, which adds nothing, from one whose windows all have NaN
    // starts, which adds a NaN. Callers must therefore expect NaN in the result.
    bool any = false;
    double start = std::numeric_limits<double>::quiet_NaN();
    for (const auto& w : record->phases) {
      if (!w) continue;
      any = true;
      if (!std::isnan(w->start) && (std::isnan(start) || w->start < start)) start = w->start;
    }
    if (any) out.push_back(start);
  }
  return out;
}

const BalanceLapSignals* first_lap_signals_in_map(std::span<const BalancePhaseLap* const> first,
                                                  std::span<const BalancePhaseLap* const> second,
                                                  const LapRecordMap& records,
                                                  std::span<BalanceLapSignals* const> laps) {
  for (const auto list : {first, second}) {
    for (const BalancePhaseLap* row : list) {
      // The record's lap_index is the position in laps; the lap number serves only as the map key.
      // The second list matters only if no row of the first has a record.
      if (const auto it = records.find(row->lap_number); it != records.end())
        return laps[it->second->lap_index];
    }
  }
  return nullptr;
}

std::vector<LapRecordPair> lap_number_pairs(std::span<const CornerLapRecord> records,
                                            std::span<BalanceLapSignals* const> laps) {
  std::vector<LapRecordPair> out;
  out.reserve(records.size());
  // Stores the address of each record, so the storage behind records must not move or end while
  // the pairs are in use.
  for (const CornerLapRecord& r : records) out.emplace_back(laps[r.lap_index]->lap->lap_number, &r);
  return out;
}

std::optional<double> corner_entry_speed(const LapRecordMap& records,
                                         std::span<BalanceLapSignals* const> laps,
                                         std::uint16_t lap) {
  const auto it = records.find(lap);
  if (it == records.end()) return std::nullopt;
  const BalanceLapSignals& s = *laps[it->second->lap_index];
  // Without a usable window the start stays infinite, no finite distance reaches it, and the
  // function ends without a speed.
  const double start =
      earliest_interval_start(it->second->phases, std::numeric_limits<double>::infinity());
  for (std::size_t i = 0; i < s.sample_count; ++i) {
    // The first sample at or past the start settles the answer. If its speed is unusable the
    // result is empty, and later samples are not tried.
    if (s.lap->d[i] >= start) {
      // The speed list may be shorter than the distances; NaN stands in for the gap and is
      // rejected by the finite test below.
      const double v =
          i < s.lap->speed.size() ? s.lap->speed[i] : std::numeric_limits<double>::quiet_NaN();
      if (std::isfinite(v) && v > 0.0) return v;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::vector<ExtentPair> laps_beyond_speed_distance(std::span<const ExtentPair> pairs,
                                                   const LapRecordMap& records,
                                                   std::span<BalanceLapSignals* const> laps) {
  std::vector<ExtentPair> out;
  for (const ExtentPair& p : pairs) {
    // A missing entry speed raises the bar to the full 10 m: an extent of 9.5 m passes at 100 mph,
    // where 8.9408 m is enough, but fails on a lap without a speed.
    if (extent_long_enough_for_speed(p.second, corner_entry_speed(records, laps, p.first)))
      out.push_back(p);
  }
  return out;
}

std::vector<const BalancePhaseLap*> phase_laps_of_interest(
    std::span<const BalancePhaseLap* const> rows, std::span<const std::uint16_t> laps,
    bool suppress, const std::optional<double>& threshold) {
  std::vector<const BalancePhaseLap*> out;
  for (const BalancePhaseLap* row : rows) {
    // The suppress argument acts as exclude_low and threshold as the reference, so with suppress
    // set only countersteered or listed rows remain. The row pointers must not be null.
    if (row_in_first_group(*row, laps, suppress, threshold)) out.push_back(row);
  }
  return out;
}

std::vector<const BalancePhaseLap*> flagged_phase_laps_above(
    std::span<const BalancePhaseLap* const> rows, double threshold) {
  std::vector<const BalancePhaseLap*> out;
  for (const BalancePhaseLap* row : rows) {
    if (row_marked_above(*row, threshold)) out.push_back(row);
  }
  return out;
}

bool observation_preferred(const ObservationRank& rank) {
  if (!rank.codes) return false;
  const auto [priority, phase] = *rank.codes;
  // As (priority, phase), the pairs (2, 0) and (1, 2) are preferred, while (1, 0) is not.
  return (phase == 0 && priority == 2) || (phase == 2 && priority == 1);
}

bool observation_ranks_before(const ObservationRank& a, const ObservationRank& b) {
  const bool pa = observation_preferred(a), pb = observation_preferred(b);
  // When just one of the two is preferred, a goes first exactly if it is that one.
  if (pa != pb) return pa;
  // An absent value compares less than any present one. Equal values give false in both
  // directions, as a sort's ordering requires, and the stable sort then leaves such candidates in
  // their original order.
  return a.value < b.value;
}

}  // namespace telemetry
