// The module's own helpers behind telemetry/analysis/segments/comparison.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include <functional>

#include "telemetry/analysis/segments/comparison.h"

namespace telemetry {

// The laps of a comparison handed over one at a time: lap i, valid until
// the next call for another lap (the reference lap's valid throughout).
using SegmentLapAt = std::function<const SegmentLapInput&(std::size_t)>;

// The figures alone (as `figures_only` gives them) of the laps `lap_at`
// hands over, one per id of `lap_ids`, against the lap at
// `reference_index`; `request.laps` is not read. For a caller that holds
// the laps in another form, so that no lap is copied for longer than it is
// measured. Refused as compare_segments refuses an invalid request; the
// caller applies the bounds.
std::expected<SegmentComparisonResult, std::string> compare_segment_figures(
    const SegmentComparisonRequest& request, std::span<const std::string> lap_ids,
    std::size_t reference_index, const SegmentLapAt& lap_at);

bool reference_lap_usable(const SegmentLapInput& lap);

const SegmentLapInput* fastest_usable_lap(std::span<const SegmentLapInput> laps);

// A lap's own turns from its turn windows, one per turn definition.
std::vector<SegmentDefinition> lap_definitions_from_windows(
    std::span<const TrackTurnWindow> windows, std::span<const SegmentDefinition> definitions,
    const SegmentLapInput* reference, const SegmentLapInput& lap);

std::vector<std::size_t> apex_containing_segments(std::span<const SegmentDefinition> detected,
                                                  const SegmentDefinition& definition);

std::vector<SegmentDefinition> resolve_marker_only_definitions(
    std::span<const SegmentDefinition> definitions,
    std::span<const std::optional<std::size_t>> matches,
    std::span<const SegmentDefinition> detected);

std::expected<std::vector<SegmentDefinition>, SegmentExclusionReason> segment_definitions_for_lap(
    std::span<const SegmentDefinition> turn_list, std::span<const SegmentDefinition> definitions,
    const SegmentLapInput* reference, const SegmentLapInput& lap);

// What a straight from turn a to turn b is without looking at the other
// turns: the reason it has no window, else its start (a's end) and its
// length round the lap.
std::expected<std::pair<double, double>, SegmentExclusionReason> straight_between(
    const SegmentDefinition& a, const SegmentDefinition& b);

// The turns before and after turn w by start fraction round the lap, as
// (previous, next), measured against every turn: of equal distances the
// first in the list; w itself when no other turn has another id.
std::pair<std::size_t, std::size_t> nearest_turns_by_start(std::span<const SegmentDefinition> defs,
                                                           std::size_t w);

std::expected<std::pair<double, double>, SegmentExclusionReason> straight_window_between_turns(
    std::span<const SegmentDefinition> turns, const SegmentDefinition& a,
    const SegmentDefinition& b);

std::vector<StraightSegmentDefinition> straight_segments_between_turns(
    std::span<const SegmentDefinition> turns, bool cyclic);

std::vector<SegmentSequenceEntry> build_segment_sequence(
    std::span<const SegmentDefinition> turns, std::span<const StraightSegmentDefinition> straights);

bool lap_is_cyclic(const SegmentLapInput& lap);

void assign_display_names(std::vector<SegmentResult>& turns,
                          std::vector<StraightSegmentResult>* straights);

}  // namespace telemetry
