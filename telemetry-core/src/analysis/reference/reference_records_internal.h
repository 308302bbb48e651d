// The module's own helpers behind telemetry/analysis/reference/reference_records.h: no host calls
// them, so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/reference/reference_records.h"

namespace telemetry {

void serialize_laps_field(json::Writer& w, const std::vector<ReferenceTurnLap>& laps);

void serialize_per_lap_field(json::Writer& w, const std::vector<ReferenceLapValue>& per_lap);

void serialize_progressions_field(json::Writer& w,
                                  const std::vector<ReferenceProgression>& progressions);

// Turn and metric records both have an `excluded_laps` member, but the rows differ: a turn's row
// carries the exclusion of the whole lap, a metric's row a MetricExclusion.
void serialize_excluded_laps_field_of_reference_turn(
    json::Writer& w, const std::vector<ReferenceTurnExclusion>& excluded);

void serialize_excluded_laps_field_of_reference_metric(
    json::Writer& w, const std::vector<ReferenceMetricExclusion>& excluded);

// A metric without this value has no `min_speed_value` member in its JSON, whereas an empty
// `median_coordinate` is written as null.
void serialize_min_speed_value_field(json::Writer& w, const std::optional<MinSpeedValue>& value);

void serialize_median_coordinate_field(json::Writer& w,
                                       const std::optional<ReferenceCoordinate>& value);

// This status is separate from the metric's own: a default MinSpeedValue says `absent`, a default
// metric `insufficient_laps`.
void serialize_status_field_of_min_speed_value(json::Writer& w, ReferenceMetricStatus status);

void serialize_layout_map_field(json::Writer& w, const LayoutAxisMap& map);

void serialize_metrics_field(json::Writer& w, const ReferenceMetrics& metrics);

void serialize_verdict_field(json::Writer& w, const ReferenceVerdict& verdict);

}  // namespace telemetry
