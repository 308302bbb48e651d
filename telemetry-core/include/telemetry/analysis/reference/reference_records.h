// The records of reference consistency: the requests, the reference event
// table (the shared axis, lap eligibility and every eligible lap's five
// reference points per turn) and the consistency result (per-turn metric
// statistics, verdicts, progressions and the loosest turns). Each record is
// declared once below; that declaration reads it (object or positional
// array, unknown keys skipped) and writes it (members in declaration order,
// the marked optional members left out when empty).
// The JSON schemas and codecs of these records: analysis/reference/reference_records_json.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/analysis/layout_axis_map/layout_axis_map.h"
#include "telemetry/analysis/reference/reference_enums.h"
#include "telemetry/json/writer.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

// ---- Event table --------------------------------------------------------------

struct ReferenceEvent {
  // An offset of -80 lies 80 m before the anchor and +15 lies 15 m after it, so values of
  // different turns share no common zero.
  double offset_m = 0.0;  // signed, from the turn's anchor along the axis
  std::optional<double> lap_fraction;
  double speed_mps = 0.0;
  double dt_gps_ms = 0.0;
  // Empty is distinct from 0 ms; dt_gps_ms next to it has no such empty state.
  std::optional<double> dt_channel_ms;
  double resolution_m = 0.0;
  // Member by member, with exact comparison of doubles: an event holding a NaN is not even equal
  // to itself, and two empty optionals are equal.
  friend bool operator==(const ReferenceEvent&, const ReferenceEvent&) = default;
};

struct ReferenceLapMetric {
  std::optional<ReferenceMetricInput> input;
  std::optional<GSource> g_source;  // left out of the output when empty
  // The type does not tie `exclusion` to `event`: nothing here stops both from being set or both
  // from being empty, so code that reads one must not infer the other.
  std::optional<MetricExclusion> exclusion;
  std::optional<ReferenceEvent> event;
  std::optional<double> search_resolution_m;
  friend bool operator==(const ReferenceLapMetric&, const ReferenceLapMetric&) = default;
};

// One value of each reference metric, in the order the metrics are told, and
// the value of a metric looked up by its key.
template <typename T>
struct PerReferenceMetric {
  // The members follow the enumerator order of ReferenceMetricKey, and the schemas list them in
  // that order too. A sixth metric needs a change in the enum, its texts, kReferenceMetricCount,
  // this list, the switch in get and both schemas.
  T brake_on;
  T turn_in;
  T brake_off;
  T min_speed;
  T throttle_on;

  // The switch has no default label, which lets a compiler warn when an enumerator has no case.
  // The returned reference lives only as long as this object.
  const T& get(ReferenceMetricKey k) const {
    switch (k) {
      case ReferenceMetricKey::BrakeOn:
        return brake_on;
      case ReferenceMetricKey::TurnIn:
        return turn_in;
      case ReferenceMetricKey::BrakeOff:
        return brake_off;
      case ReferenceMetricKey::MinSpeed:
        return min_speed;
      case ReferenceMetricKey::ThrottleOn:
        return throttle_on;
    }
    // Reached only by a value outside the five enumerators, such as one made by casting 7 to the
    // enum. Without this return, control would run off the end of a function that must return a
    // reference, which is undefined behaviour.
    return brake_on;
  }
  // Reuses the const lookup so that the switch exists once. The static_cast selects the const
  // overload; without it the call would pick this one again and recurse without end. Casting const
  // away is allowed because this overload is only called on a non-const object.
  T& get(ReferenceMetricKey k) {
    return const_cast<T&>(static_cast<const PerReferenceMetric&>(*this).get(k));
  }
  friend bool operator==(const PerReferenceMetric&, const PerReferenceMetric&) = default;
};

using ReferenceLapEvents = PerReferenceMetric<ReferenceLapMetric>;

