// Whether a reference event table handed back by a caller can be trusted:
// version, sizes, finite numbers wherever the statistics read them, and an
// axis, layout map, reference trace, turns and laps that agree with each
// other as the builder makes them. The first failed check gives its code; a
// table that passes goes to the statistics.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "telemetry/analysis/reference/reference_records.h"

namespace telemetry {

enum class ReferenceTableError : std::uint8_t {
  UnsupportedVersion = 0,
  NonFiniteNumber = 1,
  TooLarge = 2,
  LapNotEligible = 3,
  Malformed = 4
};

std::string_view reference_table_error_text(ReferenceTableError e);

inline constexpr std::size_t kMaxReferenceTableLaps = 2000;
inline constexpr std::size_t kMaxReferenceTurns = 64;
inline constexpr std::size_t kMaxReferenceTracePoints = 8000;
// The turn laps of all turns together: the statistics and their result grow
// with this count (2,000 laps over 16 turns, or 500 over 64), so a larger
// table is refused as too large before any number in it is looked at.
inline constexpr std::size_t kMaxReferenceTurnLaps = 32000;
// The statistics request's text: reading it costs in proportion, so a text
// longer than a table of that many turn laps at 2 KiB each is refused as too
// large before it is read.
inline constexpr std::size_t kMaxReferenceStatsRequestBytes = kMaxReferenceTurnLaps * 2048;
inline constexpr double kMinReferenceTraceSpacingM = 2.0;

std::expected<ReferenceConsistencyResult, ReferenceTableError> check_reference_event_table(
    const ReferenceStatsRequest& request);

// The first table check that fails, or none.
std::optional<ReferenceTableError> reference_event_table_fault(const ReferenceEventTable& table);

}  // namespace telemetry
