/*
 * Decides whether an event table agrees with itself before statistics are computed from it, and
 * turns the first failure into one code. The table check goes from cheap to costly: version,
 * sizes, axis numbers, turn pairing, layout map, trace, then the laps and metrics of each turn.
 * Later steps lean on earlier ones, so the order matters both for which code is reported and for
 * which values may be compared or indexed. Nothing is kept between calls.
 */
#include "telemetry/analysis/reference/reference_validation.h"

#include <bit>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/reference/reference_statistics.h"

namespace telemetry {
namespace {

using E = ReferenceTableError;

// The optional overload counts an absent value as finite, so a missing reading passes while a
// present NaN or infinity fails.
bool finite(double x) { return std::isfinite(x); }
bool finite(const std::optional<double>& x) { return !x || std::isfinite(*x); }

std::optional<E> metric_fault(const ReferenceLapMetric& m, bool lap_excluded) {
  // These two exclusions are refused even when an event is present; other exclusions are accepted.
  if (m.exclusion == MetricExclusion::InputMismatch ||
      m.exclusion == MetricExclusion::LapNotResolvable) {
    return E::Malformed;
  }
  if (m.event) {
    const ReferenceEvent& e = *m.event;
    if (!finite(e.offset_m) || !finite(e.speed_mps)) return E::NonFiniteNumber;
    // A negative value here gives the same code as a NaN, so NonFiniteNumber also covers
    // out-of-range durations and resolutions.
    if (!finite(e.dt_gps_ms) || e.dt_gps_ms < 0.0) return E::NonFiniteNumber;
    if (!finite(e.dt_channel_ms)) return E::NonFiniteNumber;
    if (!finite(e.resolution_m) || e.resolution_m < 0.0) return E::NonFiniteNumber;
    if (!finite(e.lap_fraction)) return E::NonFiniteNumber;
  }
  if (m.search_resolution_m) {
    if (!finite(*m.search_resolution_m)) return E::NonFiniteNumber;
  } else if (!m.event && !m.exclusion && !lap_excluded) {
    return E::Malformed;
  }
  return std::nullopt;
}

// Expects a finite length. With length 0 the caller has already required zero turns, so the run
// count check stops any run before offsets are wrapped.
std::optional<E> trace_fault(const ReferenceAxis& axis) {
  const double len = axis.length_m;
  const auto& runs = axis.reference_trace;
  if (runs.size() > axis.turns.size()) return E::TooLarge;
  std::size_t points = 0;
  for (const auto& run : runs) {
    points += run.size();
    // Totals are tested run by run, before any point is read.
    if (points > kMaxReferenceTracePoints) return E::TooLarge;
  }
  std::vector<double> spans;
  spans.reserve(runs.size());
  for (const auto& run : runs) {
    if (run.empty()) return E::Malformed;
    double previous = -1.0;
    for (const auto& p : run) {
      if (!finite(p[0]) || !finite(p[1]) || !finite(p[2])) return E::NonFiniteNumber;
      if (p[2] < 0.0 || !(p[2] < len)) return E::Malformed;
      const double offset = offset_from_origin_wrapped(p, run.front()[2], len);
      // Offsets are measured from the run's first point and wrapped at the axis end, so 995 then 3
      // on a 1000 m axis counts as 0 then 8. The first point is exempt by address; each later one
      // must advance strictly.
      if (&p != &run.front() && !(offset > previous)) return E::Malformed;
      previous = offset;
    }
    spans.push_back(previous);
  }
  for (std::size_t k = 1; k < runs.size(); ++k) {
    const double prev_start = runs[k - 1].front()[2];
    const double start = runs[k].front()[2];
    if (!(start > prev_start)) return E::Malformed;
    // Runs must leave a gap: a run from 50 spanning 100 ends at 150, so the next may not start at
    // 150.
    if (!(prev_start + spans[k - 1] < start)) return E::Malformed;
  }
  // The last run may cross the axis end but must stop before the first run comes round again,
  // hence the added length.
  if (runs.size() >= 2 &&
      !(runs.back().front()[2] + spans.back() < runs.front().front()[2] + len)) {
    return E::Malformed;
  }
  return std::nullopt;
}

}  // namespace

std::string_view reference_table_error_text(ReferenceTableError e) {
  switch (e) {
    case E::UnsupportedVersion:
      return "unsupported reference event table version";
    case E::NonFiniteNumber:
      return "reference event table holds a non-finite number";
    case E::TooLarge:
      return "reference event table is too large";
    case E::LapNotEligible:
      return "reference event table names a lap it does not hold as eligible";
    case E::Malformed:
      return "reference event table is malformed";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "reference event table is malformed";
}

std::optional<ReferenceTableError> reference_event_table_fault(const ReferenceEventTable& table) {
  const ReferenceAxis& axis = table.axis;
  const double len = axis.length_m;
  if (table.version != kReferenceEventTableVersion) return E::UnsupportedVersion;
  if (table.laps.size() > kMaxReferenceTableLaps || table.turns.size() > kMaxReferenceTurns)
    return E::TooLarge;
  // Bounds the summed laps over all turns, which the separate lap and turn limits do not.
  std::size_t turn_laps = 0;
  for (const ReferenceEventTurn& turn : table.turns) turn_laps += turn.laps.size();
  if (turn_laps > kMaxReferenceTurnLaps) return E::TooLarge;
  if (!finite(len) || !finite(axis.reference_trace_spacing_m)) return E::NonFiniteNumber;
  // Zero length is allowed only without turns. Equal turn counts are what let the loops below
  // index both lists with one i.
  if (len < 0.0 || (len == 0.0 && !table.turns.empty()) ||
      axis.reference_trace_spacing_m < kMinReferenceTraceSpacingM ||
      axis.turns.size() != table.turns.size()) {
    return E::Malformed;
  }
  for (std::size_t i = 0; i < axis.turns.size(); ++i) {
    // Compares bit patterns, so 0.0 and -0.0 differ although == would match them. Identical NaNs
    // pass here and are refused by the finite check on turn_ref further down.
    if (std::bit_cast<std::uint64_t>(axis.turns[i].turn_ref) !=
        std::bit_cast<std::uint64_t>(table.turns[i].turn_ref)) {
      return E::Malformed;
    }
    const double a = axis.turns[i].anchor_d;
    if (!finite(a) || a < 0.0 || !(a < len)) return E::Malformed;
  }

  const LayoutAxisMap& map = axis.layout_map;
  const bool usable = map.kind == LayoutMapKind::Matched && map.points.size() >= 2;
  if (!validate_layout_axis_map(map, len)) return E::Malformed;
  bool any_covered = false;
  for (std::size_t i = 0; i < axis.turns.size(); ++i) {
    if (!axis.turns[i].layout_covered) continue;
    any_covered = true;
    if (!usable || table.turns[i].provenance == ReferenceTurnProvenance::Detected)
      return E::Malformed;
  }
  // Coverage must hold both ways: a covered turn needs a usable map, and a usable map needs at
  // least one covered turn.
  if (usable && (table.turns.empty() || !any_covered)) return E::Malformed;

  if (const auto f = trace_fault(axis)) return f;

  // Eligible laps by (number, id); a turn uses each listed lap once.
  std::map<std::pair<std::uint16_t, std::string_view>, std::size_t> eligible;
  // Counts rather than a set, because two eligible laps may share number and id; each turn may
  // then list that key twice. The keys view strings owned by the table.
  for (const auto& lap : table.laps) {
    if (lap.eligible) ++eligible[{lap.lap_number, lap.lap_id}];
  }
  std::size_t eligible_total = 0;
  for (const auto& lap : table.laps) eligible_total += lap.eligible ? 1 : 0;
  std::map<std::pair<std::uint16_t, std::string_view>, std::size_t> used;
  for (const ReferenceEventTurn& turn : table.turns) {
    if (turn.laps.size() > table.laps.size()) return E::TooLarge;
    if (!finite(turn.turn_ref) || !finite(turn.start_frac) || !finite(turn.end_frac))
      return E::NonFiniteNumber;
    used.clear();
    std::size_t listed = 0;
    for (const ReferenceTurnLap& lap : turn.laps) {
      const auto key = std::make_pair(lap.lap_number, std::string_view(lap.lap_id));
      const auto it = eligible.find(key);
      if (it == eligible.end()) return E::LapNotEligible;
      std::size_t& n = used[key];
      // Stops a turn using a key more often than the table holds it.
      if (n >= it->second) return E::Malformed;
      ++n;
      ++listed;
      for (const ReferenceMetricKey k :
           {ReferenceMetricKey::BrakeOn, ReferenceMetricKey::TurnIn, ReferenceMetricKey::BrakeOff,
            ReferenceMetricKey::MinSpeed, ReferenceMetricKey::ThrottleOn}) {
        if (const auto f = metric_fault(lap.events.get(k), lap.exclusion.has_value())) return f;
      }
      if (!finite(lap.min_speed_mph) || !finite(lap.min_speed_resolution_mph) ||
          !finite(lap.min_speed_region_m)) {
        return E::NonFiniteNumber;
      }
    }
    // No key can exceed its count by now, so equal totals mean no eligible lap is left out. With
    // laps 1 and 2 eligible, listing only lap 1 gives 1 against 2.
    if (listed != eligible_total) return E::Malformed;
  }
  return std::nullopt;
}

std::expected<ReferenceConsistencyResult, ReferenceTableError> check_reference_event_table(
    const ReferenceStatsRequest& request) {
  // Only the events are checked here; the lap numbers and targets go to the statistics as given.
  if (const auto f = reference_event_table_fault(request.events)) return std::unexpected(*f);
  return reference_statistics(request.events, request.lap_numbers, request.targets);
}

}  // namespace telemetry
