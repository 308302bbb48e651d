/*
 * Merges several laps into one profile averaged by whole metre and a list of places where
 * longitudinal g drops sharply. The selection only affects the reference lap and the lap length;
 * the profile and the onsets draw on all laps. Lap length comes first, because it bounds the
 * accepted distances and lets onsets group across the line. One pass over the samples then fills
 * the metre table and collects onsets, and each onset group is finally reduced against the
 * finished profile.
 */
#include "telemetry/analysis/aggregate/aggregate.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <map>
#include <set>

namespace telemetry {
namespace {

// 2^63 is the first double too large for a signed 64-bit key. The double just below it is already
// whole, so rounding cannot reach the limit.
constexpr double kFirstUnkeyedMetre = 0x1p63;

// Each channel has its own count because a sample may lack some channels; `laps` counts distinct
// laps, not samples.
struct PointAccumulator {
  std::uint32_t laps = 0;
  double speed_sum = 0.0, lat_g_sum = 0.0, lon_g_sum = 0.0, lat_sum = 0.0, lon_sum = 0.0;
  std::uint64_t speed_n = 0, lat_g_n = 0, lon_g_n = 0, pos_n = 0;
};

std::optional<double> finite_at(const std::vector<double>& v, std::size_t i) {
  if (i < v.size() && std::isfinite(v[i])) return v[i];
  return std::nullopt;
}

std::optional<double> mean(double sum, std::uint64_t n) {
  if (n == 0) return std::nullopt;
  return sum / static_cast<double>(n);
}

constexpr double kJoinGapM = 20.0;

}  // namespace

// A rejected step leaves `prev` in place, so the next sample is measured from the last accepted
// one. With distances 0, 50, 500, 40, 100 one second apart, 500 and 40 are rejected, then 100 is
// 50 m in 3 s from 50, giving 100 m.
std::optional<double> measured_lap_length(const LapTelemetryData& lap) {
  const std::size_t n = std::min(lap.t.size(), lap.d.size());
  std::optional<std::pair<double, double>> prev;
  std::size_t kept = 0;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(lap.d[i])) continue;
    const std::pair<double, double> cur{static_cast<double>(lap.t[i]), lap.d[i]};
    ++kept;
    if (!prev) {
      prev = cur;
      continue;
    }
    const double dd = cur.second - prev->second;
    const double dt = (cur.first - prev->first) / 1000.0;
    if (dd > 0.0 && dt > 0.0 && dd <= 150.0 * dt) {
      sum += dd;
      prev = cur;
    }
  }
  // Two finite distances without an acceptable step still answer 0, not none.
  if (kept < 2) return std::nullopt;
  return sum;
}

std::optional<DecelOnset> aggregate_event_cluster(std::size_t min_laps, double lap_length,
                                                  std::span<const AggregatePoint> profile,
                                                  std::span<const OnsetEvent> group) {
  std::set<std::size_t> distinct;
  for (const auto& e : group) distinct.insert(e.second);
  if (distinct.size() < min_laps || group.empty()) return std::nullopt;
  double sum = -0.0;
  for (const auto& e : group) sum += e.first;
  double m = sum / static_cast<double>(group.size());
  // A group joined across the line can have a negative mean: -5 and 3 give -1, which becomes 999
  // on a 1000 m lap.
  if (m < 0.0) m += lap_length;
  DecelOnset out;
  out.distance_m = m;
  out.laps = static_cast<std::uint32_t>(distinct.size());
  const AggregatePoint* nearest = nullptr;
  for (const auto& p : profile) {
    if (nearest == nullptr || std::abs(p.distance_m - m) < std::abs(nearest->distance_m - m))
      nearest = &p;
  }
  if (nearest != nullptr) {
    out.lon_g = nearest->lon_g;
    out.lat = nearest->lat;
    out.lon = nearest->lon;
  }
  return out;
}

