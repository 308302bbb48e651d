// One session lap on its own axis: a point per GPS fix of its stream (or,
// without GPS, per speed sample, with the distance integrated from speed),
// each reading the driver inputs, G, steering, yaw rate and speed from the
// lap's view of the session channels; then the lap's roles, where its
// channels' own samples lie, and where each point's speed came from.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "capture/analysis_laps_from_stored/stored_lap_stages_internal.h"
#include "telemetry/math/units.h"
#include "util/large_pages.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

bool role_has_samples(const AnalysisStoredLap& lap, AnalysisChannel c) {
  return std::any_of(lap.channels[c].begin(), lap.channels[c].end(), [&](const TimedSample& x) {
    return std::isfinite(x.value) && x.timestamp_ms >= 0 && x.timestamp_ms <= lap.time_ms;
  });
}

std::optional<GChannelOrigin> provenance(ChannelOrigin o) {
  switch (o) {
    case ChannelOrigin::Measured:
      return GChannelOrigin::Imu;
    case ChannelOrigin::GpsDerived:
      return GChannelOrigin::GpsDerived;
    case ChannelOrigin::Unknown:
      break;
  }
  return std::nullopt;
}

std::vector<std::int64_t> window_times(std::span<const TimedSample> s, std::int64_t start,
                                       std::int64_t end) {
  const auto [a, b] = source_window(s, start, end);
  std::vector<std::int64_t> out;
  reserve_prefaulted(out, b - a);
  for (std::size_t i = a; i < b; ++i) out.push_back(saturating_sub(s[i].timestamp_ms, start));
  return out;
}

void push_analysis_point(LapTelemetryData& out, std::int64_t lap_start, const ViewRefs& view,
                         std::int64_t t, double d, std::optional<double> gps_mps) {
  out.t.push_back(saturating_sub(t, lap_start));
  out.d.push_back(d);
  // A point without a speed reading holds -1, the lap's mark for no valid
  // speed: 0 would read as the car standing there.
  const SpeedPick speed = speed_at_time(view.r[kSpeedMps], t, gps_mps);
  out.speed.push_back(speed.source == SpeedSource::None ? -1.0 : speed.kmh / 3.6 * kMphPerMps);
  // A held pedal edge below zero reads as none: pedal_percent refuses it.
  const auto pedal = [&](AnalysisChannel c) {
    const auto v = value_or_held_edge(view.r[c], t);
    return v ? pedal_percent(*v).value_or(0.0) : 0.0;
  };
  out.brake.push_back(pedal(kBrake));
  out.throttle.push_back(pedal(kThrottle));
  // A G channel without a reading here (none at this time, or one beyond
  // 10 g) leaves the point without G (NaN), never at 0 g: a level reading
  // would cut a braking zone or a corner in two. A session without the
  // channel reads 0 throughout, as its channel roles say.
  const auto g = [&](AnalysisChannel c) {
    if (view.r[c].s.empty()) return 0.0;
    const auto v = value_or_held_edge(view.r[c], t);
    return v && std::fabs(*v) <= kMaxPointG ? *v : std::numeric_limits<double>::quiet_NaN();
  };
  out.lat_g.push_back(g(kLatG));
  out.lon_g.push_back(g(kLonG));
  out.steering.push_back(value_or_held_edge(view.r[kSteering], t).value_or(0.0));
  if (!view.r[kYawRate].s.empty()) out.yaw_rate.push_back(value_or_held_edge(view.r[kYawRate], t));
}

// Room for n points in every per-point list push_analysis_point fills (and
// the positions), asked for at once.
void reserve_analysis_points(LapTelemetryData& out, const ViewRefs& view, std::size_t n) {
  for (std::vector<double>* v : {&out.d, &out.speed, &out.brake, &out.throttle, &out.lat_g,
                                 &out.lon_g, &out.steering, &out.lat, &out.lon})
    reserve_prefaulted(*v, n);
  reserve_prefaulted(out.t, n);
  if (!view.r[kYawRate].s.empty()) reserve_prefaulted(out.yaw_rate, n);
}

double largest_distance(std::span<const double> d) {
  double m = 0.0;
  for (double x : d) {
    if (!std::isnan(x)) m = std::max(m, x);
  }
  return m;
}

// The times the lap's points read: the lap and, on the GPS axis, its
// stream's fixes, which may lie a little outside it.
std::pair<std::int64_t, std::int64_t> reading_span(const Lap& lap, const LapFixStream& stream,
                                                   bool gps_axis) {
  std::int64_t from = lap.start_time_ms, to = lap.end_time_ms;
  if (gps_axis) {
    from = std::min(from, stream.fixes.front().timestamp_ms);
    to = std::max(to, stream.fixes.back().timestamp_ms);
  }
  return {from, to};
}

