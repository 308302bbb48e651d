// The segment comparison: a set of laps compared turn by turn and, on
// request, straight by straight, on their common lap-fraction axis. Each lap
// is measured on its own version of the turns (its own turn windows when it
// carries them), every lap either gives a traversal or an exclusion with its
// reason, and each segment gets its fastest lap and average traversal.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "telemetry/analysis/segments/comparison_records.h"
#include "telemetry/analysis/segments/line/registration.h"
#include "telemetry/analysis/segments/traversal.h"

namespace telemetry {

struct SegmentComparisonRequest {
  std::vector<SegmentDefinition> definitions;
  std::vector<SegmentLapInput> laps;
  std::optional<std::string> reference_lap_id;
  // The track's edge lines, which let the racing lines be placed on the layout.
  std::optional<SegmentLayoutEdges> layout_edges;
  bool include_straights = false;
  bool request_valid = false;
};

inline constexpr std::string_view kInvalidSegmentComparisonRequest =
    "Invalid segment comparison request";

std::expected<SegmentComparisonResult, std::string> compare_segments(
    const SegmentComparisonRequest& request);

bool reference_lap_usable(const SegmentLapInput& lap);
const SegmentLapInput* fastest_usable_lap(std::span<const SegmentLapInput> laps);

// A lap's own turns from its turn windows, one per turn definition.
std::vector<SegmentDefinition> lap_definitions_from_windows(
    std::span<const TrackTurnWindow> windows, std::span<const SegmentDefinition> definitions,
    const SegmentLapInput* reference, const SegmentLapInput& lap);
std::optional<double> map_fraction_between_laps(const TrackTurnWindow& reference,
                                                const TrackTurnWindow& lap, double fraction);

std::vector<std::size_t> apex_containing_segments(std::span<const SegmentDefinition> detected,
                                                  const SegmentDefinition& definition);
std::vector<SegmentDefinition> resolve_marker_only_definitions(
    std::span<const SegmentDefinition> definitions,
    std::span<const std::optional<std::size_t>> matches,
    std::span<const SegmentDefinition> detected);
std::expected<std::vector<SegmentDefinition>, SegmentExclusionReason> segment_definitions_for_lap(
    std::span<const SegmentDefinition> turn_list, std::span<const SegmentDefinition> definitions,
    const SegmentLapInput* reference, const SegmentLapInput& lap);

std::expected<std::pair<double, double>, SegmentExclusionReason> straight_window_between_turns(
    std::span<const SegmentDefinition> turns, const SegmentDefinition& a,
    const SegmentDefinition& b);
std::vector<StraightSegmentDefinition> straight_segments_between_turns(
    std::span<const SegmentDefinition> turns, bool cyclic);
std::vector<SegmentSequenceEntry> build_segment_sequence(
    std::span<const SegmentDefinition> turns, std::span<const StraightSegmentDefinition> straights);
bool lap_is_cyclic(const SegmentLapInput& lap);

std::optional<std::string> turn_reference_text(const SegmentDefinition& turn);
void assign_display_names(std::vector<SegmentResult>& turns,
                          std::vector<StraightSegmentResult>* straights);

}  // namespace telemetry
