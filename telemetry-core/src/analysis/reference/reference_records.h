// The records of reference consistency: the requests, the reference event
// table (the shared axis, lap eligibility and every eligible lap's five
// reference points per turn) and the consistency result (per-turn metric
// statistics, verdicts, progressions and the loosest turns). Each record is
// declared once below; that declaration reads it (object or positional
// array, unknown keys skipped) and writes it (members in declaration order,
// the marked optional members left out when empty).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/layout_axis_map/layout_axis_map.h"
#include "analysis/reference/reference_enums.h"
#include "json/schema.h"
#include "records/lap_telemetry.h"

namespace telemetry {

// ---- Event table --------------------------------------------------------------

struct ReferenceEvent {
  // The sign carries the side of the anchor: -40 and 40 are equally far from it but on opposite
  // sides, so dropping the sign would merge two different places.
  double offset_m = 0.0;  // signed, from the turn's anchor along the axis
  // Empty means that no fraction is known. Do not replace it with 0.0, which is a real position on
  // the lap.
  std::optional<double> lap_fraction;
  double speed_mps = 0.0;
  double dt_gps_ms = 0.0;
  // Unlike dt_gps_ms this one can be missing, so test it before use; a stored 0.0 is a value and
  // not the same as empty.
  std::optional<double> dt_channel_ms;
  double resolution_m = 0.0;
  // Compares member by member with exact floating-point equality. Two events that differ by a
  // rounding step are unequal, and an event holding a NaN is unequal even to itself.
  friend bool operator==(const ReferenceEvent&, const ReferenceEvent&) = default;
};

// One lap's outcome for one metric. A default record has all of its members empty, and the type
// does not tie them together: setting exclusion does not clear event, so the code that fills a
// record must keep the two consistent.
struct ReferenceLapMetric {
  std::optional<ReferenceMetricInput> input;
  std::optional<GSource> g_source;  // left out of the output when empty
  std::optional<MetricExclusion> exclusion;
  std::optional<ReferenceEvent> event;
  // Kept outside event, so a search can report its resolution even when it produced no event.
  std::optional<double> search_resolution_m;
  friend bool operator==(const ReferenceLapMetric&, const ReferenceLapMetric&) = default;
};

// The five metrics of one lap in one turn, held by value as named members. The names give the
// schema its keys, while get() lets code loop over ReferenceMetricKey without repeating the five
// cases.
struct ReferenceLapEvents {
  ReferenceLapMetric brake_on;
  ReferenceLapMetric turn_in;
  ReferenceLapMetric brake_off;
  ReferenceLapMetric min_speed;
  ReferenceLapMetric throttle_on;

