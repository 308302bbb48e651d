// The key tables of three requests of the layout corner metrics and the
// handling balance, and the number-or-null reading that four layout records
// use. A key is recognised by its length first, then byte for byte; a key
// that is not listed is skipped (its value read for well-formedness), never
// rejected. The records themselves belong to their analyses, which declare
// them with these tables.
// The JSON schemas and codecs of these records: records/key_tables_json.h.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace telemetry {

inline constexpr std::array<std::string_view, 9> kBalanceSnapshotRequestKeys = {
    "laps",         "trackLayouts", "selectedTrackLayoutId",    "refLap",
    "refLapSource", "selectedLaps", "cornerTypeOverridesByRef", "steps",
    "layoutMatch"};

inline constexpr std::array<std::string_view, 7> kLayoutTurnBoundsRequestKeys = {
    "laps",
    "layoutOffset",
    "storedLayout",
    "resolvedLayout",
    "alignments",
    "refLap",
    "representativeLengthMeters"};

inline constexpr std::array<std::string_view, 7> kLayoutDistanceMapRequestKeys = {
    "referenceLengthMeters", "startFinishPosition", "lapLengthMeters", "alignment",
    "referenceDistances",    "lapDistances",        "stretch"};

// The key's position in its record's declaration order, or absent when the
// key is not listed (the reader then skips the member).
std::optional<std::size_t> balance_snapshot_request_field(std::string_view key);
std::optional<std::size_t> layout_turn_bounds_request_field(std::string_view key);
std::optional<std::size_t> layout_distance_map_request_field(std::string_view key);

}  // namespace telemetry
