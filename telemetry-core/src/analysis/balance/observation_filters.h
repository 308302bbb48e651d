// The small predicates the balance observations pick laps with: the two
// comparison groups of a corner phase (evidence and comparison laps) and
// the extent of a corner from its phase windows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/analysis/balance/balance_result.h"
#include "telemetry/analysis/balance/session_balance.h"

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

// The per-lap corner records of one corner, by lap number.
using LapRecordMap = std::map<std::uint16_t, const CornerLapRecord*>;

// A lap's (time ms, value) pairs over [from, to) with the time within the
// 500 ms up to and including t and a finite value: the smoothed
// longitudinal G when `longitudinal_g` is set, else the throttle (samples
// past the throttle list are left out).
using TimedValue = std::pair<std::int64_t, double>;
std::vector<TimedValue> values_before_time(const BalanceLapSignals& signals, std::size_t from,
                                           std::size_t to, double t_ms, bool longitudinal_g);

// Per record of a lap in the set, by ascending lap number: the smallest
// start among its present phase windows (NaN never wins); a record with no
// present window gives nothing.
std::vector<double> corner_start_distances(const LapRecordMap& records, const LapNumberSet& laps);

// Walking the first list then the second: the signals of the lap of the
// first phase lap that has a record; none when no phase lap has one.
const BalanceLapSignals* first_lap_signals_in_map(std::span<const BalancePhaseLap* const> first,
                                                  std::span<const BalancePhaseLap* const> second,
                                                  const LapRecordMap& records,
                                                  std::span<BalanceLapSignals* const> laps);

// Walking the first list then the second: the first result the per-lap
// slide test gives (the test returns an optional).
template <class SlideTest>
auto first_slide_observation(std::span<const BalancePhaseLap* const> first,
                             std::span<const BalancePhaseLap* const> second, SlideTest&& test)
    -> decltype(test(std::declval<const BalancePhaseLap&>())) {
  for (const auto list : {first, second}) {
    for (const BalancePhaseLap* row : list) {
      if (auto found = test(*row)) return found;
    }
  }
  return {};
}

// Per record in order: its lap's number paired with the record (every
// record's lap index lies inside the lap list).
using LapRecordPair = std::pair<std::uint16_t, const CornerLapRecord*>;
std::vector<LapRecordPair> lap_number_pairs(std::span<const CornerLapRecord> records,
                                            std::span<BalanceLapSignals* const> laps);

// The speed in mph at the first sample at or past the start of the corner on
// that lap, when it is finite and positive; none otherwise or when the
// corner has no record on the lap.
std::optional<double> corner_entry_speed(const LapRecordMap& records,
                                         std::span<BalanceLapSignals* const> laps,
                                         std::uint16_t lap);

// The pairs whose value reaches the distance covered in 0.2 s at the lap's
// corner entry speed (capped at 10 m; 10 m without a speed), in order.
std::vector<ExtentPair> laps_beyond_speed_distance(std::span<const ExtentPair> pairs,
                                                   const LapRecordMap& records,
                                                   std::span<BalanceLapSignals* const> laps);

// The rows of the evidence group of a slide comparison (see
// `row_in_first_group`), in order.
std::vector<const BalancePhaseLap*> phase_laps_of_interest(
    std::span<const BalancePhaseLap* const> rows, std::span<const std::uint16_t> laps,
    bool suppress, const std::optional<double>& threshold);

// The flagged rows whose present index lies above the threshold, in order.
std::vector<const BalancePhaseLap*> flagged_phase_laps_above(
    std::span<const BalancePhaseLap* const> rows, double threshold);

// What observation candidates are ordered by: an optional pair of codes
// (corner priority, phase 0 entry, 1 mid, 2 exit) and an optional value
// (the corner number).
struct ObservationRank {
  std::optional<std::pair<std::uint8_t, std::uint8_t>> codes;
  std::optional<std::uint32_t> value;
};
// The phase is the one the corner's priority asks about: an exit of
// priority 1 or an entry of priority 2.
bool observation_preferred(const ObservationRank& rank);
// Preferred first, then by value (absent first), ascending.
bool observation_ranks_before(const ObservationRank& a, const ObservationRank& b);
// Sorts the candidates stably by their ranks.
template <class Candidate, class RankOf>
void order_observation_candidates(std::vector<Candidate>& candidates, RankOf&& rank_of) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const Candidate& a, const Candidate& b) {
                     return observation_ranks_before(rank_of(a), rank_of(b));
                   });
}

}  // namespace telemetry
