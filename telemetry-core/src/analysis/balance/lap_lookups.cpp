/*
 * Looks up a lap's stored alignment, uses it to decide whether the lap stays in the balance
 * analysis, and gets corner rows per lap through a cache filled on demand.
 */
#include "telemetry/analysis/balance/lap_lookups.h"

#include "telemetry/channels/keyed_tables.h"

namespace telemetry {

std::optional<BalanceLapAlignment> lap_alignment_for(
    const json::KeyedMap<std::optional<BalanceLapAlignment>>& table,
    std::optional<double> lap_number) {
  // A missing key and a stored empty entry both come back as nothing, so callers can't tell them
  // apart.
  const std::optional<BalanceLapAlignment>* entry = table.find(lap_number_key(lap_number));
  if (entry == nullptr) return std::nullopt;
  return *entry;
}

bool balance_lap_eligible(const BalanceRequest& request, const BalanceLap& lap) {
  const auto entry = lap_alignment_for(request.lap_alignments, lap.lap.lap_number);
  // Only an explicit false can drop a lap; a missing alignment or unknown coverage keeps it.
  if (!entry || entry->covers_layout != std::optional<bool>(false)) return true;
  if (!request.coaching_turn_windows.empty()) return false;
  for (const auto& e : request.coaching_turn_windows_by_lap) {
    if (e.value.is_array() && !e.value.as_array().empty()) return false;
  }
  return true;
}

std::vector<CornerCoachingOutput> lap_corner_analyses(const LapTelemetryData& lap) {
  return analyze_lap_corners(lap, false).rows;
}

std::vector<CornerCoachingOutput> lap_corners_cached(LapCornerCache& cache, std::size_t index,
                                                     const LapTelemetryData& lap) {
  // A filled slot is returned without looking at `lap`, so an index must stand for the same lap
  // for as long as the cache lives.
  if (index >= cache.size()) cache.resize(index + 1);
  if (!cache[index]) cache[index] = lap_corner_analyses(lap);
  return *cache[index];
}

std::vector<std::vector<CornerCoachingOutput>> corners_per_lap(
    std::span<const LapTelemetryData* const> laps, LapCornerCache& cache) {
  std::vector<std::vector<CornerCoachingOutput>> out;
  out.reserve(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i)
    out.push_back(lap_corners_cached(cache, i, *laps[i]));
  return out;
}

}  // namespace telemetry
