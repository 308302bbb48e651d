/*
 * Turns a capture's channel samples and GPS fixes into a timeline, then reads that timeline as
 * interpolated snapshots. The build step picks the time stamps, an even grid or the union of
 * recorded times, and stores the series, laps and config that later reads depend on. Snapshots
 * come either at an arbitrary time or stamp by stamp through a cursor that moves only forward, and
 * lap replay is built on the first kind. Lookups rely on series sorted by time and laps sorted by
 * start.
 */
#include "telemetry/analysis/timeline/timeline.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace telemetry {
namespace {

// Subtracts in 128 bits because the gap between two extreme 64-bit stamps does not fit in 64 bits.
double idiff(std::int64_t a, std::int64_t b) {
  return static_cast<double>(static_cast<__int128>(a) - b);
}

// Interpolates along the shorter arc. From 350 to 10 the raw difference of -340 becomes +20, so
// halfway gives 360, which is folded to 0. The caller must ensure that lo + 1 exists and that the
// two stamps differ.
double wrap_heading_between(const TimeSeries& s, std::size_t lo, std::int64_t t) {
  double dv = s[lo + 1].second - s[lo].second;
  if (dv > 180.0) {
    dv -= 360.0;
  } else if (dv < -180.0) {
    dv += 360.0;
  }
  double h = s[lo].second + (idiff(t, s[lo].first) / idiff(s[lo + 1].first, s[lo].first)) * dv;
  if (h < 0.0) {
    h += 360.0;
  } else if (h >= 360.0) {
    h -= 360.0;
  }
  return h;
}

// Needs a non-empty series. Times outside it hold the first or last heading instead of
// extrapolating.
double heading_at(const TimeSeries& s, std::int64_t t) {
  if (s.size() == 1) return s[0].second;
  const auto it = std::upper_bound(s.begin(), s.end(), t,
                                   [](std::int64_t v, const auto& p) { return v < p.first; });
  std::size_t lo = it == s.begin() ? 0 : static_cast<std::size_t>(it - s.begin()) - 1;
  // Keeps lo + 1 a valid index when t is at or past the last sample; the single-sample case has
  // already returned, so size - 2 cannot wrap.
  lo = std::min(lo, s.size() - 2);
  if (t <= s[lo].first) return s[lo].second;
  if (t >= s[lo + 1].first) return s[lo + 1].second;
  return wrap_heading_between(s, lo, t);
}

// The end stamp still belongs to the lap, with progress 1. Callers check that t is not before the
// start. A lap of zero or negative length yields nothing, which also avoids dividing by zero.
std::optional<std::pair<std::uint16_t, float>> lap_part(const Lap& lap, std::int64_t t) {
  const __int128 span = static_cast<__int128>(lap.end_time_ms) - lap.start_time_ms;
  if (t > lap.end_time_ms || span <= 0) return std::nullopt;
  const float p = static_cast<float>(idiff(t, lap.start_time_ms)) / static_cast<float>(span);
  return std::pair{lap.number, std::clamp(p, 0.0f, 1.0f)};
}

TimeSeries to_series(const std::vector<TimedSample>& v) {
  TimeSeries s;
  s.reserve(v.size());
  for (const auto& x : v) s.emplace_back(x.timestamp_ms, x.value);
  return s;
}

std::string refuse_rate(std::uint32_t rate) {
  return "rate_hz " + std::to_string(rate) + " is above the largest rate of " +
         std::to_string(kMaxTimelineRateHz) + " Hz";
}

}  // namespace

// Resumes from the segment found last time, so a full pass over ascending times walks the series
// once. The cursor does not step back: a time earlier than its sample returns that sample's value.
// Among samples with equal stamps the last one is used, so the divisor below is not zero.
double series_value_at_time_cursor(const TimeSeries& s, std::int64_t t, std::size_t& cursor) {
  const std::size_t n = s.size();
  if (n == 0) return 0.0;
  if (n == 1) return s[0].second;
  std::size_t c = std::min(cursor, n - 1);
  while (c < n - 1 && s[c + 1].first <= t) ++c;
  cursor = c;
  if (t <= s[c].first || c == n - 1) return s[c].second;
  return s[c].second + (s[c + 1].second - s[c].second) *
                           (idiff(t, s[c].first) / idiff(s[c + 1].first, s[c].first));
}

