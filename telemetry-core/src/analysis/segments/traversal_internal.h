// The module's own helpers behind telemetry/analysis/segments/traversal.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/segments/traversal.h"

namespace telemetry {

std::expected<SegmentLapSamples, SegmentExclusionReason> prepared_lap_samples(
    const SegmentLapInput& lap);

// The upper-middle spacing of consecutive elapsed times (index ⌊k/2⌋).
double lap_interval_median_ms(std::span<const SegmentLapSample> samples);

std::optional<SegmentLapSample> segment_sample_at_distance(
    std::span<const SegmentLapSample> samples, double x);

// Why a lap is not measured at all: invalid, untimed, incomplete or not on
// the alignment, checked in that order; none when it is measured.
std::optional<SegmentExclusionReason> segment_lap_exclusion(const SegmentLapInput& lap);

std::optional<SegmentTraversal> average_segment_traversal(
    std::span<const SegmentTraversal> traversals, bool include_max_speed);

}  // namespace telemetry