// One lap at one turn. `events` is held by value, so all five metric slots exist even when
// `exclusion` is set, and a reader has to look at `exclusion` as well as at the slots.
struct ReferenceTurnLap {
  std::string lap_id;
  std::uint16_t lap_number = 0;
  std::optional<LapExclusion> exclusion;
  ReferenceLapEvents events;
  // In mph, while the speed inside an event is in metres per second; 20 m/s is about 44.7 mph, so
  // the two must not be compared without conversion.
  std::optional<double> min_speed_mph;
  std::optional<double> min_speed_resolution_mph;
  std::optional<double> min_speed_region_m;
  friend bool operator==(const ReferenceTurnLap&, const ReferenceTurnLap&) = default;
};

// The table is grouped by turn first and by lap second: each turn has its own list of laps, and
// the type does not force that list to match the table's lap list in length or order.
struct ReferenceEventTurn {
  // The same reference appears in the axis turns, the result turns, the marker targets and
  // loosest_turn_refs. It is a double, so a lookup by equality needs the identical value, not a
  // recomputed one.
  double turn_ref = 0.0;
  std::string turn_id;
  std::string label;
  ReferenceTurnProvenance provenance = ReferenceTurnProvenance::Explicit;
  ReferenceAnchor anchor = ReferenceAnchor::OfficialApex;
  double start_frac = 0.0;
  double end_frac = 0.0;
  // Empty means no priority is known, which is distinct from a priority of 0.
  std::optional<std::uint8_t> corner_priority;
  std::vector<ReferenceTurnLap> laps;
  friend bool operator==(const ReferenceEventTurn&, const ReferenceEventTurn&) = default;
};

struct ReferenceAxisTurn {
  double turn_ref = 0.0;
  double anchor_d = 0.0;
  // Starts as false, and stays so when a stored table lacks the key, so coverage has to be stated
  // to count.
  bool layout_covered = false;
  friend bool operator==(const ReferenceAxisTurn&, const ReferenceAxisTurn&) = default;
};

// (latitude, longitude, axis position m)
using ReferenceTracePoint = std::array<double, 3>;
using ReferenceTraceRun = std::vector<ReferenceTracePoint>;

// The trace is a list of separate runs, so the last point of one run and the first of the next are
// not neighbours and should not be joined. In each point, index 0 is latitude, 1 is longitude and
// 2 is the position along the axis in metres.
struct ReferenceAxis {
  double length_m = 0.0;
  std::vector<ReferenceAxisTurn> turns;
  std::vector<ReferenceTraceRun> reference_trace;
  double reference_trace_spacing_m = 0.0;
  LayoutAxisMap layout_map;  // unmatched, no points, when not given
  friend bool operator==(const ReferenceAxis&, const ReferenceAxis&) = default;
};

// A fresh record is not eligible and gives no reason. `eligible` and `exclusion` are separate
// members, so code that sets one must set the other to match.
struct ReferenceLapEligibility {
  std::string lap_id;
  std::uint16_t lap_number = 0;
  bool eligible = false;
  std::optional<LapExclusion> exclusion;
  friend bool operator==(const ReferenceLapEligibility&, const ReferenceLapEligibility&) = default;
};

// Applies to tables built in code, through the default of `version`. A table read from JSON
// carries the number in its text, so an old stored table still shows its own version after
// reading.
inline constexpr std::uint8_t kReferenceEventTableVersion = 4;

struct ReferenceEventTable {
  std::uint8_t version = kReferenceEventTableVersion;
  ReferenceAxis axis;
  std::vector<ReferenceLapEligibility> laps;
  std::vector<ReferenceEventTurn> turns;
  friend bool operator==(const ReferenceEventTable&, const ReferenceEventTable&) = default;
};

// ---- Result --------------------------------------------------------------------

struct ReferenceMetricExclusion {
  std::string lap_id;
  std::uint16_t lap_number = 0;
  MetricExclusion reason = MetricExclusion::InputMismatch;
  friend bool operator==(const ReferenceMetricExclusion&,
                         const ReferenceMetricExclusion&) = default;
};

// An outlier is marked by its flag and can stay in the list, so anyone recomputing a statistic
// from these values must check `outlier` first.
struct ReferenceLapValue {
  std::string lap_id;
  std::uint16_t lap_number = 0;
  double offset_m = 0.0;
  bool outlier = false;
  std::optional<double> resolution_m;  // left out when empty
  friend bool operator==(const ReferenceLapValue&, const ReferenceLapValue&) = default;
};

