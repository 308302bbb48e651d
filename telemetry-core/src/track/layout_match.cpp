/*
 * Picks the stored layout that a session's laps fit best. Invalid coordinates are dropped, one lap
 * is chosen as the reference for measuring, and longitudes are re-expressed around its first
 * point. Each candidate then goes through layout_fit, and a winner is named only if it is close
 * and beats the default by a clear margin.
 */
#include "telemetry/track/layout_match.h"

#include <cmath>

#include "telemetry/track/shape.h"

namespace telemetry {

namespace {

// The reference longitude becomes 90 degrees, so a session near the
// antimeridian never straddles the seam.
double re_express(double lon, double reference) {
  // With reference 179.9, a longitude of -179.9 gives -89.8, then 270.2, and ends as 90.2, just
  // past the reference's 90. The correction below is needed because fmod keeps the sign of its
  // first argument.
  double r = std::fmod(lon - reference + 270.0, 360.0);
  if (r < 0.0) r += 360.0;
  return r - 180.0;
}

}  // namespace

LayoutMatch match_layout(std::span<const MatchLap> laps,
                         std::span<const LayoutCandidate> candidates) {
  // 1. Kept points.
  std::vector<std::vector<std::pair<double, double>>> kept(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i) {
    for (const auto& [lat, lon] : laps[i].points) {
      if (is_valid_lat_lon(lat, lon)) kept[i].emplace_back(lat, lon);
    }
  }
  auto qualifies = [&](std::size_t i) {
    return laps[i].lap_number != 0 && laps[i].valid && !kept[i].empty();
  };

  // 2. Reference lap: the qualifying lap with the most kept points.
  std::optional<std::size_t> reference;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    // The strict comparison keeps the earlier of two equally long laps.
    if (qualifies(i) && (!reference || kept[i].size() > kept[*reference].size())) reference = i;
  }
  if (!reference) {
    // With no qualifying lap, the first one with points still serves for the mean distance, but it
    // never joins offset_laps.
    for (std::size_t i = 0; i < laps.size(); ++i) {
      if (!kept[i].empty()) {
        reference = i;
        break;
      }
    }
  }

  // 3-5. Reference longitude and re-expressed laps.
  const double lon_ref = reference ? kept[*reference][0].second : 0.0;
  std::vector<std::vector<TimedPosition>> offset_laps;
  std::vector<TimedPosition> reference_fixes;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (!qualifies(i) && reference != i) continue;
    std::vector<TimedPosition> lap;
    lap.reserve(kept[i].size());
    for (const auto& [lat, lon] : kept[i])
      lap.push_back({std::nullopt, lat, re_express(lon, lon_ref), 0.0});
    // This copy must come before the move below, which empties the lap.
    if (reference == i) reference_fixes = lap;
    if (qualifies(i)) offset_laps.push_back(std::move(lap));
  }

  // 6. One fit per candidate.
  LayoutMatch match;
  match.fits.reserve(candidates.size());
  for (const LayoutCandidate& c : candidates) {
    const std::optional<std::span<const TimedPosition>> fixes =
        reference ? std::optional<std::span<const TimedPosition>>(reference_fixes) : std::nullopt;
    match.fits.push_back(layout_fit(c, offset_laps, fixes, lon_ref));
  }

  // 7. Best fit: clearly better than the default.
  if (candidates.size() < 2) return match;
  std::optional<std::size_t> best, fallback_default;
  for (std::size_t i = 0; i < match.fits.size(); ++i) {
    const auto& mean = match.fits[i].mean_distance_m;
    // A candidate whose default flag is unset is passed over, however well it fits.
    if (!mean || !(*mean < kCloseFitM) || !candidates[i].is_default) continue;
    if (!best || *mean < *match.fits[*best].mean_distance_m) best = i;
    if (!fallback_default && *candidates[i].is_default) fallback_default = i;
  }
  if (!best) return match;
  // If the default is itself the best, the difference is 0 and nothing is named.
  if (fallback_default &&
      *match.fits[*fallback_default].mean_distance_m - *match.fits[*best].mean_distance_m <=
          kDefaultMarginM)
    return match;
  match.best_fit = match.fits[*best].id;
  return match;
}

}  // namespace telemetry