std::expected<LapTimeline, std::string> build_lap_timeline(const CaptureTelemetry& capture,
                                                           const TimelineConfig& config) {
  // Checked first because a rate above 1000 would make the integer step below zero.
  if (config.rate_hz > kMaxTimelineRateHz) return std::unexpected(refuse_rate(config.rate_hz));
  LapTimeline out;
  if (config.rate_hz > 0) {
    // Whole milliseconds, rounded down: 3 Hz gives 333 ms.
    const std::int64_t step = 1000 / config.rate_hz;
    std::optional<std::int64_t> lo, hi;
    const auto see = [&](std::int64_t a, std::int64_t b) {
      lo = lo ? std::min(*lo, a) : a;
      hi = hi ? std::max(*hi, b) : b;
    };
    // The range spans every channel and fix in the capture, even those the config leaves out, so
    // grids of different selections line up. Taking front and back relies on samples being in time
    // order.
    for (const auto& [name, s] : capture.channel_series) {
      if (!s.empty()) see(s.front().timestamp_ms, s.back().timestamp_ms);
    }
    for (const auto& f : capture.gps_points) see(f.timestamp_ms, f.timestamp_ms);
    // A capture whose stamps are all equal, or that has none, gets an empty grid.
    if (lo && hi && *hi > *lo) {
      // The last stamp may fall short of the end: 1000 to 2100 at 4 Hz gives 1100 / 250 + 1 = 5
      // stamps, ending at 2000. The count is tested before anything is reserved.
      const __int128 count = (static_cast<__int128>(*hi) - *lo) / step + 1;
      if (count > static_cast<__int128>(kMaxTimelinePoints)) {
        return std::unexpected(
            "a timeline grid of " + std::to_string(static_cast<long long>(count)) +
            " time stamps is above the limit of " + std::to_string(kMaxTimelinePoints));
      }
      out.timestamps_ms.reserve(static_cast<std::size_t>(count));
      for (__int128 k = 0; k < count; ++k)
        out.timestamps_ms.push_back(static_cast<std::int64_t>(*lo + k * step));
    }
  }
  if (config.channels.empty()) {
    for (const auto& [name, s] : capture.channel_series) out.channels.emplace(name, to_series(s));
  } else {
    // Unknown names are skipped without an error, and a repeated name just overwrites its own
    // entry.
    for (const auto& name : config.channels) {
      const auto it = capture.channel_series.find(name);
      if (it != capture.channel_series.end())
        out.channels.insert_or_assign(name, to_series(it->second));
    }
  }
  // Runs after the channels are chosen, since only their stamps count here. The set sorts and
  // removes duplicates, giving the ascending order the cursor needs.
  if (config.rate_hz == 0) {
    std::set<std::int64_t> stamps;
    for (const auto& [name, s] : out.channels) {
      for (const auto& p : s) stamps.insert(p.first);
    }
    if (config.include_gps) {
      for (const auto& f : capture.gps_points) stamps.insert(f.timestamp_ms);
    }
    out.timestamps_ms.assign(stamps.begin(), stamps.end());
  }
  // Filled whatever include_gps says; that flag is applied when a snapshot is taken. Fixes without
  // an optional field are left out of its series, so reads interpolate across the gap.
  for (const auto& f : capture.gps_points) {
    out.lat_series.emplace_back(f.timestamp_ms, f.latitude);
    out.lon_series.emplace_back(f.timestamp_ms, f.longitude);
    if (f.altitude) out.altitude_series.emplace_back(f.timestamp_ms, *f.altitude);
    if (f.speed) out.speed_series.emplace_back(f.timestamp_ms, *f.speed);
    if (f.heading) out.heading_series.emplace_back(f.timestamp_ms, *f.heading);
  }
  out.laps = capture.laps;
  out.config = config;
  return out;
}

TimelineSnapshot timeline_snapshot_at(const LapTimeline& tl, std::int64_t t) {
  TimelineSnapshot s;
  s.time_ms = t;
  s.channels.reserve(tl.channels.size());
  for (const auto& [name, series] : tl.channels)
    s.channels.emplace(name, series_value_at_time(series, t));
  if (tl.config.include_gps && !tl.lat_series.empty()) {
    TimelinePosition p;
    p.lat = series_value_at_time(tl.lat_series, t);
    p.lon = series_value_at_time(tl.lon_series, t);
    if (!tl.altitude_series.empty()) p.altitude = series_value_at_time(tl.altitude_series, t);
    if (!tl.speed_series.empty()) p.speed = series_value_at_time(tl.speed_series, t);
    if (!tl.heading_series.empty()) p.heading = heading_at(tl.heading_series, t);
    s.position = p;
  }
  if (tl.config.include_laps && !tl.laps.empty()) {
    // Finds the last lap starting at or before t, so an instant shared by one lap's end and the
    // next one's start goes to the later lap.
    const auto it =
        std::upper_bound(tl.laps.begin(), tl.laps.end(), t,
                         [](std::int64_t v, const Lap& l) { return v < l.start_time_ms; });
    const auto k = static_cast<std::size_t>(it - tl.laps.begin());
    if (k > 0) {
      if (const auto part = lap_part(tl.laps[k - 1], t)) {
        s.lap_number = part->first;
        s.lap_progress = part->second;
      }
    }
  }
  return s;
}