  // Returns a reference into this object, valid for as long as the object lives. A new metric key
  // needs a member, a case here, the same pair in ReferenceMetrics and a line in both schemas.
  const ReferenceLapMetric& get(ReferenceMetricKey k) const {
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
    // Reached when the key matches none of the cases, for instance after an integer was cast to
    // the enum. It gives the function a result on that path, so an unknown key reads as brake_on
    // instead of failing.
    return brake_on;
  }
  // Reuses the const overload so that the key mapping exists once. Without the static_cast the
  // call would pick this same overload again and recurse without end.
  ReferenceLapMetric& get(ReferenceMetricKey k) {
    // The const_cast takes off the const that the static_cast added; the caller reached the object
    // through a non-const path, so writing through the result is allowed.
    return const_cast<ReferenceLapMetric&>(static_cast<const ReferenceLapEvents&>(*this).get(k));
  }
  friend bool operator==(const ReferenceLapEvents&, const ReferenceLapEvents&) = default;
};

// One lap as seen from one turn. Its exclusion belongs to this turn, separate from the lap-wide
// one in ReferenceLapEligibility, so a lap can be eligible overall and still be left out here.
struct ReferenceTurnLap {
  std::string lap_id;
  std::uint16_t lap_number = 0;
  std::optional<LapExclusion> exclusion;
  // Not optional: an excluded lap still carries five metric records, which stay at their empty
  // defaults unless filled. Check the exclusion, and the event inside a metric, before reading
  // numbers.
  ReferenceLapEvents events;
  // These speed figures are in miles per hour, while ReferenceEvent holds speed_mps in metres per
  // second. One mph is 0.44704 m/s, so 10 m/s is about 22.4 mph; convert before comparing the two.
  std::optional<double> min_speed_mph;
  std::optional<double> min_speed_resolution_mph;
  std::optional<double> min_speed_region_m;
  friend bool operator==(const ReferenceTurnLap&, const ReferenceTurnLap&) = default;
};

// One turn of the event table with its laps. The identifying members (turn_ref, turn_id, label,
// provenance, anchor, corner_priority) appear again in ReferenceTurn, the result's record of a
// turn, so a change to one usually concerns the other.
struct ReferenceEventTurn {
  double turn_ref = 0.0;
  std::string turn_id;
  std::string label;
  ReferenceTurnProvenance provenance = ReferenceTurnProvenance::Explicit;
  ReferenceAnchor anchor = ReferenceAnchor::OfficialApex;
  double start_frac = 0.0;
  double end_frac = 0.0;
  // Empty stands for no priority, which differs from priority 0. The type holds 0 to 255.
  std::optional<std::uint8_t> corner_priority;
  std::vector<ReferenceTurnLap> laps;
  friend bool operator==(const ReferenceEventTurn&, const ReferenceEventTurn&) = default;
};

// A turn's entry on the shared axis, linked to the turn records by its turn_ref value and not by
// its position in a list.
struct ReferenceAxisTurn {
  double turn_ref = 0.0;
  double anchor_d = 0.0;
  // Starts as false, and the schema lets the key be absent, so input without it reads as not
  // covered.
  bool layout_covered = false;
  friend bool operator==(const ReferenceAxisTurn&, const ReferenceAxisTurn&) = default;
};

// (latitude, longitude, axis position m)
using ReferenceTracePoint = std::array<double, 3>;
using ReferenceTraceRun = std::vector<ReferenceTracePoint>;

// The one axis shared by the laps of a table. Offsets taken from different laps can be compared
// because they are measured along the same line.
struct ReferenceAxis {
  double length_m = 0.0;
  std::vector<ReferenceAxisTurn> turns;
  // A list of runs, not one list of points: the end of one run and the start of the next are not
  // neighbours, so joining them would draw a segment that the data does not hold. Points are plain
  // arrays without key names, so the order of their three numbers is part of the format.
  std::vector<ReferenceTraceRun> reference_trace;
  double reference_trace_spacing_m = 0.0;
  LayoutAxisMap layout_map;  // unmatched, no points, when not given
  friend bool operator==(const ReferenceAxis&, const ReferenceAxis&) = default;
};

// Whether a lap takes part as a whole, used both in the event table and in the consistency result.
struct ReferenceLapEligibility {
  std::string lap_id;
  std::uint16_t lap_number = 0;
  // Starts as false, so a record that was never filled in counts as not eligible. The type does
  // not link it to exclusion; whoever sets one must set the other to match.
  bool eligible = false;
  std::optional<LapExclusion> exclusion;
  friend bool operator==(const ReferenceLapEligibility&, const ReferenceLapEligibility&) = default;
};

// Separate from kReferenceConsistencyVersion below: the table and the result are numbered
// independently, and raising one does not touch the other.
inline constexpr std::uint8_t kReferenceEventTableVersion = 4;

// The intermediate form between raw laps and statistics. It can be written out and later handed
// back in a ReferenceStatsRequest, so a change to its records affects stored text as well as
// memory.
struct ReferenceEventTable {
  std::uint8_t version = kReferenceEventTableVersion;
  ReferenceAxis axis;
  // Lap-wide eligibility. The per-turn lap records sit inside turns and repeat lap_id and
  // lap_number, which lets the two levels be matched without relying on equal list order.
  std::vector<ReferenceLapEligibility> laps;
  std::vector<ReferenceEventTurn> turns;
  friend bool operator==(const ReferenceEventTable&, const ReferenceEventTable&) = default;
};

// ---- Result --------------------------------------------------------------------

struct ReferenceMetricExclusion {
  std::string lap_id;
  std::uint16_t lap_number = 0;
  // Not optional, because the record exists to say that a lap was excluded. The initial value is
  // just a starting point, and code that adds an entry must set the real reason.
  MetricExclusion reason = MetricExclusion::InputMismatch;
  friend bool operator==(const ReferenceMetricExclusion&,
                         const ReferenceMetricExclusion&) = default;
};

// One lap's offset for a metric. An outlier is marked in place by the flag, so code that wants the
// laps without outliers has to filter on it.
struct ReferenceLapValue {
  std::string lap_id;
  std::uint16_t lap_number = 0;
  double offset_m = 0.0;
  bool outlier = false;
  std::optional<double> resolution_m;  // left out when empty
  friend bool operator==(const ReferenceLapValue&, const ReferenceLapValue&) = default;
};

// A position as two plain numbers. The default 0, 0 is a real place on Earth, so a missing
// position is expressed by an optional around this record, as in ReferenceMetric.
struct ReferenceCoordinate {
  double lat = 0.0;
  double lon = 0.0;
  friend bool operator==(const ReferenceCoordinate&, const ReferenceCoordinate&) = default;
};

// One lap's minimum speed with the resolution of that one reading; MinSpeedValue has a resolution
// of its own for the group.
struct MinSpeedLapValue {
  std::string lap_id;
  double mph = 0.0;
  double resolution_mph = 0.0;
  friend bool operator==(const MinSpeedLapValue&, const MinSpeedLapValue&) = default;
};

// Statistics of the minimum speed itself, in mph, as opposed to where on the track it was reached,
// which ReferenceMetric describes in metres.
struct MinSpeedValue {
  std::vector<MinSpeedLapValue> per_lap_mph;
  // Stored on its own and not derived from per_lap_mph, so code that adds or removes laps must
  // update both.
  std::uint64_t n = 0;
  std::optional<double> median_mph;
  std::optional<double> spread_mph;
  std::optional<double> resolution_mph;
  // A plain number with a usable default, so it is present even when the median and the spread are
  // empty.
  double target_mph = 1.0;
  // Starts as Absent, whereas ReferenceMetric starts as InsufficientLaps. An untouched record of
  // each kind therefore reports a different status.
  ReferenceMetricStatus status = ReferenceMetricStatus::Absent;
  friend bool operator==(const MinSpeedValue&, const MinSpeedValue&) = default;
};

// Statistics of one metric in one turn. Values that may not exist are optional, so a consumer can
// tell "not computed" from a computed zero; a spread_m of 0.0 means identical offsets, an empty
// one means no spread is given.
struct ReferenceMetric {
  ReferenceMetricStatus status = ReferenceMetricStatus::InsufficientLaps;
  std::optional<ReferenceMetricInput> input;
  // These counts are plain integers and start at 0. Guard a division by either of them, since a
  // metric without laps is a valid record.
  std::uint64_t n = 0;
  std::uint64_t eligible_laps = 0;
  std::optional<double> presence;
  std::vector<ReferenceMetricExclusion> excluded_laps;
  std::optional<double> median_offset_m;
  std::optional<double> spread_m;
  // Both bounds live in one optional, so they are present or missing together. The array carries
  // no names, so the order of the two numbers must stay the same for writers and readers.
  std::optional<std::array<double, 2>> range_m;
  std::optional<double> resolution_m;
  std::optional<double> event_speed_mps;
  std::optional<double> target_m;
  std::optional<double> ratio;
  std::optional<double> lap_fraction_median;
  std::optional<ReferenceCoordinate> median_coordinate;
  // A plain flag, while the slope beside it is optional. The flag does not guarantee a slope by
  // type, so test slope_m_per_lap before reading it.
  bool progressing = false;
  std::optional<double> slope_m_per_lap;
  std::optional<double> residual_spread_m;
  std::optional<double> marker_offset_m;
  std::optional<MarkerUnavailableReason> marker_unavailable_reason;  // left out when empty
  // Has three states: empty, false and true. Testing the optional itself asks whether a value is
  // there, so a stored false passes that test; dereference it to get the answer.
  std::optional<bool> marker_offset_approximate;
  // Holds the ids of outliers, which per_lap also marks with its outlier flag. The two describe
  // the same laps and have to be kept in step.
  std::vector<std::string> outlier_lap_ids;
  std::vector<ReferenceLapValue> per_lap;
  std::optional<GSource> g_source;                     // left out when empty
  std::optional<double> min_speed_mph_median;          // left out when empty
  std::optional<double> min_speed_mph_spread;          // left out when empty
  std::optional<double> target_mph;                    // left out when empty
  std::optional<double> min_speed_vs_official_apex_m;  // left out when empty
  // Nested by value, so copying a metric copies the per-lap speeds as well.
  std::optional<MinSpeedValue> min_speed_value;        // left out when empty
  friend bool operator==(const ReferenceMetric&, const ReferenceMetric&) = default;
};

// The result's counterpart of ReferenceLapEvents, with the same five members and the same lookup,
// so one ReferenceMetricKey selects the lap events and the statistics made from them.
struct ReferenceMetrics {
  ReferenceMetric brake_on;
  ReferenceMetric turn_in;
  ReferenceMetric brake_off;
  ReferenceMetric min_speed;
  ReferenceMetric throttle_on;