// Readers of the lap's view at the points' times. The view's times are the
// session's (less other laps' within the lap's span): the session's periods
// hold.
ViewRefs view_refs(const SessionStage& s, const SeriesSpans& view_series) {
  ViewRefs view;
  for (std::size_t c = 0; c < kChannelCount; ++c)
    view.r[c] = series_ref(view_series[c], s.periods[c], s.ordered[c]);
  return view;
}

// The points of a lap without GPS: its plausible speed samples, with a point
// at the lap's start and end where no sample lies there (read from the view,
// else the nearest sample's speed); none with fewer than two samples.
std::optional<std::vector<TimedSample>> speed_axis_samples(const SessionStage& s, const Lap& lap,
                                                           const SeriesSpans& view_series,
                                                           const ViewRefs& view) {
  const std::int64_t start = lap.start_time_ms;
  const std::int64_t end = lap.end_time_ms;
  // A series in time order holds the lap's samples in one stretch: a
  // session of many laps reads each lap's, not the whole series per lap.
  std::span<const TimedSample> speed_series = view_series[kSpeedMps];
  if (s.ordered[kSpeedMps]) {
    const std::size_t lo = first_at_or_after(speed_series, start);
    const std::size_t hi = std::max(lo, first_after(speed_series, end));
    speed_series = speed_series.subspan(lo, hi - lo);
  }
  std::vector<TimedSample> speeds = lap_speed_samples(speed_series, start, end);
  if (speeds.size() < 2) return std::nullopt;
  const auto edge = [&](std::int64_t t, double fallback) {
    const auto v = sample_series_at(view.r[kSpeedMps], t);
    return v && plausible_kmh(*v * 3.6) ? *v : fallback;
  };
  if (speeds.front().timestamp_ms > start)
    speeds.insert(speeds.begin(), {start, edge(start, speeds.front().value)});
  if (speeds.back().timestamp_ms < end) speeds.push_back({end, edge(end, speeds.back().value)});
  return speeds;
}

// The lap's points along its speed samples: the distance integrated from
// the speeds (trapezoids), no position.
LapTelemetryData build_speed_axis_lap(const Lap& lap, std::span<const TimedSample> speeds,
                                      const ViewRefs& view) {
  LapTelemetryData out;
  out.lap_number = lap.number;
  out.lap_time_ms = lap.time_ms;
  double d = 0.0;
  reserve_analysis_points(out, view, speeds.size());
  for (std::size_t i = 0; i < speeds.size(); ++i) {
    if (i > 0) {
      const double dt = static_cast<double>(speeds[i].timestamp_ms) -
                        static_cast<double>(speeds[i - 1].timestamp_ms);
      d += dt * 0.5 * (speeds[i].value + speeds[i - 1].value) / 1000.0;
    }
    push_analysis_point(out, lap.start_time_ms, view, speeds[i].timestamp_ms, d, std::nullopt);
    out.speed.back() = speeds[i].value * kMphPerMps;
    out.lat.push_back(0.0);
    out.lon.push_back(0.0);
  }
  out.track_length = largest_distance(out.d);
  return out;
}

// The source times of the lap's own series. A speed axis made of the speed
// channel's own times lists no speed times apart from its points: the
// answer says so.
bool set_source_times(LapTelemetryData& out, const LapSeries& own, const Lap& lap, bool gps_axis) {
  out.channel_source_t =
      channel_source_times(own, lap.start_time_ms, lap.end_time_ms, out.channel_roles);
  ChannelSourceTimes& times = out.channel_source_t;
  const bool speed_axis_own_times = !gps_axis && times.speed && *times.speed == out.t;
  if (speed_axis_own_times) times.speed.reset();
  return speed_axis_own_times;
}

// Per point: whether its speed is its GPS fix's, and how finely its speed's
// source resolves it there.
void set_speed_sources(LapTelemetryData& out, const Lap& lap, const LapFixStream& stream,
                       bool gps_axis, const LapSeries& own, const ViewRefs& view) {
  const std::int64_t start = lap.start_time_ms;
  const std::vector<LapStreamFix> pseudo = axis_pseudo_fixes(
      start, out.t,
      gps_axis ? std::span<const LapStreamFix>(stream.fixes) : std::span<const LapStreamFix>());
  out.speed_from_gps = speeds_from_gps(pseudo, view.r[kSpeedMps]);
  const SpeedResolutionContext context =
      speed_resolution_context(own[kSpeedMps], start, lap.end_time_ms, pseudo);
  out.speed_resolution_mph = speed_resolution_per_point(pseudo, out.speed, view.r[kSpeedMps],
                                                        series_ref(own[kSpeedMps]), context);
}

}  // namespace

