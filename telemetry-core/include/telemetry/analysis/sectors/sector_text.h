// Short texts of sector results for a host's lap list: times in seconds with
// three decimals, deltas with their sign, and the optimal lap in minutes and
// seconds with the sectors it is made of.
#pragma once

#include <cstdint>
#include <string>

#include "telemetry/analysis/sectors/route_sectors.h"

namespace telemetry {

// 83456 ms → "83.456"; whole seconds only, 90000 ms → "90.000".
std::string seconds_text(std::int64_t ms);
// "+0.250" above 0, otherwise unsigned: 0 → "0.000", -120 ms → "-0.120".
std::string signed_seconds_text(std::int64_t ms);
// The sector's time when it is the best one, its delta to the best otherwise.
std::string time_or_delta_text(const SectorComparison& sector);
// "S2: 53.456 (L5)".
std::string optimal_sector_text(const OptimalSector& sector);
// "S1: 30.000".
std::string sector_time_text(const SectorTime& sector);
// "Optimal: 1:23.456 [S1: 30.000 (L2) | S2: 53.456 (L5)]".
std::string optimal_lap_text(const OptimalLap& lap);
// "S1: 30.000 | S2: 53.456" for the lap's sector times.
std::string joined_sector_texts(const Lap& lap);

}  // namespace telemetry
