// The records of the coaching focus as they cross the JSON boundary: a lap's
// time as the focus analyses take it in, a metric's value on one lap, its
// distribution over the laps of a turn (with the last-five-laps and
// absolute-deviation summaries), the per-turn and per-session containers;
// then what a driver is to work on (`FocusSpec`), the session conditions a
// before/after comparison weighs, and the verdict it gives.
//
// Every record is declared once with the engine's schema; the direct form is
// written in declaration order. Records the library only writes
// (`FocusSpecResult`, `FocusContext`, `SecondaryOutcome`, `FocusVerdict`) are
// declared the same way and never read back.
// The JSON schemas and codecs of these records: analysis/focus/focus_records_json.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/analysis/focus/focus_enums.h"
#include "telemetry/analysis/reference/reference_enums.h"
#include "telemetry/records/capture.h"

namespace telemetry {

struct FocusLapTime {
  std::uint16_t lap_number = 0;
  double lap_time_ms = 0.0;
  bool is_valid = false;
  std::optional<LapTimingSource> timing_source;  // read leniently: any other value gives none
  std::optional<double> timing_resolution_ms;    // kept only when positive and finite
  friend bool operator==(const FocusLapTime&, const FocusLapTime&) = default;
};

struct FocusLapValue {
  std::uint16_t lap_number = 0;
  std::optional<double> value;
  std::optional<double> resolution;      // left out of JSON when absent
  std::optional<FocusLapReason> reason;  // left out of JSON when absent
  friend bool operator==(const FocusLapValue&, const FocusLapValue&) = default;
};

struct FinalFive {
  std::optional<double> median;
  std::optional<double> spread;
  std::uint64_t n = 0;
  std::optional<double> resolution;
  friend bool operator==(const FinalFive&, const FinalFive&) = default;
};

struct AbsDeviation {
  double mean = 0.0;
  double variance = 0.0;
  friend bool operator==(const AbsDeviation&, const AbsDeviation&) = default;
};

struct MetricDistribution {
  FocusMetric metric = FocusMetric::BrakeOn;
  FocusUnit unit = FocusUnit::M;
  std::vector<FocusLapValue> per_lap;
  std::uint64_t n = 0;
  std::optional<double> median;
  std::optional<double> spread;
  std::optional<double> resolution;
  std::optional<double> target;
  std::optional<double> effective_spread;
  std::optional<FocusInput> input;
  std::optional<GSource> g_source;
  FocusQuality quality = FocusQuality::Unavailable;
  std::optional<FocusUnavailableReason> unavailable_reason;
  std::optional<ReferenceMetricStatus> status;
  bool progressing = false;
  std::optional<double> slope_per_lap;
  std::optional<OffsetFrame> offset_frame;
  std::optional<FinalFive> final5;
  std::optional<AbsDeviation> abs_dev;
  friend bool operator==(const MetricDistribution&, const MetricDistribution&) = default;
};

struct FocusTurnMetrics {
  double turn_ref = 0.0;
  std::string turn_id;
  std::string label;
  std::map<FocusMetric, MetricDistribution> metrics;  // in the metrics' declaration order
  friend bool operator==(const FocusTurnMetrics&, const FocusTurnMetrics&) = default;
};

struct FocusSessionMetrics {
  std::uint8_t version = 1;
  std::vector<FocusTurnMetrics> turns;
  MetricDistribution lap;
  friend bool operator==(const FocusSessionMetrics&, const FocusSessionMetrics&) = default;
};

struct FocusSecondary {
  FocusMetric metric = FocusMetric::BrakeOn;
  SecondaryWorse worse = SecondaryWorse::Higher;
  friend bool operator==(const FocusSecondary&, const FocusSecondary&) = default;
};

struct FocusSpec {
  FocusMetric metric = FocusMetric::BrakeOn;
  FocusMode mode = FocusMode::Location;
  std::optional<std::int8_t> direction;  // +1 raise the median, -1 lower it
  std::optional<FocusSecondary> secondary;
  friend bool operator==(const FocusSpec&, const FocusSpec&) = default;
};

struct FocusSpecResult {
  std::optional<FocusSpec> spec;
  std::optional<FocusNotMeasured> not_measured;
  friend bool operator==(const FocusSpecResult&, const FocusSpecResult&) = default;
};

struct ComparisonContext {
  std::optional<std::string> car_id;
  std::optional<std::string> track_condition;
  std::optional<double> track_temp_f;
  std::optional<double> ambient_temp_f;
  std::optional<std::string> layout_revision;
  std::optional<LayoutScope> layout_scope;
  friend bool operator==(const ComparisonContext&, const ComparisonContext&) = default;
};

struct BaselineLayout {
  std::optional<LayoutScope> scope;
  std::optional<std::string> revision;
  friend bool operator==(const BaselineLayout&, const BaselineLayout&) = default;
};

struct FocusContext {
  bool same_car = false;
  bool same_layout_version = false;
  bool conditions_differ = true;
  friend bool operator==(const FocusContext&, const FocusContext&) = default;
};

struct SecondaryOutcome {
  FocusMetric metric = FocusMetric::BrakeOn;
  FocusUnit unit = FocusUnit::M;
  SecondaryWorse worse = SecondaryWorse::Higher;
  FocusOutcome outcome = FocusOutcome::NotMeasurable;
  std::optional<double> before_median;
  std::optional<double> after_median;
  std::optional<double> delta;
  std::optional<double> floor;
  std::optional<double> standard_error;
  FocusQuality quality = FocusQuality::Unavailable;
  std::optional<NotComparableReason> not_comparable_reason;
  std::vector<OutcomeCap> capped_by;
  bool clearly_worse = false;
  friend bool operator==(const SecondaryOutcome&, const SecondaryOutcome&) = default;
};

struct FocusVerdict {
  FocusMetric metric = FocusMetric::BrakeOn;
  FocusMode mode = FocusMode::Location;
  FocusUnit unit = FocusUnit::M;
  std::optional<double> before_median;
  std::optional<double> after_median;
  std::optional<double> delta;
  std::optional<double> before_spread;
  std::optional<double> after_spread;
  std::optional<double> floor;
  std::optional<double> standard_error;
  FocusOutcome outcome = FocusOutcome::NotMeasurable;
  std::optional<SpreadChange> spread_change;
  std::optional<bool> toward_goal;
  FocusQuality quality = FocusQuality::Unavailable;
  std::optional<NotComparableReason> not_comparable_reason;
  std::optional<SecondaryOutcome> secondary;
  std::optional<FocusOutcome> location_outcome;
  std::vector<OutcomeCap> capped_by;
  std::optional<FocusContext> context;
  friend bool operator==(const FocusVerdict&, const FocusVerdict&) = default;
};

}  // namespace telemetry