  const ReferenceMetric& get(ReferenceMetricKey k) const {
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
    // As in ReferenceLapEvents, a key outside the five cases yields brake_on, so wrong keys show
    // up as brake data and not as an error.
    return brake_on;
  }
  // Goes through the const overload for the same reason as in ReferenceLapEvents; the static_cast
  // is what selects it.
  ReferenceMetric& get(ReferenceMetricKey k) {
    return const_cast<ReferenceMetric&>(static_cast<const ReferenceMetrics&>(*this).get(k));
  }
  friend bool operator==(const ReferenceMetrics&, const ReferenceMetrics&) = default;
};

// A lap left out of a whole turn, with a LapExclusion as its reason. ReferenceMetricExclusion has
// the same shape but a MetricExclusion, for a lap left out of a single metric.
struct ReferenceTurnExclusion {
  std::string lap_id;
  std::uint16_t lap_number = 0;
  LapExclusion reason = LapExclusion::InvalidLap;
  friend bool operator==(const ReferenceTurnExclusion&, const ReferenceTurnExclusion&) = default;
};

struct ReferenceVerdict {
  ReferenceVerdictKind kind = ReferenceVerdictKind::Insufficient;
  // Empty when the verdict names no metric, as in the default Insufficient verdict, so test it
  // before passing it to get().
  std::optional<ReferenceMetricKey> metric;
  friend bool operator==(const ReferenceVerdict&, const ReferenceVerdict&) = default;
};

// A metric that drifts from lap to lap, with its slope in metres per lap: at 0.5, a run of 4 lap
// steps shifts the point by 2 m.
struct ReferenceProgression {
  ReferenceMetricKey metric = ReferenceMetricKey::BrakeOn;
  double slope_m_per_lap = 0.0;
  friend bool operator==(const ReferenceProgression&, const ReferenceProgression&) = default;
};

// The result for one turn: its metrics, the laps left out, the verdict and the progressions. A
// default record reads as Insufficient with no laps.
struct ReferenceTurn {
  double turn_ref = 0.0;
  std::string turn_id;
  std::string label;
  ReferenceTurnProvenance provenance = ReferenceTurnProvenance::Explicit;
  std::optional<std::uint8_t> corner_priority;
  std::uint64_t lap_count = 0;
  std::uint64_t eligible_lap_count = 0;
  ReferenceAnchor anchor = ReferenceAnchor::OfficialApex;
  // The schema marks this key kDefaulted, so input without it keeps Linear.
  OffsetFrame offset_frame = OffsetFrame::Linear;
  // Optional here but plain numbers in ReferenceEventTurn, so code that copies between the two
  // must handle a turn without bounds.
  std::optional<double> start_frac;
  std::optional<double> end_frac;
  ReferenceMetrics metrics;
  std::vector<ReferenceTurnExclusion> excluded_laps;
  ReferenceVerdict verdict;
  std::vector<ReferenceProgression> progressions;
  friend bool operator==(const ReferenceTurn&, const ReferenceTurn&) = default;
};

inline constexpr std::uint8_t kReferenceConsistencyVersion = 1;

struct ReferenceConsistencyResult {
  std::uint8_t version = kReferenceConsistencyVersion;
  std::vector<ReferenceLapEligibility> laps;
  std::vector<ReferenceTurn> turns;
  // Points at turns by their turn_ref value, not by index. Copy the value unchanged from the turn,
  // since a number that was recomputed may no longer compare equal.
  std::vector<double> loosest_turn_refs;
  friend bool operator==(const ReferenceConsistencyResult&,
                         const ReferenceConsistencyResult&) = default;
};

// ---- Requests -------------------------------------------------------------------

struct TurnMarkerTargets {
  // The required member of the record; it says which turn the markers belong to. The markers below
  // may be missing one by one, and an empty one means no marker was given, not a marker at 0.
  double turn_ref = 0.0;
  std::optional<double> brake_on;
  std::optional<double> turn_in;
  std::optional<double> brake_off;
  std::optional<double> min_speed;
  std::optional<double> accelerate_point;  // throttle-on marker of the turn before
  friend bool operator==(const TurnMarkerTargets&, const TurnMarkerTargets&) = default;
};

// Input for building an event table. Unlike the records above, the request types declare no
// operator==, so comparing two of them does not compile.
struct ReferenceEventsRequest {
  std::vector<LapTelemetryData> laps;
  // The default 0 denotes the first lap, which does not exist when laps is empty. The type does
  // not enforce the range, so it has to be checked before indexing.
  std::uint64_t reference_index = 0;
  // The optional separates "no ids given" from "an empty list of ids"; treating both alike would
  // lose that difference.
  std::optional<std::vector<std::string>> lap_ids;
  std::vector<std::uint16_t> invalid_lap_numbers;
};

// Combines the other two requests: the four members of ReferenceEventsRequest, then the
// lap_numbers and targets of ReferenceStatsRequest, so one call can go from raw laps to a result.
struct ReferenceConsistencyRequest {
  std::vector<LapTelemetryData> laps;
  std::uint64_t reference_index = 0;
  std::optional<std::vector<std::string>> lap_ids;
  std::vector<std::uint16_t> invalid_lap_numbers;
  // An absent list and an empty list are different inputs here too. The numbers have the same type
  // as lap_number, so values stop at 65535.
  std::optional<std::vector<std::uint16_t>> lap_numbers;
  std::vector<TurnMarkerTargets> targets;
};

// Takes a finished event table instead of raw laps, which lets lap_numbers or targets change
// without the telemetry being supplied again.
struct ReferenceStatsRequest {
  ReferenceEventTable events;
  std::optional<std::vector<std::uint16_t>> lap_numbers;
  std::vector<TurnMarkerTargets> targets;
};

// ---- One-member writers used by other records' encoders ----------------------------

void serialize_laps_field(json::Writer& w, const std::vector<ReferenceTurnLap>& laps);
void serialize_per_lap_field(json::Writer& w, const std::vector<ReferenceLapValue>& per_lap);
void serialize_progressions_field(json::Writer& w,
                                  const std::vector<ReferenceProgression>& progressions);
void serialize_excluded_laps_field_of_reference_turn(
    json::Writer& w, const std::vector<ReferenceTurnExclusion>& excluded);
void serialize_excluded_laps_field_of_reference_metric(
    json::Writer& w, const std::vector<ReferenceMetricExclusion>& excluded);
// Takes the optional itself and writes the key even when it is empty. The ReferenceMetric schema
// leaves this member out in that case, so an encoder that must match it has to test the value
// first.
void serialize_min_speed_value_field(json::Writer& w, const std::optional<MinSpeedValue>& value);
void serialize_median_coordinate_field(json::Writer& w,
                                       const std::optional<ReferenceCoordinate>& value);
void serialize_status_field_of_min_speed_value(json::Writer& w, ReferenceMetricStatus status);
void serialize_layout_map_field(json::Writer& w, const LayoutAxisMap& map);
void serialize_metrics_field(json::Writer& w, const ReferenceMetrics& metrics);
void serialize_verdict_field(json::Writer& w, const ReferenceVerdict& verdict);

// The compact JSON text of a result: version, laps, turns, loosest_turn_refs.
std::string write_reference_consistency_result(const ReferenceConsistencyResult& result);

}  // namespace telemetry

