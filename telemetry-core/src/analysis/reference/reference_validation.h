// Whether a reference event table handed back by a caller can be trusted:
// version, sizes, finite numbers wherever the statistics read them, and an
// axis, layout map, reference trace, turns and laps that agree with each
// other as the builder makes them. The first failed check gives its code; a
// table that passes goes to the statistics.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "analysis/reference/reference_records.h"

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
inline constexpr double kMinReferenceTraceSpacingM = 2.0;

std::expected<ReferenceConsistencyResult, ReferenceTableError> check_reference_event_table(
    const ReferenceStatsRequest& request);

// The first table check that fails, or none.
std::optional<ReferenceTableError> reference_event_table_fault(const ReferenceEventTable& table);

}  // namespace telemetry