// Takes the next stamp and advances every cursor to it. The timeline is held by pointer and must
// outlive the cursor, and its series must not change between calls.
std::optional<TimelineSnapshot> next_timeline_snapshot(TimelineCursor& cur) {
  const LapTimeline& tl = *cur.timeline;
  if (cur.next >= tl.timestamps_ms.size()) return std::nullopt;
  const std::int64_t t = tl.timestamps_ms[cur.next++];
  TimelineSnapshot s;
  s.time_ms = t;
  s.channels.reserve(tl.channels.size());
  for (const auto& [name, series] : tl.channels) {
    s.channels.emplace(name, series_value_at_time_cursor(series, t, cur.channel_cursors[name]));
  }
  if (tl.config.include_gps && !tl.lat_series.empty()) {
    TimelinePosition p;
    p.lat = series_value_at_time_cursor(tl.lat_series, t, cur.lat);
    p.lon = series_value_at_time_cursor(tl.lon_series, t, cur.lon);
    if (!tl.altitude_series.empty())
      p.altitude = series_value_at_time_cursor(tl.altitude_series, t, cur.altitude);
    if (!tl.speed_series.empty())
      p.speed = series_value_at_time_cursor(tl.speed_series, t, cur.speed);
    const TimeSeries& hs = tl.heading_series;
    if (hs.size() == 1) {
      p.heading = hs[0].second;
    } else if (hs.size() >= 2) {
      const std::size_t last = hs.size() - 1;
      std::size_t c = std::min(cur.heading, last);
      while (c < last && hs[c + 1].first <= t) ++c;
      cur.heading = c;
      // Same holding at the ends as heading_at, but using the remembered index.
      p.heading = (c == last || hs[c].first >= t) ? hs[c].second : wrap_heading_between(hs, c, t);
    }
    s.position = p;
  }
  if (tl.config.include_laps && !tl.laps.empty()) {
    std::size_t c = std::min(cur.lap, tl.laps.size() - 1);
    while (c + 1 < tl.laps.size() && tl.laps[c + 1].start_time_ms <= t) ++c;
    cur.lap = c;
    const Lap& lap = tl.laps[c];
    // Before the first lap starts, the index still points at lap 0, which must not be reported.
    if (t >= lap.start_time_ms) {
      if (const auto part = lap_part(lap, t)) {
        s.lap_number = part->first;
        s.lap_progress = part->second;
      }
    }
  }
  return s;
}

std::expected<LapReplay, std::string> lap_replay_frames(const LapTimeline& tl, const Lap& lap,
                                                        std::uint32_t rate_hz) {
  if (rate_hz > kMaxTimelineRateHz) return std::unexpected(refuse_rate(rate_hz));
  // A zero rate means 10 ms steps here, not the union of recorded stamps as in the build.
  const std::int64_t step = rate_hz > 0 ? 1000 / rate_hz : 10;
  LapReplay out{{}, lap.time_ms, lap.start_time_ms, lap.end_time_ms, lap.number};
  const __int128 span = static_cast<__int128>(lap.end_time_ms) - lap.start_time_ms;
  // A lap ending before it starts gives a successful result with no frames.
  if (span < 0) return out;
  if (span / step + 1 > static_cast<__int128>(kMaxTimelinePoints)) {
    return std::unexpected("a lap replay of more than " + std::to_string(kMaxTimelinePoints) +
                           " frames is refused");
  }
  // Both ends are included, so a zero-length lap still gets one frame. The last frame reaches
  // progress 1 only if the step divides the span.
  for (__int128 e = 0; e <= span; e += step) {
    TimelineSnapshot s = timeline_snapshot_at(tl, static_cast<std::int64_t>(lap.start_time_ms + e));
    const float p =
        static_cast<float>(static_cast<double>(e)) / static_cast<float>(static_cast<double>(span));
    // A zero-length lap computes 0 / 0, and that NaN is passed on unclamped.
    s.lap_progress = std::isnan(p) ? p : std::clamp(p, 0.0f, 1.0f);
    // Overrides whatever the snapshot found, so frames carry the requested lap even if the
    // timeline holds no laps or a neighbour starts at the same instant.
    s.lap_number = lap.number;
    out.frames.push_back(std::move(s));
  }
  return out;
}

}  // namespace telemetry