namespace telemetry::json {

// Needs an alias R for the record in the enclosing specialization. With R as ReferenceCoordinate,
// the lat line becomes field<&R::lat>("lat", kRequired). The key is typed separately from the
// member, so renaming a member leaves the JSON key as it was.
#define TELEMETRY_REF_F(m, key, presence) field<&R::m>(key, presence)

// Nested records are specialized before the records that contain them, because C++ requires a
// specialization to be declared before its first implicit instantiation. Keep that order when
// adding one.
template <>
struct Schema<ReferenceEvent> {
  using R = ReferenceEvent;
  static constexpr std::string_view name = "ReferenceEvent";
  // The order of this list is the order of the output and also the meaning of a positional array,
  // so inserting or swapping entries changes how such arrays are read.
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(offset_m, "offset_m", kRequired),
                      TELEMETRY_REF_F(lap_fraction, "lap_fraction", kOptional),
                      TELEMETRY_REF_F(speed_mps, "speed_mps", kRequired),
                      TELEMETRY_REF_F(dt_gps_ms, "dt_gps_ms", kRequired),
                      TELEMETRY_REF_F(dt_channel_ms, "dt_channel_ms", kOptional),
                      TELEMETRY_REF_F(resolution_m, "resolution_m", kRequired));
};

template <>
struct Schema<ReferenceLapMetric> {
  using R = ReferenceLapMetric;
  static constexpr std::string_view name = "ReferenceLapMetric";
  // g_source differs from its neighbours: it is omitted when empty and therefore marked
  // kDefaulted, as a key that the writer may leave out has to be acceptable as missing when the
  // text is read back. The same pairing is used wherever omit_when_empty appears below.
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(input, "input", kOptional),
                      TELEMETRY_REF_F(g_source, "g_source", kDefaulted).omit_when_empty(),
                      TELEMETRY_REF_F(exclusion, "exclusion", kOptional),
                      TELEMETRY_REF_F(event, "event", kOptional),
                      TELEMETRY_REF_F(search_resolution_m, "search_resolution_m", kOptional));
};

