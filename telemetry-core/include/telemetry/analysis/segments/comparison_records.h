// The records of a segment comparison: one lap's pass through a segment
// (`SegmentTraversal`, with its 201-point trace, metrics, window, boundary
// and native-sample spacings and G origins), the per-turn and per-straight
// results, the lap order of segments and the whole result with its GPS line
// quality. The comparison builds them as values; they are read back from
// JSON inside later requests, so each has its JSON form here.
// The JSON schemas and codecs of these records: analysis/segments/comparison_records_json.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/analysis/segments/definition.h"
#include "telemetry/records/segments/line.h"
#include "telemetry/records/segments/technique.h"
#include "telemetry/track/gps_quality.h"
#include "telemetry/track/line_registration.h"

namespace telemetry {

using CountMap = std::map<std::string, std::uint64_t>;

// The texts for these values in comparison_records_json.h carry no enumerator names, so the two
// lists match by position and must change together. Missing is a value of its own: an optional
// holding it is not equal to an empty optional.
enum class GOrigin : std::uint8_t { Measured, DerivedGps, DerivedSpeed, Missing };
enum class SegmentSourceChannel : std::uint8_t { LonG, LatG, Speed };
enum class SegmentExclusionReason : std::uint8_t {
  InvalidLap,
  IncompleteLap,
  IncompatibleAlignment,
  MissingTiming,
  TelemetryGap,
  UnresolvedAnnotation,
};

// One sample of a traversal's trace, also used for the track outline. The members are filled in
// this order by brace initialisation, and nearly all are doubles or optional doubles, so a member
// inserted in the middle can shift values into the wrong channel without a compile error.
struct SegmentTracePoint {
  double progress = 0.0;
  double elapsed_ms = 0.0;
  std::optional<double> speed_mph;
  std::optional<double> longitudinal_g;
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<double> lateral_offset_m;
  // Reading a missing key with [] inserts it with count 0, and the point then no longer equals one
  // without that key. Use find for lookups.
  CountMap contributor_counts;
  std::optional<double> throttle_pct;
  std::optional<double> brake_pct;
  std::optional<double> steering_deg;
  std::optional<double> lateral_g;
  std::optional<double> rpm;
  std::optional<double> gear;
  friend bool operator==(const SegmentTracePoint&, const SegmentTracePoint&) = default;
};

// Each figure is absent on its own. An absent figure is not equal to 0.0, so code that substitutes
// zero turns "not known" into a measurement.
struct SegmentMetrics {
  std::optional<double> time_ms;
  std::optional<double> entry_speed_mph;
  std::optional<double> min_speed_mph;
  std::optional<double> exit_speed_mph;
  std::optional<double> peak_decel_g;
  std::optional<double> peak_accel_g;
  std::optional<double> decel_duration_ms;
  std::optional<double> accel_duration_ms;
  std::optional<double> following_straight_max_mph;
  std::optional<double> max_speed_mph;
  friend bool operator==(const SegmentMetrics&, const SegmentMetrics&) = default;
};

// Fractions of the lap, not metres or milliseconds. A default window runs from 0 to 0, so
// SegmentTraversal holds it in an optional to tell "no window" from an empty one.
struct SegmentWindow {
  double start_frac = 0.0;
  double end_frac = 0.0;
  friend bool operator==(const SegmentWindow&, const SegmentWindow&) = default;
};

// Two separate spacings, one for each boundary, not the ends of a single time span, so end may be
// smaller than start.
struct SegmentBoundaryInterval {
  double start = 0.0;
  double end = 0.0;
  friend bool operator==(const SegmentBoundaryInterval&, const SegmentBoundaryInterval&) = default;
};

struct SegmentSourceIntervals {
  std::optional<double> lon_g;
  std::optional<double> lat_g;
  std::optional<double> speed;
  // Equality compares this list in order: LonG, Speed differs from Speed, LonG.
  std::vector<SegmentSourceChannel> uncovered;
  friend bool operator==(const SegmentSourceIntervals&, const SegmentSourceIntervals&) = default;
};

struct SegmentGOrigin {
  std::optional<GOrigin> lon_g;
  std::optional<GOrigin> lat_g;
  friend bool operator==(const SegmentGOrigin&, const SegmentGOrigin&) = default;
};

// Serves both a single lap's pass and the average over laps (see SegmentResult), which is why the
// lap's id and number are optional.
struct SegmentTraversal {
  std::optional<std::string> lap_id;
  std::optional<std::uint16_t> lap_number;
  std::uint64_t lap_count = 0;
  std::optional<SegmentWindow> window;
  SegmentMetrics metrics;
  CountMap contributor_counts;
  std::optional<std::string> longitudinal_g_source;
  // Empty when the comparison gives figures only, so check the size before indexing a sample.
  std::vector<SegmentTracePoint> trace;
  std::optional<double> approach_peak_decel_g;
  std::optional<double> distance_m;
  SegmentTechnique technique;
  std::optional<LateralOffsetBasis> lateral_offset_basis;
  std::optional<TraversalLine> line;
  std::optional<double> sample_interval_ms;
  std::optional<double> max_sample_interval_ms;
  std::optional<SegmentBoundaryInterval> boundary_interval_ms;
  std::optional<SegmentSourceIntervals> source_interval_ms;
  std::optional<SegmentGOrigin> g_origin;
  friend bool operator==(const SegmentTraversal&, const SegmentTraversal&) = default;
};

struct SegmentExclusion {
  std::string lap_id;
  // A default-made exclusion already reads as InvalidLap, so the true reason has to be set
  // explicitly.
  SegmentExclusionReason reason = SegmentExclusionReason::InvalidLap;
  friend bool operator==(const SegmentExclusion&, const SegmentExclusion&) = default;
};

struct SegmentResult {
  SegmentDefinition definition;
  std::vector<SegmentTraversal> individual;
  // The fastest lap's id, not an index: find its traversal by comparing lap_id within individual.
  std::optional<std::string> optimal_lap_id;
  std::optional<SegmentTraversal> average;
  std::vector<SegmentExclusion> exclusions;
  std::optional<CornerLineGeometry> line_geometry;
  std::optional<double> line_threshold_m;
  std::optional<double> line_pair_threshold_m;
  std::optional<double> line_along_threshold_m;
  std::optional<LinePointValues> line_spread_m;
  std::optional<LinePointValues> point_spread_m;
  std::optional<LineUnavailableReason> line_unavailable;
  friend bool operator==(const SegmentResult&, const SegmentResult&) = default;
};

// Mirrors SegmentResult without the racing-line members, so code shared by both can use only these
// five.
struct StraightSegmentResult {
  StraightSegmentDefinition definition;
  std::vector<SegmentTraversal> individual;
  std::optional<std::string> optimal_lap_id;
  std::optional<SegmentTraversal> average;
  std::vector<SegmentExclusion> exclusions;
  friend bool operator==(const StraightSegmentResult&, const StraightSegmentResult&) = default;
};

struct SegmentSequenceEntry {
  SegmentKind kind = SegmentKind::Turn;
  std::string id;
  friend bool operator==(const SegmentSequenceEntry&, const SegmentSequenceEntry&) = default;
};

struct SegmentComparisonResult {
  std::uint8_t version = 1;
  std::vector<SegmentTracePoint> track_outline;
  std::vector<SegmentResult> segments;
  // An absent list and an empty one are different values and compare unequal. Test has_value
  // before reading the size.
  std::optional<std::vector<StraightSegmentResult>> straights;
  std::optional<std::vector<SegmentSequenceEntry>> segment_sequence;
  std::optional<bool> sequence_cyclic;
  std::optional<LineQuality> line_quality;
  friend bool operator==(const SegmentComparisonResult&, const SegmentComparisonResult&) = default;
};

}  // namespace telemetry