struct ReferenceCoordinate {
  double lat = 0.0;
  double lon = 0.0;
  friend bool operator==(const ReferenceCoordinate&, const ReferenceCoordinate&) = default;
};

struct MinSpeedLapValue {
  std::string lap_id;
  double mph = 0.0;
  double resolution_mph = 0.0;
  friend bool operator==(const MinSpeedLapValue&, const MinSpeedLapValue&) = default;
};

// Describes the speed itself in mph, next to the metric's statistics of where the minimum lies in
// metres. A fresh record has no laps and the status Absent, unlike ReferenceMetric, which starts
// as InsufficientLaps.
struct MinSpeedValue {
  std::vector<MinSpeedLapValue> per_lap_mph;
  std::uint64_t n = 0;
  std::optional<double> median_mph;
  std::optional<double> spread_mph;
  std::optional<double> resolution_mph;
  // Has a value even in a fresh record, while the target_mph of ReferenceMetric may be empty.
  double target_mph = 1.0;
  ReferenceMetricStatus status = ReferenceMetricStatus::Absent;
  friend bool operator==(const MinSpeedValue&, const MinSpeedValue&) = default;
};

// Statistics that may not exist are optional, so a spread of 0.0 m is a real result and an empty
// one means there is none. Test for presence before using a number; `n` and `eligible_laps` are
// plain counts and start at 0.
struct ReferenceMetric {
  ReferenceMetricStatus status = ReferenceMetricStatus::InsufficientLaps;
  std::optional<ReferenceMetricInput> input;
  std::uint64_t n = 0;
  std::uint64_t eligible_laps = 0;
  std::optional<double> presence;
  std::vector<ReferenceMetricExclusion> excluded_laps;
  std::optional<double> median_offset_m;
  std::optional<double> spread_m;
  // Both ends are held in one optional, so they are present together or missing together.
  std::optional<std::array<double, 2>> range_m;
  std::optional<double> resolution_m;
  std::optional<double> event_speed_mps;
  std::optional<double> target_m;
  std::optional<double> ratio;
  std::optional<double> lap_fraction_median;
  std::optional<ReferenceCoordinate> median_coordinate;
  // A plain flag, while the slope and the residual spread are optional; a true flag does not by
  // type guarantee that either is present.
  bool progressing = false;
  std::optional<double> slope_m_per_lap;
  std::optional<double> residual_spread_m;
  std::optional<double> marker_offset_m;
  std::optional<MarkerUnavailableReason> marker_unavailable_reason;  // left out when empty
  std::optional<bool> marker_offset_approximate;
  std::vector<std::string> outlier_lap_ids;
  std::vector<ReferenceLapValue> per_lap;
  std::optional<GSource> g_source;                     // left out when empty
  std::optional<double> min_speed_mph_median;          // left out when empty
  std::optional<double> min_speed_mph_spread;          // left out when empty
  std::optional<double> target_mph;                    // left out when empty
  std::optional<double> min_speed_vs_official_apex_m;  // left out when empty
  std::optional<MinSpeedValue> min_speed_value;        // left out when empty
  friend bool operator==(const ReferenceMetric&, const ReferenceMetric&) = default;
};

using ReferenceMetrics = PerReferenceMetric<ReferenceMetric>;

struct ReferenceTurnExclusion {
  std::string lap_id;
  std::uint16_t lap_number = 0;
  LapExclusion reason = LapExclusion::InvalidLap;
  friend bool operator==(const ReferenceTurnExclusion&, const ReferenceTurnExclusion&) = default;
};

// An empty `metric` means the verdict names none, which is also the state of a fresh record.
struct ReferenceVerdict {
  ReferenceVerdictKind kind = ReferenceVerdictKind::Insufficient;
  std::optional<ReferenceMetricKey> metric;
  friend bool operator==(const ReferenceVerdict&, const ReferenceVerdict&) = default;
};