template <>
struct Schema<ReferenceLapEvents> {
  using R = ReferenceLapEvents;
  static constexpr std::string_view name = "ReferenceLapEvents";
  // The five metrics are required here although the contents of each may be empty, so a lap
  // without events still lists them.
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(brake_on, "brake_on", kRequired),
                      TELEMETRY_REF_F(turn_in, "turn_in", kRequired),
                      TELEMETRY_REF_F(brake_off, "brake_off", kRequired),
                      TELEMETRY_REF_F(min_speed, "min_speed", kRequired),
                      TELEMETRY_REF_F(throttle_on, "throttle_on", kRequired));
};

template <>
struct Schema<ReferenceTurnLap> {
  using R = ReferenceTurnLap;
  static constexpr std::string_view name = "ReferenceTurnLap";
  // The alias gives min_speed_region_m a second key, minimum_width_m. Removing it would stop input
  // that uses that key from filling the member.
  static constexpr auto fields = field_list(
      TELEMETRY_REF_F(lap_id, "lap_id", kRequired),
      TELEMETRY_REF_F(lap_number, "lap_number", kRequired),
      TELEMETRY_REF_F(exclusion, "exclusion", kOptional),
      TELEMETRY_REF_F(events, "events", kRequired),
      TELEMETRY_REF_F(min_speed_mph, "min_speed_mph", kOptional),
      TELEMETRY_REF_F(min_speed_resolution_mph, "min_speed_resolution_mph", kOptional),
      TELEMETRY_REF_F(min_speed_region_m, "min_speed_region_m", kOptional)
          .alias("minimum_width_m"));
};

