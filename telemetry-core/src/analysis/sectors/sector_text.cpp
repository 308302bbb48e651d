/*
 * Turns sector and lap times in milliseconds into display text, building single rows on
 * seconds_text and joining them with bars for a whole lap, while the optimal lap's total goes
 * through format_lap_time.
 */
#include "telemetry/analysis/sectors/sector_text.h"

#include "telemetry/analysis/live/live_coach.h"
#include "util/text.h"

namespace telemetry {

std::string seconds_text(std::int64_t ms) {
  return fixed_decimals(static_cast<double>(ms) / 1000.0, 3);
}

std::string signed_seconds_text(std::int64_t ms) {
  // A plus sign is added just above zero: 250 gives "+0.250", 0 stays "0.000", and -120 already
  // carries its minus.
  return ms > 0 ? cat("+", seconds_text(ms)) : seconds_text(ms);
}

std::string time_or_delta_text(const SectorComparison& sector) {
  return sector.is_best ? seconds_text(sector.time_ms) : signed_seconds_text(sector.delta_ms);
}

std::string optimal_sector_text(const OptimalSector& sector) {
  return cat("S", sector.sector, ": ", seconds_text(sector.time_ms), " (L", sector.lap_number, ")");
}

std::string sector_time_text(const SectorTime& sector) {
  return cat("S", sector.sector, ": ", seconds_text(sector.time_ms));
}

std::string optimal_lap_text(const OptimalLap& lap) {
  std::string sectors;
  for (const auto& s : lap.sectors) {
    // The bar goes before each row except the first, so an empty list yields an empty string.
    if (!sectors.empty()) sectors += " | ";
    sectors += optimal_sector_text(s);
  }
  return cat("Optimal: ", format_lap_time(static_cast<double>(lap.total_ms)), " [", sectors, "]");
}

std::string joined_sector_texts(const Lap& lap) {
  std::string out;
  for (const auto& s : lap.sector_times) {
    if (!out.empty()) out += " | ";
    out += sector_time_text(s);
  }
  return out;
}

}  // namespace telemetry
