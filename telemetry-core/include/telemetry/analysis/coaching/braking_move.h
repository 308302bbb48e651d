// Names what changed between a reference braking zone and a compared one:
// a shorter harder zone, braking later, releasing earlier, braking lighter
// or braking earlier, with the measured differences as evidence; and the
// neutral insight that states the move.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "telemetry/records/coaching.h"

namespace telemetry {

// Compared zone minus reference zone; distance differences wrap around a
// closed lap of `lap_length_m` when that is positive.
BrakingMoveClassification classify_braking_move(const BrakingZoneOutput& reference,
                                                const BrakingZoneOutput& compared,
                                                double lap_length_m);

std::optional<CoachingInsight> braking_move_insight(const BrakingMoveClassification& classification,
                                                    std::uint32_t zone_id,
                                                    std::optional<std::uint32_t> corner_number,
                                                    std::optional<std::string> turn_label,
                                                    std::optional<GeoPoint> location,
                                                    bool estimated);

}  // namespace telemetry