template <>
struct Schema<ReferenceEventTurn> {
  using R = ReferenceEventTurn;
  static constexpr std::string_view name = "ReferenceEventTurn";
  static constexpr auto fields = field_list(
      TELEMETRY_REF_F(turn_ref, "turn_ref", kRequired),
      TELEMETRY_REF_F(turn_id, "turn_id", kRequired), TELEMETRY_REF_F(label, "label", kRequired),
      TELEMETRY_REF_F(provenance, "provenance", kRequired),
      TELEMETRY_REF_F(anchor, "anchor", kRequired),
      TELEMETRY_REF_F(start_frac, "start_frac", kRequired),
      TELEMETRY_REF_F(end_frac, "end_frac", kRequired),
      TELEMETRY_REF_F(corner_priority, "corner_priority", kOptional),
      TELEMETRY_REF_F(laps, "laps", kRequired));
};

template <>
struct Schema<ReferenceAxisTurn> {
  using R = ReferenceAxisTurn;
  static constexpr std::string_view name = "ReferenceAxisTurn";
  // layout_covered may be absent and then stays false, while the two numbers have no sensible
  // fallback and are required.
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(turn_ref, "turn_ref", kRequired),
                      TELEMETRY_REF_F(anchor_d, "anchor_d", kRequired),
                      TELEMETRY_REF_F(layout_covered, "layout_covered", kDefaulted));
};

template <>
struct Schema<ReferenceAxis> {
  using R = ReferenceAxis;
  static constexpr std::string_view name = "ReferenceAxis";
  // layout_map is the one member that may be absent here; it then keeps its default-constructed
  // value.
  static constexpr auto fields = field_list(
      TELEMETRY_REF_F(length_m, "length_m", kRequired), TELEMETRY_REF_F(turns, "turns", kRequired),
      TELEMETRY_REF_F(reference_trace, "reference_trace", kRequired),
      TELEMETRY_REF_F(reference_trace_spacing_m, "reference_trace_spacing_m", kRequired),
      TELEMETRY_REF_F(layout_map, "layout_map", kDefaulted));
};

template <>
struct Schema<ReferenceLapEligibility> {
  using R = ReferenceLapEligibility;
  static constexpr std::string_view name = "ReferenceLapEligibility";
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(lap_id, "lap_id", kRequired),
                      TELEMETRY_REF_F(lap_number, "lap_number", kRequired),
                      TELEMETRY_REF_F(eligible, "eligible", kRequired),
                      TELEMETRY_REF_F(exclusion, "exclusion", kOptional));
};

template <>
struct Schema<ReferenceEventTable> {
  using R = ReferenceEventTable;
  static constexpr std::string_view name = "ReferenceEventTable";
  // version is required, so a table has to state its number; the default in the struct serves
  // tables built in code.
  static constexpr auto fields = field_list(
      TELEMETRY_REF_F(version, "version", kRequired), TELEMETRY_REF_F(axis, "axis", kRequired),
      TELEMETRY_REF_F(laps, "laps", kRequired), TELEMETRY_REF_F(turns, "turns", kRequired));
};

template <>
struct Schema<ReferenceMetricExclusion> {
  using R = ReferenceMetricExclusion;
  static constexpr std::string_view name = "ReferenceMetricExclusion";
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(lap_id, "lap_id", kRequired),
                      TELEMETRY_REF_F(lap_number, "lap_number", kRequired),
                      TELEMETRY_REF_F(reason, "reason", kRequired));
};

template <>
struct Schema<ReferenceLapValue> {
  using R = ReferenceLapValue;
  static constexpr std::string_view name = "ReferenceLapValue";
  // resolution_m is left out per lap, so entries of one per_lap list can differ in their keys.
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(lap_id, "lap_id", kRequired),
                      TELEMETRY_REF_F(lap_number, "lap_number", kRequired),
                      TELEMETRY_REF_F(offset_m, "offset_m", kRequired),
                      TELEMETRY_REF_F(outlier, "outlier", kRequired),
                      TELEMETRY_REF_F(resolution_m, "resolution_m", kDefaulted).omit_when_empty());
};

template <>
struct Schema<ReferenceCoordinate> {
  using R = ReferenceCoordinate;
  static constexpr std::string_view name = "ReferenceCoordinate";
  static constexpr auto fields = field_list(TELEMETRY_REF_F(lat, "lat", kRequired),
                                                 TELEMETRY_REF_F(lon, "lon", kRequired));
};

template <>
struct Schema<MinSpeedLapValue> {
  using R = MinSpeedLapValue;
  static constexpr std::string_view name = "MinSpeedLapValue";
  static constexpr auto fields = field_list(
      TELEMETRY_REF_F(lap_id, "lap_id", kRequired), TELEMETRY_REF_F(mph, "mph", kRequired),
      TELEMETRY_REF_F(resolution_mph, "resolution_mph", kRequired));
};

template <>
struct Schema<MinSpeedValue> {
  using R = MinSpeedValue;
  static constexpr std::string_view name = "MinSpeedValue";
  // The three statistics are optional and carry no omit_when_empty, unlike the mph members of
  // ReferenceMetric, so their keys are not dropped when they have no value.
  static constexpr auto fields = field_list(
      TELEMETRY_REF_F(per_lap_mph, "per_lap_mph", kRequired), TELEMETRY_REF_F(n, "n", kRequired),
      TELEMETRY_REF_F(median_mph, "median_mph", kOptional),
      TELEMETRY_REF_F(spread_mph, "spread_mph", kOptional),
      TELEMETRY_REF_F(resolution_mph, "resolution_mph", kOptional),
      TELEMETRY_REF_F(target_mph, "target_mph", kRequired),
      TELEMETRY_REF_F(status, "status", kRequired));
};