struct ReferenceProgression {
  ReferenceMetricKey metric = ReferenceMetricKey::BrakeOn;
  double slope_m_per_lap = 0.0;
  friend bool operator==(const ReferenceProgression&, const ReferenceProgression&) = default;
};

// The result's counterpart of ReferenceEventTurn: the per-lap events are replaced by statistics
// per metric, and laps ruled out for the whole turn are listed in `excluded_laps`. Laps ruled out
// for one metric only are listed inside that metric.
struct ReferenceTurn {
  double turn_ref = 0.0;
  std::string turn_id;
  std::string label;
  ReferenceTurnProvenance provenance = ReferenceTurnProvenance::Explicit;
  std::optional<std::uint8_t> corner_priority;
  std::uint64_t lap_count = 0;
  std::uint64_t eligible_lap_count = 0;
  ReferenceAnchor anchor = ReferenceAnchor::OfficialApex;
  // Says which frame the offsets of this turn are in. Linear is also what a stored result without
  // the key is read as.
  OffsetFrame offset_frame = OffsetFrame::Linear;
  std::optional<double> start_frac;
  std::optional<double> end_frac;
  ReferenceMetrics metrics;
  std::vector<ReferenceTurnExclusion> excluded_laps;
  ReferenceVerdict verdict;
  std::vector<ReferenceProgression> progressions;
  friend bool operator==(const ReferenceTurn&, const ReferenceTurn&) = default;
};

// Counted separately from kReferenceEventTableVersion, so a change to one format need not raise
// the other.
inline constexpr std::uint8_t kReferenceConsistencyVersion = 1;

struct ReferenceConsistencyResult {
  std::uint8_t version = kReferenceConsistencyVersion;
  std::vector<ReferenceLapEligibility> laps;
  std::vector<ReferenceTurn> turns;
  // Holds turn_ref values, not indices into `turns`.
  std::vector<double> loosest_turn_refs;
  friend bool operator==(const ReferenceConsistencyResult&,
                         const ReferenceConsistencyResult&) = default;
};

// ---- Requests -------------------------------------------------------------------

struct TurnMarkerTargets {
  // The turn whose record this is. The accelerate_point below belongs to the turn before: in the
  // record of turn 3 it is the throttle-on marker of turn 2, so the marker for turn 3 is found in
  // the following turn's record.
  double turn_ref = 0.0;
  std::optional<double> brake_on;
  std::optional<double> turn_in;
  std::optional<double> brake_off;
  std::optional<double> min_speed;
  std::optional<double> accelerate_point;  // throttle-on marker of the turn before
  friend bool operator==(const TurnMarkerTargets&, const TurnMarkerTargets&) = default;
};

struct ReferenceEventsRequest {
  std::vector<LapTelemetryData> laps;
  // An index into `laps`, not a lap number; it has to be checked against the size of `laps`, as
  // the type allows a value past the end.
  std::uint64_t reference_index = 0;
  // No list and an empty list are different states, so test for presence before looking at the
  // size.
  std::optional<std::vector<std::string>> lap_ids;
  std::vector<std::uint16_t> invalid_lap_numbers;
};

// The members of ReferenceEventsRequest followed by the lap numbers and targets of
// ReferenceStatsRequest, so one request can carry the work through both stages.
struct ReferenceConsistencyRequest {
  std::vector<LapTelemetryData> laps;
  std::uint64_t reference_index = 0;
  std::optional<std::vector<std::string>> lap_ids;
  std::vector<std::uint16_t> invalid_lap_numbers;
  std::optional<std::vector<std::uint16_t>> lap_numbers;
  std::vector<TurnMarkerTargets> targets;
};

struct ReferenceStatsRequest {
  // A full event table supplied by the host in place of laps, so no samples travel with this
  // request.
  ReferenceEventTable events;
  std::optional<std::vector<std::uint16_t>> lap_numbers;
  std::vector<TurnMarkerTargets> targets;
};

// ---- One-member writers used by other records' encoders ----------------------------

// The compact JSON text of a result: version, laps, turns, loosest_turn_refs.
std::string write_reference_consistency_result(const ReferenceConsistencyResult& result);

}  // namespace telemetry