std::pair<std::size_t, std::size_t> source_window(std::span<const TimedSample> s,
                                                  std::int64_t start, std::int64_t end) {
  const std::size_t before = first_at_or_after(s, start);
  const std::size_t through = first_after(s, end);
  const std::size_t first = before > 0 ? before - 1 : 0;
  const std::size_t last = std::min(through + 1, s.size());
  return {first, std::max(first, last)};
}

// `channel_source_samples` over series held anywhere.
ChannelSourceSamples source_samples_of(const SeriesSpans& series, std::int64_t lap_start,
                                       std::int64_t lap_end, std::span<const std::int64_t> axis_t,
                                       const ChannelRoleAvailability& roles) {
  ChannelSourceSamples samples;
  const auto role_samples = [&](const std::optional<bool>& available, AnalysisChannel c) {
    return available.value_or(false)
               ? native_series_in_window(series[c], lap_start, lap_end, axis_t)
               : std::nullopt;
  };
  samples.brake = role_samples(roles.brake, kBrake);
  samples.throttle = role_samples(roles.throttle, kThrottle);
  samples.steering = role_samples(roles.steering, kSteering);
  samples.lat_g = role_samples(roles.lat_g, kLatG);
  samples.lon_g = role_samples(roles.lon_g, kLonG);
  return samples;
}

// The lap's points along the given fixes: one analysis point per fix at its
// session time and distance, with the fix's position.
LapTelemetryData build_axis_lap(const Lap& lap, std::span<const LapStreamFix> points,
                                std::span<const double> distances, const ViewRefs& view) {
  LapTelemetryData out;
  out.lap_number = lap.number;
  out.lap_time_ms = lap.time_ms;
  const std::size_t n = std::min(points.size(), distances.size());
  reserve_analysis_points(out, view, n);
  for (std::size_t i = 0; i < n; ++i) {
    const LapStreamFix& f = points[i];
    push_analysis_point(out, lap.start_time_ms, view, f.timestamp_ms, distances[i],
                        finite_speed(f));
    out.lat.push_back(f.latitude);
    out.lon.push_back(f.longitude);
  }
  out.track_length = largest_distance(out.d);
  return out;
}

void set_roles_and_provenance(LapTelemetryData& out, const AnalysisStoredLap& stored,
                              const SessionRoleFlags& flags) {
  out.channel_roles = lap_channel_roles(stored, flags);
  const ChannelRoleAvailability& roles = out.channel_roles;
  out.g_channel_provenance.lat_g =
      *roles.lat_g ? provenance(g_channel_origins(stored).lat_g) : std::nullopt;
  out.g_channel_provenance.lon_g =
      *roles.lon_g ? provenance(g_channel_origins(stored).lon_g) : std::nullopt;
}

void drop_yaw_outside_lap(LapTelemetryData& out, const AnalysisStoredLap& stored) {
  if (yaw_in_lap(stored)) return;
  out.channel_source_t.yaw_rate.reset();
  out.yaw_rate.clear();
}

std::optional<LapTelemetryData> assemble_analysis_lap(const SessionStage& s, const Lap& lap,
                                                      const LapFixStream& stream,
                                                      std::size_t in_lap_fixes,
                                                      LapScratch& scratch) {
  const auto found = find_stored_lap(s.laps, lap.number);
  if (found == s.laps.end()) return std::nullopt;
  const auto index = static_cast<std::size_t>(found - s.laps.begin());
  const AnalysisStoredLap& stored = *found;

  lap_channel_series(stored, s.offsets[index], s.brake[index], scratch.own);
  const LapSeries& own = scratch.own;
  const bool gps_axis = stream.fixes.size() >= 2 && in_lap_fixes >= 2;
  const auto [from, to] = reading_span(lap, stream, gps_axis);
  fill_lap_view(scratch.view, s.series, own, from, to);
  const SeriesSpans& view_series = scratch.view.series;
  const ViewRefs view = view_refs(s, view_series);

  std::optional<LapTelemetryData> points;
  if (gps_axis) {
    points = build_axis_lap(lap, stream.fixes, stream.distances_m, view);
  } else if (const auto speeds = speed_axis_samples(s, lap, view_series, view)) {
    points = build_speed_axis_lap(lap, *speeds, view);
  } else {
    return std::nullopt;
  }
  LapTelemetryData& out = *points;
  set_roles_and_provenance(out, stored, s.flags);
  const bool speed_axis_own_times = set_source_times(out, own, lap, gps_axis);
  drop_yaw_outside_lap(out, stored);
  out.channel_source_samples =
      source_samples_of(view_series, lap.start_time_ms, lap.end_time_ms, out.t, out.channel_roles);
  if (!view_series[kSpeedMps].empty() && !speed_axis_own_times)
    set_speed_sources(out, lap, stream, gps_axis, own, view);
  out.timing_source = lap.timing_source;
  out.timing_resolution_ms = lap.timing_resolution_ms;
  return points;
}