template <>
struct Schema<ReferenceMetric> {
  using R = ReferenceMetric;
  static constexpr std::string_view name = "ReferenceMetric";
  // Two kinds of empty value meet here: kOptional members keep their key, while the kDefaulted
  // ones with omit_when_empty lose it. Moving a member from one kind to the other changes the text
  // even when its value stays the same.
  static constexpr auto fields = field_list(
      TELEMETRY_REF_F(status, "status", kRequired), TELEMETRY_REF_F(input, "input", kOptional),
      TELEMETRY_REF_F(n, "n", kRequired),
      TELEMETRY_REF_F(eligible_laps, "eligible_laps", kRequired),
      TELEMETRY_REF_F(presence, "presence", kOptional),
      TELEMETRY_REF_F(excluded_laps, "excluded_laps", kRequired),
      TELEMETRY_REF_F(median_offset_m, "median_offset_m", kOptional),
      TELEMETRY_REF_F(spread_m, "spread_m", kOptional),
      TELEMETRY_REF_F(range_m, "range_m", kOptional),
      TELEMETRY_REF_F(resolution_m, "resolution_m", kOptional),
      TELEMETRY_REF_F(event_speed_mps, "event_speed_mps", kOptional),
      TELEMETRY_REF_F(target_m, "target_m", kOptional), TELEMETRY_REF_F(ratio, "ratio", kOptional),
      TELEMETRY_REF_F(lap_fraction_median, "lap_fraction_median", kOptional),
      TELEMETRY_REF_F(median_coordinate, "median_coordinate", kOptional),
      TELEMETRY_REF_F(progressing, "progressing", kRequired),
      TELEMETRY_REF_F(slope_m_per_lap, "slope_m_per_lap", kOptional),
      TELEMETRY_REF_F(residual_spread_m, "residual_spread_m", kOptional),
      TELEMETRY_REF_F(marker_offset_m, "marker_offset_m", kOptional),
      TELEMETRY_REF_F(marker_unavailable_reason, "marker_unavailable_reason", kDefaulted)
          .omit_when_empty(),
      TELEMETRY_REF_F(marker_offset_approximate, "marker_offset_approximate", kOptional),
      TELEMETRY_REF_F(outlier_lap_ids, "outlier_lap_ids", kRequired),
      TELEMETRY_REF_F(per_lap, "per_lap", kRequired),
      TELEMETRY_REF_F(g_source, "g_source", kDefaulted).omit_when_empty(),
      TELEMETRY_REF_F(min_speed_mph_median, "min_speed_mph_median", kDefaulted).omit_when_empty(),
      TELEMETRY_REF_F(min_speed_mph_spread, "min_speed_mph_spread", kDefaulted).omit_when_empty(),
      TELEMETRY_REF_F(target_mph, "target_mph", kDefaulted).omit_when_empty(),
      TELEMETRY_REF_F(min_speed_vs_official_apex_m, "min_speed_vs_official_apex_m", kDefaulted)
          .omit_when_empty(),
      TELEMETRY_REF_F(min_speed_value, "min_speed_value", kDefaulted).omit_when_empty());
};

template <>
struct Schema<ReferenceMetrics> {
  using R = ReferenceMetrics;
  static constexpr std::string_view name = "ReferenceMetrics";
  // Uses the same keys in the same order as the schema of ReferenceLapEvents, so a metric has one
  // name in the event table and in the result.
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(brake_on, "brake_on", kRequired),
                      TELEMETRY_REF_F(turn_in, "turn_in", kRequired),
                      TELEMETRY_REF_F(brake_off, "brake_off", kRequired),
                      TELEMETRY_REF_F(min_speed, "min_speed", kRequired),
                      TELEMETRY_REF_F(throttle_on, "throttle_on", kRequired));
};

template <>
struct Schema<ReferenceTurnExclusion> {
  using R = ReferenceTurnExclusion;
  static constexpr std::string_view name = "ReferenceTurnExclusion";
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(lap_id, "lap_id", kRequired),
                      TELEMETRY_REF_F(lap_number, "lap_number", kRequired),
                      TELEMETRY_REF_F(reason, "reason", kRequired));
};

template <>
struct Schema<ReferenceVerdict> {
  using R = ReferenceVerdict;
  static constexpr std::string_view name = "ReferenceVerdict";
  // metric is optional without being omitted, so a verdict that names no metric still writes that
  // key.
  static constexpr auto fields = field_list(TELEMETRY_REF_F(kind, "kind", kRequired),
                                                 TELEMETRY_REF_F(metric, "metric", kOptional));
};

