/*
 * Turns stored laps back into rows on a time axis. For each lap it picks the usable positions,
 * finds one sorted sample series per role, builds the axis from the fixes alone or merged with the
 * channel times, and takes the lap's origin from earliest_fix_time. build_reopened_rows then walks
 * the axis once, adding up distance and looking up each role's value. Nothing is shared between
 * laps, so each has its own origin and distance.
 */
#include "telemetry/stored/reopen.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "channels/catalogue.h"
#include "gps/fix_rules.h"
#include "stored/roles.h"
#include "telemetry/math/sample_math.h"
#include "telemetry/stored/series.h"

namespace telemetry {

// With the independent flag off, usable fixes alone decide, and channels count only when there is
// no such fix. With the flag on, the earliest of both wins: a fix at 5000 and a finite sample at
// 4000 give 5000 or 4000. A sample whose value is NaN does not count, however early.
double earliest_fix_time(const StoredSessionRecord& session) {
  std::vector<double> times;
  for (const auto& f : session.fixes)
    if (is_usable_position(f.latitude, f.longitude) && std::isfinite(f.timestamp_ms))
      times.push_back(f.timestamp_ms);
  if (!session.independent_channel_times && !times.empty())
    return *std::min_element(times.begin(), times.end());
  double best = std::numeric_limits<double>::infinity();
  for (double t : times) best = std::min(best, t);
  for (const auto& c : session.channels)
    for (const auto& s : c.samples)
      if (std::isfinite(s.timestamp_ms) && std::isfinite(s.value))
        best = std::min(best, s.timestamp_ms);
  // Still infinite means that neither a fix nor a sample was usable, and the origin falls back to
  // 0.
  return std::isfinite(best) ? best : 0.0;
}

// The 100 ms limit is inclusive on both sides: with the last sample at 200, a time of 300 still
// reads it and 301 reads nothing.
std::optional<double> sample_value_near(const std::vector<StoredSample>& samples, double t) {
  const auto p = nearest_sample_index(samples, t);
  if (p && std::abs(samples[*p].timestamp_ms - t) <= 100.0) return samples[*p].value;
  return std::nullopt;
}

namespace {
// The last sample at or before t, only when its time is exactly t.
std::optional<double> exact_sample_at(const std::vector<StoredSample>& s, double t) {
  // Needs samples sorted by time. For times 10, 20, 20 a `t` of 20 reads the second 20, while 15
  // lands after 10, which is no exact match, and gives nothing.
  const auto after = std::partition_point(
      s.begin(), s.end(), [t](const StoredSample& x) { return x.timestamp_ms <= t; });
  if (after == s.begin()) return std::nullopt;
  const auto& last = *(after - 1);
  if (last.timestamp_ms == t) return last.value;
  return std::nullopt;
}
}  // namespace

std::vector<ReopenedRow> build_reopened_rows(const std::vector<TimeBaseEntry>& time_base,
                                             const RoleSeries& roles, double origin_ms,
                                             bool independent_channel_times) {
  std::vector<ReopenedRow> rows;
  rows.reserve(time_base.size());
  double distance = 0.0;
  std::optional<ThinnedFix> previous;
  for (const auto& entry : time_base) {
    ReopenedRow row;
    if (entry.fix) {
      // Measured from the last row that had a fix, not from the last row. Rows without a fix
      // repeat the distance reached so far, and the first fix adds nothing.
      if (previous)
        distance += haversine_distance_m(previous->latitude, previous->longitude,
                                         entry.fix->latitude, entry.fix->longitude);
      previous = entry.fix;
      row.latitude = entry.fix->latitude;
      row.longitude = entry.fix->longitude;
    }
    const double t = entry.timestamp_ms;
    // Only the speed changes its lookup with the flag; the other roles accept a sample within 100
    // ms either way.
    row.speed = independent_channel_times ? exact_sample_at(roles.speed, t)
                                          : sample_value_near(roles.speed, t);
    row.brake = sample_value_near(roles.brake, t);
    row.throttle = sample_value_near(roles.throttle, t);
    row.lateral_g = sample_value_near(roles.lateral_g, t);
    row.longitudinal_g = sample_value_near(roles.longitudinal_g, t);
    row.elapsed_ms = t - origin_ms;
    row.distance_m = distance;
    rows.push_back(row);
  }
  return rows;
}

namespace {
std::vector<StoredSample> sorted_channel_series(const std::vector<StoredSample>& samples) {
  std::vector<StoredSample> out = samples;
  const bool ordered = std::is_sorted(
      out.begin(), out.end(),
      [](const StoredSample& a, const StoredSample& b) { return a.timestamp_ms < b.timestamp_ms; });
  if (!ordered)
    std::stable_sort(out.begin(), out.end(), [](const StoredSample& a, const StoredSample& b) {
      return a.timestamp_ms < b.timestamp_ms;
    });
  return out;
}

std::vector<StoredSample> role_series(const std::vector<StoredChannel>& channels,
                                      std::span<const std::string_view> names) {
  // Names are the outer loop, so the preferred name wins over the channel order: " VSPD " beats
  // "Speed" wherever it stands. The first match ends the search, even if it has no samples.
  for (const auto& wanted : names)
    for (const auto& c : channels)
      if (normalize_channel_name(c.name) == wanted) return sorted_channel_series(c.samples);
  return {};
}
}  // namespace

std::vector<ReopenedRow> lap_rows_from_stored_lap(const StoredLap& lap) {
  std::vector<const PositionRecord*> usable;
  for (const auto& p : lap.positions)
    if (is_usable_position(p.latitude, p.longitude) && std::isfinite(p.time_ms))
      usable.push_back(&p);

  RoleSeries roles;
  roles.speed = role_series(lap.channels, kSpeedChannelNames);
  roles.brake = role_series(lap.channels, kBrakeChannelNames);
  roles.throttle = role_series(lap.channels, kThrottleChannelNames);
  roles.lateral_g = role_series(lap.channels, kLateralGChannelNames);
  roles.longitudinal_g = role_series(lap.channels, kLongitudinalGChannelNames);

  const bool merge = lap.merge_channel_times.value_or(false);
  std::vector<TimeBaseEntry> axis;
  auto fix_of = [](const PositionRecord& p) {
    return ThinnedFix{p.latitude, p.longitude, p.time_ms};
  };
  if (merge) {
    std::vector<TimeBaseEntry> all;
    for (const auto* p : usable) all.push_back({p->time_ms, fix_of(*p)});
    // Samples of every channel add times here, not only those of the role channels.
    for (const auto& c : lap.channels)
      for (const auto& s : c.samples) all.push_back({s.timestamp_ms, std::nullopt});
    // Fixes were added first and the sort is stable, so at an equal time a fix stands before the
    // samples.
    std::stable_sort(all.begin(), all.end(), [](const TimeBaseEntry& a, const TimeBaseEntry& b) {
      return a.timestamp_ms < b.timestamp_ms;
    });
    for (auto& e : all) {
      // One entry per distinct time. Fixes at 0 and 1000 with samples at 0, 500 and 1000 give the
      // axis 0, 500, 1000, with no fix at 500. Of two fixes at one time the later one stays.
      if (!axis.empty() && axis.back().timestamp_ms == e.timestamp_ms) {
        if (e.fix) axis.back().fix = e.fix;
      } else {
        axis.push_back(e);
      }
    }
  } else {
    for (const auto* p : usable) axis.push_back({p->time_ms, fix_of(*p)});
  }

  // The independent flag is left unset even for a merged lap, so the origin is the earliest usable
  // fix. A merged sample before that fix therefore gets a negative elapsed time.
  StoredSessionRecord as_session;
  for (const auto* p : usable) as_session.fixes.push_back(fix_of(*p));
  as_session.channels = lap.channels;
  const double reference = earliest_fix_time(as_session);

  // With merged times the speed takes only an exact-time sample, as a
  // session with independent channel times does.
  return build_reopened_rows(axis, roles, reference, merge);
}

std::vector<ReopenedLap> reopen_stored_laps(const std::vector<StoredLap>& laps) {
  std::vector<ReopenedLap> out;
  out.reserve(laps.size());
  for (const auto& lap : laps)
    out.push_back({lap_rows_from_stored_lap(lap), lap.number, lap.time_ms,
                   lap.merge_channel_times.value_or(false)});
  return out;
}

}  // namespace telemetry