ChannelRoleAvailability lap_channel_roles(const AnalysisStoredLap& lap,
                                          const SessionRoleFlags& flags) {
  return {flags.brake && role_has_samples(lap, kBrake) && brake_unit_supported(lap),
          flags.throttle && role_has_samples(lap, kThrottle),
          flags.steering && role_has_samples(lap, kSteering),
          flags.lat_g && role_has_samples(lap, kLatG), flags.lon_g && role_has_samples(lap, kLonG)};
}

ChannelSourceTimes channel_source_times(const LapSeries& series, std::int64_t lap_start,
                                        std::int64_t lap_end,
                                        const ChannelRoleAvailability& roles) {
  ChannelSourceTimes times;
  const auto role_times = [&](const std::optional<bool>& available, AnalysisChannel c) {
    return available.value_or(false) ? window_times(series[c], lap_start, lap_end)
                                     : std::vector<std::int64_t>{};
  };
  if (!series[kSpeedMps].empty()) times.speed = window_times(series[kSpeedMps], lap_start, lap_end);
  times.brake = role_times(roles.brake, kBrake);
  times.throttle = role_times(roles.throttle, kThrottle);
  times.steering = role_times(roles.steering, kSteering);
  times.lat_g = role_times(roles.lat_g, kLatG);
  times.lon_g = role_times(roles.lon_g, kLonG);
  times.yaw_rate = window_times(series[kYawRate], lap_start, lap_end);
  return times;
}

std::optional<NativeSeries> native_series_in_window(std::span<const TimedSample> s,
                                                    std::int64_t lap_start, std::int64_t lap_end,
                                                    std::span<const std::int64_t> axis_t) {
  const std::int64_t start = lap_start;
  const std::int64_t end = lap_end;
  const auto [a, b] = source_window(s, start, end);
  if (a == b || axis_t.empty()) return std::nullopt;
  // The axis is read sorted; an axis in time order is read as it is.
  std::vector<std::int64_t> sorted_copy;
  std::span<const std::int64_t> sorted = axis_t;
  if (!std::is_sorted(axis_t.begin(), axis_t.end())) {
    sorted_copy.assign(axis_t.begin(), axis_t.end());
    std::sort(sorted_copy.begin(), sorted_copy.end());
    sorted = sorted_copy;
  }
  NativeSeries out;
  reserve_prefaulted(out.t, b - a);
  reserve_prefaulted(out.v, b - a);
  bool informative = false;
  // The series is sorted by time, so the axis is walked once beside it.
  std::size_t next = 0;
  for (std::size_t i = a; i < b; ++i) {
    const std::int64_t rel = saturating_sub(s[i].timestamp_ms, start);
    out.t.push_back(rel);
    out.v.push_back(s[i].value);
    // A sample beyond the axis' ends tells nothing the points do not.
    if (rel < sorted.front() || rel > sorted.back()) continue;
    // Within the axis' range an axis time at or after the sample exists.
    while (sorted[next] < rel) ++next;
    if (sorted[next] != rel) informative = true;
  }
  if (!informative) return std::nullopt;
  return out;
}

ChannelSourceSamples channel_source_samples(const LapSeries& series, std::int64_t lap_start,
                                            std::int64_t lap_end,
                                            std::span<const std::int64_t> axis_t,
                                            const ChannelRoleAvailability& roles) {
  SeriesSpans spans;
  std::ranges::copy(series, spans.begin());
  return source_samples_of(spans, lap_start, lap_end, axis_t, roles);
}

std::vector<LapStreamFix> axis_pseudo_fixes(std::int64_t lap_start,
                                            std::span<const std::int64_t> axis_t,
                                            std::span<const LapStreamFix> stream_fixes) {
  std::vector<LapStreamFix> out;
  reserve_prefaulted(out, axis_t.size());
  for (std::size_t i = 0; i < axis_t.size(); ++i) {
    LapStreamFix f;
    if (i < stream_fixes.size()) {
      f = stream_fixes[i];
      f.speed = finite_speed(f);
    }
    f.timestamp_ms = saturating_add(lap_start, axis_t[i]);
    out.push_back(f);
  }
  return out;
}

}  // namespace telemetry