template <>
struct Schema<ReferenceProgression> {
  using R = ReferenceProgression;
  static constexpr std::string_view name = "ReferenceProgression";
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(metric, "metric", kRequired),
                      TELEMETRY_REF_F(slope_m_per_lap, "slope_m_per_lap", kRequired));
};

template <>
struct Schema<ReferenceTurn> {
  using R = ReferenceTurn;
  static constexpr std::string_view name = "ReferenceTurn";
  // offset_frame, start_frac and end_frac are kDefaulted without omit_when_empty: input may lack
  // them, yet the writer does not drop them.
  static constexpr auto fields = field_list(
      TELEMETRY_REF_F(turn_ref, "turn_ref", kRequired),
      TELEMETRY_REF_F(turn_id, "turn_id", kRequired), TELEMETRY_REF_F(label, "label", kRequired),
      TELEMETRY_REF_F(provenance, "provenance", kRequired),
      TELEMETRY_REF_F(corner_priority, "corner_priority", kOptional),
      TELEMETRY_REF_F(lap_count, "lap_count", kRequired),
      TELEMETRY_REF_F(eligible_lap_count, "eligible_lap_count", kRequired),
      TELEMETRY_REF_F(anchor, "anchor", kRequired),
      TELEMETRY_REF_F(offset_frame, "offset_frame", kDefaulted),
      TELEMETRY_REF_F(start_frac, "start_frac", kDefaulted),
      TELEMETRY_REF_F(end_frac, "end_frac", kDefaulted),
      TELEMETRY_REF_F(metrics, "metrics", kRequired),
      TELEMETRY_REF_F(excluded_laps, "excluded_laps", kRequired),
      TELEMETRY_REF_F(verdict, "verdict", kRequired),
      TELEMETRY_REF_F(progressions, "progressions", kRequired));
};

template <>
struct Schema<ReferenceConsistencyResult> {
  using R = ReferenceConsistencyResult;
  static constexpr std::string_view name = "ReferenceConsistencyResult";
  // Drives the text made by write_reference_consistency_result, so a change here changes that
  // output directly.
  static constexpr auto fields = field_list(
      TELEMETRY_REF_F(version, "version", kRequired), TELEMETRY_REF_F(laps, "laps", kRequired),
      TELEMETRY_REF_F(turns, "turns", kRequired),
      TELEMETRY_REF_F(loosest_turn_refs, "loosest_turn_refs", kRequired));
};

template <>
struct Schema<TurnMarkerTargets> {
  using R = TurnMarkerTargets;
  static constexpr std::string_view name = "TurnMarkerTargets";
  // A turn with a single marker can be given as an object with turn_ref and that one key; the
  // other markers stay empty.
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(turn_ref, "turn_ref", kRequired),
                      TELEMETRY_REF_F(brake_on, "brake_on", kDefaulted),
                      TELEMETRY_REF_F(turn_in, "turn_in", kDefaulted),
                      TELEMETRY_REF_F(brake_off, "brake_off", kDefaulted),
                      TELEMETRY_REF_F(min_speed, "min_speed", kDefaulted),
                      TELEMETRY_REF_F(accelerate_point, "accelerate_point", kDefaulted));
};

template <>
struct Schema<ReferenceEventsRequest> {
  using R = ReferenceEventsRequest;
  static constexpr std::string_view name = "ReferenceEventsRequest";
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(laps, "laps", kRequired),
                      TELEMETRY_REF_F(reference_index, "reference_index", kRequired),
                      TELEMETRY_REF_F(lap_ids, "lap_ids", kDefaulted),
                      TELEMETRY_REF_F(invalid_lap_numbers, "invalid_lap_numbers", kDefaulted));
};

template <>
struct Schema<ReferenceConsistencyRequest> {
  using R = ReferenceConsistencyRequest;
  static constexpr std::string_view name = "ReferenceConsistencyRequest";
  // The first four entries match ReferenceEventsRequest, so an object written for that request
  // also reads as this one, with lap_numbers and targets left at their defaults.
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(laps, "laps", kRequired),
                      TELEMETRY_REF_F(reference_index, "reference_index", kRequired),
                      TELEMETRY_REF_F(lap_ids, "lap_ids", kDefaulted),
                      TELEMETRY_REF_F(invalid_lap_numbers, "invalid_lap_numbers", kDefaulted),
                      TELEMETRY_REF_F(lap_numbers, "lap_numbers", kDefaulted),
                      TELEMETRY_REF_F(targets, "targets", kDefaulted));
};

template <>
struct Schema<ReferenceStatsRequest> {
  using R = ReferenceStatsRequest;
  static constexpr std::string_view name = "ReferenceStatsRequest";
  // events is the full table, nested with its own version and axis, and the two entries after it
  // may be absent.
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(events, "events", kRequired),
                      TELEMETRY_REF_F(lap_numbers, "lap_numbers", kDefaulted),
                      TELEMETRY_REF_F(targets, "targets", kDefaulted));
};

#undef TELEMETRY_REF_F

}  // namespace telemetry::json
