/*
 * Counts what one lap holds and words the refusal for a request that holds too much. Each check
 * returns a whole sentence when a total is past its limit and nothing otherwise, so a total equal
 * to the limit passes. The counters work on one lap while the checks take totals over all laps, so
 * the sums are formed by the caller.
 */
#include "analysis/segments/session_bounds_internal.h"

#include <algorithm>

#include "util/text.h"

namespace telemetry {

std::size_t lap_fix_count(const LapTelemetryData& lap) {
  // Channels can differ in length, so the longest decides; counting only times would miss a longer
  // channel.
  return std::max({lap.t.size(), lap.d.size(), lap.speed.size(), lap.brake.size(),
                   lap.throttle.size(), lap.lat_g.size(), lap.lon_g.size(), lap.lat.size(),
                   lap.lon.size(), lap.steering.size(), lap.yaw_rate.size()});
}

std::size_t lap_geometry_points(const LapTelemetryData& lap) {
  std::size_t points = 0;
  for (const TrackTurnWindow& w : lap.turn_windows) points += w.geometry.size();
  return points;
}

std::optional<std::string> session_laps_past_bounds(std::string_view what, std::size_t laps,
                                                    std::size_t fixes) {
  // The lap count is tested first, so a request past both limits hears only about its laps.
  if (laps > kMaxSessionLaps)
    return cat(what, " takes at most ", kMaxSessionLaps,
               " laps, as it keeps every lap's figures; these are ", laps);
  if (fixes > kMaxSessionFixes)
    return cat(what, " takes laps of at most ", kMaxSessionFixes,
               " fixes in all, as it reads every fix; these ", laps, " laps hold ", fixes);
  return std::nullopt;
}

std::optional<std::string> session_windows_past_bound(std::string_view what, std::size_t windows,
                                                      std::string_view which) {
  if (windows <= kMaxSessionTurnWindows) return std::nullopt;
  // `which` is appended as it stands and has to read on from the semicolon.
  return cat(what, " measures at most ", kMaxSessionTurnWindows, " turn windows in all; ", which);
}

std::optional<std::string> session_geometry_past_bound(std::string_view what, std::size_t laps,
                                                       std::size_t points) {
  if (points <= kMaxSessionGeometryPoints) return std::nullopt;
  return cat(what, " takes turn windows of at most ", kMaxSessionGeometryPoints,
             " geometry points in all, as it keeps every window's line; these ", laps,
             " laps' windows hold ", points);
}

}  // namespace telemetry