LapAggregate aggregate_laps(std::span<const LapTelemetryData> laps,
                            const std::vector<bool>& selected) {
  LapAggregate out;
  out.lap_count = static_cast<std::uint32_t>(std::min<std::size_t>(laps.size(), 0xFFFFFFFFu));
  const auto is_selected = [&](std::size_t w) { return w < selected.size() && selected[w]; };

  const LapTelemetryData* ref = nullptr;
  bool any_selected = false;
  for (std::size_t w = 0; w < laps.size(); ++w) {
    if (!is_selected(w)) continue;
    // Set before the lap time is checked, so a selected lap without a time still restricts which
    // laps give the length.
    any_selected = true;
    const auto& lap = laps[w];
    if (lap.lap_time_ms <= 0) continue;
    if (ref == nullptr || lap.lap_time_ms < ref->lap_time_ms ||
        (lap.lap_time_ms == ref->lap_time_ms && lap.lap_number < ref->lap_number)) {
      ref = &lap;
    }
  }
  if (ref != nullptr) {
    out.reference_lap_time_ms = ref->lap_time_ms;
    out.reference_lap_number = ref->lap_number;
  }

  std::vector<double> lengths;
  for (std::size_t w = 0; w < laps.size(); ++w) {
    if (any_selected && !is_selected(w)) continue;
    if (const auto len = measured_lap_length(laps[w])) lengths.push_back(*len);
  }
  std::sort(lengths.begin(), lengths.end());
  // The upper median for an even count. Without a positive length the bound is infinite and the
  // groups are not joined across the line.
  const double length = lengths.empty() ? 0.0 : lengths[lengths.size() / 2];
  const double bound = length > 0.0 ? 10.0 * length : std::numeric_limits<double>::infinity();

  std::optional<double> ref_lon;
  for (const auto& lap : laps) {
    for (const double v : lap.lon) {
      if (std::isfinite(v)) {
        ref_lon = v;
        break;
      }
    }
    if (ref_lon) break;
  }

  std::map<std::int64_t, PointAccumulator> table;
  std::vector<OnsetEvent> onsets;
  std::set<std::int64_t> touched;
  for (std::size_t w = 0; w < laps.size(); ++w) {
    const auto& lap = laps[w];
    touched.clear();
    // Starts afresh per lap, so an onset never spans two laps.
    std::optional<double> prev_lon_g;
    for (std::size_t i = 0; i < lap.d.size(); ++i) {
      const double di = lap.d[i];
      if (!std::isfinite(di) || di < 0.0 || di > bound) continue;
      // A metre beyond the 64-bit keys (a distance past 9.2e18 m, met only
      // when no lap length bounds the distances) cannot be held: left out.
      if (di >= kFirstUnkeyedMetre) continue;
      const auto key = static_cast<std::int64_t>(std::round(di));
      PointAccumulator& acc = table[key];
      if (touched.insert(key).second) ++acc.laps;
      if (const auto v = finite_at(lap.speed, i)) acc.speed_sum += *v, ++acc.speed_n;
      if (const auto v = finite_at(lap.lat_g, i)) acc.lat_g_sum += *v, ++acc.lat_g_n;
      const auto lg = finite_at(lap.lon_g, i);
      if (lg) acc.lon_g_sum += *lg, ++acc.lon_g_n;
      const auto la = finite_at(lap.lat, i);
      const auto lo = finite_at(lap.lon, i);
      if (la && lo && !(*la == 0.0 && *lo == 0.0)) {
        double lon = *lo;
        // Shifts by whole turns towards the reference so that averaging works across the 180
        // degree meridian: with reference 179.5, -179.5 becomes 180.5.
        if (ref_lon) lon += std::round((*ref_lon - lon) / 360.0) * 360.0;
        acc.lat_sum += *la;
        acc.lon_sum += lon;
        ++acc.pos_n;
      }
      if (lg) {
        // A gradual fall such as -0.05, -0.2, -0.35 is no onset, as the previous value must still
        // be above -0.1. A missing value leaves the previous one standing.
        if (prev_lon_g && *prev_lon_g > -0.1 && *lg < -0.3) onsets.emplace_back(di, w);
        prev_lon_g = lg;
      }
    }
  }

  out.profile.reserve(table.size());
  for (const auto& [key, acc] : table) {
    AggregatePoint p;
    p.distance_m = static_cast<double>(key);
    p.laps = acc.laps;
    p.speed = mean(acc.speed_sum, acc.speed_n);
    p.lat_g = mean(acc.lat_g_sum, acc.lat_g_n);
    p.lon_g = mean(acc.lon_g_sum, acc.lon_g_n);
    if (acc.pos_n > 0) {
      p.lat = acc.lat_sum / static_cast<double>(acc.pos_n);
      // Brings the mean back into [-180, 180): 180.5 gives 0.5 after fmod, then -179.5.
      double x = std::fmod(acc.lon_sum / static_cast<double>(acc.pos_n) + 180.0, 360.0);
      if (x < 0.0) x += 360.0;
      p.lon = x - 180.0;
    }
    out.profile.push_back(p);
  }

  std::stable_sort(onsets.begin(), onsets.end(), [](const OnsetEvent& a, const OnsetEvent& b) {
    return std::strong_order(a.first, b.first) < 0;
  });
  std::vector<std::vector<OnsetEvent>> groups;
  for (const auto& e : onsets) {
    // The gap is taken to the group's last member, so a chain 0, 15, 30 is one group although it
    // spans 30 m.
    if (!groups.empty() && e.first - groups.back().back().first < kJoinGapM) {
      groups.back().push_back(e);
    } else {
      groups.push_back({e});
    }
  }
  if (length > 0.0 && groups.size() >= 2) {
    // The gap across the line: 1000 + 5 - 995 = 10 m. It is negative when onsets spread further
    // than the length, and then nothing is joined.
    const double g = length + groups.front().front().first - groups.back().back().first;
    if (g >= 0.0 && g < kJoinGapM) {
      std::vector<OnsetEvent> joined;
      // Moved one lap back so that the mean falls near the line instead of mid-lap.
      for (const auto& e : groups.back()) joined.emplace_back(e.first - length, e.second);
      joined.insert(joined.end(), groups.front().begin(), groups.front().end());
      groups.pop_back();
      groups.front() = std::move(joined);
    }
  }
  const std::size_t n = laps.size();
  // A third of all laps rounded up, but at least two when there are two: 1 lap needs 1, 2 to 6
  // need 2, 7 need 3.
  const std::size_t min_laps = std::max((n + 2) / 3, std::min<std::size_t>(n, 2));
  for (const auto& grp : groups) {
    if (auto p = aggregate_event_cluster(min_laps, length, out.profile, grp))
      out.decel_onsets.push_back(*p);
  }
  // The joined group comes first but its mean may have wrapped to the lap's end, so the order is
  // restored here.
  std::stable_sort(out.decel_onsets.begin(), out.decel_onsets.end(),
                   [](const DecelOnset& a, const DecelOnset& b) {
                     return std::strong_order(a.distance_m, b.distance_m) < 0;
                   });
  return out;
}

}  // namespace telemetry
